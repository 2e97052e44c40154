// A compiled script: its types, routines, constants and bytecode. Immutable once built and shared
// by every instance that runs it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/interfaces.h"
#include "scriptlang/ast.h"
#include "scriptlang/runtime.h"

namespace tarvok::scriptlang {

enum class TTypeKind : uint8_t {
  Void, Int, Bool, Char, Enum, Float, Set, UStr, AStr, Record, StaticArray, DynArray, OpenArray,
  Proc, Variant, Class, Interface, Nil, ConstArray,
};

// How an ordinal is stored and where arithmetic on it wraps.
enum class TIntKind : uint8_t { S8, U8, S16, U16, S32, U32, S64 };

struct TType;
struct TClassInfo;

struct TField {
  std::string name;
  const TType* type;
  uint32_t offset;  // in slots from the start of the record
};

struct TParamInfo {
  std::string name;
  TParamMode mode = TParamMode::Value;
  const TType* type = nullptr;  // null: untyped (var/const without a type)
  bool hasDefault = false;
  TSlot defaultValue{};
};

struct TSignature {
  std::vector<TParamInfo> params;
  const TType* result = nullptr;  // null for a procedure
  std::string owner, name;        // for messages: interface and routine name
};

using TSupportsFn = bool (*)(IInterface*);
struct TBindingEntry;

// An interface a binding declared: what scripts cast to and call through.
struct TInterfaceInfo {
  std::string name;
  TGUID guid;
  const TInterfaceInfo* parent = nullptr;
  TSupportsFn supports = nullptr;  // null: the root, which every object supports
  const TBindingEntry* entry = nullptr;
};

struct TType {
  TTypeKind kind = TTypeKind::Void;
  std::string name;
  TIntKind ik = TIntKind::S32;
  int64_t low = 0, high = 0;     // ordinal range
  const TType* base = nullptr;   // enum root of an enum subrange; set element; array element
  const TType* index = nullptr;  // static array index type
  std::vector<std::string> members;  // enumeration member names (root enumerations)
  std::vector<TField> fields;
  TSignature sig;                // procedural types
  bool ofObject = false;
  uint8_t floatSize = 8;         // 4: Single
  TStr8Kind enc = TStr8Kind::Ansi;
  const TClassInfo* cls = nullptr;
  const TInterfaceInfo* intf = nullptr;
  TLayout layout;

  bool IsOrdinal() const {
    return kind == TTypeKind::Int || kind == TTypeKind::Bool || kind == TTypeKind::Char || kind == TTypeKind::Enum;
  }
  bool IsManaged() const { return !layout.IsPlain(); }
  uint32_t Slots() const { return layout.slots; }
  const TType* EnumRoot() const { return kind == TTypeKind::Enum && base ? base : this; }
};

// A routine as procedural values and calls see it: a script routine or a native one.
struct TCallable {
  bool native = false;
  uint32_t index = 0;
  std::string name;
  TSignature sig;
};

class TExec;

// A native routine: args points at the call's frame (the result first, then the parameters in
// the script's slot form).
using TNativeFn = std::function<void(TExec& ioExec, TSlot* ioArgs)>;

struct TNative : TCallable {
  TNativeFn fn;
  uint32_t resultSlots = 0;
  std::vector<uint32_t> consumed;  // arg slots holding counted values the call releases after
};

struct TRoutine : TCallable {
  uint32_t entry = 0;        // first instruction
  uint32_t frameSlots = 0;   // whole frame
  uint32_t resultSlots = 0;  // slots of the result at the frame's start
  uint32_t paramEnd = 0;     // first slot after the parameters
  uint32_t localEnd = 0;     // first slot after the locals and temporaries, which start as zero;
                             // the argument blocks behind are written before they are read
  std::vector<uint32_t> managed;  // slots released when the frame ends (not the result)
  TPos pos;
};

struct TInstr {
  uint16_t op;
  int32_t a, b, c;
};

// Classes the machine knows: exception classes and, later, the standard library's.
struct TClassInfo {
  std::string name;
  const TClassInfo* parent = nullptr;
  uint32_t id = 0;
  const TBindingEntry* entry = nullptr;  // the binding of a class with native members
  bool InheritsFrom(const TClassInfo* iOther) const {
    for (const TClassInfo* c = this; c; c = c->parent)
      if (c == iOther) return true;
    return false;
  }
};

class TProgram {
 public:
  TProgram();
  ~TProgram();
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  std::vector<TInstr> code;
  std::vector<TPos> positions;             // per instruction
  std::vector<std::string> files;
  std::vector<TSlot> constants;
  std::vector<std::unique_ptr<TRoutine>> routines;  // 0: the main block
  std::vector<std::unique_ptr<TNative>> natives;
  std::deque<TType> types;
  std::deque<TLayout> layouts;             // extra layouts instructions refer to by index
  std::vector<const TLayout*> layoutTable;
  std::deque<TClassInfo> classes;
  std::vector<const TType*> typeTable;     // types instructions refer to by index
  uint32_t globalSlots = 0;
  TLayout globalsLayout;
  std::vector<TSlot> globalsImage;         // initial values (typed constants, initialised variables)

  // An immortal string for the constant pool, freed with the program.
  void* MakeConstString(std::u16string_view iText);
  void* MakeConstString8(std::string_view iBytes, TStr8Kind iEnc);

  const TClassInfo* exceptionClass = nullptr;
  const TClassInfo* FindClass(std::string_view iName) const;
  std::deque<TInterfaceInfo> interfaces;
  // Native exception types the bindings map to script classes.
  std::vector<std::pair<std::function<bool(const std::exception_ptr&)>, const TClassInfo*>> nativeExceptions;
  // The registry the program was compiled over: its adapters and types must outlive the program.
  std::shared_ptr<const void> registry;
  std::shared_ptr<const void> standard;

 private:
  std::vector<void*> fConstBlocks;
};

}  // namespace tarvok::scriptlang
