// The script machine's dispatch loop, frames, exceptions and string helpers.
#include "scriptlang/exec.h"

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/text_encoding.h"
#include "scriptlang/binding_entry.h"
#include "scriptlang/lexer.h"
#include "scriptlang/opcodes.h"

namespace tarvok::scriptlang {

namespace {

// The machine's own stack: reserved once, touched as frames grow, never moved (slot pointers into
// it stay valid).
constexpr size_t kStackSlots = size_t(16) << 20;

// Leaves the dispatch loop at a stop; never seen outside this file.
struct TStopSignal {};

// Keeps the low 32 bits and sign-extends them, so a signed 32-bit result fills the 64-bit slot
// with its own value: 2147483648 becomes -2147483648.
int64_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// The unsigned counterpart clears the upper half instead: -1 becomes 4294967295.
int64_t WrapU32(int64_t v) { return static_cast<uint32_t>(v); }

// nearbyint follows the current rounding mode. Under the default mode ties go to the even
// neighbour, so 2.5 gives 2 and 3.5 gives 4.
double RoundHalfEven(double v) { return std::nearbyint(v); }

// A set occupies four consecutive slots read as 64-bit words. Element e is bit e & 63 of word e >>
// 6, so element 70 is bit 6 of word 1.
uint64_t* SetBits(TSlot* s) { return reinterpret_cast<uint64_t*>(s); }

}  // namespace

// The base class is initialised before the members, so the message is built from iText before
// iText is moved into fText.
EScriptError::EScriptError(std::string iFile, uint32_t iRow, uint32_t iCol, std::string iClassName,
                           std::string iText, std::exception_ptr iNested)
    : Exception("Runtime error: (" + std::to_string(iRow) + "," + std::to_string(iCol) + ") " + iText),
      fFile(std::move(iFile)),
      fRow(iRow),
      fCol(iCol),
      fClassName(std::move(iClassName)),
      fText(std::move(iText)),
      fNested(iNested) {}

TExec::TExec(std::shared_ptr<const TProgram> iProgram) : fProgram(std::move(iProgram)) {
  heap.exec = this;
  // A shared cell pointing at this machine. The destructor sets it to null, so a holder of the
  // shared pointer can tell that the machine is gone.
  fAlive = std::make_shared<TExec*>(this);
  // Reserves address space for all the slots at once. MAP_NORESERVE and anonymous memory mean that
  // pages cost nothing until a frame first touches them, and that they start as zero.
  void* mem = ::mmap(nullptr, kStackSlots * sizeof(TSlot), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) throw std::bad_alloc();
  fStack = static_cast<TSlot*>(mem);
  fStackSlots = kStackSlots;
  fFrames.reserve(256);
  // At least one slot is requested, so a program without globals does not make a zero-sized
  // request. The zero fill lets counted globals start out as null.
  globals = static_cast<TSlot*>(std::calloc(std::max<uint32_t>(fProgram->globalSlots, 1), sizeof(TSlot)));
  if (!fProgram->globalsImage.empty()) {
    // The image is copied bit by bit, which duplicates its counted pointers without counting them.
    // The loop below adds the reference that the destructor later gives back for each managed
    // slot.
    std::memcpy(globals, fProgram->globalsImage.data(), fProgram->globalSlots * sizeof(TSlot));
    for (uint32_t off : fProgram->globalsLayout.managed) AddRef(globals[off].p);
  }
}

TExec::~TExec() {
  *fAlive = nullptr;
  // Releasing the globals needs the heap and the program's layout, so it comes before the block
  // itself is freed.
  ReleaseSlots(heap, globals, fProgram->globalsLayout);
  std::free(globals);
  ::munmap(fStack, fStackSlots * sizeof(TSlot));
}

void TExec::RequestStop() {
  // The flag is set first and the mutex taken afterwards. A sleeper that has just tested the flag
  // still holds the mutex until it waits, so the notification cannot fall between its test and its
  // wait.
  fStop.store(true, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(fSleepMutex);
  fSleepWake.notify_all();
}

void TExec::Sleep(int64_t iMs) {
  std::unique_lock<std::mutex> lock(fSleepMutex);
  // Negative times become 0 and long ones are cut to fMaxSleep. The further cap of 2^40 ms is
  // about 1.1e18 ns, which still fits a signed 64-bit nanosecond count when the deadline is
  // computed.
  fSleepWake.wait_for(lock, std::chrono::milliseconds(std::clamp<int64_t>(iMs, 0, std::min<int64_t>(fMaxSleep, int64_t(1) << 40))), [this] { return StopRequested(); });
  // The wait also ends early on a stop request, so the flag is tested again to tell a stop from a
  // sleep that ran its time.
  if (StopRequested()) throw TStopSignal{};
}

void TExec::Write(std::string_view iText) {
  // Without an output function the text is dropped and the script goes on.
  if (fOutput) fOutput(iText);
}

// A native consumes the counted values of its arguments, also when it raises.
void TExec::CallNative(const TNative& iNative, TSlot* ioArgs) {
  // The destructor does the releasing, so it happens on a normal return and on an exception alike,
  // and only after the native has finished reading its arguments.
  struct TConsume {
    TExec& ex;
    const TNative& n;
    TSlot* args;
    ~TConsume() {
      // The slot is nulled before its value is released, so a later cleanup of the same slot finds
      // nothing to release a second time.
      for (uint32_t off : n.consumed) Release(ex.heap, std::exchange(args[off].p, nullptr));
    }
  } consume{*this, iNative, ioArgs};
  iNative.fn(*this, ioArgs);
}

void TExec::CheckStop() {
  // A budget of exactly 0 still runs; only a negative one stops. The signal is turned into
  // EScriptStopped by Execute.
  if (fStop.load(std::memory_order_relaxed) || fBudget < 0) throw TStopSignal{};
}

// ---- strings -------------------------------------------------------------------------------

TStrRec* TExec::NewStr16(uint32_t iLen, uint32_t iCap) {
  // A capacity below the length is raised to the length, so callers that need no spare room can
  // leave it small.
  iCap = std::max(iCap, iLen);
  // The extra two bytes hold the terminating zero, which is not counted in len or cap.
  auto* s = static_cast<TStrRec*>(heap.Alloc(sizeof(TStrRec) + size_t(iCap) * 2 + 2));
  // The string starts with one reference, owned by the caller. Its characters are not filled in
  // here, so the caller has to write iLen units before the text is read.
  s->h = {1, THeapKind::Str16};
  s->enc = TStr8Kind::Ansi;
  s->len = iLen;
  s->cap = iCap;
  s->W()[iLen] = 0;
  return s;
}

TStrRec* TExec::NewStr8(uint32_t iLen, TStr8Kind iEnc, uint32_t iCap) {
  iCap = std::max(iCap, iLen);
  // Same scheme as NewStr16 with one byte per unit and a one-byte terminator; the encoding is
  // recorded because the bytes alone do not tell it.
  auto* s = static_cast<TStrRec*>(heap.Alloc(sizeof(TStrRec) + size_t(iCap) + 1));
  s->h = {1, THeapKind::Str8};
  s->enc = iEnc;
  s->len = iLen;
  s->cap = iCap;
  s->B()[iLen] = 0;
  return s;
}

TStrRec* TExec::MakeStr(std::u16string_view iText) {
  // The empty string is represented by a null pointer, so code that reads a string has to accept
  // null as length 0.
  if (iText.empty()) return nullptr;
  // Checked on the full size_t value before the cast to 32 bits below, which could otherwise cut a
  // huge length down to a small one.
  if (iText.size() > kMaxStrLen) RaiseError("EOutOfMemory", std::string_view("Out of memory"));
  TStrRec* s = NewStr16(static_cast<uint32_t>(iText.size()));
  std::memcpy(s->W(), iText.data(), iText.size() * 2);
  return s;
}

TStrRec* TExec::MakeStr8(std::string_view iBytes, TStr8Kind iEnc) {
  if (iBytes.empty()) return nullptr;
  if (iBytes.size() > kMaxStrLen) RaiseError("EOutOfMemory", std::string_view("Out of memory"));
  TStrRec* s = NewStr8(static_cast<uint32_t>(iBytes.size()), iEnc);
  std::memcpy(s->B(), iBytes.data(), iBytes.size());
  return s;
}

// Returns an array with one reference and zeroed elements, so that counted fields inside them
// start as null. The element layout is kept by pointer and must outlive the array. A length of 0
// still yields a record, not null.
TArrRec* TExec::NewArray(uint32_t iLen, const TLayout* iElem) {
  size_t bytes = sizeof(TArrRec) + size_t(iLen) * iElem->slots * sizeof(TSlot);
  auto* a = static_cast<TArrRec*>(heap.Alloc(bytes));
  a->h = {1, THeapKind::Array};
  a->len = iLen;
  a->elem = iElem;
  std::memset(a->Data(), 0, size_t(iLen) * iElem->slots * sizeof(TSlot));
  return a;
}

// Gives a borrowed view without any conversion. The string must be UTF-16, and the view is good
// only until the string is released or reallocated.
std::u16string_view TExec::View16(const void* iStr) {
  if (!iStr) return {};
  auto* s = static_cast<TStrRec*>(const_cast<void*>(iStr));
  return {s->W(), s->len};
}

// Copies the text out in one of three ways: UTF-16 as it is, UTF-8 decoded directly, and other
// 8-bit text read as Windows-1252 and taken through UTF-8.
std::u16string TExec::ToUtf16(const void* iStr) const {
  if (!iStr) return {};
  auto* s = static_cast<TStrRec*>(const_cast<void*>(iStr));
  if (s->h.kind == THeapKind::Str16) return std::u16string(s->W(), s->len);
  std::string_view bytes(s->B(), s->len);
  if (s->enc == TStr8Kind::Utf8) return Utf8ToUtf16(bytes);
  return Utf8ToUtf16(Windows1252ToUtf8(bytes));
}

std::string TExec::ToUtf8(const void* iStr) const { return Utf16ToUtf8(ToUtf16(iStr)); }

// Copy on write: makes the string in the slot the slot's own before its characters are changed. A
// null or unshared string comes back unchanged; for a shared one the slot gives up its reference
// and receives a copy.
TStrRec* TExec::UniqueStr(TSlot* ioSlot) {
  auto* s = static_cast<TStrRec*>(ioSlot->p);
  if (!s || s->h.refs == 1) return s;
  TStrRec* copy = s->h.kind == THeapKind::Str16 ? NewStr16(s->len) : NewStr8(s->len, s->enc);
  // The characters follow the record directly, hence the + 1 on the pointers. The terminator was
  // already written by NewStr16 or NewStr8.
  std::memcpy(copy + 1, s + 1, s->h.kind == THeapKind::Str16 ? s->len * 2 : s->len);
  // The old string is let go only after the copy exists, so a failed allocation leaves the slot as
  // it was.
  Release(heap, s);
  ioSlot->p = copy;
  return copy;
}

// Makes the slot hold an unshared string with room for at least iLen units and returns it. The
// length stays what it was, so the caller writes the new characters and then sets len and the
// terminator. The string may move, so earlier pointers into it must be taken again.
TStrRec* TExec::ReserveStr(TSlot* ioSlot, uint64_t iLen, bool iWide, TStr8Kind iEnc) {
  auto* s = static_cast<TStrRec*>(ioSlot->p);
  if (s && s->h.refs == 1 && s->cap >= iLen) return s;
  if (iLen > kMaxStrLen) RaiseError("EOutOfMemory", std::string_view("Out of memory"));
  // An existing string keeps its own width and encoding; iWide and iEnc matter only when the slot
  // is null.
  bool wide = s ? s->h.kind == THeapKind::Str16 : iWide;
  size_t unit = wide ? 2 : 1;
  uint32_t len = s ? s->len : 0;
  // doubling keeps appends linear; near the memory limit the string takes half of what is left,
  // which keeps growth geometric and leaves room for the rest of the script
  uint64_t cap = std::min<uint64_t>(std::max<uint64_t>({iLen, uint64_t(len) * 2, 16}), kMaxStrLen);
  // Bytes that a reallocation would give back. A shared string stays alive for its other holders,
  // so it contributes nothing.
  size_t have = s && s->h.refs == 1 ? sizeof(TStrRec) + (size_t(s->cap) + 1) * unit : 0;
  size_t room = heap.Room() + have;
  // The growth target is the largest of iLen, twice the length and 16. Length 20 growing to 25
  // asks for 40, and length 3 growing to 5 asks for 16. It is reduced only when that much does not
  // fit.
  if (cap > iLen && sizeof(TStrRec) + (cap + 1) * unit > room) {
    // fits is the number of units the room can hold after the record and the terminator. With iLen
    // 100 and fits 300 the capacity becomes 200; with fits at or below 100 it becomes exactly 100.
    uint64_t fits = room > sizeof(TStrRec) + unit ? (room - sizeof(TStrRec)) / unit - 1 : 0;
    cap = fits > iLen ? iLen + (fits - iLen) / 2 : iLen;
  }
  if (s && s->h.refs == 1) {
    // Realloc may return another address, so the slot has to be rewritten below.
    s = static_cast<TStrRec*>(heap.Realloc(s, have, sizeof(TStrRec) + (cap + 1) * unit));
    s->cap = static_cast<uint32_t>(cap);
    ioSlot->p = s;
    return s;
  }
  // A shared or null string gets a fresh record. It starts with the old length, and only the old
  // characters are copied into it.
  TStrRec* fresh = wide ? NewStr16(len, static_cast<uint32_t>(cap))
                        : NewStr8(len, s ? s->enc : iEnc, static_cast<uint32_t>(cap));
  if (s) std::memcpy(fresh + 1, s + 1, len * unit);
  // The slot points at the new string before the old reference is dropped, so it does not refer to
  // a string that may already be freed.
  ioSlot->p = fresh;
  Release(heap, s);
  return fresh;
}

void TExec::AppendStrs(TSlot* ioTarget, TSlot* iParts, uint32_t iCount, bool iWide, TStr8Kind iEnc) {
  // The parts are released on every way out, including the early return and a raise from
  // ReserveStr. Being a local object, it also keeps them alive until their characters have been
  // copied.
  struct TReleaseParts {
    TExec& ex;
    TSlot* parts;
    uint32_t count;
    ~TReleaseParts() {
      for (uint32_t i = 0; i < count; ++i) Release(ex.heap, std::exchange(parts[i].p, nullptr));
    }
  } release{*this, iParts, iCount};
  // Summed in 64 bits so that many long parts cannot wrap; ReserveStr compares the total with the
  // limit before it is narrowed.
  uint64_t add = 0;
  for (uint32_t i = 0; i < iCount; ++i)
    if (auto* p = static_cast<TStrRec*>(iParts[i].p)) add += p->len;
  // With nothing to add the target is left alone: a null stays null and a shared string is not
  // copied.
  if (add == 0) return;
  auto* s = static_cast<TStrRec*>(ioTarget->p);
  uint32_t len = s ? s->len : 0;
  // a part that is the target itself holds a reference of its own, so the target is copied, never
  // moved under it
  s = ReserveStr(ioTarget, len + add, iWide, iEnc);
  // One unit size serves the target and the parts, so the parts must have the same character width
  // as the target.
  size_t unit = s->h.kind == THeapKind::Str16 ? 2 : 1;
  // Byte address just past the old text. Appending "c" and "def" to "ab" writes at unit 2, then at
  // unit 3, and ends with length 6.
  char* at = s->B() + size_t(len) * unit;
  for (uint32_t i = 0; i < iCount; ++i)
    if (auto* p = static_cast<TStrRec*>(iParts[i].p)) {
      std::memcpy(at, p + 1, size_t(p->len) * unit);
      at += size_t(p->len) * unit;
    }
  s->len = static_cast<uint32_t>(len + add);
  // After the loop, at stands behind the last character, which is where the terminator belongs.
  std::memset(at, 0, unit);
}

// ---- exceptions ----------------------------------------------------------------------------

TExceptionObject* TExec::NewException(const TClassInfo* iClass, std::u16string iText) {
  auto* e = new TExceptionObject();
  e->cls = iClass;
  e->message = std::move(iText);
  return e;
}

// Does not return. A class name the program lacks falls back to the general exception class. The
// object has no position yet: Execute fills it in from fFaultPc, so an instruction handler sets
// fFaultPc before it can get here.
void TExec::RaiseError(const char* iClassName, std::u16string iText) {
  const TClassInfo* cls = fProgram->FindClass(iClassName);
  if (!cls) cls = fProgram->exceptionClass;
  TExceptionObject* e = NewException(cls, std::move(iText));
  throw TScriptRaise{e};
}

void TExec::RaiseError(const char* iClassName, std::string_view iUtf8Text) {
  RaiseError(iClassName, Utf8ToUtf16(iUtf8Text));
}

// Turns a C++ exception into a script exception object. A class registered by the bindings takes
// precedence, then the name chosen by the catch clauses, then the general exception class.
TExceptionObject* TExec::FromNative(std::exception_ptr iError) {
  // a class the bindings registered for this native exception: the most derived one that fits
  const TClassInfo* bound = nullptr;
  // A match replaces an earlier one only if its class inherits from it, so the result does not
  // depend on a base class being listed before or after its descendant.
  for (const auto& [matches, c] : fProgram->nativeExceptions)
    if (matches(iError) && (!bound || c->InheritsFrom(bound))) bound = c;
  const char* cls = "Exception";
  std::string text;
  // Rethrowing is the way to find the type behind an exception_ptr. The specific clauses must
  // stand before std::exception, since the first one that fits is taken.
  try {
    std::rethrow_exception(iError);
  } catch (const EConvertError& e) {
    cls = "EConvertError";
    text = e.what();
  } catch (const ERangeError& e) {
    cls = "ERangeError";
    text = e.what();
  } catch (const EIntfCastError& e) {
    cls = "EIntfCastError";
    text = e.what();
  } catch (const EInvalidOpError& e) {
    cls = "EInvalidOp";
    text = e.what();
  } catch (const EMessage& e) {
    cls = "EMessage";
    text = e.what();
  } catch (const std::bad_alloc&) {
    cls = "EOutOfMemory";
    text = "Out of memory";
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "Unknown native error";
  }
  const TClassInfo* c = bound ? bound : fProgram->FindClass(cls);
  TExceptionObject* e = NewException(c ? c : fProgram->exceptionClass, Utf8ToUtf16(text));
  // The original exception is kept, so ThrowOut can pass it on as the nested one if no script
  // handler takes this object.
  e->native = iError;
  return e;
}

namespace {
// The machine running on this thread. TEntryGuard sets it on entry and restores the previous one
// on exit, so one machine can call into another on the same thread.
thread_local TExec* tCurrent = nullptr;
}

TExec* TExec::Current() { return tCurrent; }

// Local time as days with a fraction, unless a clock function was installed. In a zone without
// offset the Unix epoch gives 25569.0 and noon of that day 25569.5.
double TExec::Now() const {
  if (fClock) return fClock();
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // time_t counts whole seconds here, so the milliseconds are taken from the original time point
  // and added separately.
  double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  // tm_gmtoff is the zone's offset in seconds at this very moment, daylight saving included, and
  // moves the UTC count to local time.
  return (static_cast<double>(t + local.tm_gmtoff) * 1000.0 + ms) / 86400000.0 + 25569.0;
}

// Marks the instance as running on this thread; re-entry from it nests, another thread is refused.
class TExec::TEntryGuard {
 public:
  explicit TEntryGuard(TExec& e) : fE(e), fPrevious(tCurrent) {
    std::thread::id me = std::this_thread::get_id();
    // A default id stands for no owner. If the exchange fails, expected receives the actual owner,
    // and when that is this thread the entry is a nested one and is allowed.
    std::thread::id expected{};
    if (!fE.fOwner.compare_exchange_strong(expected, me) && expected != me)
      throw EScriptBusy("The script is running on another thread");
    // Reaching 64 means that this thread already owns the machine, so throwing here must not clear
    // the owner. The count is not yet raised either, as the destructor does not run for a
    // constructor that throws.
    if (fE.fEntries >= 64) {
      throw EScriptBusy("The script is entered too deeply");
    }
    ++fE.fEntries;
    tCurrent = &fE;
  }
  ~TEntryGuard() {
    tCurrent = fPrevious;
    // Only the outermost entry gives up ownership; an inner one must leave it, because the outer
    // call is still running.
    if (--fE.fEntries == 0) fE.fOwner.store(std::thread::id{});
  }

 private:
  TExec& fE;
  TExec* fPrevious;
};

TScriptProc TExec::FindProc(std::string_view iName) const {
  TScriptProc p;
  // Names compare without regard to ASCII case, and the first match wins.
  std::string key = LowerAscii(iName);
  // Routine 0 is the main program, which Run executes, so the search starts at 1.
  for (size_t i = 1; i < fProgram->routines.size(); ++i)
    if (LowerAscii(fProgram->routines[i]->name) == key) {
      p.fExec = const_cast<TExec*>(this);
      p.fRoutine = fProgram->routines[i].get();
      break;
    }
  // When nothing matched the routine pointer stays null; Call then throws and Name gives an empty
  // string. A found handle holds plain pointers into the machine and its program, so it must not
  // be used after them.
  return p;
}

const std::string& TScriptProc::Name() const {
  static const std::string empty;
  return fRoutine ? fRoutine->name : empty;
}

Variant TScriptProc::Call(std::vector<Variant>& ioArgs) const {
  if (!fRoutine) throw EScriptCallError("Call of a procedure the script does not have");
  return fExec->CallProc(*fRoutine, ioArgs);
}

// Builds an argument block as the script expects it: result slots first, then the parameters in
// order. A value parameter lies in the block itself. A var or out parameter, or a const one wider
// than a slot, takes one slot holding the address of its storage in vars. After a normal return
// the var and out values go back into ioArgs.
Variant TExec::CallProc(const TRoutine& iRoutine, std::vector<Variant>& ioArgs) {
  const TSignature& sig = iRoutine.sig;
  if (ioArgs.size() != sig.params.size())
    throw EScriptCallError(iRoutine.name + ": " + std::to_string(ioArgs.size()) + " arguments given, " +
                           std::to_string(sig.params.size()) + " expected");
  // The extra slot keeps data() usable for a routine with neither result nor parameters.
  std::vector<TSlot> frame(iRoutine.paramEnd + 1, TSlot{});
  std::vector<TSlot> vars;
  size_t varSlots = 0;
  // The total is worked out beforehand because the frame will hold addresses into vars, which must
  // therefore not grow once they are taken.
  for (const auto& p : sig.params)
    if (p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.mode == TParamMode::Const && p.type->Slots() > 1))
      varSlots += p.type->Slots();
  vars.assign(varSlots + 1, TSlot{});
  // Undoes the first upTo arguments when a later one does not convert. It walks both offsets just
  // as the loop below does, so the two have to change together.
  auto releaseAll = [&](size_t upTo) {
    uint32_t off = iRoutine.resultSlots;
    size_t voff = 0;
    for (size_t i = 0; i < upTo; ++i) {
      const TParamInfo& p = sig.params[i];
      bool byRef = p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.mode == TParamMode::Const && p.type->Slots() > 1);
      if (byRef) {
        ReleaseSlots(heap, vars.data() + voff, p.type->layout);
        voff += p.type->Slots();
        off += 1;
      } else {
        ReleaseSlots(heap, frame.data() + off, p.type->layout);
        off += p.type->Slots();
      }
    }
  };
  // off walks the frame and voff walks vars. With a one-slot result, a var parameter three slots
  // wide sits at off 1, moves off to 2 and voff to 3.
  uint32_t off = iRoutine.resultSlots;
  size_t voff = 0;
  for (size_t i = 0; i < sig.params.size(); ++i) {
    const TParamInfo& p = sig.params[i];
    bool byRef = p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.mode == TParamMode::Const && p.type->Slots() > 1);
    TSlot* target = byRef ? vars.data() + voff : frame.data() + off;
    // An out parameter is not read from the caller; its storage stays zeroed until the script
    // assigns it.
    bool ok = p.mode == TParamMode::Out || p.type->Slots() > 1 ? true : VariantToSlot(*this, ioArgs[i], target, p.type);
    if (!ok) {
      releaseAll(i);
      throw EScriptCallError(iRoutine.name + ": argument " + std::to_string(i + 1) + " does not convert to " +
                             (p.type->name.empty() ? std::string("its parameter's type") : p.type->name));
    }
    if (byRef) {
      frame[off].p = target;
      voff += p.type->Slots();
      off += 1;
    } else {
      off += p.type->Slots();
    }
  }
  try {
    CallRoutine(iRoutine, frame.data());
  } catch (...) {
    // the callee released its value parameters; the variables are ours
    voff = 0;
    // Only the by-reference storage is released here, and ioArgs receives nothing back when the
    // call failed.
    for (const auto& p : sig.params)
      if (p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.mode == TParamMode::Const && p.type->Slots() > 1)) {
        ReleaseSlots(heap, vars.data() + voff, p.type->layout);
        voff += p.type->Slots();
      }
    throw;
  }
  voff = 0;
  for (size_t i = 0; i < sig.params.size(); ++i) {
    const TParamInfo& p = sig.params[i];
    if (p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.mode == TParamMode::Const && p.type->Slots() > 1)) {
      // Const parameters are by reference only for their size, so they are released but not
      // written back.
      if (p.mode != TParamMode::Const) ioArgs[i] = SlotValue(*this, vars.data() + voff, p.type);
      ReleaseSlots(heap, vars.data() + voff, p.type->layout);
      voff += p.type->Slots();
    }
  }
  Variant result;
  // CallRoutine has copied the result to the start of the frame together with its references. They
  // are dropped once the Variant has been made.
  if (sig.result) {
    result = SlotValue(*this, frame.data(), sig.result);
    ReleaseSlots(heap, frame.data(), sig.result->layout);
  }
  return result;
}

