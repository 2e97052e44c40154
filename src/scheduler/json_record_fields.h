// Field tables for plain records stored as value-tree objects: one row per member (key, kind, how it
// is written), so that a record's save and load are the table walked once each way.
//
//   constexpr TJSONRecordField<TAdBlockImportSource> kSourceFields[] = {
//       JSONEnum<&TAdBlockImportSource::ImportStyle>("ImportStyle"),
//       JSONBoolean<&TAdBlockImportSource::Regionalized>("Regionalized"),
//       JSONText<&TAdBlockImportSource::FileFormat>("FileFormat"),
//   };
//   SaveJSONRecord<TAdBlockImportSource>(source, kSourceFields, *object);   // every row, in table order
//   LoadJSONRecord<TAdBlockImportSource>(source, kSourceFields, *object);   // present members only
//
// Loading is strict about kinds: a member of another kind than its row's (a text where a number
// belongs, a number past 32 bits) raises EConvertError naming the member, so a caller can tell a
// stored value it cannot read from a missing one. Enumeration keys that are empty or unknown keep the
// member's value, as do texts of a colour that no form reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "classes/class_attributes.h"
#include "classes/enums.h"
#include "classes/persistent_storage.h"
#include "classes/text_functions.h"

namespace tarvok {

template <class R>
struct TJSONRecordField {
  const char* Key;
  void (*Save)(const R& iRecord, IPersistentObject& ioObject, const std::string& iKey);
  void (*Load)(R& ioRecord, IPersistentStorage& iValue, const std::string& iKey);
};

namespace json_record_detail {

template <class>
struct TMemberOf;
template <class R, class V>
struct TMemberOf<V R::*> {
  using Record = R;
  using Value = V;
};
template <auto M>
using RecordOf = typename TMemberOf<decltype(M)>::Record;

// The readers of one kind; each raises EConvertError for a value of another kind.
std::string ReadText(IPersistentStorage& iValue, const std::string& iKey);
int32_t ReadInteger(IPersistentStorage& iValue, const std::string& iKey);
bool ReadBoolean(IPersistentStorage& iValue, const std::string& iKey);
// "#RRGGBB" or a decimal integer, as text or as a number; other text gives iDefault.
TColor ReadColor(IPersistentStorage& iValue, const std::string& iKey, TColor iDefault);

}  // namespace json_record_detail

template <auto M>
constexpr TJSONRecordField<json_record_detail::RecordOf<M>> JSONText(const char* iKey) {
  using R = json_record_detail::RecordOf<M>;
  return {iKey, [](const R& r, IPersistentObject& o, const std::string& k) { o.SetString(k, r.*M); },
          [](R& r, IPersistentStorage& v, const std::string& k) { r.*M = json_record_detail::ReadText(v, k); }};
}

// Written only when not empty.
template <auto M>
constexpr TJSONRecordField<json_record_detail::RecordOf<M>> JSONTextIfSet(const char* iKey) {
  using R = json_record_detail::RecordOf<M>;
  return {iKey,
          [](const R& r, IPersistentObject& o, const std::string& k) {
            if (!(r.*M).empty()) o.SetString(k, r.*M);
          },
          [](R& r, IPersistentStorage& v, const std::string& k) { r.*M = json_record_detail::ReadText(v, k); }};
}

template <auto M>
constexpr TJSONRecordField<json_record_detail::RecordOf<M>> JSONInteger(const char* iKey) {
  using R = json_record_detail::RecordOf<M>;
  return {iKey, [](const R& r, IPersistentObject& o, const std::string& k) { o.SetNumber(k, r.*M); },
          [](R& r, IPersistentStorage& v, const std::string& k) { r.*M = json_record_detail::ReadInteger(v, k); }};
}

template <auto M>
constexpr TJSONRecordField<json_record_detail::RecordOf<M>> JSONBoolean(const char* iKey) {
  using R = json_record_detail::RecordOf<M>;
  return {iKey, [](const R& r, IPersistentObject& o, const std::string& k) { o.SetBoolean(k, r.*M); },
          [](R& r, IPersistentStorage& v, const std::string& k) { r.*M = json_record_detail::ReadBoolean(v, k); }};
}

// Written "#RRGGBB", "" for no colour.
template <auto M>
constexpr TJSONRecordField<json_record_detail::RecordOf<M>> JSONColor(const char* iKey) {
  using R = json_record_detail::RecordOf<M>;
  return {iKey, [](const R& r, IPersistentObject& o, const std::string& k) { o.SetString(k, ColorToHTML(r.*M)); },
          [](R& r, IPersistentStorage& v, const std::string& k) {
            r.*M = json_record_detail::ReadColor(v, k, r.*M);
          }};
}

// The member's key without its prefix ("Advertising" for pitAdvertising).
template <auto M>
constexpr TJSONRecordField<json_record_detail::RecordOf<M>> JSONEnum(const char* iKey) {
  using R = json_record_detail::RecordOf<M>;
  using E = typename json_record_detail::TMemberOf<decltype(M)>::Value;
  return {iKey,
          [](const R& r, IPersistentObject& o, const std::string& k) {
            o.SetString(k, TEnum<E>::ToKey(r.*M));
          },
          [](R& r, IPersistentStorage& v, const std::string& k) {
            r.*M = TEnum<E>::FromKey(json_record_detail::ReadText(v, k), r.*M);
          }};
}

template <class R>
void SaveJSONRecord(const R& iRecord, std::span<const TJSONRecordField<R>> iFields, IPersistentObject& ioObject) {
  for (const TJSONRecordField<R>& field : iFields) field.Save(iRecord, ioObject, field.Key);
}

template <class R>
void LoadJSONRecord(R& ioRecord, std::span<const TJSONRecordField<R>> iFields, IPersistentObject& iObject) {
  for (const TJSONRecordField<R>& field : iFields) {
    const std::string key = field.Key;
    TRef<IPersistentStorage> value;
    if (iObject.TryGetValue(key, value)) field.Load(ioRecord, *value, key);
  }
}

}  // namespace tarvok
