// The lock-order checker: lock classes, each thread's held locks, the graph of orders taken and its
// cycle reports.
#include "classes/lock_order.h"
#include "classes/lock_watch.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarvok {

class TLockClass {
 public:
  TLockClass(std::string iName, uint32_t iIndex) : Name(std::move(iName)), Index(iIndex) {}
  const std::string Name;
  const uint32_t Index;
};

namespace {

// The checker's own locks are plain standard ones: they are innermost and never reach the checker.
std::mutex& ClassesLock() {
  static std::mutex lock;
  return lock;
}
// Classes are never freed: locks keep pointers to them for as long as the process runs.
std::unordered_map<std::string, TLockClass*>& ClassesByName() {
  static auto* classes = new std::unordered_map<std::string, TLockClass*>;
  return *classes;
}
std::vector<TLockClass*>& ClassesByIndex() {
  static auto* classes = new std::vector<TLockClass*>;
  return *classes;
}

}  // namespace

const TLockClass* LockClassNamed(std::string_view iName) {
  std::lock_guard guard(ClassesLock());
  auto& byName = ClassesByName();
  const auto found = byName.find(std::string(iName));
  if (found != byName.end()) return found->second;
  auto& byIndex = ClassesByIndex();
  auto* created = new TLockClass(std::string(iName), static_cast<uint32_t>(byIndex.size()));
  byIndex.push_back(created);
  byName.emplace(created->Name, created);
  return created;
}

std::string_view LockClassName(const TLockClass* iClass) { return iClass ? std::string_view(iClass->Name) : "?"; }

const TLockClass* LockClassOfType(const std::type_info& iType) {
  if constexpr (!lockorder::kCompiled) return nullptr;
  static std::mutex cacheLock;
  static auto* cache = new std::unordered_map<const std::type_info*, const TLockClass*>;
  {
    std::lock_guard guard(cacheLock);
    const auto found = cache->find(&iType);
    if (found != cache->end()) return found->second;
  }
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(iType.name(), nullptr, nullptr, &status),
                                                     &std::free);
  std::string name = status == 0 && plain ? std::string(plain.get()) : std::string(iType.name());
  for (const std::string_view scope : {"tarvok::", "(anonymous namespace)::"})
    if (name.rfind(scope, 0) == 0) name.erase(0, scope.size());
  const TLockClass* cls = LockClassNamed(name);
  std::lock_guard guard(cacheLock);
  cache->emplace(&iType, cls);
  return cls;
}

namespace lockorder {

std::atomic<bool> gArmed{false};

namespace {

constexpr int kFrames = 40;

// A held lock of the calling thread.
// The lock and its class are read by the watchdog's thread too (relaxed: a view for a person).
struct THeld {
  std::atomic<const void*> lock{nullptr};
  std::atomic<const TLockClass*> cls{nullptr};
  int depth = 0;
  bool blocking = false;  // taken by a blocking wait, which added the orders from the locks held before it

  void Set(const void* iLock, const TLockClass* iClass, int iDepth, bool iBlocking) {
    lock.store(iLock, std::memory_order_relaxed);
    cls.store(iClass, std::memory_order_relaxed);
    depth = iDepth;
    blocking = iBlocking;
  }
  void SetFrom(const THeld& iOther) {
    Set(iOther.lock.load(std::memory_order_relaxed), iOther.cls.load(std::memory_order_relaxed), iOther.depth,
        iOther.blocking);
  }
};

// Fixed room, so that a thread's checked locks allocate nothing; a thread holding more than this
// many checked locks at once is followed for the first ones only.
struct THeldStack;
std::mutex& StacksLock() {
  static std::mutex lock;
  return lock;
}
// Every thread's stack, for the watchdog of a stress run (lock_watch.h).
std::vector<THeldStack*>& Stacks() {
  static auto* stacks = new std::vector<THeldStack*>;
  return *stacks;
}

struct THeldStack {
  static constexpr int kRoom = 48;
  THeld entries[kRoom];
  std::atomic<int> count{0};  // written by the thread only
  // The lock CheckBlocking saw last: its acquisition is a blocking one, and until it is acquired the
  // thread waits for it (its class beside it, for the watchdog).
  std::atomic<const void*> checked{nullptr};
  std::atomic<const TLockClass*> checkedClass{nullptr};
  // The outermost lock held and since when (steady clock, ns; 0: none), for other threads to read.
  std::atomic<const TLockClass*> outerClass{nullptr};
  std::atomic<int64_t> outerSince{0};
  std::string thread;  // written under StacksLock
  bool inUse = false;  // under StacksLock