// Hands a script exception to the C++ caller as EScriptError and consumes the reference to the
// object. File index 0 counts as no file and gives an empty name.
void TExec::ThrowOut(TExceptionObject* iObject) {
  std::string file = iObject->pos.file < fProgram->files.size() && iObject->pos.file > 0
                         ? fProgram->files[iObject->pos.file]
                         : std::string();
  EScriptError error(file, iObject->pos.row, iObject->pos.col, iObject->cls ? iObject->cls->name : "Exception",
                     Utf16ToUtf8(iObject->message), iObject->native);
  // The error has been built from the object's fields by now; releasing the object earlier could
  // free them.
  Release(heap, iObject);
  throw error;
}

// ---- frames --------------------------------------------------------------------------------

// Entering and leaving frames is on the path of every call: both are inlined into the dispatch
// loop, and a frame's few slots are cleared by plain stores (a call of memset costs more).
[[gnu::always_inline]] inline void TExec::EnterFrame(const TRoutine& iRoutine, TSlot* iBase, uint32_t iRetPc) {
  // Checks both the number of frames and the slots left, with 64 to spare. It comes before
  // anything is pushed, so after an overflow the caller's frame is still on top.
  if (__builtin_expect(static_cast<int>(fFrames.size()) > fDepthLimit || iBase + iRoutine.frameSlots + 64 > fStack + fStackSlots, 0))
    StackOverflow();
  // The result is cleared, and so are the locals below, but the parameters between them are
  // skipped because the caller has already put their values there.
  for (TSlot *p = iBase, *e = iBase + iRoutine.resultSlots; p < e; ++p) {
    p->i = 0;
    __asm__ volatile("");  // keeps the loop a loop
  }
  for (TSlot *p = iBase + iRoutine.paramEnd, *e = iBase + iRoutine.localEnd; p < e; ++p) {
    p->i = 0;
    __asm__ volatile("");
  }
  fFrames.push_back({&iRoutine, iBase, iRetPc});
}

