// The persistent value tree: reference-counted null, number, string, Boolean, array and object
// values, their JSON text and the conversion of property-list XML into a tree.
//
// A tree carries no lock: one thread builds or reads it at a time. Values stored in arrays and
// objects are shared references, never copies.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "classes/interfaces.h"
#include "classes/strings.h"
#include "platform/exceptions.h"

namespace tarvok {

class ISXMLNode;

// ptDateTime exists for the stored type numbers only; no value of that kind is ever made.
enum class TPersistentType { ptNull, ptNumber, ptString, ptBoolean, ptDateTime, ptArray, ptObject };

class IPersistentNull;
class IPersistentNumber;
class IPersistentString;
class IPersistentBoolean;
class IPersistentArray;
class IPersistentObject;

class IPersistentStorage : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{240C0D27-2664-4308-906C-1940D4C4A01D}");
  virtual TPersistentType GetType() = 0;
  // The same value through its kind's interface; EIntfCastError for a value of another kind.
  virtual TRef<IPersistentNull> AsNull() = 0;
  virtual TRef<IPersistentNumber> AsNumber() = 0;
  virtual TRef<IPersistentString> AsString() = 0;
  virtual TRef<IPersistentBoolean> AsBoolean() = 0;
  virtual TRef<IPersistentArray> AsArray() = 0;
  virtual TRef<IPersistentObject> AsObject() = 0;
  // JSON text of the value and everything below it: iIndent gives an indented multi-line layout,
  // else one line without blanks; iEscape writes every character outside printable ASCII as \u.
  virtual std::string AsJSon(bool iIndent, bool iEscape) = 0;
  // Replaces the file with AsJSon(true, true).
  virtual void Save(const std::string& iFilename) = 0;
};

class IPersistentNull : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{AFEC53DE-F239-4F87-AA54-131C5E9F5FCC}");
};

class IPersistentNumber : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A887CB3C-773C-4A6F-8550-500B4A56A6A6}");
  virtual double GetValue() = 0;
  virtual void SetValue(double iValue) = 0;
  // Rounded to the nearest integer, halves to the even neighbour; EIntOverflow outside int64.
  virtual int64_t GetIntValue() = 0;
};

class IPersistentString : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{30C4516B-9B8E-4CD9-A1A0-95F30E4F0C6F}");
  virtual std::string GetValue() = 0;
  virtual void SetValue(const std::string& iValue) = 0;
};

class IPersistentBoolean : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6CAAE86B-C79B-4F86-A5FD-17789C7D11FA}");
  virtual bool GetValue() = 0;
  virtual void SetValue(bool iValue) = 0;
};

class IPersistentArray : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0BACA3FF-80EC-475A-A308-5FF6EDE1BF2A}");
  virtual int GetCount() = 0;
  // ERangeError for an index outside 0..count-1.
  virtual TRef<IPersistentStorage> GetItem(int iIndex) = 0;
  virtual void Add(const TRef<IPersistentStorage>& iItem) = 0;
  virtual TRef<IPersistentNumber> AddNumber(double iValue) = 0;
  virtual TRef<IPersistentString> AddString(const std::string& iValue) = 0;
  virtual TRef<IPersistentBoolean> AddBoolean(bool iValue) = 0;
  virtual TRef<IPersistentObject> AddObject() = 0;
  virtual void Delete(int iIndex) = 0;
  virtual void Clear() = 0;
};

