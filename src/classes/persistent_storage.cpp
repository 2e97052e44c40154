// The persistent value tree, its JSON text (over nlohmann-json) and property-list XML conversion.
#include "classes/persistent_storage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <iterator>
#include <string_view>
#include <nlohmann/json.hpp>

#include "classes/persistent_json.h"
#include "classes/strings.h"
#include "classes/sxml.h"
#include "platform/atomic_file.h"
#include "platform/strformat.h"
#include "platform/text_encoding.h"

namespace tarvok {
namespace {

using json = nlohmann::json;

// Trees from outside (JSON requests, property lists) deeper than this are refused: building and
// freeing them recurses, and no real document comes near it.
constexpr size_t kMaxNesting = 1000;

const char* KindName(TPersistentType iType) {
  switch (iType) {
    case TPersistentType::ptNull: return "null";
    case TPersistentType::ptNumber: return "number";
    case TPersistentType::ptString: return "string";
    case TPersistentType::ptBoolean: return "Boolean";
    case TPersistentType::ptDateTime: return "date-time";
    case TPersistentType::ptArray: return "array";
    case TPersistentType::ptObject: return "object";
  }
  return "unknown";
}

template <class I>
TRef<I> CastTo(TPersistentStorage* iValue, TPersistentType iWanted) {
  TRef<I> r = Supports<I>(static_cast<IPersistentStorage*>(iValue));
  if (!r)
    throw EIntfCastError(Format("Interface not supported: the value is a %s, not a %s", KindName(iValue->GetType()),
                                KindName(iWanted)));
  return r;
}

void CheckItem(const TRef<IPersistentStorage>& iItem) {
  if (!iItem) throw EInvalidPointer();
}

[[noreturn]] void RaiseNotValidJSON() { throw EMessage("Not a valid JSON object"); }

// Builds the tree straight from the parser's events, without a recursion of its own.
class TTreeBuilder {
 public:
  bool null() { return Put(MakeRef<TPersistentNull>()); }
  bool boolean(bool iValue) { return Put(MakeRef<TPersistentBoolean>(iValue)); }
  bool number_integer(json::number_integer_t iValue) {
    return Put(MakeRef<TPersistentNumber>(static_cast<double>(iValue)));
  }
  bool number_unsigned(json::number_unsigned_t iValue) {
    return Put(MakeRef<TPersistentNumber>(static_cast<double>(iValue)));
  }
  bool number_float(json::number_float_t iValue, const json::string_t&) {
    return Put(MakeRef<TPersistentNumber>(iValue));
  }
  bool string(json::string_t& iValue) { return Put(MakeRef<TPersistentString>(std::move(iValue))); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (fStack.size() >= kMaxNesting) return false;
    auto object = MakeRef<TPersistentObject>();
    if (!Put(object)) return false;
    fStack.push_back({nullptr, object.Get(), {}});
    return true;
  }
  bool key(json::string_t& iKey) {
    fStack.back().key = std::move(iKey);
    return true;
  }
  bool end_object() {
    fStack.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (fStack.size() >= kMaxNesting) return false;
    auto array = MakeRef<TPersistentArray>();
    if (!Put(array)) return false;
    fStack.push_back({array.Get(), nullptr, {}});
    return true;
  }
  bool end_array() {
    fStack.pop_back();
    return true;
  }
  template <class E>
  bool parse_error(std::size_t, const std::string&, const E&) {
    return false;
  }

  TRef<IPersistentStorage> Result() const { return fResult; }

 private:
  struct TLevel {
    TPersistentArray* array;
    TPersistentObject* object;
    std::string key;
  };

  bool Put(const TRef<IPersistentStorage>& iValue) {
    if (fStack.empty()) {
      fResult = iValue;
    } else if (TLevel& top = fStack.back(); top.array != nullptr) {
      top.array->Add(iValue);
    } else {
      // The reader keeps the last of repeated member names.
      top.object->SetValue(top.key, iValue);
    }
    return true;
  }

