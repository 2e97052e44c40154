// The single-instance guard over a Unix domain socket, served on the GUI thread by socket notifiers.
#include "gui/playout/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// A message longer than this is no message of ours.
constexpr size_t kMaxGuardMessage = 64;
// A client that has not finished its message by then is dropped.
constexpr int kGuardClientTimeoutMs = 2000;

std::string GuardErrnoText(int iError) { return std::error_code(iError, std::generic_category()).message(); }

void GuardWarning(const std::string& iText) { SystemLog(lcWarning, iText); }

}  // namespace

// Closes its file descriptor when it goes.
class TGuardDescriptor {
 public:
  explicit TGuardDescriptor(int iFd = -1) : fFd(iFd) {}
  ~TGuardDescriptor() { Reset(); }
  TGuardDescriptor(const TGuardDescriptor&) = delete;
  TGuardDescriptor& operator=(const TGuardDescriptor&) = delete;
  int Get() const { return fFd; }
  // Hands the descriptor to the caller, who must close it from then on.
  int Release() { return std::exchange(fFd, -1); }
  // Closes the held descriptor before taking the new one, so never pass the one already held.
  void Reset(int iFd = -1) {
    if (fFd >= 0) ::close(fFd);
    fFd = iFd;
  }

 private:
  int fFd;
};

namespace {

// The kernel supplies the peer's credentials, so the peer cannot state its own. A failed query
// counts as another user.
bool GuardPeerIsSameUser(int iSocket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(iSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

}  // namespace

uint32_t InstallationNumber(const std::string& iRootFolder) {
  std::error_code error;
  // Resolves symbolic links, so different paths to one folder give the same number. The fallback
  // below only tidies the text: "/a/./b/../c" becomes "/a/c", with links left unresolved.
  std::filesystem::path canonical = std::filesystem::canonical(iRootFolder, error);
  // A root that cannot be resolved (it is made at the start, so hardly ever) still gets a number.
  const std::string path = error ? std::filesystem::path(iRootFolder).lexically_normal().string() : canonical.string();
  return static_cast<uint32_t>(
      ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(path.data()), static_cast<uInt>(path.size())));
}

std::string SingleInstanceSocketPath(uint32_t iInstallationNumber) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A variable that is set but empty counts as unset. With "/run/user/1000" and number 7 the
  // result is "/run/user/1000/tarvok-7".
  std::string folder = runtime && *runtime ? runtime : GetTempFolder();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "tarvok-" + std::to_string(iInstallationNumber);
}

// What one accepted connection needs until its message is complete. Members are destroyed in
// reverse order, so the notifier goes before the socket it watches is closed.
struct TSingleInstanceGuard::TClient {
  TGuardDescriptor Socket;
  std::unique_ptr<QSocketNotifier> Notifier;
  std::unique_ptr<QTimer> Timer;
  std::string Buffer;
};

TSingleInstanceGuard::TSingleInstanceGuard(std::string iSocketPath) : fPath(std::move(iSocketPath)) {}

TSingleInstanceGuard::~TSingleInstanceGuard() {
  StopServing();
  // Without a bound socket the name belongs to someone else or to nobody, so the file is left
  // alone.
  if (fListen < 0) return;
  ::close(fListen);
  struct stat info {};
  // Another copy may have bound the name afresh meanwhile; comparing inodes keeps this one from
  // removing that copy's socket.
  if (::lstat(fPath.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_ino) == fInode) ::unlink(fPath.c_str());
}

