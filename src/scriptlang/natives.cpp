// Natives behind the intrinsic routines: string and array helpers, test output, variants.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text_encoding.h"
#include "scriptlang/compiler.h"
#include "scriptlang/text_format.h"

namespace tarvok::scriptlang {

namespace {

// Carries out string, array, text conversion, output, exception and variant operations for a
// running script. Arguments and results share one row of slots: a value result goes into the first
// slot with its arguments behind it, while a variable to be changed arrives as the address of its
// slot. Empty texts and arrays are null pointers. Heap records are counted and can be shared, so a
// routine needs a record of its own before it changes one, and releases the one it replaces.
[[noreturn]] void RangeError(TExec& ex) { ex.RaiseError("ERangeError", std::string_view("Range check error")); }

TSlot* SlotAt(TSlot* a, int i) { return static_cast<TSlot*>(a[i].p); }

// Takes over the caller's reference to s without adding one. The old record is released last, so
// the slot never holds a freed pointer.
void SetStr(TExec& ex, TSlot* slot, TStrRec* s) {
  void* old = slot->p;
  slot->p = s;
  Release(ex.heap, old);
}

TVarBox* NewBox(Variant v) {
  auto* b = new TVarBox{{1, THeapKind::Variant}, std::move(v)};
  return b;
}

// A null pointer is an unset variant: it reads as one shared default Variant, so the VarTo
// routines need no null test.
const Variant& BoxValue(const void* p) {
  static const Variant null;
  return p ? static_cast<const TVarBox*>(p)->v : null;
}

// fpc's default text form of a real number: sign or blank, one digit, the fraction, exponent.
std::string FloatText(double v, int iDigits, int iExpDigits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", iDigits, std::fabs(v));
  std::string s = buf;
  size_t e = s.find('E');
  std::string mant = s.substr(0, e);
  char sign = s[e + 1];
  // C prints at least two exponent digits, padded here to the wanted count: 1.5 with 16 and 3
  // gives "1.5000000000000000E+00" first, then " 1.5000000000000000E+000".
  std::string exp = s.substr(e + 2);
  while (static_cast<int>(exp.size()) < iExpDigits) exp = "0" + exp;
  return std::string(std::signbit(v) ? "-" : " ") + mant + "E" + sign + exp;
}

// The target must be fresh: its slots are overwritten without a release. The raw copy duplicates
// pointers, so each managed slot then gets a reference; with two slots per element and offset 1
// managed, element 1 counts up slot 3.
void CopyElements(TExec& ex, TSlot* oDst, TSlot* iSrc, uint32_t iCount, const TLayout& iElem) {
  std::memcpy(oDst, iSrc, size_t(iCount) * iElem.slots * sizeof(TSlot));
  if (!iElem.IsPlain())
    for (uint32_t i = 0; i < iCount; ++i)
      for (uint32_t off : iElem.managed) AddRef(oDst[size_t(i) * iElem.slots + off].p);
}

void ResizeArray(TExec& ex, TSlot* ioSlot, const TType* iType, const int64_t* iDims, int iCount) {
  int64_t len = iDims[0];
  if (len < 0 || len > (int64_t(1) << 31)) RangeError(ex);
  auto* old = static_cast<TArrRec*>(ioSlot->p);
  const TLayout& el = iType->base->layout;
  uint32_t oldLen = old ? old->len : 0;
  // The record stays only if it is unshared and already the right length; otherwise the slot gets
  // a new one, or null for length 0, with the elements that fit. Other holders of a shared array
  // keep theirs.
  if (!(old && old->h.refs == 1 && oldLen == len)) {
    TArrRec* fresh = len ? ex.NewArray(static_cast<uint32_t>(len), &el) : nullptr;
    if (fresh && old) CopyElements(ex, fresh->Data(), old->Data(), std::min<uint32_t>(oldLen, static_cast<uint32_t>(len)), el);
    ioSlot->p = fresh;
    Release(ex.heap, old);
  }
  // Further lengths apply to the rows, even if the outer array was kept. For lengths 2 and 3, two
  // rows are each resized with iDims moved on to the 3.
  if (iCount > 1) {
    auto* a = static_cast<TArrRec*>(ioSlot->p);
    for (uint32_t i = 0; a && i < a->len; ++i) ResizeArray(ex, a->Data() + size_t(i) * el.slots, iType->base, iDims + 1, iCount - 1);
  }
}

}  // namespace

void TIntrinsicNatives::SetLengthStr(TExec& ex, TSlot* a) {
  TSlot* slot = SlotAt(a, 0);
  int64_t len = a[1].i;
  if (len < 0 || len > (int64_t(1) << 30)) RangeError(ex);
  auto* old = static_cast<TStrRec*>(slot->p);
  // 0 stands for UTF-16 text; from 1 on, the value less one is the kind of 8-bit text.
  bool wide = a[2].i == 0;
  if (len == 0) {
    SetStr(ex, slot, nullptr);
    return;
  }
  uint32_t oldLen = old ? old->len : 0;
  uint32_t n = static_cast<uint32_t>(len);
  if (old && old->h.refs != 1 && n < oldLen) {
    // a shorter copy of a shared text
    TStrRec* s = wide ? ex.NewStr16(n) : ex.NewStr8(n, old->enc);
    std::memcpy(s + 1, old + 1, size_t(n) * (wide ? 2 : 1));
    SetStr(ex, slot, s);
    return;
  }
  // grows in place like an append, so that lengthening by steps stays linear
  TStrRec* s = ex.ReserveStr(slot, n, wide, static_cast<TStr8Kind>(std::max<int64_t>(a[2].i - 1, 0)));
  if (n > oldLen) {
    if (wide) std::memset(s->W() + oldLen, 0, size_t(n - oldLen) * 2);
    else std::memset(s->B() + oldLen, 0, n - oldLen);
  }
  s->len = n;
  if (wide) s->W()[n] = 0;
  else s->B()[n] = 0;
}

void TIntrinsicNatives::SetLengthArr(TExec& ex, TSlot* a) {
  int64_t dims[3] = {a[3].i, a[4].i, a[5].i};
  ResizeArray(ex, SlotAt(a, 0), static_cast<const TType*>(a[1].p), dims, static_cast<int>(a[2].i));
}

void TIntrinsicNatives::CopyStr(TExec& ex, TSlot* a) {
  std::u16string_view s = TExec::View16(a[1].p);
  int64_t index = a[2].i, count = a[3].i;
  if (index < 1) index = 1;
  if (index > static_cast<int64_t>(s.size()) || count <= 0) {
    a[0].p = nullptr;
    return;
  }
  size_t from = static_cast<size_t>(index - 1);
  // Positions count from 1. Of "abcdef", index 5 and count 10 give from = 4 and n = min(10, 2), so
  // "ef". Comparing with what is left avoids index + count, which could overflow.
  size_t n = std::min<size_t>(static_cast<size_t>(count), s.size() - from);
  a[0].p = ex.MakeStr(s.substr(from, n));
}

void TIntrinsicNatives::CopyArr(TExec& ex, TSlot* a) {
  auto* arr = static_cast<TArrRec*>(a[1].p);
  // Arrays count from 0, unlike strings. With 5 elements, index 3 and count 10, two are copied;
  // the copy holds its own references to them.
  int64_t index = std::max<int64_t>(a[2].i, 0), count = a[3].i;
  a[0].p = nullptr;
  if (!arr || index >= arr->len || count <= 0) return;
  uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, arr->len - index));
  TArrRec* r = ex.NewArray(n, arr->elem);
  CopyElements(ex, r->Data(), arr->Data() + size_t(index) * arr->elem->slots, n, *arr->elem);
  a[0].p = r;
}

