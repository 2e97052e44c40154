// The mode "vt".
#include "gui/voicetrack/vt_mode.h"

#include <exception>
#include <memory>

#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/gui_application.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/offscreen_answers.h"
#include "gui/voicetrack/vt_entry.h"
#include "instance/instance_start.h"
#include "instance/startup.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/model_creators.h"
#include "playlist/playlist.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// On standard error for the calling script, and in the program's message dialog (logged when there
// is no display).
void Tell(const std::string& iText, TMsgDlgType iType) {
  // Written first, so the script has the text even while the dialog is waiting for an answer.
  WriteStderrLine(iText);
  MessageDialogEx(iText, iType, iType == TMsgDlgType::Error ? Tr("Error") : std::string(kProductName), 0, 0, {Tr("OK")});
}

}  // namespace

void TVTMainWindowClass::Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>& iParameters) {
  // Set before anything can fail, so that each early return below leaves 0 for the script.
  SetModeExitCode(0);
  // Needed before the parameter check, because even the usage text is shown in a dialog.
  TGuiApplication application(ImagesFolder());
  TOffscreenAnswers offscreenAnswers;
  if (!iParameters || iParameters->GetCount() != 1) {
    Tell(Tr("Usage: -mode vt <playlist filename>"), TMsgDlgType::Information);
    return;
  }
  const std::string filename = iParameters->GetItem(0);
  const TRef<IInstanceData> data(iInstance.Get());
  TRef<IPlaylist> playlist = data->GetFactory()->GetModelCreators()->CreatePlaylist(data);
  try {
    playlist->LoadFromFile(filename);
  } catch (const std::exception& e) {
    Tell(Format(Tr("Error loading %s: %s"), filename.c_str(), e.what()), TMsgDlgType::Error);
    return;
  }
  TRef<IPlaylistItem> itemA, itemB;
  {
    // Held only while the two references are taken, not while the recorder window is open.
    TListReadLock lock(playlist.Get());
    // An empty playlist leaves both items null and a single entry leaves B null; RecordVoiceTrack
    // accepts either.
    if (playlist->GetCount() > 0) itemA = playlist->GetItem(0);
    if (playlist->GetCount() > 1) itemB = playlist->GetItem(1);
  }
  SetApplicationTitle(std::string(kProductName) + " " + Tr("Voice Track Recorder"));

  // The result goes beside the original, which stays as it was; the exit code tells the script.
  try {
    TRef<IPlaylistItem> voice;
    // Closing the recorder without a take returns here, with no file written and the exit code
    // still 0.
    if (!RecordVoiceTrack(iInstance, playlist, itemA, itemB, voice)) return;
    playlist->SaveToFile(filename + kResultSuffix);
    // Comes after the save, so a failed save ends in the handler below with exit code 0.
    SetModeExitCode(1);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    Tell(e.what(), TMsgDlgType::Error);
  }
}

}  // namespace tarvok::gui
