// The checker and code generator: a syntax tree to a program (internal to the library).
#pragma once

#include "scriptlang/script.h"

namespace tarvok::scriptlang {

std::shared_ptr<TProgram> CompileTree(const TNode& iTree, const std::vector<std::string>& iFiles,
                                      const TCompileOptions& iOptions, TMessageList& ioMessages);

// Natives the compiler binds to intrinsic routines (natives.cpp).
struct TIntrinsicNatives {
  static void SetLengthStr(TExec& ex, TSlot* a);     // (ptr to string slot, len)
  static void SetLengthArr(TExec& ex, TSlot* a);     // (ptr to array slot, len, layout index)
  static void CopyStr(TExec& ex, TSlot* a);          // result, s, index, count
  static void CopyArr(TExec& ex, TSlot* a);          // result, arr, index, count
  static void PosStr(TExec& ex, TSlot* a);           // result, sub, s, offset
  static void InsertStr(TExec& ex, TSlot* a);        // sub, ptr to s, index
  static void DeleteStr(TExec& ex, TSlot* a);        // ptr to s, index, count
  static void NewArray(TExec& ex, TSlot* a);         // result, count, layout index
  static void Sleep(TExec& ex, TSlot* a);            // ms
  static void WriteInt(TExec& ex, TSlot* a);
  static void WriteUInt(TExec& ex, TSlot* a);
  static void WriteStr(TExec& ex, TSlot* a);
  static void WriteChar(TExec& ex, TSlot* a);
  static void WriteBool(TExec& ex, TSlot* a);
  static void WriteDouble(TExec& ex, TSlot* a);
  static void WriteSingle(TExec& ex, TSlot* a);
  static void WriteLine(TExec& ex, TSlot* a);
  static void NewExceptionObj(TExec& ex, TSlot* a);  // result, message; class in the native
  static void ExcGetMessage(TExec& ex, TSlot* a);    // result, self
  static void ExcSetMessage(TExec& ex, TSlot* a);    // self, value
  static void ObjClassName(TExec& ex, TSlot* a);     // result, self
  static void IntToVar(TExec& ex, TSlot* a);
  static void FloatToVar(TExec& ex, TSlot* a);
  static void StrToVar(TExec& ex, TSlot* a);
  static void BoolToVar(TExec& ex, TSlot* a);
  static void VarToInt(TExec& ex, TSlot* a);
  static void VarToFloat(TExec& ex, TSlot* a);
  static void VarToStr(TExec& ex, TSlot* a);
  static void VarToBool(TExec& ex, TSlot* a);
  static void StaticToOpen(TExec& ex, TSlot* a);     // result, ptr to first element, count, layout
  static void Val(TExec& ex, TSlot* a);              // s, ptr to value, ptr to code, value type, code type
  static void Str(TExec& ex, TSlot* a);              // value, its type, ptr to string, string type, width, decimals
};

}  // namespace tarvok::scriptlang
