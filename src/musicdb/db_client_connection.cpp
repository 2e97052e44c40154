// The database server's client connection: its back end of HTTP exchanges, uploads and download
// addresses.
#include "musicdb/db_client_connection.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "classes/config_values.h"
#include "classes/configuration.h"
#include "classes/message_queue.h"
#include "classes/persistent_json.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/update_object.h"
#include "musicdb/db_server_protocol.h"
#include "platform/curl_client.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/http_client.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// Block counts of a transfer to an indicator: its maximum once the size is known, the position as
// blocks arrive; a cancelled indicator ends the transfer.
std::function<void(TTransferDirection, int64_t)> DBClientProgress(const TRef<IProgressIndicator>& iIndicator,
                                                                  TTransferDirection iDirection, int64_t iTotal,
                                                                  const TCurlClient* iClient) {
  // An empty function stands for no indicator: the transfer then has neither progress nor a way to
  // be cancelled through this callback.
  if (!iIndicator) return {};
  struct TState {
    int64_t Total = -1;
    int64_t Count = 0;
  };
  // std::function copies its target, so the counters sit behind a shared pointer: copies of the
  // callback go on counting in the same state. The client is held as a plain pointer and must
  // outlive the callback, as it does in ProcessRequest and DoUploadFile.
  auto state = std::make_shared<TState>();
  state->Total = iTotal;
  return [iIndicator, iDirection, iClient, state](TTransferDirection iBlockDirection, int64_t iCount) {
    if (iBlockDirection != iDirection) return;
    // A download's size is known once the response headers are in, so it is looked up at the first
    // block read. With -1 at the start, a ContentLength of 5000 and blocks of 2000, 2000 and 1000,
    // the maximum becomes 5000 and the positions 2000, 4000 and 5000. A missing length turns into
    // 0, which stops further lookups and shows no position.
    if (state->Total < 0 && iDirection == tdRead) {
      const THTTPResponse& response = iClient->Response();
      state->Total = response.ContentLength >= 0 ? response.ContentLength : 0;
      if (state->Total > 0) {
        iIndicator->SetMax(state->Total);
        iIndicator->StartProgress();
      }
    }
    state->Count += iCount;
    if (state->Total > 0) iIndicator->SetPosition(state->Count);
    // Tested for a transfer of unknown size too, so that it can still be cancelled.
    if (iIndicator->WasCanceled()) throw EAbort();
  };
}

// The settings every transfer of the client has: TLS as the transport says, the program's user
// agent, redirects followed, the server's error text in errors, and the login sent as Basic with the
// first request (over plain http too, as the server's peers need it).
void ConfigureDBClientTransfer(TCurlOptions& ioOptions, const TDBClientTransport& iTransport, const std::string& iUser,
                               const std::string& iPassword) {
  ioOptions.UserAgent = HTTPUserAgent();
  ioOptions.VerifyTLS = iTransport.VerifyTLS;
  ioOptions.CAFile = iTransport.CAFile;
  ioOptions.UserName = iUser;
  ioOptions.Password = iPassword;
  ioOptions.BasicAuthWithoutTLS = true;
  ioOptions.BasicAtOnce = true;
  ioOptions.FollowRedirects = true;
  ioOptions.ErrorBodyInMessage = true;
}

}  // namespace

// Without a program instance or a configuration the defaults of TDBClientTransport stay:
// certificates verified against the system's store, and a read timeout of 10 s.
TDBClientTransport DBClientTransportOf(const TRef<IInstanceData>& iInstance) {
  TDBClientTransport transport;
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance)) {
    if (TRef<IConfiguration> config = instance->GetConfig()) {
      transport.VerifyTLS = config->ReadOnOff(ccMain, "Options", "HTTPSVerify", true);
      transport.CAFile = config->ReadString(ccMain, "Options", "HTTPSCAFile", "");
    }
  }
  return transport;
}

// ---- TDBClientBackend ---------------------------------------------------------------------------