[[gnu::always_inline]] inline void TExec::LeaveFrame() {
  const TFrameRec& f = fFrames.back();
  // Releases the counted slots listed for the routine. The result is left in place for the caller,
  // which is why UnwindAll has to drop it separately.
  for (uint32_t off : f.routine->managed) {
    void* p = f.base[off].p;
    f.base[off].p = nullptr;
    Release(heap, p);
  }
  fFrames.pop_back();
}

void TExec::StackOverflow() { RaiseError("EStackOverflow", std::string_view("Stack overflow")); }

// Unwinding a frame that did not return: its result is dropped as well.
void TExec::UnwindAll(size_t iDepth) {
  // Afterwards exactly iDepth frames remain. Handlers recorded at a greater depth go with their
  // frames: for depth 2, one recorded at 3 is removed and one recorded at 2 stays.
  while (fFrames.size() > iDepth) {
    const TFrameRec& f = fFrames.back();
    if (f.routine->resultSlots) {
      const TType* rt = f.routine->sig.result;
      if (rt) ReleaseSlots(heap, f.base, rt->layout);
    }
    LeaveFrame();
  }
  while (!fHandlers.empty() && fHandlers.back().frameDepth > iDepth) fHandlers.pop_back();
}

void TExec::Run() {
  TEntryGuard guard(*this);
  const TRoutine& main = *fProgram->routines[0];
  TSlot* base = fStack;
  // A nested run starts above the top frame's full extent, so it cannot overwrite registers that
  // the suspended code still uses.
  if (!fFrames.empty()) base = fFrames.back().base + fFrames.back().routine->frameSlots;
  // The depth is taken before the main frame is pushed. Execute returns when a RET brings the
  // count back to it.
  size_t depth = fFrames.size();
  EnterFrame(main, base, 0);
  ++fRunDepth;
  try {
    Execute(main.entry, depth);
  } catch (...) {
    // The counter goes down on the exceptional path as well, so that it matches the number of runs
    // in progress.
    --fRunDepth;
    throw;
  }
  --fRunDepth;
}