  std::vector<TLevel> fStack;
  TRef<IPersistentStorage> fResult;
};

TRef<IPersistentStorage> FromJsonValue(const json& iValue, size_t iDepth) {
  switch (iValue.type()) {
    case json::value_t::null: return MakeRef<TPersistentNull>();
    case json::value_t::boolean: return MakeRef<TPersistentBoolean>(iValue.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return MakeRef<TPersistentNumber>(iValue.get<double>());
    case json::value_t::string: return MakeRef<TPersistentString>(iValue.get<std::string>());
    case json::value_t::array: {
      if (iDepth >= kMaxNesting) RaiseNotValidJSON();
      auto array = MakeRef<TPersistentArray>();
      for (const json& item : iValue) array->Add(FromJsonValue(item, iDepth + 1));
      return array;
    }
    case json::value_t::object: {
      if (iDepth >= kMaxNesting) RaiseNotValidJSON();
      auto object = MakeRef<TPersistentObject>();
      for (const auto& [name, item] : iValue.items()) object->Add(name, FromJsonValue(item, iDepth + 1));
      return object;
    }
    default: throw EMessage("Invalid data type");
  }
}

// Whole numbers are written without a fraction: identifiers and counts read naturally.
bool IsJSonInteger(double iValue) {
  return std::isfinite(iValue) && iValue == std::trunc(iValue) && std::fabs(iValue) <= 9007199254740992.0;
}

// The length of the UTF-8 sequence at iText[iAt], or 0 when it is not a valid one (overlong forms,
// surrogates and code points above U+10FFFF are not), as the JSON writer decides it.
size_t ValidUTF8Sequence(std::string_view iText, size_t iAt) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(iText[i]); };
  const unsigned char lead = byte(iAt);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (iAt + length > iText.size()) return 0;
  if (byte(iAt + 1) < low || byte(iAt + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(iAt + i) < 0x80 || byte(iAt + i) > 0xBF) return 0;
  return length;
}

json ToJsonValue(const TRef<IPersistentStorage>& iValue, size_t iDepth) {
  switch (iValue->GetType()) {
    case TPersistentType::ptNull: return nullptr;
    case TPersistentType::ptNumber: {
      double d = iValue->AsNumber()->GetValue();
      if (IsJSonInteger(d)) return static_cast<int64_t>(d);
      return d;
    }
    case TPersistentType::ptString: return iValue->AsString()->GetValue();
    case TPersistentType::ptBoolean: return iValue->AsBoolean()->GetValue();
    case TPersistentType::ptArray: {
      if (iDepth >= kMaxNesting) throw EMessage("Value tree nested too deeply");
      TRef<IPersistentArray> array = iValue->AsArray();
      json out = json::array();
      for (int i = 0; i < array->GetCount(); ++i) out.push_back(ToJsonValue(array->GetItem(i), iDepth + 1));
      return out;
    }
    case TPersistentType::ptObject: {
      if (iDepth >= kMaxNesting) throw EMessage("Value tree nested too deeply");
      TRef<IPersistentObject> object = iValue->AsObject();
      json out = json::object();
      for (const std::string& name : StringsToVector(object->GetNames())) out[name] = ToJsonValue(object->GetValue(name), iDepth + 1);
      return out;
    }
    default: throw EMessage("Invalid data type");
  }
}


TRef<IPersistentStorage> FromPlist(const TRef<ISXMLNode>& iNode, size_t iDepth) {
  std::string name = iNode->GetNodeName();
  if (name == "string" || name == "date" || name == "data") return MakeRef<TPersistentString>(iNode->GetNodeText());
  if (name == "integer" || name == "real") return MakeRef<TPersistentNumber>(ParsePlistNumber(iNode->GetNodeText()));
  if (name == "true") return MakeRef<TPersistentBoolean>(true);
  if (name == "false") return MakeRef<TPersistentBoolean>(false);
  if (name != "array" && name != "dict") throw EMessage(Format("Invalid node name: %s", name.c_str()));
  if (iDepth >= kMaxNesting) throw EMessage("Property list nested too deeply");
  // Element children only: white space and comments between them are not values.
  TRef<ISXMLNodeList> children = iNode->SelectNodes("*");
  int count = children->GetCount();
  if (name == "array") {
    auto array = MakeRef<TPersistentArray>();
    for (int i = 0; i < count; ++i) array->Add(FromPlist(children->GetItem(i), iDepth + 1));
    return array;
  }
  auto object = MakeRef<TPersistentObject>();
  for (int i = 0; i < count - 1; i += 2) {
    TRef<ISXMLNode> key = children->GetItem(i);
    std::string key_name = key->GetNodeName();
    if (key_name != "key") throw EMessage(Format("Invalid node name in dict: %s", key_name.c_str()));
    object->Add(key->GetNodeText(), FromPlist(children->GetItem(i + 1), iDepth + 1));
  }
  return object;
}

}  // namespace

double ParsePlistNumber(const std::string& iText) {
  size_t b = iText.find_first_not_of(" \t\r\n");
  size_t e = iText.find_last_not_of(" \t\r\n");
  const char* first = b == std::string::npos ? iText.data() : iText.data() + b;
  const char* last = b == std::string::npos ? first : iText.data() + e + 1;
  if (first != last && *first == '+') ++first;
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last)
    throw EConvertError(Format("\"%s\" is not a valid number", iText.c_str()));
  return value;
}