TDBClientBackend::TDBClientBackend(const TRef<IInstanceData>& iInstance, std::string iBaseURL, std::string iUser,
                                   std::string iPassword, TDBBackendOptions iOptions, TDBClientTransport iTransport)
    : TBaseDBBackend(iInstance, iOptions),
      fBaseURL(std::move(iBaseURL)),
      fUser(std::move(iUser)),
      fPassword(std::move(iPassword)),
      fTransport(std::move(iTransport)),
      fClient(std::make_unique<TCurlClient>()) {
  // The parameters have been moved from by now, so the settings must come from the members. The
  // protocol version header set here goes out with the requests of this client, and ProcessRequest
  // compares it with the one in the reply.
  TCurlOptions& options = fClient->Options();
  ConfigureDBClientTransfer(options, fTransport, fUser, fPassword);
  options.ReadTimeoutMs = fTransport.ReadTimeoutMs;
  options.ConnectTimeoutMs = fTransport.ReadTimeoutMs;
  options.Headers = {std::string(kDBProtocolVersionHeader) + ": " + DBProtocolVersionText()};
}

TDBClientBackend::~TDBClientBackend() = default;

// Checks the arguments and builds address and body before it takes fClientLock, so that a long
// document does not hold up another thread's exchange. The lock then covers the sending, the look
// at the response headers and the reading of the reply, because the client keeps the response of
// its latest transfer. The level and the permissions are unnamed parameters: whatever callers pass
// for them has no effect here.
TRef<IPersistentStorage> TDBClientBackend::ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                                          const std::string& iStation, TDBUserLevel,
                                                          const TRef<IDBPermissions>&,
                                                          const TRef<IPersistentStorage>& iUploadDocument,
                                                          const TRef<IStrings>& iParameters,
                                                          const TRef<IProgressIndicator>& iProgressIndicator) {
  const bool withBody = iMethod == "POST" || iMethod == "PUT";
  if (!withBody && iMethod != "GET" && iMethod != "DELETE")
    throw EMessage(Format(Tr("Invalid method: %s"), iMethod.c_str()));
  if (withBody && !iUploadDocument) throw EInvalidRequest(Tr("Missing upload document"));
  std::string url = fBaseURL + iURL;
  const std::string query = EncodeQuery(iParameters, iStation);
  if (!query.empty()) url += "?" + query;
  std::string body;
  if (withBody) body = DBServerJSon(iUploadDocument, true);

  std::lock_guard<std::mutex> lock(fClientLock);
  TTransferEvents events;
  std::string reply;
  // The callback writes to the local reply by reference, which holds because Send has finished
  // with the callbacks before reply goes out of scope.
  events.OnData = [&reply](const char* iData, size_t iCount) { reply.append(iData, iCount); };
  events.OnWork = DBClientProgress(iProgressIndicator, tdRead, -1, fClient.get());
  // GET and DELETE pass no body at all, which differs from an empty one. For POST and PUT the view
  // points into the local body, which must live until Send returns.
  fClient->Send(iMethod, url, withBody ? std::optional<std::string_view>(body) : std::nullopt,
                kDBServerJSONContentType, events);
  // Checked before the body is parsed, so that a server of another version is reported as such and
  // not as an unreadable reply. A reply without the header is accepted.
  const std::string version = fClient->Response().Header(kDBProtocolVersionHeader);
  if (!version.empty() && version != DBProtocolVersionText()) throw EMessage(ClientProtocolMismatchText(version));
  return ReadDBServerReply(iMethod, reply);
}

// A reply that is no object, or names no known level, gives ulManager, but a failed exchange
// throws. During a connect that exception leaves AfterConnect and ends the attempt, so an
// unreachable server is not mistaken for a manager account.
TDBUserLevel TDBClientBackend::GetUserLevel() {
  TRef<IPersistentStorage> reply = ProcessRequest("GET", "/permissions/", "", ulAdmin, nullptr, nullptr, nullptr, nullptr);
  if (!reply || reply->GetType() != TPersistentType::ptObject) return ulManager;
  return TEnum<TDBUserLevel>::FromKey(reply->AsObject()->FindString("UserLevel", ""), ulManager);
}

