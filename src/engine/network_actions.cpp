// Stream, network file and download actions: the items they build, where they insert them, and
// downloads over the system's HTTP client and FTP.
#include "engine/network_actions.h"

#include <algorithm>

#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "engine/playlist_commands.h"
#include "platform/atomic_file.h"
#include "platform/curl_client.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/http_client.h"
#include "playlist/playback_control.h"
#include "playlist/stream_items.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// Changes only A to Z, byte by byte, so the result does not depend on the process locale and the
// bytes of a UTF-8 character pass through unchanged; "HTTPS" becomes "https".
std::string LowerAscii(std::string iText) {
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return iText;
}

// Falls back to the global SystemLog when there is no instance or the instance has no logger, so a
// caller need not check either first.
void LogInfo(const TRef<ITarvokInstance>& iInstance, const std::string& iText) {
  if (TRef<ILogger> logger = iInstance ? iInstance->GetLogger() : nullptr)
    logger->SystemLog(lcInfo, iText);
  else
    SystemLog(lcInfo, iText);
}

}  // namespace

void StartNewEntries(IPlaybackControl& iPlaylist, bool iWasPlaying) {
  // A cross-cast: it succeeds only when the object behind the playback interface also implements
  // the command interface, and otherwise gives null.
  auto* automation = dynamic_cast<IPlaylistCommandTarget*>(&iPlaylist);
  if (!automation) throw EMessage(Tr("The playlist cannot be started"));
  // iWasPlaying is the state the caller read before inserting; this function does not ask the
  // playlist again.
  if (iWasPlaying)
    automation->AutomationNext();
  else
    automation->AutomationPlay();
}

// ---- TBaseURLAction --------------------------------------------------------------------------------

void TBaseURLAction::DeclareFields(TFieldDeclarations<TBaseURLAction>& f) {
  f.String("URL", &TBaseURLAction::fURL);
  f.String("ItemTitle", &TBaseURLAction::fItemTitle);
}

void TBaseURLAction::InsertItem(int32_t iDefaultPlaylist, int32_t iTimeOffset, bool iPlay) {
  TRef<IPlaybackControl> playlist = GetPlaybackControl(iDefaultPlaylist);
  // Built before the playlist's lock: making an item may read its file, and the players wait on
  // that lock.
  TRef<IPlaylistItem> item = DoGetItem(iTimeOffset);
  InUpdate(*playlist, [&] {
    // Read before the insert, so StartNewEntries decides on the state the playlist had without the
    // new item. With iPlay false the playlist is not asked at all.
    const bool playing = iPlay && playlist->IsPlaying();
    // A negative next index means there is none and becomes 0, the front of the list; an index of
    // 5 stays 5.
    playlist->Insert(std::max(playlist->GetNextIndex(), 0), TRef<IInterface>(item.Get()));
    if (iPlay) StartNewEntries(*playlist, playing);
  });
}

// ---- TBaseStreamAction -----------------------------------------------------------------------------

void TBaseStreamAction::DeclareFields(TFieldDeclarations<TBaseStreamAction>& f) {
  f.TimeValue("Duration", &TBaseStreamAction::fDuration);
}

std::string TBaseStreamAction::GetCaption() {
  std::string shown = GetItemTitle();
  // The URL goes in as stored, without ExpandVariables, so the caption shows a template rather
  // than the address of one particular run.
  if (shown.empty()) shown = URLForText(GetURL());
  return Format("%s (%s)", TBaseAction::GetCaption().c_str(), shown.c_str());
}

TRef<IPlaylistItem> TBaseStreamAction::CreateStreamItem(int32_t iTimeOffset) {
  // Read once, so the choice of item and the length given to it rest on the same value even if the
  // field changes in between.
  const double duration = GetDuration();
  TRef<IURLPlaylistItem> item;
  // Only exactly 0 selects the endless item; 300 gives a stream item of 300 seconds. The finite
  // item comes from the factory's model creators, the endless one is made directly.
  if (duration != 0) {
    TRef<IStreamPlaylistItem> stream = fInstance->GetFactory()->GetModelCreators()->CreateStreamPlaylistItem(fInstance);
    stream->SetDuration(duration);
    item = TRef<IURLPlaylistItem>(stream.Get());
  } else {
    item = TRef<IURLPlaylistItem>(MakeRef<TInfiniteStreamPlaylistItem>(fInstance).Get());
  }
  // Passes on the caller's offset alone. Adding the action's own offset here would count it twice.
  item->SetURL(ExpandVariables(GetURL(), iTimeOffset));
  item->SetTitle(GetItemTitle());
  return TRef<IPlaylistItem>(item.Get());
}

