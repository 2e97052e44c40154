// The script machine: one instance of a compiled program with its globals, frames and limits.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/exceptions.h"
#include "classes/variant.h"
#include "scriptlang/program.h"

namespace tarvok::scriptlang {

// An exception that left a script: where it was raised, its script class and text. The native
// exception a script exception stood for, if any, stays retrievable.
class EScriptError : public Exception {
 public:
  EScriptError(std::string iFile, uint32_t iRow, uint32_t iCol, std::string iClassName, std::string iText,
               std::exception_ptr iNested = nullptr);
  const std::string& File() const { return fFile; }
  uint32_t Row() const { return fRow; }
  uint32_t Col() const { return fCol; }
  const std::string& ClassName() const { return fClassName; }
  const std::string& Text() const { return fText; }
  std::exception_ptr Nested() const { return fNested; }

 private:
  std::string fFile;
  uint32_t fRow, fCol;
  std::string fClassName, fText;
  std::exception_ptr fNested;
};

// The script ended on RequestStop or its instruction budget; no except or finally ran.
class EScriptStopped : public Exception {
 public:
  using Exception::Exception;
};

// An invalid floating point operation in a native (square root of a negative number...).
class EInvalidOpError : public Exception {
 public:
  using Exception::Exception;
};

// An instance entered from a second thread while it runs, or nested too deeply.
class EScriptBusy : public Exception {
 public:
  using Exception::Exception;
};

// A host call that does not fit the script procedure it calls (count or kind of arguments).
class EScriptCallError : public Exception {
 public:
  using Exception::Exception;
};

class TExec;

// A script procedure found by name, callable with the host's values.
class TScriptProc {
 public:
  TScriptProc() = default;
  explicit operator bool() const { return fRoutine != nullptr; }
  // Converts the values to the declared parameters (integers to enumerations...), runs the
  // procedure and writes var and out parameters back; the result, or null for a procedure.
  Variant Call(std::vector<Variant>& ioArgs) const;
  Variant Call(std::vector<Variant>&& iArgs) const {
    std::vector<Variant> a = std::move(iArgs);
    return Call(a);
  }
  const std::string& Name() const;

 private:
  friend class TExec;
  TExec* fExec = nullptr;
  const TRoutine* fRoutine = nullptr;
};

// Counts the strings and arrays of one instance against its limit.
class TInstanceHeap {
 public:
  void* Alloc(size_t iBytes);  // raises the script's EOutOfMemory beyond the limit
  void* Realloc(void* iBlock, size_t iOldBytes, size_t iNewBytes);  // raises like Alloc; the old block stays valid then
  void Free(void* iBlock, size_t iBytes);
  size_t Room() const { return fUsed < fLimit ? fLimit - fUsed : 0; }  // bytes left under the limit
  // Native data an object holds, counted from iOld bytes to iNew; true while under the limit.
  bool Charge(size_t iOld, size_t iNew) {
    fUsed = fUsed - std::min(fUsed, iOld) + iNew;
    return fUsed <= fLimit;
  }
  size_t Used() const { return fUsed; }
  void SetLimit(size_t iBytes) { fLimit = iBytes; }
  TExec* exec = nullptr;

 private:
  size_t fUsed = 0;
  size_t fLimit = 256u << 20;
};

// An object of a script class (exceptions, and the standard library's classes).
struct TClassObject : TObjectBase {
  const TClassInfo* cls = nullptr;
};

// A framework interface held by a script: one counted reference per box.
struct TInterfaceBox : TObjectBase {
  TInterfaceBox() { destroy = &DestroyAs<TInterfaceBox>; }
  TRef<IInterface> ref;
};

struct TExceptionObject : TClassObject {
  TExceptionObject() { destroy = &DestroyAs<TExceptionObject>; }
  std::u16string message;
  bool placed = false;  // position set where it was raised
  TPos pos;
  std::exception_ptr native;  // the native exception it stands for
};

// Thrown inside the machine to raise a script exception; caught by its dispatch loop.
struct TScriptRaise {
  TExceptionObject* object;  // one reference owned by the throw
};

class TExec {
 public:
  explicit TExec(std::shared_ptr<const TProgram> iProgram);
  ~TExec();
  TExec(const TExec&) = delete;
  TExec& operator=(const TExec&) = delete;

  // Limits; set before running.
  void SetCallDepthLimit(int iDepth) { fDepthLimit = iDepth; }
  // What the script's strings, arrays and standard objects may hold together (256 MB unless set);
  // beyond it the script gets EOutOfMemory before it allocates.
  void SetMemoryLimit(size_t iBytes) { heap.SetLimit(iBytes); }
  // Roughly the number of instructions the script may still run (checked at back-edges and calls).
  void SetInstructionBudget(int64_t iBudget) { fBudget = iBudget; }
  void SetOutput(std::function<void(std::string_view)> iOutput) { fOutput = std::move(iOutput); }
  // The longest a single Sleep may wait (the fuzzer runs scripts that ask for hours).
  void SetMaxSleep(int64_t iMs) { fMaxSleep = iMs; }

  // From any thread: the script ends at its next back-edge or call, and a waiting Sleep wakes.
  void RequestStop();
  bool StopRequested() const { return fStop.load(std::memory_order_relaxed); }

  // Runs the main block. Raises EScriptError for an exception the script did not handle and
  // EScriptStopped for a stop.
  void Run();

  // Calls a routine of the program with the slots of its frame prepared by the caller (result
  // first, then parameters); leaves the result in the frame. Raises like Run.
  void CallRoutine(const TRoutine& iRoutine, TSlot* ioArgs);