  THeld* Find(const void* iLock) {
    for (int i = count.load(std::memory_order_relaxed) - 1; i >= 0; --i)
      if (entries[i].lock.load(std::memory_order_relaxed) == iLock) return &entries[i];
    return nullptr;
  }
};
// Records are never freed: a thread that ends gives its record back for the next thread, so the
// watchdog never reads freed memory.
THeldStack* TakeRecord() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::lock_guard guard(StacksLock());
  THeldStack* record = nullptr;
  for (THeldStack* s : Stacks())
    if (!s->inUse) {
      record = s;
      break;
    }
  if (!record) {
    record = new THeldStack;
    Stacks().push_back(record);
  }
  record->inUse = true;
  record->count.store(0);
  record->checked.store(nullptr);
  record->outerSince.store(0);
  record->thread = name;
  return record;
}

thread_local THeldStack* tHeldRecord = nullptr;
thread_local bool tThreadEnding = false;
struct TRecordReturn {
  ~TRecordReturn() {
    tThreadEnding = true;
    if (!tHeldRecord) return;
    std::lock_guard guard(StacksLock());
    tHeldRecord->outerSince.store(0);
    tHeldRecord->inUse = false;
    tHeldRecord = nullptr;
  }
};
thread_local TRecordReturn tRecordReturn;

// The calling thread's record; null while the thread ends (its locks are no longer followed then).
THeldStack* Held() {
  if (tHeldRecord) return tHeldRecord;
  if (tThreadEnding) return nullptr;
  tHeldRecord = TakeRecord();
  (void)&tRecordReturn;  // constructs it, so that its destructor gives the record back
  return tHeldRecord;
}

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Edges this thread already knows to be in the graph: a direct-mapped table, 0 for empty.
struct TEdgeCache {
  static constexpr size_t kSize = 512;
  uint64_t keys[kSize] = {};
  bool Has(uint64_t iKey) const { return keys[Slot(iKey)] == iKey; }
  void Put(uint64_t iKey) { keys[Slot(iKey)] = iKey; }
  static size_t Slot(uint64_t iKey) { return (iKey * 0x9E3779B97F4A7C15ULL) >> 55; }
};
thread_local TEdgeCache tKnown;

uint64_t EdgeKey(const TLockClass* iFrom, const TLockClass* iTo) {
  return (uint64_t(iFrom->Index + 1) << 32) | (iTo->Index + 1);
}

// An order seen: the stack of the thread that took iTo while it held iFrom.
struct TEdge {
  const TLockClass* from;
  const TLockClass* to;
  std::vector<void*> frames;
  std::string thread;
};

struct TGraph {
  std::mutex lock;
  std::unordered_map<uint64_t, TEdge> edges;
  std::vector<std::vector<const TLockClass*>> next;  // by the class index
  int cycles = 0;
  std::string lastReport;
  TReportHandler handler = nullptr;
};
TGraph& Graph() {
  static auto* graph = new TGraph;  // outlives every thread that may still lock at exit
  return *graph;
}

std::string ThreadName() {
  std::ostringstream text;
  text << std::this_thread::get_id();
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0]) text << " \"" << name << '"';
  return text.str();
}

