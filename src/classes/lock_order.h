// The lock-order checker: every lock of ours belongs to a lock class, and the test builds record, for
// each thread, which class it takes while it holds which; an order that closes a cycle is reported at
// once, with the stack of each edge, before any thread actually waits in it.
//
// The order of the locks
// ----------------------
// A thread that holds a lock of one class may take a lock of a class further down this list, never
// one further up:
//
//   1. recycle bin       the bin reads items that a playlist may own; playlists only try to take it
//   2. playlist          playlists and the items in them (which share the playlist's lock), cue data,
//                        action and event lists; the playback control and a playlist's players share
//                        it; configured objects (databases) and database back ends, which make items
//   3. item              an item standing alone (new, being edited, imported or previewed, taken out,
//                        listed by the bin, a cart's) with the parts that share its lock (cue data,
//                        envelope, action lists and their actions, a container's content)
//   4. player            a player with a lock of its own (the cartwall's)
//   5. file type handler an item's reader of its file (it reads the item with its own lock let go)
//   6. source control    a player's control of what it plays
//   7. source            what a source control plays (file, multi-item, mix and stream sources)
//   8. marker, mixer...  a cue marker (its lists do not own it), an envelope point with a lock of its
//                        own (a copy's); mixing outputs and their channels, outputs and inputs,
//                        device lists and the device assignment (each its class)
//   9. file manager      the file data and the stream caches
//  10. message queues    the dispatcher's tables and queues: innermost, nothing is taken under them
//
// Objects of one class are not ordered among themselves (a playlist in a container, two players): the
// outer is taken first. A copy or part made under an owner's lock (a clone, a loaded item, a laid-out
// content list) is made in a TLockOrderPrivateBuild and joins the order when handed out. Work that
// reads a list of a class further up (a file import asking the databases, the hooks of a playlist's
// entries) is done before an item's lock is taken, and its result goes in after.
//
// Where code must take a lock against this order (a source or a source control handles its own events
// and then reads its item), it takes the second lock with a try and has a retry path
// (ApplyUnderItemReadLock, IUpdateObject::TryBeginRead, BeginUpdateWithTimeout); a try or a timed wait
// adds no edge. An object being built takes part once its AfterConstruction has run.
//
// What the checker sees
// ---------------------
// TMutex (the update objects' locks, the configuration's, the class factory's) and TOrderedLock
// (our recursive and read-write locks) call it; a lock's class is named where the lock is made
// (TMutex("class factory")), and an object's lock takes the object's class once the object is built
// (TBaseMutexInstanceObject::OrderClass: the C++ class's name unless a base names the kind, as the
// list above does) unless it shares a lock that already has one. A lock without a class is not
// checked. TSpinGuard and the audio layer's TSpinLock are held for a few instructions
// with nothing taken under them (a try at most), so they take part in no order.
//
// Taking a lock that the thread holds already is no edge. A cycle is reported through the report
// handler (the tests fail the running test with it); without a handler it goes to standard error.
//
// Cost: the checker is compiled in when TARVOK_LOCK_ORDER is set (the CMake option of the same name:
// on in the test and sanitizer builds, off in the release build of the program) and checks only
// while armed (the test executables and the stress program arm it at start). A checked acquisition
// looks up the edge from the innermost lock held (and on down past locks taken by a try), in a small
// table of the thread before the shared one; a new edge records the thread's stack once.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <typeinfo>

