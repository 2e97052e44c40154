// Configuration value lists: thread-safe name=value lists with typed reads and writes in the text
// forms of the configuration store, lists of them, and the key conversions of enumeration and set
// types described at run time.
//
// How to use a value list (the configuration of one object, or one section of the store):
//
//   TRef<IConfigValues> values = NewConfigValues();
//   values->WriteInteger("Port", 8000);            // "Port=8000"
//   values->WriteOnOff("Enabled", true);           // "Enabled=on"
//   values->WriteList("Server", servers);          // Server0, Server1, ...
//   values->ReadInteger("port", 80);               // 8000: names compare without case
//   values->ReadFloat("Gain", 1.0f);               // "1.5" and "1,5" both read as 1.5
//
// The text forms are exactly those of the store (configuration.h): on/off, "#RRGGBB" colours,
// locale-free floats, "base64:" passwords, "$"/"0x" hexadecimal integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "classes/class_attributes.h"
#include "classes/interface_list.h"
#include "classes/strings.h"
#include "classes/type_info.h"

namespace tarvok {

// Style bits of a stored font.
inline constexpr uint32_t fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8;

// A font as the configuration keeps it: the GUI turns it into its own font object.
struct TFont {
  std::string Name;
  int32_t Size = 0;  // points
  uint32_t Style = 0;
  TColor Color = 0;
  friend bool operator==(const TFont&, const TFont&) = default;
};

// ---- the stored text forms shared by the store and the value lists ----------------------------

// Decimal with optional sign, "$" or "0x" for hexadecimal; the default for empty or other text.
int32_t ConfigTextToInteger(const std::string& iText, int32_t iDefault);
// "." or "," as decimal point whatever the locale; the default for empty text, other text or a
// value beyond single precision.
float ConfigTextToFloat(const std::string& iText, float iDefault);
// The value widened to double, 15 significant digits, "." as decimal point (0.1 gives
// "0.100000001490116").
std::string ConfigFloatToText(float iValue);
// True exactly for "on" and "true" (case counts).
bool ConfigTextToOnOff(const std::string& iText);

class IConfigValuesList;

class IConfigValues : public virtual IStrings {
 public:
  static constexpr TGUID IID = TGUID::Parse("{06660F55-2040-4B11-A8A7-5BA110A8B1C8}");
  // The value of the first line named iKey exactly as held, else iDefault.
  virtual std::string ReadString(const std::string& iKey, const std::string& iDefault) = 0;
  virtual std::string ReadPassword(const std::string& iKey, const std::string& iDefault) = 0;
  virtual int32_t ReadInteger(const std::string& iKey, int32_t iDefault) = 0;
  virtual float ReadFloat(const std::string& iKey, float iDefault) = 0;
  virtual bool ReadOnOff(const std::string& iKey, bool iDefault) = 0;
  virtual TColor ReadColor(const std::string& iKey, TColor iDefault) = 0;
  // The four keys iFontID + "FontName", "FontSize", "FontStyle", "FontColor"; a missing key leaves
  // that property as it is.
  virtual void ReadFont(const std::string& iFontID, TFont& ioFont) = 0;
  // Values of iKey0, iKey1, ... up to the first missing key.
  virtual TRef<IStrings> ReadList(const std::string& iKey) = 0;
  // Pairs iKey1+i (name) / iKey2+i (value) as name=value lines, up to the first missing or empty name.
  virtual TRef<IStrings> ReadNameValueList(const std::string& iKey1, const std::string& iKey2) = 0;
  // Value list i of keys iPrefix + i + "_" + name, up to the first i without any key.
  virtual TRef<IConfigValuesList> ReadSubSection(const std::string& iPrefix) = 0;
  // Replaces the first line named iKey or appends one; an empty value is stored as "iKey=" at the
  // end of the list.
  virtual void WriteString(const std::string& iKey, const std::string& iValue) = 0;
  virtual void WritePassword(const std::string& iKey, const std::string& iValue) = 0;
  virtual void WriteInteger(const std::string& iKey, int32_t iValue) = 0;
  virtual void WriteFloat(const std::string& iKey, float iValue) = 0;
  virtual void WriteOnOff(const std::string& iKey, bool iValue) = 0;
  virtual void WriteColor(const std::string& iKey, TColor iValue) = 0;
  virtual void WriteFont(const std::string& iFontID, const TFont& iFont) = 0;
  // Item i as iKey + i; keys beyond the list's end that exist already stay.
  virtual void WriteList(const std::string& iKey, const TRef<IStrings>& iList) = 0;
  virtual void WriteNameValueList(const std::string& iKey1, const std::string& iKey2, const TRef<IStrings>& iList) = 0;
  // Each line of value list i as key iPrefix + i + "_" + name (an empty value removes the key).
  virtual void WriteSubSection(const std::string& iPrefix, const TRef<IConfigValuesList>& iValues) = 0;
  // Removes the first line named iKey.
  virtual void DeleteKey(const std::string& iKey) = 0;
};

class IConfigValuesList : public virtual IInterfaceList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{289C63A7-E4B6-4811-BF39-1CCED2BA9B36}");
  // The item as IConfigValues (null when the entry holds something else).
  virtual TRef<IConfigValues> GetItem(int iIndex) = 0;
};