// ---- TPersistentStorage ------------------------------------------------------------------------

TRef<IPersistentNull> TPersistentStorage::AsNull() { return CastTo<IPersistentNull>(this, TPersistentType::ptNull); }
TRef<IPersistentNumber> TPersistentStorage::AsNumber() {
  return CastTo<IPersistentNumber>(this, TPersistentType::ptNumber);
}
TRef<IPersistentString> TPersistentStorage::AsString() {
  return CastTo<IPersistentString>(this, TPersistentType::ptString);
}
TRef<IPersistentBoolean> TPersistentStorage::AsBoolean() {
  return CastTo<IPersistentBoolean>(this, TPersistentType::ptBoolean);
}
TRef<IPersistentArray> TPersistentStorage::AsArray() {
  return CastTo<IPersistentArray>(this, TPersistentType::ptArray);
}
TRef<IPersistentObject> TPersistentStorage::AsObject() {
  return CastTo<IPersistentObject>(this, TPersistentType::ptObject);
}

std::string TPersistentStorage::AsJSon(bool iIndent, bool iEscape) {
  std::string text = PersistentToJsonValue(TRef<IPersistentStorage>(this))
                         .dump(iIndent ? 2 : -1, ' ', iEscape, json::error_handler_t::replace);
  if (iEscape) {
    // DEL is ASCII but not printable; outside strings it cannot occur, so a plain replace is exact.
    for (size_t p = 0; (p = text.find('\x7F', p)) != std::string::npos; p += 6) text.replace(p, 1, "\\u007f");
  }
  return text;
}

void TPersistentStorage::Save(const std::string& iFilename) { WriteFileAtomic(iFilename, AsJSon(true, true)); }

// ---- scalars -----------------------------------------------------------------------------------

int64_t TPersistentNumber::GetIntValue() {
  double r = std::nearbyint(fValue);  // the default rounding mode: halves to the even neighbour
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw EIntOverflow(Format("Number %g is outside the 64-bit integer range", fValue));
  return static_cast<int64_t>(r);
}

// ---- TPersistentArray --------------------------------------------------------------------------

void TPersistentArray::CheckIndex(int iIndex) const {
  if (iIndex < 0 || static_cast<size_t>(iIndex) >= fItems.size())
    throw ERangeError(Format("List index out of bounds (%d)", iIndex));
}

TRef<IPersistentStorage> TPersistentArray::GetItem(int iIndex) {
  CheckIndex(iIndex);
  return fItems[static_cast<size_t>(iIndex)];
}

void TPersistentArray::Add(const TRef<IPersistentStorage>& iItem) {
  CheckItem(iItem);
  fItems.push_back(iItem);
}

TRef<IPersistentNumber> TPersistentArray::AddNumber(double iValue) {
  auto item = MakeRef<TPersistentNumber>(iValue);
  fItems.emplace_back(item);
  return item;
}

TRef<IPersistentString> TPersistentArray::AddString(const std::string& iValue) {
  auto item = MakeRef<TPersistentString>(iValue);
  fItems.emplace_back(item);
  return item;
}

TRef<IPersistentBoolean> TPersistentArray::AddBoolean(bool iValue) {
  auto item = MakeRef<TPersistentBoolean>(iValue);
  fItems.emplace_back(item);
  return item;
}

TRef<IPersistentObject> TPersistentArray::AddObject() {
  auto item = MakeRef<TPersistentObject>();
  fItems.emplace_back(item);
  return item;
}