// Members are named exactly (case-sensitive), each name once. Names are enumerated in the
// dictionary's own order (here: byte order of the names), which callers must not rely on.
class IPersistentObject : public virtual IPersistentStorage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E34B6230-386A-48E8-97C3-E0B4D8DC8072}");
  virtual int GetCount() = 0;
  // A new list of the member names.
  virtual TRef<IStrings> GetNames() = 0;
  // EMessage "No such item: %s" when absent.
  virtual TRef<IPersistentStorage> GetValue(const std::string& iName) = 0;
  // A new array of the member values (shared), in the order of GetNames.
  virtual TRef<IPersistentArray> GetValues() = 0;
  virtual bool TryGetValue(const std::string& iName, TRef<IPersistentStorage>& oValue) = 0;
  virtual TRef<IPersistentStorage> FindValue(const std::string& iName) = 0;
  virtual double FindNumber(const std::string& iName, double iDefault) = 0;
  virtual int64_t FindInteger(const std::string& iName, int64_t iDefault) = 0;
  // A string member's text, a number member's general text ("." as decimal point), else iDefault.
  virtual std::string FindString(const std::string& iName, const std::string& iDefault) = 0;
  virtual bool FindBoolean(const std::string& iName, bool iDefault) = 0;
  virtual bool FindArray(const std::string& iName, TRef<IPersistentArray>& oResult) = 0;
  virtual bool FindObject(const std::string& iName, TRef<IPersistentObject>& oResult) = 0;
  // EMessage "Duplicate item: %s" when the name exists.
  virtual void Add(const std::string& iName, const TRef<IPersistentStorage>& iItem) = 0;
  // Adds or replaces.
  virtual void SetValue(const std::string& iName, const TRef<IPersistentStorage>& iItem) = 0;
  virtual TRef<IPersistentObject> SetNull(const std::string& iName) = 0;
  virtual TRef<IPersistentObject> SetNumber(const std::string& iName, double iValue) = 0;
  virtual TRef<IPersistentObject> SetString(const std::string& iName, const std::string& iValue) = 0;
  virtual TRef<IPersistentObject> SetBoolean(const std::string& iName, bool iValue) = 0;
  virtual TRef<IPersistentObject> SetArray(const std::string& iName, const TRef<IPersistentArray>& iValue) = 0;
  virtual TRef<IPersistentObject> SetObject(const std::string& iName, const TRef<IPersistentObject>& iValue) = 0;
  // A new empty member added with Add (raises on an existing name).
  virtual TRef<IPersistentArray> CreateArray(const std::string& iName) = 0;
  virtual TRef<IPersistentObject> CreateObject(const std::string& iName) = 0;
  virtual void DeleteValue(const std::string& iName) = 0;
  // Adds every member of iValue with Add in its GetNames order; stops with the duplicate error at
  // the first name already present, keeping what was added before.
  virtual TRef<IPersistentObject> Merge(const TRef<IPersistentObject>& iValue) = 0;
};

// ---- implementations ---------------------------------------------------------------------------

class TPersistentStorage : public TInterfacedObject, public virtual IPersistentStorage {
 public:
  TRef<IPersistentNull> AsNull() override;
  TRef<IPersistentNumber> AsNumber() override;
  TRef<IPersistentString> AsString() override;
  TRef<IPersistentBoolean> AsBoolean() override;
  TRef<IPersistentArray> AsArray() override;
  TRef<IPersistentObject> AsObject() override;
  std::string AsJSon(bool iIndent, bool iEscape) override;
  void Save(const std::string& iFilename) override;
};

class TPersistentNull : public TPersistentStorage, public IPersistentNull {
 public:
  TPersistentType GetType() override { return TPersistentType::ptNull; }
};

class TPersistentNumber : public TPersistentStorage, public IPersistentNumber {
 public:
  explicit TPersistentNumber(double iValue = 0) : fValue(iValue) {}
  TPersistentType GetType() override { return TPersistentType::ptNumber; }
  double GetValue() override { return fValue; }
  void SetValue(double iValue) override { fValue = iValue; }
  int64_t GetIntValue() override;

 private:
  double fValue;
};

class TPersistentString : public TPersistentStorage, public IPersistentString {
 public:
  explicit TPersistentString(std::string iValue = {}) : fValue(std::move(iValue)) {}
  TPersistentType GetType() override { return TPersistentType::ptString; }
  std::string GetValue() override { return fValue; }
  void SetValue(const std::string& iValue) override { fValue = iValue; }

 private:
  std::string fValue;
};

class TPersistentBoolean : public TPersistentStorage, public IPersistentBoolean {
 public:
  explicit TPersistentBoolean(bool iValue = false) : fValue(iValue) {}
  TPersistentType GetType() override { return TPersistentType::ptBoolean; }
  bool GetValue() override { return fValue; }
  void SetValue(bool iValue) override { fValue = iValue; }

 private:
  bool fValue;
};

class TPersistentArray : public TPersistentStorage, public IPersistentArray {
 public:
  TPersistentType GetType() override { return TPersistentType::ptArray; }
  int GetCount() override { return static_cast<int>(fItems.size()); }
  TRef<IPersistentStorage> GetItem(int iIndex) override;
  void Add(const TRef<IPersistentStorage>& iItem) override;
  TRef<IPersistentNumber> AddNumber(double iValue) override;
  TRef<IPersistentString> AddString(const std::string& iValue) override;
  TRef<IPersistentBoolean> AddBoolean(bool iValue) override;
  TRef<IPersistentObject> AddObject() override;
  void Delete(int iIndex) override;
  void Clear() override { fItems.clear(); }

