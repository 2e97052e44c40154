// The syntax tree of a script: one node type for every construct, positions from the source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvok::scriptlang {

// A place in the source: file index into the parse's file table (0 = the main text), row and
// column from 1, columns counted in characters.
struct TPos {
  uint32_t file = 0;
  uint32_t row = 0;
  uint32_t col = 0;
};

enum class TNodeKind : uint8_t {
  // program structure
  Program,       // name; kids: declarations..., main block (Compound)
  ConstDecl,     // name; kids: type or Empty, value (expression or ConstList/ConstRecord)
  TypeDecl,      // name; kids: type
  VarDecl,       // kids: NameList, type, initial value or Empty
  Routine,       // name; op: 0 procedure, 1 function; flag: forward; kids: Params, result type or
                 // Empty, declarations..., body (Compound) or Empty when forward
  Params,        // kids: Param...
  Param,         // op: TParamMode; kids: NameList, type or Empty, default value or Empty
  NameList,      // kids: Ident...
  Ident,         // name (a plain name in a list)
  Empty,
  // types
  TypeName,      // name (may be dotted for a qualified name)
  EnumType,      // kids: Ident...
  SubrangeType,  // kids: low, high
  SetType,       // kids: base type
  RecordType,    // kids: FieldDecl...
  FieldDecl,     // kids: NameList, type
  ArrayType,     // kids: index types (none = dynamic/open array)..., element type
  ConstArrayOf,  // the element type of "array of const"
  ProcType,      // op: 0 procedure, 1 function; flag: "of object"; kids: Params, result or Empty
  // constant initialisers
  ConstList,     // kids: element initialisers
  ConstRecord,   // kids: ConstField...
  ConstField,    // name; kids: value
  // statements
  Compound,      // kids: statements
  Assign,        // kids: target, value
  ExprStmt,      // kids: call or name
  If,            // kids: condition, then, else or Empty
  While,         // kids: condition, body
  Repeat,        // kids: condition, statements...
  For,           // op: 0 to, 1 downto; kids: variable, from, to, body
  Case,          // kids: selector, CaseArm..., else Compound or Empty
  CaseArm,       // kids: CaseLabels, statement
  CaseLabels,    // kids: values or Range
  TryExcept,     // kids: Compound (try part), handlers (ExceptOn...) or plain Compound, else or Empty
  ExceptOn,      // name: variable or empty; kids: exception TypeName, statement
  ExceptBody,    // kids: statements of an except part without "on"
  TryFinally,    // kids: Compound (try part), Compound (finally part)
  Raise,         // kids: expression or none
  // expressions
  IntLit,        // ival (the literal's bits); flag: set when the literal does not fit in Int64
  FloatLit,      // fval
  StrLit,        // sval (UTF-16)
  NilLit,
  Name,          // name
  Member,        // name; kids: object
  Index,         // kids: object, indexes...
  Call,          // kids: callee, arguments...
  Unary,         // op: TOp; kids: operand
  Binary,        // op: TOp; kids: left, right
  SetCons,       // kids: elements or Range
  Range,         // kids: low, high
  AddrOf,        // kids: operand
  WidthArg,      // kids: value, width, decimals or none (an argument "x:w:d" of Str)
};

enum class TParamMode : uint8_t { Value, Const, Var, Out };

enum class TOp : uint8_t {
  Add, Sub, Mul, FDiv, IDiv, Mod, And, Or, Xor, Shl, Shr,
  Eq, Ne, Lt, Gt, Le, Ge, In, Is, As,
  Neg, Pos, Not,
};

const char* OpText(TOp iOp);

struct TNode;
using TNodePtr = std::unique_ptr<TNode>;

struct TNode {
  TNodeKind kind;
  TPos pos;
  uint8_t op = 0;
  bool flag = false;
  std::string name;
  uint64_t ival = 0;
  double fval = 0;
  std::u16string sval;
  std::vector<TNodePtr> kids;

  TNode(TNodeKind iKind, TPos iPos) : kind(iKind), pos(iPos) {}
  TNode* Add(TNodePtr iKid) {
    kids.push_back(std::move(iKid));
    return kids.back().get();
  }
  TNode* Kid(size_t i) const { return kids[i].get(); }
  TOp Op() const { return static_cast<TOp>(op); }
};

inline TNodePtr MakeNode(TNodeKind iKind, TPos iPos) { return std::make_unique<TNode>(iKind, iPos); }

// Nodes nest deeply only where the source does; this frees them without deep recursion, so a
// pathological tree cannot exhaust a small thread stack on its way out.
void FreeTree(TNodePtr& ioTree);

}  // namespace tarvok::scriptlang