class TConfigStringList : public TStringsAdapter, public IConfigValues {
 public:
  std::string ReadString(const std::string& iKey, const std::string& iDefault) override;
  std::string ReadPassword(const std::string& iKey, const std::string& iDefault) override;
  int32_t ReadInteger(const std::string& iKey, int32_t iDefault) override;
  float ReadFloat(const std::string& iKey, float iDefault) override;
  bool ReadOnOff(const std::string& iKey, bool iDefault) override;
  TColor ReadColor(const std::string& iKey, TColor iDefault) override;
  void ReadFont(const std::string& iFontID, TFont& ioFont) override;
  TRef<IStrings> ReadList(const std::string& iKey) override;
  TRef<IStrings> ReadNameValueList(const std::string& iKey1, const std::string& iKey2) override;
  TRef<IConfigValuesList> ReadSubSection(const std::string& iPrefix) override;
  void WriteString(const std::string& iKey, const std::string& iValue) override;
  void WritePassword(const std::string& iKey, const std::string& iValue) override;
  void WriteInteger(const std::string& iKey, int32_t iValue) override;
  void WriteFloat(const std::string& iKey, float iValue) override;
  void WriteOnOff(const std::string& iKey, bool iValue) override;
  void WriteColor(const std::string& iKey, TColor iValue) override;
  void WriteFont(const std::string& iFontID, const TFont& iFont) override;
  void WriteList(const std::string& iKey, const TRef<IStrings>& iList) override;
  void WriteNameValueList(const std::string& iKey1, const std::string& iKey2, const TRef<IStrings>& iList) override;
  void WriteSubSection(const std::string& iPrefix, const TRef<IConfigValuesList>& iValues) override;
  void DeleteKey(const std::string& iKey) override;

 private:
  // Mutex held.
  void DoWriteString(const std::string& iKey, const std::string& iValue);
  bool DoRead(const std::string& iKey, std::string& oValue) const;
};

class TConfigStringListList : public TInterfaceList, public IConfigValuesList {
 public:
  TRef<IConfigValues> GetItem(int iIndex) override;
};

TRef<IConfigValues> NewConfigValues();
TRef<IConfigValuesList> NewConfigValuesList();

// ---- enumerations and sets by run-time type description --------------------------------------
// Enumeration values are ordinals; set values are 32-bit masks (members above ordinal 31 are never
// present). A type of the wrong kind raises EConvertError "Is not an enumeration" / "Is not a set".

// The identifier without the prefix's length of leading characters (the whole identifier when the
// type has no prefix); ERangeError for an ordinal the type lacks.
std::string EnumValueToKey(const TTypeInfo& iType, int iValue);
// Prefix + key looked up among the identifiers without regard to case.
bool EnumKeyToValue(const TTypeInfo& iType, std::string_view iKey, int& oValue);
std::string GetEnumPrefix(const TTypeInfo& iType);
// The keys of the members present, in ordinal order; oAll tells whether every member is present.
TRef<IStrings> SetToKeyList(const TTypeInfo& iSetType, uint32_t iValue, bool& oAll);
// The members whose key occurs in the list (without regard to case).
uint32_t KeyListToSet(const TTypeInfo& iSetType, const TRef<IStrings>& iList);
// "All", "-" or the keys present as comma text.
std::string SetToListText(const TTypeInfo& iSetType, uint32_t iValue);
// The default for empty text, every member for exactly "All", else the members named in the comma
// text ("-" names none).
uint32_t ListTextToSet(const TTypeInfo& iSetType, const std::string& iText, uint32_t iDefault);
// One on/off value per member of the element type, keyed by the member's key.
void SetToConfigValues(const TTypeInfo& iSetType, uint32_t iValue, const TRef<IConfigValues>& iValues);
// The members whose on/off value reads as on, each read with its presence in iDefault as default.
uint32_t SetFromConfigValues(const TTypeInfo& iSetType, const TRef<IConfigValues>& iValues, uint32_t iDefault);

}  // namespace tarvok