// ---- TBaseNetworkFileAction ------------------------------------------------------------------------

TRef<IPlaylistItem> TBaseNetworkFileAction::DoGetItem(int32_t iTimeOffset) {
  auto item = MakeRef<TFilePlaylistItem>(fInstance);
  item->SetFilename(ExpandVariables(GetURL(), iTimeOffset));
  item->SetTitle(GetItemTitle());
  return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(item.Get()));
}

// ---- TDownloadFileAction ---------------------------------------------------------------------------

void TDownloadFileAction::DeclareFields(TFieldDeclarations<TDownloadFileAction>& f) {
  f.String("URL", &TDownloadFileAction::fURL);
  f.String("LocalFilename", &TDownloadFileAction::fLocalFilename);
  f.String("User", &TDownloadFileAction::fUser);
  // Declared with Password instead of String, which gives the stored element its Base64 form,
  // while GetPassword returns the field as it is.
  f.Password("Password", &TDownloadFileAction::fPassword);
}

std::string TDownloadFileAction::GetCaption() {
  return Format("%s: %s", TBaseAction::GetCaption().c_str(), URLForText(GetURL()).c_str());
}

// Virtual, so a derived class can replace the FTP transfer while DoExecute keeps the checks, the
// temporary file and the commit.
void TDownloadFileAction::DoDownloadFTP(const std::string& iHost, const std::string& iPort,
                                        const std::string& iRemotePath, const std::string& iLocalFile,
                                        const std::string& iUser, const std::string& iPassword) {
  DownloadFTPFile(fInstance, iHost, iPort, iRemotePath, iLocalFile, iUser, iPassword);
}

// Uses neither the playlist nor the time offset. The file name and protocol checks come before the
// log line and the temporary file, so a refused action leaves no trace of either.
void TDownloadFileAction::DoExecute(int32_t, int32_t) {
  // Copied once at the start: a setter called during a long transfer does not affect the running
  // download.
  const std::string url = GetURL(), local = GetLocalFilename(), user = GetUser(), password = GetPassword();
  if (local.empty()) throw EMessage(Tr("No local filename was specified."));
  // The protocol as the URL writes it, for the message; compared in lower case.
  const size_t colon = url.find(':');
  // "HTTP:..." gives "HTTP" here and "http" for the comparison. A URL without a colon gives an
  // empty protocol, which is refused below.
  const std::string protocol = colon == std::string::npos ? std::string() : url.substr(0, colon);
  const std::string scheme = LowerAscii(protocol);
  const bool http = scheme == "http" || scheme == "https";
  if (!http && scheme != "ftp") throw EMessage(Format(Tr("Protocol not supported: %s"), protocol.c_str()));
  const TURLParts parts = ParseURL(url);
  // The URL's own credentials stay out of the request and the log: the fields log in.
  const std::string plain = URLWithoutUserInfo(url);
  const TRef<ITarvokInstance> instance = TarvokInstance();
  LogInfo(instance, Format(Tr("Downloading %s to %s"), URLForText(url).c_str(), local.c_str()));
  // A failed transfer removes the temporary file and leaves the target as it was.
  TAtomicFileWriter target(local);
  if (http) {
    TIdHTTPEx client(fInstance, true, 10000);
    client.Options().UserName = user;
    client.Options().Password = password;
    // Each piece of the body is written to the temporary file as the callback receives it; the
    // view only borrows iData for that call.
    client.Get(plain, [&](const char* iData, size_t iCount) { target.Write(std::string_view(iData, iCount)); });
  } else {
    // The FTP transfer gets the temporary file's path and fills it itself, not through
    // target.Write. A URL without a port uses "21".
    DoDownloadFTP(parts.Host, parts.Port.empty() ? "21" : parts.Port, parts.Path, target.TempPath(), user, password);
  }
  // Reached only when the transfer returned without raising. The closing log line follows the
  // commit, so it appears only once the target has been replaced.
  target.Commit();
  LogInfo(instance, Format(Tr("Download of %s finished"), URLForText(url).c_str()));
}

}  // namespace tarvok