void TPersistentArray::Delete(int iIndex) {
  CheckIndex(iIndex);
  fItems.erase(fItems.begin() + iIndex);
}

// ---- TPersistentObject -------------------------------------------------------------------------

TRef<IStrings> TPersistentObject::GetNames() {
  TRef<IStrings> names = NewStrings();
  for (const auto& [name, item] : fItems) names->Add(name);
  return names;
}

std::vector<TPersistentObject::TItem>::iterator TPersistentObject::LowerBound(const std::string& iName) {
  return std::lower_bound(fItems.begin(), fItems.end(), iName,
                          [](const TItem& iItem, const std::string& iKey) { return iItem.first < iKey; });
}

void TPersistentObject::Insert(std::vector<TItem>::iterator iAt, const std::string& iName,
                               const TRef<IPersistentStorage>& iItem) {
  if (fItems.capacity() == 0) {
    fItems.reserve(8);  // the empty vector's iterator is the end of the new one
    iAt = fItems.end();
  }
  fItems.emplace(iAt, iName, iItem);
}

TRef<IPersistentStorage> TPersistentObject::GetValue(const std::string& iName) {
  auto it = LowerBound(iName);
  if (it == fItems.end() || it->first != iName) throw EMessage(Format("No such item: %s", iName.c_str()));
  return it->second;
}

TRef<IPersistentArray> TPersistentObject::GetValues() {
  auto array = MakeRef<TPersistentArray>();
  for (const auto& [name, item] : fItems) array->Add(item);
  return array;
}

bool TPersistentObject::TryGetValue(const std::string& iName, TRef<IPersistentStorage>& oValue) {
  oValue = FindValue(iName);
  return static_cast<bool>(oValue);
}

TRef<IPersistentStorage> TPersistentObject::FindValue(const std::string& iName) {
  auto it = LowerBound(iName);
  return it == fItems.end() || it->first != iName ? nullptr : it->second;
}

void TPersistentObject::DeleteValue(const std::string& iName) {
  auto it = LowerBound(iName);
  if (it != fItems.end() && it->first == iName) fItems.erase(it);
}

double TPersistentObject::FindNumber(const std::string& iName, double iDefault) {
  TRef<IPersistentNumber> number = Supports<IPersistentNumber>(FindValue(iName));
  return number ? number->GetValue() : iDefault;
}

int64_t TPersistentObject::FindInteger(const std::string& iName, int64_t iDefault) {
  TRef<IPersistentNumber> number = Supports<IPersistentNumber>(FindValue(iName));
  return number ? number->GetIntValue() : iDefault;
}

std::string TPersistentObject::FindString(const std::string& iName, const std::string& iDefault) {
  TRef<IPersistentStorage> item = FindValue(iName);
  if (TRef<IPersistentString> text = Supports<IPersistentString>(item)) return text->GetValue();
  // Locale-free like every number the system writes.
  if (TRef<IPersistentNumber> number = Supports<IPersistentNumber>(item)) return Format("%.15g", number->GetValue());
  return iDefault;
}

bool TPersistentObject::FindBoolean(const std::string& iName, bool iDefault) {
  TRef<IPersistentBoolean> value = Supports<IPersistentBoolean>(FindValue(iName));
  return value ? value->GetValue() : iDefault;
}

bool TPersistentObject::FindArray(const std::string& iName, TRef<IPersistentArray>& oResult) {
  oResult = Supports<IPersistentArray>(FindValue(iName));
  return static_cast<bool>(oResult);
}

bool TPersistentObject::FindObject(const std::string& iName, TRef<IPersistentObject>& oResult) {
  oResult = Supports<IPersistentObject>(FindValue(iName));
  return static_cast<bool>(oResult);
}

void TPersistentObject::Add(const std::string& iName, const TRef<IPersistentStorage>& iItem) {
  CheckItem(iItem);
  auto it = LowerBound(iName);
  if (it != fItems.end() && it->first == iName) throw EMessage(Format("Duplicate item: %s", iName.c_str()));
  Insert(it, iName, iItem);
}

void TPersistentObject::SetValue(const std::string& iName, const TRef<IPersistentStorage>& iItem) {
  CheckItem(iItem);
  auto it = LowerBound(iName);
  if (it != fItems.end() && it->first == iName) {
    it->second = iItem;
    return;
  }
  Insert(it, iName, iItem);
}