void TIntrinsicNatives::PosStr(TExec& ex, TSlot* a) {
  std::u16string_view sub = TExec::View16(a[1].p), s = TExec::View16(a[2].p);
  int64_t offset = a[3].i;
  a[0].i = 0;
  if (sub.empty() || offset < 1 || offset > static_cast<int64_t>(s.size())) return;
  // The search starts at offset but the result counts from the start of the text: "b" in "abcb"
  // from offset 3 gives 4.
  size_t at = s.find(sub, static_cast<size_t>(offset - 1));
  a[0].i = at == std::u16string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
  (void)ex;
}

// Insert and Delete work in place on an unshared text; inserting at the end grows like an append.
void TIntrinsicNatives::InsertStr(TExec& ex, TSlot* a) {
  std::u16string_view sub = TExec::View16(a[0].p);  // a counted argument: never the target's only reference
  TSlot* slot = SlotAt(a, 1);
  int64_t index = a[2].i;
  if (sub.empty()) return;
  uint32_t len = slot->p ? static_cast<TStrRec*>(slot->p)->len : 0;
  if (index < 1) index = 1;
  if (index > int64_t(len) + 1) index = int64_t(len) + 1;
  size_t at = static_cast<size_t>(index - 1);
  TStrRec* s = ex.ReserveStr(slot, uint64_t(len) + sub.size(), true, TStr8Kind::Ansi);
  // The tail moves first, with memmove because the ranges can overlap. Inserting "cd" at 3 into
  // "abef" moves two characters from 2 to 4 and fills 2 and 3.
  std::memmove(s->W() + at + sub.size(), s->W() + at, (len - at) * 2);
  std::memcpy(s->W() + at, sub.data(), sub.size() * 2);
  s->len = static_cast<uint32_t>(len + sub.size());
  s->W()[s->len] = 0;
}