  // A procedure or function of the script by name (any case); empty when there is none.
  TScriptProc FindProc(std::string_view iName) const;
  Variant CallProc(const TRoutine& iRoutine, std::vector<Variant>& ioArgs);
  // Lives as long as the instance: procedural values handed to natives hold it weakly.
  std::weak_ptr<TExec*> AliveToken() const { return fAlive; }

  // The clock of Now, Date and Time: the host hands the instance its corrected clock (days since
  // 1899-12-30, local time); by default the system's local time.
  void SetClock(std::function<double()> iClock) { fClock = std::move(iClock); }
  double Now() const;
  // The instance running on this thread, for natives that need it (null outside scripts).
  static TExec* Current();

  // Waits up to iMs milliseconds, or until a stop request.
  void Sleep(int64_t iMs);
  void Write(std::string_view iText);

  // Raising from natives and helpers: a new exception object of the named class.
  [[noreturn]] void RaiseError(const char* iClassName, std::u16string iText);
  [[noreturn]] void RaiseError(const char* iClassName, std::string_view iUtf8Text);
  TExceptionObject* NewException(const TClassInfo* iClass, std::u16string iText);

  // String helpers used by instructions and natives.
  // A block of iLen units with room for iCap (at least iLen).
  TStrRec* NewStr16(uint32_t iLen, uint32_t iCap = 0);
  TStrRec* NewStr8(uint32_t iLen, TStr8Kind iEnc, uint32_t iCap = 0);
  TStrRec* MakeStr(std::u16string_view iText);
  TStrRec* MakeStr8(std::string_view iBytes, TStr8Kind iEnc);
  TArrRec* NewArray(uint32_t iLen, const TLayout* iElem);
  static std::u16string_view View16(const void* iStr);
  std::u16string ToUtf16(const void* iStr) const;  // either string kind
  std::string ToUtf8(const void* iStr) const;
  // Makes the string in *ioSlot the only reference to its block (before writing into it).
  TStrRec* UniqueStr(TSlot* ioSlot);
  // Makes the string in *ioSlot the only reference to a block with room for iLen units, its text
  // and length kept: in place when it is unshared and has the room, else in a block grown by
  // doubling (copied when shared), so that appending in a loop takes linear time. A nil slot gets
  // a block of the kind given (iWide, else 8-bit of iEnc).
  TStrRec* ReserveStr(TSlot* ioSlot, uint64_t iLen, bool iWide, TStr8Kind iEnc);
  // Appends the strings in iParts[0, iCount) to the one in *ioTarget (all of the target's kind)
  // and releases the parts, also when it raises.
  void AppendStrs(TSlot* ioTarget, TSlot* iParts, uint32_t iCount, bool iWide, TStr8Kind iEnc);

  const TProgram& program() const { return *fProgram; }
  TInstanceHeap heap;
  TSlot* globals = nullptr;

 private:
  struct TFrameRec {
    const TRoutine* routine;
    TSlot* base;
    uint32_t retPc;
  };
  struct THandler {
    size_t frameDepth;
    uint32_t pc;
    uint8_t kind;  // 0 except, 1 finally
    int32_t slot;
  };

  void Execute(uint32_t iPc, size_t iStopDepth);
  void CallNative(const TNative& iNative, TSlot* ioArgs);
  // Puts a counted value into a slot that owns what it held.
  void Replace(TSlot& ioSlot, void* iValue) {
    void* old = ioSlot.p;
    ioSlot.p = iValue;
    Release(heap, old);
  }
  void CheckStop();
  void EnterFrame(const TRoutine& iRoutine, TSlot* iBase, uint32_t iRetPc);
  [[noreturn, gnu::noinline, gnu::cold]] void StackOverflow();
  void LeaveFrame();
  void UnwindAll(size_t iDepth);
  [[noreturn]] void ThrowOut(TExceptionObject* iObject);
  TExceptionObject* FromNative(std::exception_ptr iError);

  std::shared_ptr<const TProgram> fProgram;
  TSlot* fStack = nullptr;
  size_t fStackSlots = 0;
  // The frames of the running calls: a vector whose push is one compare and one store on the
  // path of every call, its growth kept out of line.
  class TFrameStack {
   public:
    size_t size() const { return fSize; }
    bool empty() const { return fSize == 0; }
    TFrameRec& back() { return fData[fSize - 1]; }
    void push_back(const TFrameRec& iFrame) {
      if (__builtin_expect(fSize == fCapacity, 0)) Grow();
      fData[fSize++] = iFrame;
    }
    void pop_back() { --fSize; }
    void reserve(size_t iCount) {
      while (fCapacity < iCount) Grow();
    }

   private:
    [[gnu::noinline]] void Grow() {
      size_t cap = std::max<size_t>(fCapacity * 2, 64);
      auto data = std::make_unique<TFrameRec[]>(cap);
      std::copy(fData.get(), fData.get() + fSize, data.get());
      fData = std::move(data);
      fCapacity = cap;
    }
    std::unique_ptr<TFrameRec[]> fData;
    size_t fSize = 0, fCapacity = 0;
  };
  TFrameStack fFrames;
  std::vector<THandler> fHandlers;
  int fDepthLimit = 10000;
  int64_t fBudget = INT64_MAX;
  int64_t fMaxSleep = INT64_MAX;
  std::atomic<bool> fStop{false};
  std::mutex fSleepMutex;
  std::condition_variable fSleepWake;
  std::function<void(std::string_view)> fOutput;
  uint32_t fFaultPc = 0;
  int fRunDepth = 0;
  std::shared_ptr<TExec*> fAlive;
  std::function<double()> fClock;
  std::atomic<std::thread::id> fOwner{};
  int fEntries = 0;
  class TEntryGuard;
};

}  // namespace tarvok::scriptlang