// Entry for calls from C++ into one routine. ioArgs holds the result slots followed by the
// parameters; the callee takes over the parameters' references, and only the result is copied
// back.
void TExec::CallRoutine(const TRoutine& iRoutine, TSlot* ioArgs) {
  TEntryGuard guard(*this);
  TSlot* base = fStack;
  if (!fFrames.empty()) base = fFrames.back().base + fFrames.back().routine->frameSlots;
  size_t depth = fFrames.size();
  // The parameters are put in place before EnterFrame, which leaves them untouched while clearing
  // the result and the locals.
  std::memcpy(base, ioArgs, iRoutine.paramEnd * sizeof(TSlot));
  try {
    EnterFrame(iRoutine, base, 0);
  } catch (TScriptRaise& r) {
    // No frame was pushed, so nothing else will release the parameters the callee was to own. They
    // are released here before the overflow is passed on as EScriptError.
    for (uint32_t off : iRoutine.managed)
      if (off < iRoutine.paramEnd) Release(heap, base[off].p);
    ThrowOut(r.object);
  }
  Execute(iRoutine.entry, depth);
  // The frame is gone, but its slots are still intact on the stack. The result's references pass
  // to the caller with the copy.
  std::memcpy(ioArgs, base, iRoutine.resultSlots * sizeof(TSlot));
}