// A path of edges from iFrom to iTo in the graph (with its lock held); empty when there is none.
std::vector<const TEdge*> PathBetween(TGraph& g, const TLockClass* iFrom, const TLockClass* iTo) {
  std::vector<const TLockClass*> cameFrom(ClassesByIndex().size() + 1, nullptr);
  std::vector<bool> seen(cameFrom.size(), false);
  std::vector<const TLockClass*> todo{iFrom};
  seen[iFrom->Index] = true;
  while (!todo.empty()) {
    const TLockClass* at = todo.back();
    todo.pop_back();
    if (at == iTo) break;
    if (at->Index >= g.next.size()) continue;
    for (const TLockClass* n : g.next[at->Index])
      if (!seen[n->Index]) {
        seen[n->Index] = true;
        cameFrom[n->Index] = at;
        todo.push_back(n);
      }
  }
  std::vector<const TEdge*> path;
  if (!seen[iTo->Index] || iFrom == iTo) return path;
  for (const TLockClass* at = iTo; at != iFrom; at = cameFrom[at->Index]) {
    const TLockClass* before = cameFrom[at->Index];
    path.push_back(&g.edges.at(EdgeKey(before, at)));
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// File and line of each frame, from the executable's debugging information.
backtrace_state* Symbols() {
  static backtrace_state* state = backtrace_create_state(nullptr, 1, [](void*, const char*, int) {}, nullptr);
  return state;
}

std::string Demangled(const char* iName) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(iName, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(iName);
}

// The frames of a stack, one a line, from the caller of the lock's own code outward.
std::string FramesText(const std::vector<void*>& iFrames) {
  struct TLine {
    std::string function, place;
  };
  std::vector<TLine> lines;
  for (void* frame : iFrames) {
    std::vector<TLine> inlined;
    backtrace_pcinfo(
        Symbols(), reinterpret_cast<uintptr_t>(frame) - 1,
        [](void* data, uintptr_t, const char* file, int line, const char* function) {
          auto* out = static_cast<std::vector<TLine>*>(data);
          out->push_back({function ? Demangled(function) : "?",
                          file ? std::string(file) + ":" + std::to_string(line) : std::string()});
          return 0;
        },
        [](void*, const char*, int) {}, &inlined);
    if (inlined.empty() || (inlined.size() == 1 && inlined[0].function == "?")) {
      char** names = backtrace_symbols(&frame, 1);
      inlined = {{names ? names[0] : "?", ""}};
      std::free(names);
    }
    for (auto& l : inlined) lines.push_back(std::move(l));
  }
  // The checker's and the lock kinds' own frames say nothing about the site.
  size_t first = 0;
  auto own = [](const TLine& l) {
    for (const char* file : {"classes/lock_order.", "classes/mutex.", "bits/std_mutex.h", "bits/unique_lock.h",
                             "include/c++/12/mutex:", "include/c++/12/shared_mutex:"})
      if (l.place.find(file) != std::string::npos) return true;
    return l.place.empty() && l.function.find("lockorder") != std::string::npos;
  };
  while (first + 1 < lines.size() && own(lines[first])) ++first;
  std::string text;
  for (size_t i = first; i < lines.size(); ++i) {
    text += "    " + lines[i].function;
    if (!lines[i].place.empty()) text += "  at " + lines[i].place;
    text += "\n";
  }
  return text;
}

std::string CycleText(const std::vector<const TEdge*>& iCycle) {
  std::string text = "lock order cycle: ";
  for (const TEdge* e : iCycle) text += std::string(LockClassName(e->from)) + " -> ";
  text += std::string(LockClassName(iCycle.front()->from)) + "\n";
  text += "Each of these orders was taken; together they can deadlock:\n";
  for (const TEdge* e : iCycle) {
    text += "  \"" + std::string(LockClassName(e->to)) + "\" taken while \"" + std::string(LockClassName(e->from)) +
            "\" was held, on thread " + e->thread + ":\n";
    text += FramesText(e->frames);
  }
  return text;
}

void Report(const std::string& iText, TReportHandler iHandler) {
  if (iHandler) {
    iHandler(iText);
  } else {
    const std::string text = "\n*** " + iText + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
  }
}

// Adds iFrom -> iTo unless the graph has it; the cycle report when the new edge closes one.
std::string AddEdge(const TLockClass* iFrom, const TLockClass* iTo, TReportHandler& oHandler) {
  TGraph& g = Graph();
  const uint64_t key = EdgeKey(iFrom, iTo);
  void* frames[kFrames];
  std::unique_lock guard(g.lock);
  if (g.edges.count(key)) return {};
  // The stack is taken without the graph's lock: unwinding may take the loader's lock.
  guard.unlock();
  const int depth = backtrace(frames, kFrames);
  std::string thread = ThreadName();
  {
    std::lock_guard classes(ClassesLock());  // PathBetween sizes its tables by the classes
    guard.lock();
    if (g.edges.count(key)) return {};
    std::vector<const TEdge*> back = PathBetween(g, iTo, iFrom);
    TEdge& edge = g.edges[key];
    edge = TEdge{iFrom, iTo, std::vector<void*>(frames, frames + std::max(depth, 0)), std::move(thread)};
    if (g.next.size() <= iFrom->Index) g.next.resize(iFrom->Index + 1);
    g.next[iFrom->Index].push_back(iTo);
    if (back.empty()) return {};
    back.insert(back.begin(), &edge);
    ++g.cycles;
    oHandler = g.handler;
    // Symbolising reads the executable's debugging information: done once per cycle, under the
    // graph's lock so that the edges it prints stay put.
    g.lastReport = CycleText(back);
    return g.lastReport;
  }
}

}  // namespace

void Arm(bool iOn) {
  if constexpr (kCompiled) {
    if (iOn) {
      // Loads the unwinder now rather than inside a first lock.
      void* warm[2];
      backtrace(warm, 2);
    }
    gArmed.store(iOn);
  }
}

TReportHandler SetReportHandler(TReportHandler iHandler) {
  std::lock_guard guard(Graph().lock);
  TReportHandler previous = Graph().handler;
  Graph().handler = iHandler;
  return previous;
}

int CycleCount() {
  std::lock_guard guard(Graph().lock);
  return Graph().cycles;
}

std::string LastReport() {
  std::lock_guard guard(Graph().lock);
  return Graph().lastReport;
}

std::string HeldLocks() {
  std::string text;
  const THeldStack* held = Held();
  for (int i = 0; held && i < held->count.load(std::memory_order_relaxed); ++i) {
    if (!text.empty()) text += ", ";
    text += LockClassName(held->entries[i].cls.load(std::memory_order_relaxed));
  }
  return text;
}

// Orders are transitive: the edge from the innermost lock held is enough when that one was taken by a
// blocking wait (its own edges lead on to the ones below it). Below a lock taken by a try, the edges
// go on to the next lock down.
void CheckBlocking(const void* iLock, const TLockClass* iClass) {
  THeldStack* record = Held();
  if (!record) return;
  THeldStack& held = *record;
  if (held.Find(iLock)) return;
  held.checkedClass.store(iClass, std::memory_order_relaxed);
  held.checked.store(iLock, std::memory_order_relaxed);
  for (int i = held.count.load(std::memory_order_relaxed) - 1; i >= 0; --i) {
    const TLockClass* from = held.entries[i].cls.load(std::memory_order_relaxed);
    if (from == iClass) continue;
    const bool last = held.entries[i].blocking;
    const uint64_t key = EdgeKey(from, iClass);
    if (tKnown.Has(key)) {
      if (last) break;
      continue;
    }
    TReportHandler handler = nullptr;
    const std::string report = AddEdge(from, iClass, handler);
    tKnown.Put(key);
    if (!report.empty()) Report(report, handler);
    if (last) break;
  }
}

void NoteAcquired(const void* iLock, const TLockClass* iClass) {
  THeldStack* record = Held();
  if (!record) return;
  THeldStack& held = *record;
  if (THeld* entry = held.Find(iLock)) {
    ++entry->depth;
    return;
  }
  const bool blocking = held.checked.load(std::memory_order_relaxed) == iLock;
  held.checked.store(nullptr, std::memory_order_relaxed);
  const int count = held.count.load(std::memory_order_relaxed);
  if (count == 0) {
    held.outerClass.store(iClass, std::memory_order_relaxed);
    held.outerSince.store(SteadyNanoseconds(), std::memory_order_release);
  }
  if (count < THeldStack::kRoom) {
    held.entries[count].Set(iLock, iClass, 1, blocking);
    held.count.store(count + 1, std::memory_order_relaxed);
  }
}

void NoteReleased(const void* iLock) {
  THeldStack* record = Held();
  if (!record) return;
  THeldStack& held = *record;
  const int count = held.count.load(std::memory_order_relaxed);
  for (int i = count - 1; i >= 0; --i) {
    if (held.entries[i].lock.load(std::memory_order_relaxed) != iLock) continue;
    if (--held.entries[i].depth > 0) return;
    for (int k = i; k + 1 < count; ++k) held.entries[k].SetFrom(held.entries[k + 1]);
    held.count.store(count - 1, std::memory_order_relaxed);
    if (count == 1) {
      held.outerSince.store(0, std::memory_order_release);
    } else if (i == 0) {
      // The outermost went first; the next one's time is not kept: it counts from now.
      held.outerClass.store(held.entries[0].cls.load(std::memory_order_relaxed), std::memory_order_relaxed);
      held.outerSince.store(SteadyNanoseconds(), std::memory_order_release);
    }
    return;
  }
}

namespace {
std::string LockText(const void* iLock, const TLockClass* iClass) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", iLock);
  return std::string(LockClassName(iClass)) + " " + address;
}
}  // namespace