TRef<IPersistentObject> TPersistentObject::SetNull(const std::string& iName) {
  SetValue(iName, MakeRef<TPersistentNull>());
  return this;
}

TRef<IPersistentObject> TPersistentObject::SetNumber(const std::string& iName, double iValue) {
  SetValue(iName, MakeRef<TPersistentNumber>(iValue));
  return this;
}

TRef<IPersistentObject> TPersistentObject::SetString(const std::string& iName, const std::string& iValue) {
  SetValue(iName, MakeRef<TPersistentString>(iValue));
  return this;
}

TRef<IPersistentObject> TPersistentObject::SetBoolean(const std::string& iName, bool iValue) {
  SetValue(iName, MakeRef<TPersistentBoolean>(iValue));
  return this;
}

TRef<IPersistentObject> TPersistentObject::SetArray(const std::string& iName, const TRef<IPersistentArray>& iValue) {
  SetValue(iName, iValue);
  return this;
}

TRef<IPersistentObject> TPersistentObject::SetObject(const std::string& iName,
                                                     const TRef<IPersistentObject>& iValue) {
  SetValue(iName, iValue);
  return this;
}

TRef<IPersistentArray> TPersistentObject::CreateArray(const std::string& iName) {
  auto array = MakeRef<TPersistentArray>();
  Add(iName, array);
  return array;
}

TRef<IPersistentObject> TPersistentObject::CreateObject(const std::string& iName) {
  auto object = MakeRef<TPersistentObject>();
  Add(iName, object);
  return object;
}

TRef<IPersistentObject> TPersistentObject::Merge(const TRef<IPersistentObject>& iValue) {
  if (iValue)
    for (const std::string& name : StringsToVector(iValue->GetNames())) Add(name, iValue->GetValue(name));
  return this;
}

// ---- conversions -------------------------------------------------------------------------------

TRef<IPersistentStorage> PersistentFromJSON(const std::string& iText) {
  TTreeBuilder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(iText, &builder, json::input_format_t::json, /*strict=*/false);
  } catch (const json::exception&) {
    ok = false;
  }
  if (!ok || !builder.Result()) RaiseNotValidJSON();
  return builder.Result();
}

TRef<IPersistentStorage> PersistentFromJSONStream(std::istream& iStream) {
  iStream.clear();
  iStream.seekg(0);
  std::string bytes{std::istreambuf_iterator<char>(iStream), std::istreambuf_iterator<char>()};
  return PersistentFromJSON(DecodeText(bytes).text);
}

TRef<IPersistentStorage> PersistentFromPlistXML(const TRef<ISXMLNode>& iNode) {
  if (!iNode) throw EInvalidPointer();
  return FromPlist(iNode, 0);
}

TRef<IPersistentStorage> JsonValueToPersistent(const nlohmann::json& iValue) { return FromJsonValue(iValue, 0); }

nlohmann::json PersistentToJsonValue(const TRef<IPersistentStorage>& iValue) {
  CheckItem(iValue);
  return ToJsonValue(iValue, 0);
}

void AppendJSonString(std::string& ioText, std::string_view iValue, bool iEscape) {
  // Printable ASCII and (unescaped) valid UTF-8 are copied with only quotes and backslashes
  // escaped; any other text takes the tree's own writer, so that the two never differ.
  const size_t start = ioText.size();
  ioText += '"';
  for (size_t i = 0; i < iValue.size();) {
    const unsigned char c = static_cast<unsigned char>(iValue[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') ioText += '\\';
      ioText += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = c >= 0x80 && !iEscape ? ValidUTF8Sequence(iValue, i) : 0;
    if (length == 0) {
      ioText.resize(start);
      ioText += MakeRef<TPersistentString>(std::string(iValue))->AsJSon(false, iEscape);
      return;
    }
    ioText.append(iValue.data() + i, length);
    i += length;
  }
  ioText += '"';
}

void AppendJSonNumber(std::string& ioText, double iValue) {
  if (!IsJSonInteger(iValue)) {
    ioText += MakeRef<TPersistentNumber>(iValue)->AsJSon(false, false);
    return;
  }
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(iValue));
  ioText.append(digits, end);
}

}  // namespace tarvok