// A standard exception of any kind counts as not alive, a protocol version mismatch included. The
// ping needs fClientLock like other requests, so the answer waits for an exchange that is still
// running.
bool TDBClientBackend::IsConnectionAlive() {
  try {
    ProcessRequest("GET", "/ping", "", ulAdmin, nullptr, nullptr, nullptr, nullptr);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Takes the client lock because the counter belongs to fClient; the call therefore waits for a
// running exchange.
int64_t TDBClientBackend::RequestsSent() {
  std::lock_guard<std::mutex> lock(fClientLock);
  return fClient->TransfersMade();
}

int64_t TDBClientBackend::ConnectionsOpened() {
  std::lock_guard<std::mutex> lock(fClientLock);
  return fClient->ConnectionsMade();
}

// ---- TDBClientDatabase --------------------------------------------------------------------------

TDBClientDatabase::TDBClientDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs)
    : TBaseDBConnection(iInstance, iRoundMs) {
  UseDBServerLocations();
}

std::string TDBClientDatabase::GetHost() {
  TReadLock lock(*this);
  return fHost;
}

void TDBClientDatabase::SetHost(const std::string& iValue) {
  // A back end that exists already keeps its old address, since its fBaseURL is fixed when it is
  // made. The new host is used by the next CreateBackend, while uploads and ResolveDBUrl build
  // their address from GetDBUrl at the time of the call. The same holds for port and SSL.
  InUpdate(*this, [&] { SetValueDetails(fHost, iValue, cdDBConnectionDetails); });
}

int32_t TDBClientDatabase::GetPort() {
  TReadLock lock(*this);
  return fPort;
}

void TDBClientDatabase::SetPort(int32_t iValue) {
  InUpdate(*this, [&] { SetValueDetails(fPort, iValue, cdDBConnectionDetails); });
}

bool TDBClientDatabase::GetUseSSL() {
  TReadLock lock(*this);
  return fUseSSL;
}

void TDBClientDatabase::SetUseSSL(bool iValue) {
  InUpdate(*this, [&] { SetValueDetails(fUseSSL, iValue, cdDBConnectionDetails); });
}

std::string TDBClientDatabase::GetDBUrl() {
  // Host, port and SSL are read under one lock, so that the address is not put together from
  // values of before and after an update.
  TReadLock lock(*this);
  return DBServerBaseURL(fHost, fPort, fUseSSL);
}

std::string TDBClientDatabase::GetUniqueID() { return "dbclient:" + GetDatabaseID(); }

std::vector<TRef<IPlaylistItem>> TDBClientDatabase::CreatePlaylistItems(const std::vector<std::string>& iIDs) {
  // The qualified name calls the interface's own implementation directly; an unqualified call
  // would come back to this override and recurse without end.
  return IDBConnection::CreatePlaylistItems(iIDs);
}

TRef<IDBBackend> TDBClientDatabase::CreateBackend(const std::string& iUser, const std::string& iPassword) {
  // The login is the one handed in, which may differ from the stored one: ConnectWithLogin comes
  // here with its caller's.
  TRef<TDBClientBackend> backend =
      MakeRef<TDBClientBackend>(fInstance, GetDBUrl(), iUser, iPassword, TDBBackendOptions{}, DBClientTransportOf(fInstance));
  // The server is reached here, as a SQL back end connects when it is made: a server that is down
  // fails the connect before its checks, so the connect thread keeps trying; the connection stays
  // open for the requests to come.
  backend->ProcessRequest("GET", "/ping", "", ulAdmin, nullptr, nullptr, nullptr, nullptr);
  return TRef<IDBBackend>(backend.Get());
}

// The connection implements IDBPermissions itself, so it stands in for the base's dummy object.
TRef<IDBPermissions> TDBClientDatabase::GetPermissions() { return TRef<IDBPermissions>(this); }

bool TDBClientDatabase::ResolveDBUrl(const std::string& iFilename, std::string& oURL) {
  // "dbserver:" <database id> ":" <storage> ":" <relative path>; the id compares as it stands, the
  // storage runs to the next ":" and holds no space.
  const std::string prefix = "dbserver:" + GetDatabaseID() + ":";
  // For the database id "main" the prefix is "dbserver:main:", 14 characters long. In
  // "dbserver:main:7:Rock\a.mp3" the next colon is at 15, which gives the storage "7" and the path
  // "Rock\a.mp3". AfterConnect writes storage locations in this same form, so the two must change
  // together. When the result is false, oURL is left as it was.
  if (iFilename.compare(0, prefix.size(), prefix) != 0) return false;
  // The search starts behind the prefix, so colons in the database id do no harm, and later colons
  // stay part of the path.
  const size_t colon = iFilename.find(':', prefix.size());
  if (colon == std::string::npos || colon == prefix.size()) return false;
  const std::string storage = iFilename.substr(prefix.size(), colon - prefix.size());
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and being
  // refused along with spaces and control characters.
  for (char c : storage)
    if (static_cast<unsigned char>(c) <= ' ') return false;
  oURL = DBServerDownloadURL(GetDBUrl(), storage, iFilename.substr(colon + 1));
  return true;
}

void TDBClientDatabase::GetDownloadLogin(std::string& oUser, std::string& oPassword) {
  oUser = GetUser();
  oPassword = GetPassword();
}

void TDBClientDatabase::DoUploadFile(const std::string& iSourceFilename, const TRef<IFilePlaylistItem>& iItem,
                                     const TRef<IProgressIndicator>& iProgressIndicator, const std::string&,
                                     const std::string&) {
  std::string user, password;
  GetDownloadLogin(user, password);
  // An upload has a client of its own, so it neither waits for fClientLock nor keeps the back
  // end's requests waiting on it.
  TCurlClient client;
  ConfigureDBClientTransfer(client.Options(), DBClientTransportOf(fInstance), user, password);
  // No read timeout: a large file may take long; the connection still must come.
  client.Options().ConnectTimeoutMs = 10000;

  std::vector<TCurlFormPart> parts(2);
  parts[0].Name = "item";
  // The item is saved before the transfer, so the server receives the file name it has now; the
  // new one is set after the reply.
  parts[0].Data = DBServerJSon(iItem->Save(0), false);
  parts[0].ContentType = "application/json; charset=UTF8";
  parts[0].Headers = {"Content-Transfer-Encoding: binary"};
  parts[1].Name = "file";
  parts[1].FilePath = iSourceFilename;
  parts[1].FileName = ExtractFileName(iSourceFilename);
  parts[1].ContentType = ContentTypeOfFileName(iSourceFilename);

  // The error code form does not throw. If the size cannot be read, the total is 0: no progress is
  // shown, but cancelling still works through the callback.
  std::error_code error;
  const auto size = std::filesystem::file_size(iSourceFilename, error);
  const int64_t total = error ? 0 : static_cast<int64_t>(size);
  std::string reply;
  TTransferEvents events;
  events.OnData = [&reply](const char* iData, size_t iCount) { reply.append(iData, iCount); };
  events.OnWork = DBClientProgress(iProgressIndicator, tdWrite, total, &client);
  // The size of an upload is known beforehand, so the maximum is set here; the callback sets one
  // just for downloads.
  if (iProgressIndicator && total > 0) {
    iProgressIndicator->SetMax(total);
    iProgressIndicator->StartProgress();
  }
  client.PostForm(GetDBUrl() + "/files/", parts, events);
  TRef<IPersistentStorage> location;
  // A reply that does not parse is treated like one of the wrong type, so both end in the same
  // message below.
  try {
    location = PersistentFromJSON(reply);
  } catch (const Exception&) {
    location = nullptr;
  }
  // The type must be checked before AsString is used. The throw also comes before SetFilename, so
  // a failed upload leaves the item's file name unchanged.
  if (!location || location->GetType() != TPersistentType::ptString) throw EMessage(Tr("Invalid upload reply"));
  iItem->SetFilename(location->AsString()->GetValue());
}

void TDBClientDatabase::DoDeleteFile(const std::string&) { throw Exception(Tr("Not implemented.")); }

void TDBClientDatabase::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, TThreadPriority::tpLower, this);
}

TRef<IConfigValues> TDBClientDatabase::DoGetConfig() {
  TRef<IConfigValues> values = TBaseDBConnection::DoGetConfig();
  TReadLock lock(*this);
  values->WriteString("Host", fHost);
  values->WriteInteger("Port", fPort);
  values->WriteOnOff("UseSSL", fUseSSL);
  return values;
}

void TDBClientDatabase::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  // The base takes null and returns early by itself, so the test for null can follow the call.
  TBaseDBConnection::DoSetConfig(iConfig);
  if (!iConfig) return;
  InUpdate(*this, [&] {
    fHost = iConfig->ReadString("Host", fHost);
    fPort = iConfig->ReadInteger("Port", fPort);
    fUseSSL = iConfig->ReadOnOff("UseSSL", fUseSSL);
  });
}

}  // namespace tarvok
