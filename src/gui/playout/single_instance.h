// The single-instance guard of the playout modes: a local socket per installation through which a
// second start asks the running copy to show its window, and then ends.
//
//   TSingleInstanceGuard guard(SingleInstanceSocketPath(InstallationNumber(root)));
//   if (guard.Acquire() == TSingleInstanceGuard::TResult::Other) return;   // "RESTORE" was sent
//   ... the application object exists ...
//   guard.StartServing([&] { RaiseMainWindow(); });                       // GUI thread
//
// Checking and listening are one step: the socket is bound first; when its name is taken, a copy
// that answers is the running one, and a name that refuses connections is left over by a copy that
// died, so it is removed and bound afresh. Both steps run under a lock file beside the socket, so
// two copies starting together cannot both take a stale name. Only a peer of the same user counts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace tarvok::gui {

// The number that tells installations apart: the CRC-32 of the root folder's canonical path.
uint32_t InstallationNumber(const std::string& iRootFolder);
// "tarvok-<n>" in $XDG_RUNTIME_DIR, else in the temporary folder.
std::string SingleInstanceSocketPath(uint32_t iInstallationNumber);

// The message a second start sends.
inline constexpr const char* kRestoreMessage = "RESTORE";

class TSingleInstanceGuard {
 public:
  enum class TResult {
    First,      // this copy listens on the name
    Other,      // another copy runs and was asked to show its window
    Unchecked,  // the name cannot be used (logged): this copy runs without the guard
  };

  explicit TSingleInstanceGuard(std::string iSocketPath);
  // Stops listening and removes the socket file, when it is still the one this copy made.
  ~TSingleInstanceGuard();
  TSingleInstanceGuard(const TSingleInstanceGuard&) = delete;
  TSingleInstanceGuard& operator=(const TSingleInstanceGuard&) = delete;

  // Needs no application object. Problems with the name (too long, a folder that cannot be
  // written, a socket of another user) are logged as warnings and give Unchecked.
  TResult Acquire();
  // GUI thread, after the application object exists and Acquire gave First: accepts connections
  // and calls iOnRestore for each one that sends "RESTORE"; any other message is ignored.
  void StartServing(std::function<void()> iOnRestore);
  // Accepts nothing more and forgets the callback; the name stays taken until the guard goes. Call
  // before the application object goes.
  void StopServing();
  const std::string& SocketPath() const { return fPath; }

 private:
  struct TClient;
  void Accept();
  void ReadClient(int iSocket);
  void DropClient(int iSocket);

  std::string fPath;
  int fListen = -1;
  uint64_t fInode = 0;  // of the socket file this copy bound
  std::function<void()> fOnRestore;
  std::unique_ptr<QSocketNotifier> fNotifier;
  std::map<int, std::unique_ptr<TClient>> fClients;
};

}  // namespace tarvok::gui
