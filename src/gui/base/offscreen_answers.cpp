// The dialogs' answers without a display.
#include "gui/base/offscreen_answers.h"

#include <QGuiApplication>

#include "classes/log_hooks.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok::gui {

// Keeps a program without a display from waiting on dialogs nobody can answer. The constructor
// installs a hook for message dialogs and a provider for file dialogs, each only where none is
// set, and the destructor removes just what this object installed. Both flags stay false on other
// platforms, so destruction then changes nothing.
TOffscreenAnswers::TOffscreenAnswers() {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) return;
  if (!MessageDialogHookSet()) {
    fDialogs = true;
    SetMessageDialogHook([](const TMessageDialogRequest& iRequest) {
      // A default index of 5 with two buttons falls back to the cancel index. That may name no
      // button either, and the log then shows an empty answer.
      const int answer = iRequest.DefaultButton >= 0 && iRequest.DefaultButton < int(iRequest.Buttons.size())
                             ? iRequest.DefaultButton
                             : iRequest.CancelButton;
      SystemLog(lcInfo, Format(Tr("Dialog without a display: \"%s\" answered \"%s\""), iRequest.Text.c_str(),
                               answer >= 0 && answer < int(iRequest.Buttons.size())
                                   ? iRequest.Buttons[size_t(answer)].c_str()
                                   : ""));
      return answer;
    });
  }
  if (!FileDialogProviderSet()) {
    fFiles = true;
    SetFileDialogProvider([](const TFileDialogRequest& iRequest) {
      SystemLog(lcInfo, Format(Tr("File dialog without a display: \"%s\" cancelled"), iRequest.Title.c_str()));
      // An answer left at its default values stands for a cancelled dialog.
      return TFileDialogAnswer{};
    });
  }
}

TOffscreenAnswers::~TOffscreenAnswers() {
  if (fDialogs) SetMessageDialogHook(nullptr);
  if (fFiles) SetFileDialogProvider(nullptr);
}

}  // namespace tarvok::gui