void TIntrinsicNatives::DeleteStr(TExec& ex, TSlot* a) {
  TSlot* slot = SlotAt(a, 0);
  uint32_t len = slot->p ? static_cast<TStrRec*>(slot->p)->len : 0;
  int64_t index = a[1].i, count = a[2].i;
  // Unlike in InsertStr, an index out of range is not moved into it: nothing is deleted.
  if (index < 1 || index > int64_t(len) || count <= 0) return;
  size_t at = static_cast<size_t>(index - 1);
  size_t n = static_cast<size_t>(std::min<int64_t>(count, int64_t(len) - index + 1));
  if (n == len) {
    SetStr(ex, slot, nullptr);
    return;
  }
  // Makes the text this slot's own first, so that other holders of it see no change.
  TStrRec* s = ex.UniqueStr(slot);
  std::memmove(s->W() + at, s->W() + at + n, (len - at - n) * 2);
  s->len = static_cast<uint32_t>(len - n);
  s->W()[s->len] = 0;
}

void TIntrinsicNatives::NewArray(TExec& ex, TSlot* a) {
  uint32_t n = static_cast<uint32_t>(a[1].i);
  a[0].p = n ? ex.NewArray(n, static_cast<const TLayout*>(a[2].p)) : nullptr;
}

void TIntrinsicNatives::StaticToOpen(TExec& ex, TSlot* a) {
  auto* first = static_cast<TSlot*>(a[1].p);
  uint32_t n = static_cast<uint32_t>(a[2].i);
  const auto* el = static_cast<const TLayout*>(a[3].p);
  TArrRec* r = ex.NewArray(n, el);
  CopyElements(ex, r->Data(), first, n, *el);
  a[0].p = r;
}

void TIntrinsicNatives::Val(TExec& ex, TSlot* a) {
  std::u16string_view text = TExec::View16(a[0].p);
  auto* value = static_cast<TSlot*>(a[1].p);
  auto* code = static_cast<TSlot*>(a[2].p);
  const auto* vt = static_cast<const TType*>(a[3].p);
  const auto* ct = static_cast<const TType*>(a[4].p);
  int at = 0;
  if (vt->kind == TTypeKind::Float) {
    double d = 0;
    at = ValFloat(text, d);
    value->d = vt->floatSize == 4 ? static_cast<double>(static_cast<float>(d)) : d;
  } else {
    int64_t v = 0;
    at = ValInt(text, vt->low, vt->high, v);
    value->i = v;
  }
  // The position is fitted to the type of the code variable: 300 becomes 255 where the top is 255.
  code->i = std::clamp<int64_t>(at, ct->low, ct->high);
  (void)ex;
}

void TIntrinsicNatives::Str(TExec& ex, TSlot* a) {
  const auto* vt = static_cast<const TType*>(a[1].p);
  auto* slot = static_cast<TSlot*>(a[2].p);
  const auto* st = static_cast<const TType*>(a[3].p);
  int64_t width = a[4].i, decimals = a[5].i;
  bool single = vt->floatSize == 4;
  std::string text;
  if (vt->kind != TTypeKind::Float) {
    text = vt->ik == TIntKind::U32 ? std::to_string(static_cast<uint64_t>(a[0].i)) : std::to_string(a[0].i);
  } else if (decimals >= 0) {
    text = FloatToTextF(a[0].d, 2, 15, static_cast<int>(std::min<int64_t>(decimals, 18)));
  } else {
    // a width alone gives the digits that fill it, at least one after the point
    int digits = width < 0 ? (single ? 9 : 16) : static_cast<int>(std::clamp<int64_t>(width - (single ? 7 : 8), 1, single ? 9 : 16));
    // The 8 taken off a double's width covers sign, first digit, point, E, exponent sign and three
    // exponent digits; width 12 leaves 4, as in " 1.5000E+000". A single has two exponent digits,
    // so 7.
    text = FloatText(a[0].d, digits, single ? 2 : 3);
  }
  // Pads on the left, "42" at width 5 getting three blanks, and never cuts; a width above 65536
  // counts as 65536.
  if (width > static_cast<int64_t>(text.size())) text.insert(0, static_cast<size_t>(std::min<int64_t>(width, 1 << 16)) - text.size(), ' ');
  TStrRec* s = nullptr;
  if (st->kind == TTypeKind::UStr) {
    s = ex.MakeStr(Utf8ToUtf16(text));
  } else {
    s = ex.MakeStr8(text, st->enc);  // digits, signs and letters are the same bytes in every encoding
  }
  SetStr(ex, slot, s);
}

