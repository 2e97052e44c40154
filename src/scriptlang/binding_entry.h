// One declaration of the binding registry as the compiler reads it (internal to the library).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scriptlang/ast.h"
#include "scriptlang/bindings.h"

namespace tarvok::scriptlang {

enum class TEntryKind : uint8_t { Type, Constant, Interface, ExceptionClass, Routine, Class };

struct TMethodEntry {
  std::string name;         // empty when the declaration did not parse
  std::string declaration;
  std::shared_ptr<TNode> decl;  // a Routine node, or null
  TAdapter adapter;         // null: the slot is only reserved
  std::string reason;       // why scripts cannot call it; empty when they can
  int slot = 0;
  TMemberKind kind = TMemberKind::Method;
  std::string property;     // getters and setters: the property's name
  bool isDefault = false;   // the class's default indexed property
  bool indexed = false;
};

struct TBindingEntry {
  TEntryKind kind = TEntryKind::Type;
  std::string name;
  size_t order = 0;
  // Type
  std::shared_ptr<TNode> typeNode;
  TKindClass typeKind = TKindClass::None;
  // Constant
  int64_t ival = 0;
  std::string sval;
  std::string constType;
  bool isString = false;
  // Interface and exception class
  TGUID guid;
  std::string parent;
  TSupportsFn supports = nullptr;
  std::vector<TMethodEntry> methods;
  bool forward = false;
  std::function<bool(const std::exception_ptr&)> matches;
  // Routine
  TMethodEntry routine;
};

// Host values to script slots and back, by script type (bindings.cpp).
bool VariantToSlot(TExec& ex, const Variant& v, TSlot* s, const TType* t);
Variant SlotValue(TExec& ex, const TSlot* s, const TType* t);

}  // namespace tarvok::scriptlang