// Runs from iPc until the frame count returns to iStopDepth. Each turn of the outer loop is one
// stretch of uninterrupted dispatch: an exception ends it, and the code after the catch clauses
// either picks a handler and continues at its pc or leaves through ThrowOut.
void TExec::Execute(uint32_t iPc, size_t iStopDepth) {
  const TProgram& prog = *fProgram;
  const TInstr* code = prog.code.data();
  uint32_t pc = iPc;
  for (;;) {
    TExceptionObject* raised = nullptr;
    try {
      // R caches the top frame's base and must be set again whenever that frame changes, as the
      // call and return handlers do. Natives may re-enter the machine without disturbing it, since
      // the stack does not move.
      TSlot* R = fFrames.back().base;
      TSlot* G = globals;
      const TSlot* K = prog.constants.data();
      // threaded dispatch: every instruction jumps straight to the next one's handler
      static const void* const kLabels[] = {
#define TARVOK_SCRIPT_LABEL(name) &&L_##name,
          TARVOK_SCRIPT_OPCODES(TARVOK_SCRIPT_LABEL)
#undef TARVOK_SCRIPT_LABEL
      };
      const TInstr* ip = code + pc;
#define I (*ip)
// The opcode indexes kLabels directly. The table is generated from the opcode list, so its order
// must agree with the opcode numbers. Each handler sets pc before it uses this.
#define NEXT()             \
  do {                     \
    ip = code + pc;        \
    goto* kLabels[ip->op]; \
  } while (0)
      NEXT();
      {
          L_NOP:
          // Operand words for the instruction before them. That instruction steps over them with
          // pc += 2; executed by itself, one does nothing.
          L_DATA: ++pc; NEXT();
          L_HALT: return;
          // Copies the bits without touching reference counts. Counted values need one of the
          // handlers that add a reference or move ownership.
          L_MOV: R[I.a] = R[I.b]; ++pc; NEXT();
          L_MOVK: R[I.a] = K[I.b]; ++pc; NEXT();
          L_MOVKM: {
            void* old = R[I.a].p;
            R[I.a] = K[I.b];
            Release(heap, old);
            ++pc;
            NEXT();
          }
          L_LDI: R[I.a].i = I.b; ++pc; NEXT();
          L_MOVM: {
            void* n = R[I.b].p;
            // The reference is added before the old value is dropped. If both slots hold the same
            // object, its count could otherwise reach zero in between.
            AddRef(n);
            Replace(R[I.a], n);
            ++pc;
            NEXT();
          }
          L_TAKE: {
            // Moving a slot onto itself must do nothing; the steps below would null it and release
            // its value.
            if (I.a != I.b) {
              void* old = R[I.a].p;
              R[I.a] = R[I.b];
              R[I.b].p = nullptr;
              Release(heap, old);
            }
            ++pc;
            NEXT();
          }
          // Moves ownership without releasing what the target held, so the target must not own a
          // counted value at this point.
          L_PUT: R[I.a] = R[I.b]; R[I.b].p = nullptr; ++pc; NEXT();
          L_CLR: {
            Replace(R[I.a], nullptr);
            ++pc;
            NEXT();
          }
          L_COPYL: CopySlots(heap, R + I.a, R + I.b, *prog.layoutTable[I.c]); ++pc; NEXT();
          // Copies a composite into slots that hold nothing yet: references are added for the new
          // contents, but the old contents are not released, unlike in MOVEL.
          L_COPYI: {
            const TLayout& L = *prog.layoutTable[I.c];
            std::memcpy(R + I.a, R + I.b, L.slots * sizeof(TSlot));
            for (uint32_t off : L.managed) AddRef(R[I.a + off].p);
            ++pc;
            NEXT();
          }
          // Moves a composite: the target's old contents are released, and the source's counted
          // slots are nulled because their references went along with the bits.
          L_MOVEL: {
            const TLayout& L = *prog.layoutTable[I.c];
            if (I.a != I.b) {
              ReleaseSlots(heap, R + I.a, L);
              std::memcpy(R + I.a, R + I.b, L.slots * sizeof(TSlot));
              for (uint32_t off : L.managed) R[I.b + off].p = nullptr;
            }
            ++pc;
            NEXT();
          }
          L_CLRL: {
            const TLayout& L = *prog.layoutTable[I.b];
            ReleaseSlots(heap, R + I.a, L);
            std::memset(R + I.a, 0, L.slots * sizeof(TSlot));
            ++pc;
            NEXT();
          }
          // Clears without releasing, so it is for slots that own nothing.
          L_ZERO: std::memset(R + I.a, 0, size_t(I.b) * sizeof(TSlot)); ++pc; NEXT();
          L_GLD: R[I.a] = G[I.b]; ++pc; NEXT();
          L_GST: G[I.a] = R[I.b]; ++pc; NEXT();
          L_GLDM: {
            void* n = G[I.b].p;
            AddRef(n);
            Replace(R[I.a], n);
            ++pc;
            NEXT();
          }
          L_GSTM: {
            void* n = R[I.b].p;
            // The new reference comes first and the old one is released last, after the global
            // already holds its new value. This covers assigning a global to itself.
            AddRef(n);
            void* old = G[I.a].p;
            G[I.a].p = n;
            Release(heap, old);
            ++pc;
            NEXT();
          }
          // Addresses of globals and registers can be kept in slots because neither block moves. A
          // register's address is meaningful only while its frame lives.
          L_GADDR: R[I.a].p = G + I.b; ++pc; NEXT();
          L_LADDR: R[I.a].p = R + I.b; ++pc; NEXT();
          L_LDP: R[I.a] = static_cast<TSlot*>(R[I.b].p)[I.c]; ++pc; NEXT();
          L_STP: static_cast<TSlot*>(R[I.a].p)[I.b] = R[I.c]; ++pc; NEXT();
          L_LDPM: {
            void* n = static_cast<TSlot*>(R[I.b].p)[I.c].p;
            AddRef(n);
            Replace(R[I.a], n);
            ++pc;
            NEXT();
          }
          L_STPM: {
            TSlot* s = static_cast<TSlot*>(R[I.a].p) + I.b;
            void* n = R[I.c].p;
            AddRef(n);
            void* old = s->p;
            s->p = n;
            Release(heap, old);
            ++pc;
            NEXT();
          }
          L_CPFROM: CopySlots(heap, R + I.a, static_cast<TSlot*>(R[I.b].p), *prog.layoutTable[I.c]); ++pc; NEXT();
          L_CPTO: CopySlots(heap, static_cast<TSlot*>(R[I.a].p), R + I.b, *prog.layoutTable[I.c]); ++pc; NEXT();
          L_PADD: R[I.a].p = static_cast<TSlot*>(R[I.b].p) + I.c; ++pc; NEXT();
          // Element address in an array with fixed bounds. The next word gives the low bound, the
          // high bound and the slots per element. With bounds 5..10 and 2 slots each, index 7
          // yields an offset of (7 - 5) * 2 = 4 slots.
          L_PIDX: {
            const TInstr& D = code[pc + 1];
            int64_t idx = R[I.c].i;
            if (idx < D.a || idx > D.b) {
              // Execute looks up the source position from this pc, so it is stored before the
              // raise.
              fFaultPc = pc;
              RaiseError("ERangeError", std::string_view("Range check error"));
            }
            R[I.a].p = static_cast<TSlot*>(R[I.b].p) + (idx - D.a) * D.c;
            pc += 2;
            NEXT();
          }
          L_DYNP: {
            auto* arr = static_cast<TArrRec*>(R[I.b].p);
            int64_t idx = R[I.c].i;
            // A null array has no elements, so any index into it is a range error.
            if (!arr || idx < 0 || idx >= arr->len) {
              fFaultPc = pc;
              RaiseError("ERangeError", std::string_view("Range check error"));
            }
            // The slots per element come from the next word, which is why pc moves on by two.
            R[I.a].p = arr->Data() + idx * code[pc + 1].c;
            pc += 2;
            NEXT();
          }
          L_DYNLD: {
            auto* arr = static_cast<TArrRec*>(R[I.b].p);
            int64_t idx = R[I.c].i;
            // The cast makes a negative index a huge unsigned number, so a single comparison
            // covers both bounds. Elements are one slot wide here, so the index needs no scaling.
            if (!arr || static_cast<uint64_t>(idx) >= arr->len) {
              fFaultPc = pc;
              RaiseError("ERangeError", std::string_view("Range check error"));
            }
            R[I.a] = arr->Data()[idx];
            ++pc;
            NEXT();
          }
          L_DYNST: {
            auto* arr = static_cast<TArrRec*>(R[I.a].p);
            int64_t idx = R[I.b].i;
            if (!arr || static_cast<uint64_t>(idx) >= arr->len) {
              fFaultPc = pc;
              RaiseError("ERangeError", std::string_view("Range check error"));
            }
            arr->Data()[idx] = R[I.c];
            ++pc;
            NEXT();
          }
          L_DYNLDM: {
            auto* arr = static_cast<TArrRec*>(R[I.b].p);
            int64_t idx = R[I.c].i;
            if (!arr || static_cast<uint64_t>(idx) >= arr->len) {
              fFaultPc = pc;
              RaiseError("ERangeError", std::string_view("Range check error"));
            }
            void* n = arr->Data()[idx].p;
            AddRef(n);
            Replace(R[I.a], n);
            ++pc;
            NEXT();
          }
          L_DYNSTM: {
            auto* arr = static_cast<TArrRec*>(R[I.a].p);
            int64_t idx = R[I.b].i;
            if (!arr || static_cast<uint64_t>(idx) >= arr->len) {
              fFaultPc = pc;
              RaiseError("ERangeError", std::string_view("Range check error"));
            }
            void* n = R[I.c].p;
            // Same order as for globals: add the new reference, store, then release the old
            // element.
            AddRef(n);
            void* old = arr->Data()[idx].p;
            arr->Data()[idx].p = n;
            Release(heap, old);
            ++pc;
            NEXT();
          }
          L_DYNLEN: {
            auto* arr = static_cast<TArrRec*>(R[I.b].p);
            R[I.a].i = arr ? arr->len : 0;
            ++pc;
            NEXT();
          }
          L_SLEN: {
            auto* s = static_cast<TStrRec*>(R[I.b].p);
            R[I.a].i = s ? s->len : 0;
            ++pc;
            NEXT();
          }
// Both operands are read before the target is written, so the target may be one of them.
#define TARVOK_INT_OP(name, expr) \
  L_##name: {                     \
    int64_t x = R[I.b].i, y = R[I.c].i; \
    R[I.a].i = (expr);            \
    ++pc;                         \
    NEXT();                        \
  }
          // Arithmetic goes through unsigned 64-bit values, where wrapping is defined: 2147483647
          // + 1 ends as -2147483648 in ADD32. Shift counts are masked, so shifting a 32-bit value
          // by 33 shifts by 1. Division tests for zero first and handles -1 apart, because
          // dividing the smallest 64-bit integer by -1 overflows; negation wraps it to itself, and
          // the remainder is 0.
          TARVOK_INT_OP(ADD32, Wrap32(int64_t(uint64_t(x) + uint64_t(y))))
          TARVOK_INT_OP(SUB32, Wrap32(int64_t(uint64_t(x) - uint64_t(y))))
          TARVOK_INT_OP(MUL32, Wrap32(int64_t(uint64_t(x) * uint64_t(y))))
          TARVOK_INT_OP(ADDU32, WrapU32(int64_t(uint64_t(x) + uint64_t(y))))
          TARVOK_INT_OP(SUBU32, WrapU32(int64_t(uint64_t(x) - uint64_t(y))))
          TARVOK_INT_OP(MULU32, WrapU32(int64_t(uint64_t(x) * uint64_t(y))))
          TARVOK_INT_OP(ADD64, int64_t(uint64_t(x) + uint64_t(y)))
          TARVOK_INT_OP(SUB64, int64_t(uint64_t(x) - uint64_t(y)))
          TARVOK_INT_OP(MUL64, int64_t(uint64_t(x) * uint64_t(y)))
          TARVOK_INT_OP(AND, x & y)
          TARVOK_INT_OP(OR, x | y)
          TARVOK_INT_OP(XOR, x ^ y)
          TARVOK_INT_OP(SHL32, Wrap32(int64_t(uint64_t(x) << (y & 31))))
          TARVOK_INT_OP(SHR32, int64_t(uint32_t(x) >> (y & 31)))
          TARVOK_INT_OP(SHL64, int64_t(uint64_t(x) << (y & 63)))
          TARVOK_INT_OP(SHR64, int64_t(uint64_t(x) >> (y & 63)))
          TARVOK_INT_OP(EQ, x == y)
          TARVOK_INT_OP(NE, x != y)
          TARVOK_INT_OP(LT, x < y)
          TARVOK_INT_OP(LE, x <= y)
          TARVOK_INT_OP(GT, x > y)
          TARVOK_INT_OP(GE, x >= y)
#undef TARVOK_INT_OP
#define TARVOK_DIV_OP(name, expr) \
  L_##name: {                     \
    int64_t x = R[I.b].i, y = R[I.c].i; \
    if (y == 0) {                 \
      fFaultPc = pc;              \
      RaiseError("EDivByZero", std::string_view("Division by zero")); \
    }                             \
    R[I.a].i = (expr);            \
    ++pc;                         \
    NEXT();                        \
  }
          TARVOK_DIV_OP(DIV32, Wrap32(y == -1 ? int64_t(0 - uint64_t(x)) : x / y))
          TARVOK_DIV_OP(MOD32, y == -1 ? 0 : Wrap32(x % y))
          TARVOK_DIV_OP(DIVU32, WrapU32(int64_t(uint64_t(uint32_t(x)) / uint64_t(uint32_t(y)))))
          TARVOK_DIV_OP(MODU32, WrapU32(int64_t(uint64_t(uint32_t(x)) % uint64_t(uint32_t(y)))))
          TARVOK_DIV_OP(DIV64, y == -1 ? int64_t(0 - uint64_t(x)) : x / y)
          TARVOK_DIV_OP(MOD64, y == -1 ? 0 : x % y)
#undef TARVOK_DIV_OP
          L_ADDI32: R[I.a].i = Wrap32(int64_t(uint64_t(R[I.b].i) + uint64_t(int64_t(I.c)))); ++pc; NEXT();
          L_ADDI64: R[I.a].i = int64_t(uint64_t(R[I.b].i) + uint64_t(int64_t(I.c))); ++pc; NEXT();
          L_NOT32: R[I.a].i = Wrap32(~R[I.b].i); ++pc; NEXT();
          L_NOTU32: R[I.a].i = WrapU32(~R[I.b].i); ++pc; NEXT();
          L_NOT64: R[I.a].i = ~R[I.b].i; ++pc; NEXT();
          // Logical negation: zero becomes 1 and any other value becomes 0.
          L_NOTB: R[I.a].i = R[I.b].i == 0; ++pc; NEXT();
          L_NEG32: R[I.a].i = Wrap32(int64_t(0 - uint64_t(R[I.b].i))); ++pc; NEXT();
          L_NEG64: R[I.a].i = int64_t(0 - uint64_t(R[I.b].i)); ++pc; NEXT();
          // Narrowing keeps the low bits and extends them again to the full slot: 200 becomes -56
          // here, while the unsigned form below keeps 200 and turns 300 into 44.
          L_TRUNC8S: R[I.a].i = int8_t(uint8_t(R[I.b].i)); ++pc; NEXT();
          L_TRUNC8U: R[I.a].i = uint8_t(R[I.b].i); ++pc; NEXT();
          L_TRUNC16S: R[I.a].i = int16_t(uint16_t(R[I.b].i)); ++pc; NEXT();
          L_TRUNC16U: R[I.a].i = uint16_t(R[I.b].i); ++pc; NEXT();
          L_TRUNC32S: R[I.a].i = Wrap32(R[I.b].i); ++pc; NEXT();
          L_TRUNC32U: R[I.a].i = WrapU32(R[I.b].i); ++pc; NEXT();
          L_JMP: pc = I.a; NEXT();
          L_JT: pc = R[I.a].i ? I.b : pc + 1; NEXT();
          L_JF: pc = R[I.a].i ? pc + 1 : I.b; NEXT();
          L_LOOP:
            // A backward jump costs as many units as the instructions it spans. From pc 20 to 12
            // that is 9, so long loop bodies use up the budget faster than short ones.
            fBudget -= int64_t(pc) - I.a + 1;
            // Stop requests are noticed at loop jumps and script calls, so straight-line code does
            // not pay for the test.
            if (fStop.load(std::memory_order_relaxed) || fBudget < 0) throw TStopSignal{};
            pc = I.a;
            NEXT();
#define TARVOK_JCMP(name, cmp) \
  L_##name: pc = (R[I.a].i cmp R[I.b].i) ? I.c : pc + 1; NEXT();
          TARVOK_JCMP(JEQ, ==)
          TARVOK_JCMP(JNE, !=)
          TARVOK_JCMP(JLT, <)
          TARVOK_JCMP(JLE, <=)
          TARVOK_JCMP(JGT, >)
          TARVOK_JCMP(JGE, >=)
#undef TARVOK_JCMP
          L_FORUP:
            // Compares before stepping, so the counter ends equal to the limit and does not
            // overflow even when the limit is the largest integer. The backward jump is charged as
            // in LOOP.
            if (R[I.a].i < R[I.b].i) {
              ++R[I.a].i;
              fBudget -= int64_t(pc) - I.c + 1;
              if (fStop.load(std::memory_order_relaxed) || fBudget < 0) throw TStopSignal{};
              pc = I.c;
            } else {
              ++pc;
            }
            NEXT();
          L_FORDN:
            // Mirror of FORUP: the counter steps down and stops at the limit.
            if (R[I.a].i > R[I.b].i) {
              --R[I.a].i;
              fBudget -= int64_t(pc) - I.c + 1;
              if (fStop.load(std::memory_order_relaxed) || fBudget < 0) throw TStopSignal{};
              pc = I.c;
            } else {
              ++pc;
            }
            NEXT();
          L_ADDF: R[I.a].d = R[I.b].d + R[I.c].d; ++pc; NEXT();
          L_SUBF: R[I.a].d = R[I.b].d - R[I.c].d; ++pc; NEXT();
          L_MULF: R[I.a].d = R[I.b].d * R[I.c].d; ++pc; NEXT();
          L_DIVF: {
            double y = R[I.c].d;
            // Negative zero compares equal to 0 as well. 0/0 and NaN/0 raise EInvalidOp, while 5/0
            // raises EZeroDivide.
            if (y == 0) {
              fFaultPc = pc;
              if (R[I.b].d == 0 || std::isnan(R[I.b].d))
                RaiseError("EInvalidOp", std::string_view("Invalid floating point operation"));
              RaiseError("EZeroDivide", std::string_view("Floating point division by zero"));
            }
            R[I.a].d = R[I.b].d / y;
            ++pc;
            NEXT();
          }
          L_NEGF: R[I.a].d = -R[I.b].d; ++pc; NEXT();
          L_I2F: R[I.a].d = static_cast<double>(R[I.b].i); ++pc; NEXT();
          // The detour through float drops the digits that single precision cannot hold; the slot
          // still stores a double.
          L_F2S: R[I.a].d = static_cast<double>(static_cast<float>(R[I.b].d)); ++pc; NEXT();
          L_TRUNCF:
          L_ROUNDF: {
            double v = I.op == OP_TRUNCF ? std::trunc(R[I.b].d) : RoundHalfEven(R[I.b].d);
            // Written as a negated range test so that NaN fails it too. The upper bound is
            // excluded because 2^63 does not fit a signed 64-bit integer, while -2^63 does.
            if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
              fFaultPc = pc;
              RaiseError("EInvalidOp", std::string_view("Invalid floating point operation"));
            }
            R[I.a].i = static_cast<int64_t>(v);
            ++pc;
            NEXT();
          }
          L_EQF: R[I.a].i = R[I.b].d == R[I.c].d; ++pc; NEXT();
          L_NEF: R[I.a].i = R[I.b].d != R[I.c].d; ++pc; NEXT();
          L_LTF: R[I.a].i = R[I.b].d < R[I.c].d; ++pc; NEXT();
          L_LEF: R[I.a].i = R[I.b].d <= R[I.c].d; ++pc; NEXT();
          L_GTF: R[I.a].i = R[I.b].d > R[I.c].d; ++pc; NEXT();
          L_GEF: R[I.a].i = R[I.b].d >= R[I.c].d; ++pc; NEXT();
          L_SCAT: {
            // Set at the start because the allocations below may raise.
            fFaultPc = pc;
            std::u16string_view x = View16(R[I.b].p), y = View16(R[I.c].p);
            TStrRec* s = nullptr;
            if (I.a == I.b && !x.empty() && !y.empty()) {
              // the left is a temporary of the expression: it grows in place (a right that is the
              // same text holds a reference of its own, so the left is copied, never moved under it)
              size_t len = x.size();
              // The reserve may move the left string and leave the view x dangling, so its length
              // was saved beforehand and x is not used again.
              s = ReserveStr(&R[I.a], uint64_t(len) + y.size(), true, TStr8Kind::Ansi);
              std::memcpy(s->W() + len, y.data(), y.size() * 2);
              s->len = static_cast<uint32_t>(len + y.size());
              s->W()[s->len] = 0;
              ++pc;
              NEXT();
            }
            // If one side is empty the other string is shared with one more reference instead of
            // being copied. Two empty sides give null.
            if (x.empty()) {
              s = static_cast<TStrRec*>(R[I.c].p);
              AddRef(s);
            } else if (y.empty()) {
              s = static_cast<TStrRec*>(R[I.b].p);
              AddRef(s);
            } else {
              if (size_t(x.size()) + y.size() > kMaxStrLen)
                RaiseError("EOutOfMemory", std::string_view("Out of memory"));
              s = NewStr16(static_cast<uint32_t>(x.size() + y.size()));
              std::memcpy(s->W(), x.data(), x.size() * 2);
              std::memcpy(s->W() + x.size(), y.data(), y.size() * 2);
            }
            Replace(R[I.a], s);
            ++pc;
            NEXT();
          }
          L_SAPP: {
            // P[a]: the target string's slot; R[b..b+c): the parts, consumed; the next DATA's a: the
            // target's kind (0 UTF-16, else 1 + the 8-bit encoding)
            fFaultPc = pc;
            // Kind 0 means UTF-16. For 8-bit targets one is subtracted again below, so kind 2
            // stands for encoding value 1.
            int32_t kind = code[pc + 1].a;
            AppendStrs(static_cast<TSlot*>(R[I.a].p), R + I.b, static_cast<uint32_t>(I.c), kind == 0,
                       static_cast<TStr8Kind>(std::max(kind - 1, 0)));
            pc += 2;
            NEXT();
          }
          L_SCMP: {
            // Compares by code unit, without any locale, and reduces the result to -1, 0 or 1.
            int c = View16(R[I.b].p).compare(View16(R[I.c].p));
            R[I.a].i = c < 0 ? -1 : c > 0 ? 1 : 0;
            ++pc;
            NEXT();
          }
          L_SCHAR: {
            auto* s = static_cast<TStrRec*>(R[I.b].p);
            int64_t idx = R[I.c].i;
            // String positions start at 1, so index 1 reads element 0. A null string has length 0
            // and fails for any index.
            if (!s || idx < 1 || idx > s->len) {
              fFaultPc = pc;
              RaiseError("ERangeError", std::string_view("Range check error"));
            }
            // The cast to unsigned char keeps bytes from 128 up positive: 0xE9 reads as 233.
            R[I.a].i = s->h.kind == THeapKind::Str16 ? s->W()[idx - 1] : static_cast<unsigned char>(s->B()[idx - 1]);
            ++pc;
            NEXT();
          }
          L_SSETCH: {
            auto* slot = static_cast<TSlot*>(R[I.a].p);
            auto* s0 = static_cast<TStrRec*>(slot->p);
            int64_t idx = R[I.b].i;
            if (!s0 || idx < 1 || idx > s0->len) {
              fFaultPc = pc;
              RaiseError("ERangeError", std::string_view("Range check error"));
            }
            fFaultPc = pc;
            // The bounds were checked first, so a bad index does not cause a copy. From here on s
            // must be used, as s0 may no longer be the slot's string.
            TStrRec* s = UniqueStr(slot);
            if (s->h.kind == THeapKind::Str16) s->W()[idx - 1] = static_cast<char16_t>(R[I.c].i);
            else s->B()[idx - 1] = static_cast<char>(R[I.c].i);
            ++pc;
            NEXT();
          }
          L_C2S: {
            fFaultPc = pc;
            TStrRec* s = NewStr16(1);
            s->W()[0] = static_cast<char16_t>(R[I.b].i);
            Replace(R[I.a], s);
            ++pc;
            NEXT();
          }
          L_U2A: {
            fFaultPc = pc;
            auto* src = static_cast<TStrRec*>(R[I.b].p);
            TStrRec* s = nullptr;
            // A string already in the wanted encoding is shared; anything else is converted by way
            // of UTF-8.
            if (src && src->h.kind == THeapKind::Str8 && src->enc == static_cast<TStr8Kind>(I.c)) {
              s = src;
              AddRef(s);
            } else if (src) {
              std::string utf8 = ToUtf8(src);
              std::string bytes;
              if (static_cast<TStr8Kind>(I.c) == TStr8Kind::Utf8) bytes = utf8;
              else Utf8ToWindows1252(utf8, bytes);
              s = MakeStr8(bytes, static_cast<TStr8Kind>(I.c));
            }
            Replace(R[I.a], s);
            ++pc;
            NEXT();
          }
          L_A2U: {
            fFaultPc = pc;
            auto* src = static_cast<TStrRec*>(R[I.b].p);
            TStrRec* s = nullptr;
            // UTF-16 text is shared rather than converted. A null source leaves s null, which is
            // the empty string.
            if (src && src->h.kind == THeapKind::Str16) {
              s = src;
              AddRef(s);
            } else if (src) {
              s = MakeStr(ToUtf16(src));
            }
            Replace(R[I.a], s);
            ++pc;
            NEXT();
          }
          L_SETZ: std::memset(R + I.a, 0, 4 * sizeof(TSlot)); ++pc; NEXT();
          L_SETADD: {
            int64_t e = R[I.b].i;
            // A set holds the elements 0 to 255; beyond that the word index would leave its four
            // slots.
            if (e < 0 || e > 255) {
              fFaultPc = pc;
              RaiseError("ERangeError", std::string_view("Range check error"));
            }
            SetBits(R + I.a)[e >> 6] |= uint64_t(1) << (e & 63);
            ++pc;
            NEXT();
          }
          L_SETRNG: {
            int64_t lo = R[I.b].i, hi = R[I.c].i;
            // An empty range such as 300..200 adds nothing and raises nothing, whatever its ends
            // are.
            if (lo <= hi && (lo < 0 || hi > 255)) {
              fFaultPc = pc;
              RaiseError("ERangeError", std::string_view("Range check error"));
            }
            for (int64_t e = lo; e <= hi; ++e) SetBits(R + I.a)[e >> 6] |= uint64_t(1) << (e & 63);
            ++pc;
            NEXT();
          }
          L_SETOR:
          L_SETSUB:
          L_SETAND: {
            uint64_t* d = SetBits(R + I.a);
            const uint64_t* x = SetBits(R + I.b);
            const uint64_t* y = SetBits(R + I.c);
            // Works word by word and reads both operands before writing, so the target may be the
            // same set as either operand.
            for (int k = 0; k < 4; ++k)
              d[k] = I.op == OP_SETOR ? (x[k] | y[k]) : I.op == OP_SETSUB ? (x[k] & ~y[k]) : (x[k] & y[k]);
            ++pc;
            NEXT();
          }
          L_SETIN: {
            int64_t e = R[I.b].i;
            // An element outside 0..255 is simply not in the set, and no error is raised. The
            // range test must come first, as it guards the word index.
            R[I.a].i = e >= 0 && e <= 255 && (SetBits(R + I.c)[e >> 6] >> (e & 63) & 1);
            ++pc;
            NEXT();
          }
          L_SETEQ:
          L_SETLE: {
            const uint64_t* x = SetBits(R + I.b);
            const uint64_t* y = SetBits(R + I.c);
            bool r = true;
            // SETLE tests for a subset: no word of x may have a bit that y lacks.
            for (int k = 0; k < 4; ++k) r = r && (I.op == OP_SETEQ ? x[k] == y[k] : (x[k] & ~y[k]) == 0);
            R[I.a].i = r;
            ++pc;
            NEXT();
          }
          L_CALL: {
            const TRoutine& r = *prog.routines[I.a];
            fFaultPc = pc;
            // Each script call costs one unit, so recursion without loops is also bounded and can
            // be stopped.
            if (--fBudget < 0 || fStop.load(std::memory_order_relaxed)) throw TStopSignal{};
            // The callee's frame starts at the caller's register b, so the arguments are already
            // in place and need no copying. The result will appear in that same register.
            EnterFrame(r, R + I.b, pc + 1);
            R = R + I.b;
            pc = r.entry;
            NEXT();
          }
          L_CALLN: {
            const TNative& n = *prog.natives[I.a];
            fFaultPc = pc;
            CallNative(n, R + I.b);
            ++pc;
            NEXT();
          }
          L_CALLP: {
            auto* callee = static_cast<const TCallable*>(R[I.a].p);
            fFaultPc = pc;
            // Checked before the callee is read, since an unassigned procedural value is null.
            if (!callee) RaiseError("EAccessViolation", std::string_view("Call of an unassigned procedural value"));
            if (callee->native) {
              CallNative(*prog.natives[callee->index], R + I.b);
              ++pc;
            } else {
              const TRoutine& r = *prog.routines[callee->index];
              if (--fBudget < 0 || fStop.load(std::memory_order_relaxed)) throw TStopSignal{};
              EnterFrame(r, R + I.b, pc + 1);
              R = R + I.b;
              pc = r.entry;
            }
            NEXT();
          }
          L_RET: {
            // Read before LeaveFrame removes the record that holds it.
            uint32_t ret = fFrames.back().retPc;
            LeaveFrame();
            // Back at the depth of entry, control returns to the C++ caller. The test must precede
            // the use of back(), as no frame may be left.
            if (fFrames.size() == iStopDepth) return;
            R = fFrames.back().base;
            pc = ret;
            NEXT();
          }
          // Records the frame depth, the handler's pc, its kind and its slot. The depth tells
          // which frame to unwind to and which entry the handler belongs to.
          L_TRY: fHandlers.push_back({fFrames.size(), static_cast<uint32_t>(I.a), static_cast<uint8_t>(I.b), I.c}); ++pc; NEXT();
          L_POPTRY: fHandlers.pop_back(); ++pc; NEXT();
          L_RAISE: {
            auto* e = static_cast<TExceptionObject*>(R[I.a].p);
            fFaultPc = pc;
            if (!e) RaiseError("EAccessViolation", std::string_view("Raise of a nil object"));
            // The throw carries a reference of its own, because unwinding the frame releases the
            // one held in the register.
            AddRef(e);
            // The position is set on the first raise only, so raising the same object again still
            // reports where it began.
            if (!e->placed) {
              e->placed = true;
              e->pos = prog.positions[pc];
            }
            throw TScriptRaise{e};
          }
          L_RERAISE: {
            auto* e = static_cast<TExceptionObject*>(R[I.a].p);
            AddRef(e);
            throw TScriptRaise{e};
          }
          // Ends a finally block by what its slots say: kind 1 continues the pending exception,
          // kind 2 jumps to the pc in slot a + 2, and anything else falls through.
          L_ENDFIN: {
            int64_t kind = R[I.a].i;
            if (kind == 1) {
              auto* e = static_cast<TExceptionObject*>(R[I.a + 1].p);
              // The slot's reference passes to the throw, so the slot is nulled and no reference
              // is added. Resetting the kind keeps a later pass from acting on it again.
              R[I.a + 1].p = nullptr;
              R[I.a].i = 0;
              throw TScriptRaise{e};
            }
            if (kind == 2) {
              R[I.a].i = 0;
              pc = static_cast<uint32_t>(R[I.a + 2].i);
            } else {
              ++pc;
            }
            NEXT();
          }
          // Prepares the slots that ENDFIN reads: the kind, and the pc at which to go on after the
          // finally block.
          L_SETCONT: R[I.a].i = I.c; R[I.a + 2].i = I.b; ++pc; NEXT();
          // Drops several handlers at once, for a jump that leaves nested try blocks.
          L_LEAVE: fHandlers.resize(fHandlers.size() - static_cast<size_t>(I.a)); ++pc; NEXT();
          L_CLASSIS: {
            auto* o = static_cast<TClassObject*>(R[I.b].p);
            R[I.a].i = o && o->cls && o->cls->InheritsFrom(&prog.classes[static_cast<size_t>(I.c)]);
            ++pc;
            NEXT();
          }
          L_CLASSAS: {
            auto* o = static_cast<TClassObject*>(R[I.b].p);
            // A null reference passes the cast; only an object of another class raises.
            if (o && !(o->cls && o->cls->InheritsFrom(&prog.classes[static_cast<size_t>(I.c)]))) {
              fFaultPc = pc;
              RaiseError("EInvalidCast", std::string_view("Invalid class typecast"));
            }
            AddRef(o);
            Replace(R[I.a], o);
            ++pc;
            NEXT();
          }
          L_CHKRNG:
            // Both bounds are part of the allowed range.
            if (R[I.a].i < I.b || R[I.a].i > I.c) {
              fFaultPc = pc;
              RaiseError("ERangeError", std::string_view("Range check error"));
            }
            ++pc;
            NEXT();
          L_CHKNIL:
            if (!R[I.a].p) {
              fFaultPc = pc;
              RaiseError("EAccessViolation", std::string_view("Access to a nil reference"));
            }
            ++pc;
            NEXT();
      }