void TIntrinsicNatives::Sleep(TExec& ex, TSlot* a) { ex.Sleep(a[0].i); }

void TIntrinsicNatives::WriteInt(TExec& ex, TSlot* a) { ex.Write(std::to_string(a[0].i)); }
void TIntrinsicNatives::WriteUInt(TExec& ex, TSlot* a) { ex.Write(std::to_string(static_cast<uint64_t>(a[0].i))); }
void TIntrinsicNatives::WriteStr(TExec& ex, TSlot* a) { ex.Write(ex.ToUtf8(a[0].p)); }
void TIntrinsicNatives::WriteChar(TExec& ex, TSlot* a) {
  ex.Write(Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(a[0].i))));
}
void TIntrinsicNatives::WriteBool(TExec& ex, TSlot* a) { ex.Write(a[0].i ? "TRUE" : "FALSE"); }
// One digit before the point and 16 after make 17, enough to read back the same double.
void TIntrinsicNatives::WriteDouble(TExec& ex, TSlot* a) { ex.Write(FloatText(a[0].d, 16, 3)); }
void TIntrinsicNatives::WriteSingle(TExec& ex, TSlot* a) { ex.Write(FloatText(a[0].d, 9, 2)); }
void TIntrinsicNatives::WriteLine(TExec& ex, TSlot*) { ex.Write("\n"); }

void TIntrinsicNatives::NewExceptionObj(TExec& ex, TSlot* a) {
  a[0].p = ex.NewException(ex.program().exceptionClass, std::u16string(TExec::View16(a[1].p)));
}

void TIntrinsicNatives::ExcGetMessage(TExec& ex, TSlot* a) {
  auto* e = static_cast<TExceptionObject*>(a[1].p);
  if (!e) ex.RaiseError("EAccessViolation", std::string_view("Access to a nil object"));
  a[0].p = ex.MakeStr(e->message);
}

void TIntrinsicNatives::ExcSetMessage(TExec& ex, TSlot* a) {
  auto* e = static_cast<TExceptionObject*>(a[0].p);
  if (!e) ex.RaiseError("EAccessViolation", std::string_view("Access to a nil object"));
  e->message = std::u16string(TExec::View16(a[1].p));
}

void TIntrinsicNatives::ObjClassName(TExec& ex, TSlot* a) {
  auto* o = static_cast<TClassObject*>(a[1].p);
  if (!o) ex.RaiseError("EAccessViolation", std::string_view("Access to a nil object"));
  // An object without a class record reports TObject; only a nil object is an error.
  a[0].p = ex.MakeStr(Utf8ToUtf16(o->cls ? o->cls->name : "TObject"));
}

void TIntrinsicNatives::IntToVar(TExec&, TSlot* a) {
  int64_t v = a[1].i;
  // The value picks the width: 2147483647 becomes a 32-bit variant, 2147483648 a 64-bit one.
  a[0].p = NewBox(v >= INT32_MIN && v <= INT32_MAX ? Variant(static_cast<int32_t>(v)) : Variant(v));
}
void TIntrinsicNatives::FloatToVar(TExec&, TSlot* a) { a[0].p = NewBox(Variant(a[1].d)); }
// Text goes into a variant as UTF-8; VarToStr turns it back into UTF-16.
void TIntrinsicNatives::StrToVar(TExec& ex, TSlot* a) { a[0].p = NewBox(Variant(ex.ToUtf8(a[1].p))); }
void TIntrinsicNatives::BoolToVar(TExec&, TSlot* a) { a[0].p = NewBox(Variant(a[1].i != 0)); }
void TIntrinsicNatives::VarToInt(TExec&, TSlot* a) { a[0].i = BoxValue(a[1].p).AsInt64(); }
void TIntrinsicNatives::VarToFloat(TExec&, TSlot* a) { a[0].d = BoxValue(a[1].p).AsDouble(); }
void TIntrinsicNatives::VarToStr(TExec& ex, TSlot* a) { a[0].p = ex.MakeStr(Utf8ToUtf16(BoxValue(a[1].p).AsString())); }
void TIntrinsicNatives::VarToBool(TExec&, TSlot* a) { a[0].i = BoxValue(a[1].p).AsBoolean(); }

}  // namespace tarvok::scriptlang