 private:
  void CheckIndex(int iIndex) const;
  std::vector<TRef<IPersistentStorage>> fItems;
};

class TPersistentObject : public TPersistentStorage, public IPersistentObject {
 public:
  TPersistentType GetType() override { return TPersistentType::ptObject; }
  int GetCount() override { return static_cast<int>(fItems.size()); }
  TRef<IStrings> GetNames() override;
  TRef<IPersistentStorage> GetValue(const std::string& iName) override;
  TRef<IPersistentArray> GetValues() override;
  bool TryGetValue(const std::string& iName, TRef<IPersistentStorage>& oValue) override;
  TRef<IPersistentStorage> FindValue(const std::string& iName) override;
  double FindNumber(const std::string& iName, double iDefault) override;
  int64_t FindInteger(const std::string& iName, int64_t iDefault) override;
  std::string FindString(const std::string& iName, const std::string& iDefault) override;
  bool FindBoolean(const std::string& iName, bool iDefault) override;
  bool FindArray(const std::string& iName, TRef<IPersistentArray>& oResult) override;
  bool FindObject(const std::string& iName, TRef<IPersistentObject>& oResult) override;
  void Add(const std::string& iName, const TRef<IPersistentStorage>& iItem) override;
  void SetValue(const std::string& iName, const TRef<IPersistentStorage>& iItem) override;
  TRef<IPersistentObject> SetNull(const std::string& iName) override;
  TRef<IPersistentObject> SetNumber(const std::string& iName, double iValue) override;
  TRef<IPersistentObject> SetString(const std::string& iName, const std::string& iValue) override;
  TRef<IPersistentObject> SetBoolean(const std::string& iName, bool iValue) override;
  TRef<IPersistentObject> SetArray(const std::string& iName, const TRef<IPersistentArray>& iValue) override;
  TRef<IPersistentObject> SetObject(const std::string& iName, const TRef<IPersistentObject>& iValue) override;
  TRef<IPersistentArray> CreateArray(const std::string& iName) override;
  TRef<IPersistentObject> CreateObject(const std::string& iName) override;
  void DeleteValue(const std::string& iName) override;
  TRef<IPersistentObject> Merge(const TRef<IPersistentObject>& iValue) override;
  // Calls iVisit(name, value) for each value in the order of GetNames, without a reference or a
  // list of names of its own; the object must not change meanwhile.
  template <class F>
  void ForEachValue(F&& iVisit) const {
    for (const auto& [name, value] : fItems) iVisit(name, value.Get());
  }

 private:
  using TItem = std::pair<std::string, TRef<IPersistentStorage>>;
  // The first item whose name is not less than iName.
  std::vector<TItem>::iterator LowerBound(const std::string& iName);
  // Inserts at iAt, the place LowerBound gave.
  void Insert(std::vector<TItem>::iterator iAt, const std::string& iName, const TRef<IPersistentStorage>& iItem);
  // Ordered by name, names unique: an object holds a handful of values, and a sorted vector finds
  // and keeps them with one allocation instead of one node each.
  std::vector<TItem> fItems;
};

// ---- conversions -------------------------------------------------------------------------------

// The value tree of a JSON text (RFC 8259; text after the first complete value is ignored);
// EMessage "Not a valid JSON object" when it does not parse or nests deeper than 1000 levels.
TRef<IPersistentStorage> PersistentFromJSON(const std::string& iText);
// Rewinds the stream to its start and parses all of it (a byte-order mark chooses UTF-8 or UTF-16;
// without one, invalid UTF-8 is read as Windows-1252).
TRef<IPersistentStorage> PersistentFromJSONStream(std::istream& iStream);
// The value tree of one property-list XML element ("dict", "array", "string", "integer", "real",
// "date", "data", "true", "false").
TRef<IPersistentStorage> PersistentFromPlistXML(const TRef<ISXMLNode>& iNode);
// The number of a property list's "integer" or "real" text: "." as decimal point whatever the
// locale, blanks around it and a leading "+" allowed; EConvertError "\"%s\" is not a valid number".
double ParsePlistNumber(const std::string& iText);

}  // namespace tarvok