#undef NEXT
#undef I
    } catch (TScriptRaise& r) {
      raised = r.object;
    } catch (TStopSignal&) {
      // A stop unwinds the frames without running any script handler, so a try block in the script
      // cannot hold it up.
      UnwindAll(iStopDepth);
      throw EScriptStopped("Script stopped");
    } catch (EScriptStopped&) {
      // A stop that came out of a nested entry ends this one in the same way.
      UnwindAll(iStopDepth);
      throw;
    } catch (EScriptError& e) {
      // an exception that left a nested entry into this instance continues here as a script exception
      raised = FromNative(std::current_exception());
      // The message from FromNative carries the "Runtime error: (row,col)" prefix. The bare text
      // replaces it, so the prefix does not pile up when the error leaves another entry.
      raised->message = Utf8ToUtf16(e.Text());
      const TClassInfo* c = fProgram->FindClass(e.ClassName());
      // Restores the class the exception had in the nested entry, so that class tests in the
      // script still work.
      if (c) raised->cls = c;
      raised->native = e.Nested();
    } catch (...) {
      raised = FromNative(std::current_exception());
    }
    if (!raised->placed) {
      raised->placed = true;
      // The position comes from the last recorded fault pc; if that lies outside the table, an
      // empty position is used.
      raised->pos = fFaultPc < prog.positions.size() ? prog.positions[fFaultPc] : TPos{};
    }
    // find the innermost handler inside this entry
    if (fHandlers.empty() || fHandlers.back().frameDepth <= iStopDepth) {
      // The remaining handlers belong to an outer entry. This entry's own frames start at
      // iStopDepth + 1, so its handlers have a greater depth than iStopDepth. The exception leaves
      // as EScriptError, and the outer Execute can catch it there.
      UnwindAll(iStopDepth);
      ThrowOut(raised);
    }
    THandler h = fHandlers.back();
    // Removed before its code runs, so an exception raised inside the handler goes to the next one
    // out.
    fHandlers.pop_back();
    UnwindAll(h.frameDepth);
    TSlot* R = fFrames.back().base;
    // Kind 0 receives the object itself in its slot. The other form stores 1 and the object in two
    // slots, which is what ENDFIN reads to raise it again.
    if (h.kind == 0) {
      void* old = R[h.slot].p;
      R[h.slot].p = raised;
      Release(heap, old);
    } else {
      void* old = R[h.slot + 1].p;
      R[h.slot].i = 1;
      R[h.slot + 1].p = raised;
      Release(heap, old);
    }
    // The next turn of the outer loop reloads R and resumes at the handler.
    pc = h.pc;
  }
}

}  // namespace tarvok::scriptlang