namespace tarvok {

class TLockClass;

// The class named iName: one object per name for the life of the process.
const TLockClass* LockClassNamed(std::string_view iName);
std::string_view LockClassName(const TLockClass* iClass);
// The class of the locks of objects of a C++ class: its name without the namespace ("TPlaylist");
// null when the checker is not compiled in.
const TLockClass* LockClassOfType(const std::type_info& iType);

namespace lockorder {

#if defined(TARVOK_LOCK_ORDER) && TARVOK_LOCK_ORDER
inline constexpr bool kCompiled = true;
#else
inline constexpr bool kCompiled = false;
#endif

extern std::atomic<bool> gArmed;

// Starts (or stops) checking in this process; without TARVOK_LOCK_ORDER it does nothing.
void Arm(bool iOn);
inline bool Armed() { return kCompiled && gArmed.load(std::memory_order_relaxed); }

// Receives each cycle's report (a text of several lines); may be called on any thread, with locks
// held: it must not take a lock of ours.
using TReportHandler = void (*)(const std::string& iReport);
// Returns the handler it replaces.
TReportHandler SetReportHandler(TReportHandler iHandler);
// Cycles reported since the process started.
int CycleCount();
// The last report, for the checker's own tests.
std::string LastReport();

// Locks the calling thread holds that the checker follows, innermost last ("playlist, source").
std::string HeldLocks();

// The hooks of the lock kinds. iLock identifies the lock object; a null class is not checked.
// Before a blocking acquisition of a lock that the thread does not hold yet: adds the edges from
// every class held to iClass, and reports a cycle one of them closes.
void CheckBlocking(const void* iLock, const TLockClass* iClass);
// After any acquisition (blocking, timed or try): the thread holds iLock one level more.
void NoteAcquired(const void* iLock, const TLockClass* iClass);
// Before a release of iLock by the thread: one level less.
void NoteReleased(const void* iLock);

}  // namespace lockorder

// The inline forms the lock kinds call: nothing at all unless compiled in and armed.
inline void LockOrderBeforeBlocking(const void* iLock, const TLockClass* iClass) {
  if constexpr (lockorder::kCompiled)
    if (iClass && lockorder::gArmed.load(std::memory_order_relaxed)) lockorder::CheckBlocking(iLock, iClass);
}
inline void LockOrderAcquired(const void* iLock, const TLockClass* iClass) {
  if constexpr (lockorder::kCompiled)
    if (iClass && lockorder::gArmed.load(std::memory_order_relaxed)) lockorder::NoteAcquired(iLock, iClass);
}
inline void LockOrderReleased(const void* iLock, const TLockClass* iClass) {
  if constexpr (lockorder::kCompiled)
    if (iClass && lockorder::gArmed.load(std::memory_order_relaxed)) lockorder::NoteReleased(iLock);
}

// A lock of the standard library (std::mutex, std::recursive_mutex, std::shared_mutex) with a lock
// class, for std::lock_guard, std::unique_lock and std::shared_lock:
//
//   TOrderedLock<std::recursive_mutex> fDesktopLock{"desktop"};
//
// Every level of a recursive lock reaches the checker, which counts them. Shared (read) acquisitions
// are checked as exclusive ones: a reader that waits for a writer is in the order as much as a writer.
template <class M>
class TOrderedLock {
 public:
  explicit TOrderedLock(std::string_view iClass) : fClass(LockClassNamed(iClass)) {}
  TOrderedLock(const TOrderedLock&) = delete;
  TOrderedLock& operator=(const TOrderedLock&) = delete;

  void lock() {
    LockOrderBeforeBlocking(this, fClass);
    fLock.lock();
    LockOrderAcquired(this, fClass);
  }
  bool try_lock() {
    if (!fLock.try_lock()) return false;
    LockOrderAcquired(this, fClass);
    return true;
  }
  void unlock() {
    LockOrderReleased(this, fClass);
    fLock.unlock();
  }
  void lock_shared()
    requires requires(M& m) { m.lock_shared(); }
  {
    LockOrderBeforeBlocking(this, fClass);
    fLock.lock_shared();
    LockOrderAcquired(this, fClass);
  }
  bool try_lock_shared()
    requires requires(M& m) { m.try_lock_shared(); }
  {
    if (!fLock.try_lock_shared()) return false;
    LockOrderAcquired(this, fClass);
    return true;
  }
  void unlock_shared()
    requires requires(M& m) { m.unlock_shared(); }
  {
    LockOrderReleased(this, fClass);
    fLock.unlock_shared();
  }

 private:
  M fLock;
  const TLockClass* fClass;
};

}  // namespace tarvok