TSingleInstanceGuard::TResult TSingleInstanceGuard::Acquire() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The name must fit with its terminating zero: with the 108 bytes of sun_path on Linux, 107
  // characters are the most.
  if (fPath.size() >= sizeof address.sun_path) {
    GuardWarning(Format(Tr("The single-instance socket name is too long: %s"), fPath.c_str()));
    return TResult::Unchecked;
  }
  std::memcpy(address.sun_path, fPath.c_str(), fPath.size() + 1);
  const auto* name = reinterpret_cast<const sockaddr*>(&address);

  // Held until this method returns, whichever way. Between bind and listen a socket refuses
  // connections just like a stale one, and the lock keeps a second copy from removing it in that
  // gap. The lock file stays on disk, since deleting it could let two copies lock different files.
  TGuardDescriptor lock(::open((fPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.Get() < 0) {
    GuardWarning(Format(Tr("Cannot check for another running copy (%s): %s"), fPath.c_str(), GuardErrnoText(errno).c_str()));
    return TResult::Unchecked;
  }
  while (::flock(lock.Get(), LOCK_EX) != 0 && errno == EINTR) {
  }

  // Twice: the second round follows the removal of a stale name.
  for (int round = 0; round < 2; ++round) {
    TGuardDescriptor server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (server.Get() >= 0 && ::bind(server.Get(), name, sizeof address) == 0) {
      ::chmod(fPath.c_str(), 0600);
      struct stat info {};
      if (::listen(server.Get(), 8) != 0 || ::lstat(fPath.c_str(), &info) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(fPath.c_str());
        GuardWarning(Format(Tr("Cannot listen on %s: %s"), fPath.c_str(), GuardErrnoText(error).c_str()));
        return TResult::Unchecked;
      }
      fInode = static_cast<uint64_t>(info.st_ino);
      // Ownership moves to the guard; otherwise the local descriptor would close the listening
      // socket on return.
      fListen = server.Release();
      return TResult::First;
    }
    if (errno != EADDRINUSE) {
      GuardWarning(Format(Tr("Cannot listen on %s: %s"), fPath.c_str(), GuardErrnoText(errno).c_str()));
      return TResult::Unchecked;
    }
    TGuardDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.Get() >= 0 && ::connect(client.Get(), name, sizeof address) == 0) {
      if (!GuardPeerIsSameUser(client.Get())) {
        GuardWarning(Format(Tr("The single-instance socket %s belongs to another user"), fPath.c_str()));
        return TResult::Unchecked;
      }
      const size_t length = std::strlen(kRestoreMessage);
      // MSG_NOSIGNAL turns a vanished peer into an error instead of a fatal SIGPIPE. A failed send
      // still gives Other, because a copy did answer. Closing the client on return is the end of
      // message that ReadClient waits for.
      if (::send(client.Get(), kRestoreMessage, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
        GuardWarning(Format(Tr("Cannot reach the running copy through %s: %s"), fPath.c_str(),
                            GuardErrnoText(errno).c_str()));
      return TResult::Other;
    }
    const int error = errno;
    struct stat info {};
    // Only a refusing socket owned by this user is removed; a regular file or another user's
    // socket under the name ends in Unchecked.
    if (error == ECONNREFUSED && ::lstat(fPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_uid == ::getuid()) {
      // Left over by a copy that ended without removing it.
      ::unlink(fPath.c_str());
      continue;
    }
    // The name vanished between bind and connect, as when the running copy just ended, so binding
    // is tried again.
    if (error == ENOENT) continue;
    GuardWarning(Format(Tr("Cannot check for another running copy (%s): %s"), fPath.c_str(), GuardErrnoText(error).c_str()));
    return TResult::Unchecked;
  }
  GuardWarning(Format(Tr("Cannot check for another running copy (%s): %s"), fPath.c_str(), GuardErrnoText(EADDRINUSE).c_str()));
  return TResult::Unchecked;
}

void TSingleInstanceGuard::StartServing(std::function<void()> iOnRestore) {
  if (fListen < 0) return;
  fOnRestore = std::move(iOnRestore);
  // Requests that arrived since Acquire wait in the listen queue and are served once the event
  // loop runs.
  fNotifier = std::make_unique<QSocketNotifier>(fListen, QSocketNotifier::Read);
  QObject::connect(fNotifier.get(), &QSocketNotifier::activated, [this] { Accept(); });
}

void TSingleInstanceGuard::StopServing() {
  // Destroys the clients' notifiers and timers at once, without deleteLater, so this must not be
  // called from inside one of their signals.
  fClients.clear();
  fNotifier.reset();
  fOnRestore = nullptr;
}

void TSingleInstanceGuard::Accept() {
  for (;;) {
    const int socket = ::accept4(fListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The listening socket is non-blocking, so an empty queue ends the loop here instead of
    // stalling the GUI thread.
    if (socket < 0) return;
    if (!GuardPeerIsSameUser(socket)) {
      ::close(socket);
      continue;
    }
    auto client = std::make_unique<TClient>();
    client->Socket.Reset(socket);
    client->Notifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    // The handlers capture the descriptor number, not the client, and look it up again, so a
    // client already dropped is simply not found.
    QObject::connect(client->Notifier.get(), &QSocketNotifier::activated, [this, socket] { ReadClient(socket); });
    client->Timer = std::make_unique<QTimer>();
    client->Timer->setSingleShot(true);
    QObject::connect(client->Timer.get(), &QTimer::timeout, [this, socket] { DropClient(socket); });
    // Counts from the connection and is not restarted by arriving bytes, so a slow sender cannot
    // stretch it.
    client->Timer->start(kGuardClientTimeoutMs);
    fClients[socket] = std::move(client);
  }
}

void TSingleInstanceGuard::ReadClient(int iSocket) {
  auto found = fClients.find(iSocket);
  if (found == fClients.end()) return;
  TClient& client = *found->second;
  // One byte over the limit, so a single read is enough to show that a message is too long.
  char data[kMaxGuardMessage + 1];
  for (;;) {
    const ssize_t count = ::read(iSocket, data, sizeof data);
    if (count > 0) {
      client.Buffer.append(data, static_cast<size_t>(count));
      if (client.Buffer.size() > kMaxGuardMessage) break;
      continue;
    }
    // The client stays in the map with its buffer, and the next activation carries on from there.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more to come
    if (count < 0 && errno == EINTR) continue;
    break;  // the end of the message, or an error
  }
  // Copied because DropClient destroys the client, after which the reference above is invalid.
  // Trailing white space is cut, so "RESTORE" with a newline still matches.
  std::string message = client.Buffer;
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  // Comes before the callback, so the client is already gone if the callback runs an event loop of
  // its own.
  DropClient(iSocket);
  if (message == kRestoreMessage && fOnRestore) fOnRestore();
}

void TSingleInstanceGuard::DropClient(int iSocket) {
  auto found = fClients.find(iSocket);
  if (found == fClients.end()) return;
  // Taken out of the map first; the socket closes when this local goes, after its notifier has
  // been disabled.
  std::unique_ptr<TClient> client = std::move(found->second);
  fClients.erase(found);
  // This may run inside the client's own notifier or timer: they go when the event loop comes by.
  client->Notifier->setEnabled(false);
  client->Timer->stop();
  client->Notifier.release()->deleteLater();
  client->Timer.release()->deleteLater();
}

}  // namespace tarvok::gui