std::vector<TLongHold> LocksHeldLongerThan(std::chrono::milliseconds iBound) {
  std::vector<TLongHold> found;
  const int64_t now = SteadyNanoseconds();
  std::lock_guard guard(StacksLock());
  for (THeldStack* stack : Stacks()) {
    const int64_t since = stack->outerSince.load(std::memory_order_acquire);
    if (since == 0 || now - since < std::chrono::nanoseconds(iBound).count()) continue;
    TLongHold hold{stack->thread, std::string(LockClassName(stack->outerClass.load(std::memory_order_relaxed))),
                   double(now - since) / 1e9, {}, {}};
    // Read while the thread goes on: a view that may be a moment old, enough to see a deadlock.
    const int count = std::min(stack->count.load(std::memory_order_relaxed), int(THeldStack::kRoom));
    for (int i = 0; i < count; ++i) {
      if (!hold.held.empty()) hold.held += ", ";
      hold.held += LockText(stack->entries[i].lock.load(std::memory_order_relaxed),
                            stack->entries[i].cls.load(std::memory_order_relaxed));
    }
    if (const void* waited = stack->checked.load(std::memory_order_relaxed))
      hold.waitsFor = LockText(waited, stack->checkedClass.load(std::memory_order_relaxed));
    found.push_back(std::move(hold));
  }
  return found;
}

}  // namespace lockorder
}  // namespace tarvok
