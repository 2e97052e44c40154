// The playout actions: serial bytes, command lines, files and playlist files into a playlist, the
// automation's steps, nested lists and the action that does nothing.
#include "engine/playout_actions.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/remote_controller.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/text_encoding.h"
#include "platform/translate.h"
#include "playlist/file_dialog_filters.h"
#include "playlist/item_creation.h"
#include "playlist/playback_control.h"
#include "services/path_functions.h"
#include "services/serial_ports.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

// The value of a hexadecimal digit in either case, so 'b' and 'B' both give 11, or -1 for another
// character. ComPortBytes relies on the -1 to find a bad pair.
int HexDigit(char iChar) {
  if (iChar >= '0' && iChar <= '9') return iChar - '0';
  if (iChar >= 'a' && iChar <= 'f') return iChar - 'a' + 10;
  if (iChar >= 'A' && iChar <= 'F') return iChar - 'A' + 10;
  return -1;
}

// Raises when there is no instance or no factory, so callers can use the result without a check.
IModelCreators& ModelCreators(const TRef<IInstanceData>& iInstance) {
  IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr;
  if (!factory) throw EMessage("No class factory");
  return *factory->GetModelCreators();
}

}  // namespace

// ---- TComPortAction --------------------------------------------------------------------------------

std::string ComPortBytes(const std::string& iText) {
  // The empty test comes first because the next one reads the first character. Text without a
  // leading "$" goes out unchanged.
  if (iText.empty() || iText[0] != '$') return iText;
  const std::string rest = iText.substr(1);
  // The second "$" escapes the first: only one is removed, so "$$12" sends the three characters
  // "$12".
  if (!rest.empty() && rest[0] == '$') return rest;
  std::string bytes;
  bytes.reserve(rest.size() / 2);
  // Comparing i + 1 with the size stops before an unpaired last digit: "$0D0" gives the single
  // byte 13. A lone "$" gives no bytes.
  for (size_t i = 0; i + 1 < rest.size(); i += 2) {
    const int high = HexDigit(rest[i]), low = HexDigit(rest[i + 1]);
    // One bad digit rejects the whole text; the bytes gathered so far are dropped with the
    // exception.
    if (high < 0 || low < 0)
      throw EConvertError(Format("'$%s' is not a valid integer value", rest.substr(i, 2).c_str()));
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Declares the port only; the data is the base class's field.
void TComPortAction::DeclareFields(TFieldDeclarations<TComPortAction>& f) {
  f.String("Port", &TComPortAction::fPort);
}

std::string TComPortAction::GetCaption() {
  return Format("%s (%s, %s)", TBaseAction::GetCaption().c_str(), GetPort().c_str(), GetData().c_str());
}

// Neither the playlist nor the time offset matters to a serial port, so both parameters stay
// unnamed.
void TComPortAction::DoExecute(int32_t, int32_t) {
  const std::string data = GetData();
  if (data.empty()) return;
  std::string ansi;
  // The stored text is UTF-8, and the conversion makes one byte of each character. A character it
  // cannot convert only causes a warning; the rest is still sent.
  if (!Utf8ToWindows1252(data, ansi))
    SystemLog(lcWarning, Format(Tr("Characters of \"%s\" that Windows-1252 lacks are sent as \"?\""), data.c_str()));
  // Converted in full before anything is queued: a bad pair sends nothing.
  const std::string bytes = ComPortBytes(ansi);
  TRef<ITarvokInstance> instance = TarvokInstance();
  TRef<ISerialPortManager> manager = instance ? instance->GetSerialPortManager() : nullptr;
  if (!manager) throw EMessage(Tr("No serial port manager attached to instance."));
  // The inner GetPort is this action's port name, the outer one looks that port up in the manager.
  manager->GetPort(GetPort())->SendStr(bytes);
}

// ---- TExecuteCommandAction -------------------------------------------------------------------------

std::string TExecuteCommandAction::GetDataCaption() { return Tr("Command:"); }

// The default playlist is not used: a command line names its own target. The time offset only
// affects how variables in the line are expanded.
void TExecuteCommandAction::DoExecute(int32_t, int32_t iTimeOffset) {
  TRef<ITarvokInstance> instance = TarvokInstance();
  TRef<IRemoteController> remotes = instance ? instance->GetRemoteController() : nullptr;
  if (!remotes) throw EMessage(Tr("No remote controller attached to instance."));
  remotes->ExecuteCommand(ExpandVariables(GetData(), iTimeOffset));
}

// ---- file actions ----------------------------------------------------------------------------------

std::string TBaseFileAction::GetDataCaption() { return Tr("Filename"); }

std::string TBaseFileAction::GetFilter() { return std::string(Tr("All files")) + " (*)"; }

void TBaseFileAction::PutAndStart(IPlaybackControl& iPlaylist, const std::function<void(int)>& iPut, bool iStart) {
  InUpdate(iPlaylist, [&] {
    // Read before iPut changes the list, so the choice between next and play rests on what the
    // playlist was doing before the new material arrived.
    const bool playing = iPlaylist.IsPlaying();
    // A negative next index means there is none, and the material then goes to the top: -1 becomes
    // 0, while 4 stays 4.
    iPut(std::max(0, iPlaylist.GetNextIndex()));
    if (!iStart) return;
    if (playing)
      iPlaylist.AutomationNext();
    else
      iPlaylist.AutomationPlay();
  });
}

std::string TFileAction::GetFilter() {
  TRef<ITarvokInstance> instance = TarvokInstance();
  // Without an instance there are no audio formats to ask for, so the dialog falls back to showing
  // all files.
  return instance ? GetAudioFileFilter(instance) : TBaseFileAction::GetFilter();
}

// Shared by the play and insert actions, which differ only in iStart. Each failure on the file
// raises before PutAndStart, so the playlist is then unchanged.
void TFileAction::InsertFile(int32_t iDefaultPlaylist, int32_t iTimeOffset, bool iStart) {
  TRef<IPlaybackControl> playlist = GetPlaybackControl(iDefaultPlaylist);
  const std::string filename = ExpandVariables(GetData(), iTimeOffset);
  // An item of a missing file would be passed over by the automation without a word: the action
  // fails instead, so that the list's emergency actions can stand in.
  std::error_code error;
  // Only local names can be looked up on disk; other kinds go straight to the item's creation. The
  // error argument keeps the lookup from raising, so a path that cannot be read, like a directory,
  // ends as "File not found".
  if (GetFilenameKind(filename) == fltLocal && !std::filesystem::is_regular_file(filename, error))
    throw EMessage(Format(Tr("File not found: %s"), filename.c_str()));
  TRef<IPlaylistItem> item =
      ModelCreators(fInstance).CreatePlaylistItemFromFile(fInstance, filename, AllFileImportTasks());
  if (!item) throw EMessage(Format(Tr("Cannot create an item from %s"), filename.c_str()));
  // The lambda captures by reference, which holds because PutAndStart runs it before returning.
  PutAndStart(
      *playlist, [&](int iIndex) { playlist->Insert(iIndex, TRef<IInterface>(item.Get())); }, iStart);
}

std::string TBasePlaylistAction::GetFilter() { return GetPlaylistImportFilterString(fInstance); }

// Loads into a new playlist of its own, so an unreadable file raises while the target still has
// its old content.
TRef<IPlaylist> TBasePlaylistAction::LoadPlaylist(int32_t iTimeOffset) {
  TRef<IPlaylist> loaded = ModelCreators(fInstance).CreatePlaylist(fInstance);
  loaded->LoadFromFile(ExpandVariables(GetData(), iTimeOffset));
  return loaded;
}

void TBasePlaylistAction::InsertPlaylist(int32_t iDefaultPlaylist, int32_t iTimeOffset, bool iStart) {
  TRef<IPlaybackControl> playlist = GetPlaybackControl(iDefaultPlaylist);
  TRef<IPlaylist> loaded = LoadPlaylist(iTimeOffset);
  PutAndStart(
      *playlist, [&](int iIndex) { playlist->InsertList(iIndex, TRef<IBaseList>(loaded.Get()), true); }, iStart);
}

// Does not go through PutAndStart, because Assign replaces the content and needs no next index.
// The start rule is the same.
void TBasePlaylistAction::LoadPlaylistInto(int32_t iDefaultPlaylist, int32_t iTimeOffset, bool iStart) {
  TRef<IPlaybackControl> playlist = GetPlaybackControl(iDefaultPlaylist);
  TRef<IPlaylist> loaded = LoadPlaylist(iTimeOffset);
  InUpdate(*playlist, [&] {
    // Has to come before Assign, which changes the very content that playback is running from.
    const bool playing = playlist->IsPlaying();
    playlist->Assign(TRef<ISerializable>(loaded.Get()));
    if (!iStart) return;
    if (playing)
      playlist->AutomationNext();
    else
      playlist->AutomationPlay();
  });
}

void TAppendPlaylistAction::DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) {
  TRef<IPlaybackControl> playlist = GetPlaybackControl(iDefaultPlaylist);
  TRef<IPlaylist> loaded = LoadPlaylist(iTimeOffset);
  // A single call that needs no index and starts nothing, so it is not wrapped in InUpdate as the
  // other playlist actions are.
  playlist->Append(TRef<IBaseList>(loaded.Get()), true);
}

// ---- automation actions ----------------------------------------------------------------------------

void TBaseAutomationAction::DoExecute(int32_t iDefaultPlaylist, int32_t) {
  // Finds the playlist once for all automation steps; each subclass supplies only the call to
  // make. The time offset plays no part.
  DoAutomation(*GetPlaybackControl(iDefaultPlaylist));
}

// Sets a fixed mode, as the next action does. Neither toggles, so running one twice leaves the
// same mode as running it once.
void TAutomationOnAction::DoAutomation(IPlaybackControl& iPlaylist) { iPlaylist.SetAutomation(true); }
void TAutomationOffAction::DoAutomation(IPlaybackControl& iPlaylist) { iPlaylist.SetAutomation(false); }
void TAutomationPlayAction::DoAutomation(IPlaybackControl& iPlaylist) { iPlaylist.AutomationPlay(); }
void TAutomationNextAction::DoAutomation(IPlaybackControl& iPlaylist) { iPlaylist.AutomationNext(); }
void TAutomationStopAction::DoAutomation(IPlaybackControl& iPlaylist) { iPlaylist.AutomationStop(); }

// ---- containers ------------------------------------------------------------------------------------

TActionListAction::TActionListAction(const TRef<IInstanceData>& iInstance)
    : TBaseAction(iInstance), fActionList(CreateActionList(iInstance)) {}

void TActionListAction::DeclareFields(TFieldDeclarations<TActionListAction>& f) {
  f.Object("Actions", &TActionListAction::fActionList).OmitIfEmpty();
}

// The base class goes first; then the nested list is given the container's mutex, so both are
// guarded by one lock from the start.
void TActionListAction::AfterConstruction() {
  TBaseAction::AfterConstruction();
  fActionList->SetSharedLock(fMutex);
}

// Keeps that rule when the container is later given another lock: without passing it on, the
// nested list would stay on the old mutex. The test allows for a container that holds no list.
void TActionListAction::DoSetSharedLock(const TRef<IMutex>& iValue) {
  TBaseAction::DoSetSharedLock(iValue);
  if (fActionList) fActionList->SetSharedLock(iValue);
}

void TActionListAction::DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) {
  // In 64 bits, held at the ends of the range: two offsets near a limit must not wrap around.
  const int64_t offset = std::clamp<int64_t>(static_cast<int64_t>(iTimeOffset) + GetTimeOffset(), INT32_MIN, INT32_MAX);
  // The clamp makes the cast lossless. Offsets add up through nested containers: one of 30 inside
  // one of 60 runs its actions at 90. At the limit, 2147483640 plus 60 is held at 2147483647
  // instead of turning negative.
  GetActionList()->Execute(iDefaultPlaylist, static_cast<int32_t>(offset));
}

}  // namespace tarvok
