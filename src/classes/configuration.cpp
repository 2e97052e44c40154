// The INI configuration store: cached file objects per category, value quoting, typed reads and
// writes, section lists and multi-sections.
#include "classes/configuration.h"

#include <cctype>
#include <cerrno>
#include <system_error>

#include "classes/enums.h"
#include "classes/log_hooks.h"
#include "classes/text_functions.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/ini_reader.h"
#include "platform/strformat.h"
#include "platform/text_encoding.h"

namespace tarvok {

namespace {

// The default ReadStringSafe reads with: no caller passes it, so getting it back means "missing".
constexpr const char* kSafeSentinel = "tolvinmesker";

// The cast matters where char is signed: bytes of UTF-8 letters would be negative there and count
// as blanks.
bool IsBlankOrControlByte(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Outer blanks would be trimmed when the file is read again, and a text in quotes would lose them:
// both get an extra pair of quotes.
std::string QuoteValue(const std::string& iValue) {
  // An empty text has no first or last character to look at, and it needs no quotes.
  if (iValue.empty()) return iValue;
  const bool outer_blank = IsBlankOrControlByte(iValue.front()) || IsBlankOrControlByte(iValue.back());
  const bool quoted = iValue.size() >= 2 && iValue.front() == '"' && iValue.back() == '"';
  // A value " a" is stored as "" a"" with one pair around it, and a value already in quotes gets a
  // second pair, so UnquoteValue gives back the original text in both cases. Quotes inside the
  // text need no treatment.
  return outer_blank || quoted ? "\"" + iValue + "\"" : iValue;
}

std::string UnquoteValue(const std::string& iStored) {
  // The size test keeps a single quote character, which is both first and last, from being taken
  // for a pair. Exactly one pair is removed, the counterpart of the one QuoteValue adds.
  if (iStored.size() >= 2 && iStored.front() == '"' && iStored.back() == '"')
    return iStored.substr(1, iStored.size() - 2);
  return iStored;
}

bool HasLineBreak(const std::string& iText) { return iText.find_first_of("\r\n") != std::string::npos; }

// The file format has no escape: a line break written raw would end the entry and start another
// key or section, so such texts are refused before anything changes.
void CheckWritable(const std::string& iSection, const std::string& iKey, const std::string& iValue) {
  if (HasLineBreak(iSection)) throw EMessage(Format("Section name \"%s\" holds a line break", iSection.c_str()));
  // A "=" in the key would move the point where the line is split, and a leading ";" or "[" would
  // turn the entry into a comment or a section header. The test for an empty key guards the access
  // to its first character.
  if (HasLineBreak(iKey) || iKey.find('=') != std::string::npos || (!iKey.empty() && (iKey[0] == ';' || iKey[0] == '[')))
    throw EMessage(Format("Key \"%s\" in section [%s] cannot be stored in a configuration file", iKey.c_str(),
                          iSection.c_str()));
  if (HasLineBreak(iValue))
    throw EMessage(Format("The value of \"%s\" in section [%s] holds a line break, which a configuration file "
                          "cannot store",
                          iKey.c_str(), iSection.c_str()));
}

// Whether iName is iPrefix followed by digits only; the prefix is plain text that compares without
// regard to case, as section names do.
bool IsNumberedSection(std::string_view iName, std::string_view iPrefix) {
  // For "Deck10" the loop stops at 4, where the digits begin, and the splits tried are "Deck" and
  // "Deck1"; either prefix makes it a numbered section. The splits end before the last character's
  // end, so at least one digit remains and plain "Deck" does not match.
  size_t digits = iName.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(iName[digits - 1]))) --digits;
  // The prefix may end in digits itself ("Deck1" numbers "Deck10"): every split in the digits counts.
  for (size_t split = digits; split < iName.size(); ++split)
    if (IniNamesEqual(iName.substr(0, split), iPrefix)) return true;
  return false;
}

struct TNameValue {
  std::string name, value;
};

// The name=value lines of a list (lines without a name are skipped).
std::vector<TNameValue> NameValues(const TRef<IStrings>& iValues) {
  std::vector<TNameValue> pairs;
  for (const std::string& line : StringsToVector(iValues)) {
    const size_t eq = line.find('=');
    // The first "=" divides name from value, so a value may hold further ones. An empty value is
    // kept as a pair.
    if (eq == std::string::npos || eq == 0) continue;
    pairs.push_back({line.substr(0, eq), line.substr(eq + 1)});
  }
  return pairs;
}

void CheckPairs(const std::string& iSection, const std::vector<TNameValue>& iPairs) {
  // Throws at the first pair that cannot be stored; callers run this before they change the file,
  // so a refused list leaves the section as it was.
  for (const auto& pair : iPairs) CheckWritable(iSection, pair.name, pair.value);
}

}  // namespace

// One INI file held in memory: its sections and lines as read, edited in place, written back whole.
class TAutoSaveMemIniFile {
 public:
  explicit TAutoSaveMemIniFile(std::filesystem::path iPath) : fPath(std::move(iPath)) {
    // The whole file is parsed here, and the reader's parts are moved into this object. The
    // encoding is remembered so that Save can write the file back in the form it was found in.
    TIniReader reader = TIniReader::FromFile(fPath);
    fEncoding = reader.Encoding();
    fPreamble = reader.TakePreamble();
    fSections = reader.TakeSections();
  }

  ~TAutoSaveMemIniFile() {
    // A file that was merely read is not written again.
    if (!fChanged) return;
    // An exception leaving a destructor would end the program, so a failed save is logged here
    // instead. Callers who must learn of a failure have to use Flush.
    try {
      Save();
    } catch (const std::exception& e) {
      SystemLog(lcError, Format("Configuration file not saved: %s", e.what()));
    }
  }

  // Two copies would each hold their own version of the same file and overwrite one another when
  // saved.
  TAutoSaveMemIniFile(const TAutoSaveMemIniFile&) = delete;
  TAutoSaveMemIniFile& operator=(const TAutoSaveMemIniFile&) = delete;

  // The first section of the name: the one reads and writes use.
  TIniSection* FindSection(const std::string& iSection) {
    // The pointer leads into fSections and becomes invalid once a section is added or erased, so
    // it must not be kept across such a change.
    for (auto& section : fSections)
      if (IniNamesEqual(section.name, iSection)) return &section;
    return nullptr;
  }

  static TIniLine* FindEntry(TIniSection& iSection, const std::string& iKey) {
    // Comment lines and other lines without an entry are kept in the section but are passed over
    // here.
    for (auto& line : iSection.lines)
      if (line.isEntry && IniNamesEqual(line.key, iKey)) return &line;
    return nullptr;
  }

  // The stored (still quoted) text.
  bool Read(const std::string& iSection, const std::string& iKey, std::string& oStored) {
    // oStored is left alone when the section or the key is missing.
    TIniSection* section = FindSection(iSection);
    if (section == nullptr) return false;
    const TIniLine* line = FindEntry(*section, iKey);
    if (line == nullptr) return false;
    oStored = line->value;
    return true;
  }

  // Stores the text (already quoted) in place of the entry's line, or appends the entry to its
  // section, or appends the section to the file.
  // Broken UTF-8 is stored as U+FFFD: written raw, it would make the next read take the whole file
  // for Windows-1252.
  void Write(const std::string& iSection, const std::string& iKey, const std::string& iStored) {
    TIniSection* section = FindSection(iSection);
    if (section == nullptr) {
      fSections.push_back(TIniSection{ValidUtf8(iSection), {}});
      // Fetched after the append, which may have moved the sections in memory.
      section = &fSections.back();
    }
    // Just the value is replaced: the line keeps its place in the section and the spelling of its
    // key, even if iKey differs in case.
    if (TIniLine* line = FindEntry(*section, iKey)) {
      line->value = ValidUtf8(iStored);
    } else {
      TIniLine entry;
      entry.isEntry = true;
      entry.key = ValidUtf8(iKey);
      entry.value = ValidUtf8(iStored);
      section->lines.push_back(std::move(entry));
    }
    // Set even when the new text equals the old one, so such a write leads to a save as well.
    fChanged = true;
  }

  // Every section of the name goes: a later one of the same name would otherwise come to light.
  void EraseSection(const std::string& iSection) {
    std::erase_if(fSections, [&](const TIniSection& s) { return IniNamesEqual(s.name, iSection); });
    fChanged = true;
  }

  void DeleteKey(const std::string& iSection, const std::string& iKey) {
    if (TIniSection* section = FindSection(iSection)) {
      // All entries of the key in this section go, so that a second one does not take the place of
      // the first. Comments stay, and later sections of the same name are not touched.
      std::erase_if(section->lines, [&](const TIniLine& l) { return l.isEntry && IniNamesEqual(l.key, iKey); });
    }
    fChanged = true;
  }

  void Save() {
    // EncodeText reports in this variable which encoding it used, which may differ from the one
    // asked for.
    TTextEncoding used = fEncoding;
    const std::string bytes = EncodeText(IniText(fPreamble, fSections), fEncoding, &used);
    // The mode 0600 lets the owner alone read and write the file, which may hold passwords.
    WriteFileAtomic(fPath, bytes, 0600);
    // The new encoding and the cleared mark are taken over after the write has succeeded. If it
    // throws, the file still counts as changed and a later Flush tries again.
    fEncoding = used;
    fChanged = false;
  }

  // Hands out the sections themselves: whoever changes them this way has to call MarkChanged, or
  // the change is not saved.
  std::vector<TIniSection>& Sections() { return fSections; }
  bool Changed() const { return fChanged; }
  void MarkChanged() { fChanged = true; }
  // Drops the pending save, so that the destructor does not write the file; EraseCategory needs
  // this.
  void Forget() { fChanged = false; }

 private:
  std::filesystem::path fPath;
  std::vector<std::string> fPreamble;
  // In file order. Several sections may share a name; FindSection then takes the first.
  std::vector<TIniSection> fSections;
  TTextEncoding fEncoding = TTextEncoding::Utf8;
  // True while memory holds changes that have not been written; Flush and the destructor go by it.
  bool fChanged = false;
};

// ---- the store -------------------------------------------------------------------------------------

TIniFileConfiguration::TIniFileConfiguration(const std::string& iDirectory)
    : fDirectory(iDirectory), fMutex(MakeRef<TMutex>("configuration")) {
  // FileName joins the folder and the category as plain text, so the separator has to be there.
  if (fDirectory.empty() || fDirectory.back() != '/') fDirectory += '/';
  // Saves killed between writing and renaming leave their temporary files: the folder's are swept
  // now, before anything is read from it.
  SweepStaleTempFiles(fDirectory);
}

TIniFileConfiguration::~TIniFileConfiguration() = default;  // each changed file saves itself

std::filesystem::path TIniFileConfiguration::FileName(const std::string& iCategory) const {
  return fDirectory + iCategory + ".ini";
}

TAutoSaveMemIniFile& TIniFileConfiguration::File(const std::string& iCategory) {
  // The caller holds fMutex. A file is read at its first use and kept, so changes made to it on
  // disk by others go unnoticed until ReleaseAllFiles or EraseCategory drops the object. The
  // reference returned is valid up to that point.
  auto it = fIniFiles.find(iCategory);
  if (it == fIniFiles.end())
    it = fIniFiles.emplace(iCategory, std::make_unique<TAutoSaveMemIniFile>(FileName(iCategory))).first;
  return *it->second;
}

bool TIniFileConfiguration::ConfigExists(const std::string& iCategory) {
  std::error_code ec;
  // Looks at the disk without the lock or the cache: a category that has been written to but not
  // yet saved does not exist here. The error code form does not throw, and an error counts as
  // "no".
  return std::filesystem::exists(FileName(iCategory), ec);
}

bool TIniFileConfiguration::SectionExists(const std::string& iCategory, const std::string& iSection) {
  TMutexLock lock(fMutex.Get());
  const TIniSection* section = File(iCategory).FindSection(iSection);
  if (section == nullptr) return false;
  for (const auto& line : section->lines)
    if (!line.isComment) return true;
  return false;
}

// ---- strings ---------------------------------------------------------------------------------------

std::string TIniFileConfiguration::ReadString(const std::string& iCategory, const std::string& iSection,
                                              const std::string& iKey, const std::string& iDefault) {
  TMutexLock lock(fMutex.Get());
  std::string stored;
  if (!File(iCategory).Read(iSection, iKey, stored)) return iDefault;
  // A stored text that equals the default keeps its quotes, if it has any; other stored texts lose
  // one pair.
  return stored == iDefault ? stored : UnquoteValue(stored);
}

std::string TIniFileConfiguration::ReadStringEx(const std::string& iCategory, const TSectionNames& iSections,
                                                const std::string& iKey, const std::string& iDefault) {
  TMutexLock lock(fMutex.Get());
  std::string result = iDefault;
  // The result so far is the default for the next section, so later sections win: if the first
  // holds "a" and the second lacks the key, the result is "a"; if the second holds "b", it is "b".
  // The lock is taken again inside ReadString, and the outer one keeps writes from other threads
  // from falling between the sections.
  for (const std::string& section : iSections) result = ReadString(iCategory, section, iKey, result);
  return result;
}

std::string TIniFileConfiguration::ReadStringSafe(const std::string& iCategory, const std::string& iSection,
                                                  const std::string& iKey, const std::string& iDefault) {
  TMutexLock lock(fMutex.Get());
  std::string stored;
  // The sentinel is compared with the text as stored, before quotes are removed, so the same word
  // in quotes is returned as a value.
  if (!File(iCategory).Read(iSection, iKey, stored) || stored == kSafeSentinel) return iDefault;
  // Unlike ReadString, this removes the quotes even when the stored text equals the default.
  return UnquoteValue(stored);
}

void TIniFileConfiguration::WriteString(const std::string& iCategory, const std::string& iSection,
                                        const std::string& iKey, const std::string& iValue) {
  // Checked before the lock is taken and before the file is loaded, so a refused value has no
  // effect.
  CheckWritable(iSection, iKey, iValue);
  TMutexLock lock(fMutex.Get());
  // Changes memory alone; the file is written by Flush, ReleaseAllFiles or the destruction of the
  // file object.
  File(iCategory).Write(iSection, iKey, QuoteValue(iValue));
}

// ---- typed values ------------------------------------------------------------------------------------

int32_t TIniFileConfiguration::ReadInteger(const std::string& iCategory, const std::string& iSection,
                                           const std::string& iKey, int32_t iDefault) {
  // A missing key comes back as empty text, and ConfigTextToInteger answers that with iDefault,
  // just as it does for text that is no number.
  return ConfigTextToInteger(ReadString(iCategory, iSection, iKey, ""), iDefault);
}

int32_t TIniFileConfiguration::ReadIntegerEx(const std::string& iCategory, const TSectionNames& iSections,
                                             const std::string& iKey, int32_t iDefault) {
  TMutexLock lock(fMutex.Get());
  int32_t result = iDefault;
  // A section whose text is empty or no number passes on the value found so far: "5", then "abc",
  // gives 5.
  for (const std::string& section : iSections) result = ReadInteger(iCategory, section, iKey, result);
  return result;
}

void TIniFileConfiguration::WriteInteger(const std::string& iCategory, const std::string& iSection,
                                         const std::string& iKey, int32_t iValue) {
  WriteString(iCategory, iSection, iKey, std::to_string(iValue));
}

std::string TIniFileConfiguration::ReadPassword(const std::string& iCategory, const std::string& iSection,
                                                const std::string& iKey, const std::string& iDefault) {
  // The default is decoded too when the key is missing.
  return DecodePasswordValue(ReadString(iCategory, iSection, iKey, iDefault));
}

void TIniFileConfiguration::WritePassword(const std::string& iCategory, const std::string& iSection,
                                          const std::string& iKey, const std::string& iValue) {
  // The check for line breaks in WriteString applies to the encoded text and not to the password
  // itself.
  WriteString(iCategory, iSection, iKey, EncodePasswordValue(iValue));
}

float TIniFileConfiguration::ReadFloat(const std::string& iCategory, const std::string& iSection,
                                       const std::string& iKey, float iDefault) {
  return ConfigTextToFloat(ReadString(iCategory, iSection, iKey, ""), iDefault);
}

float TIniFileConfiguration::ReadFloatEx(const std::string& iCategory, const TSectionNames& iSections,
                                         const std::string& iKey, float iDefault) {
  TMutexLock lock(fMutex.Get());
  float result = iDefault;
  // As with integers, text that is no number or lies beyond the float range keeps the value of the
  // earlier section.
  for (const std::string& section : iSections) result = ReadFloat(iCategory, section, iKey, result);
  return result;
}

void TIniFileConfiguration::WriteFloat(const std::string& iCategory, const std::string& iSection,
                                       const std::string& iKey, float iValue) {
  WriteString(iCategory, iSection, iKey, ConfigFloatToText(iValue));
}

bool TIniFileConfiguration::ReadOnOff(const std::string& iCategory, const std::string& iSection,
                                      const std::string& iKey, bool iDefault) {
  // iDefault counts for a missing key alone; a key with other text, or with none, reads as off.
  return ConfigTextToOnOff(ReadString(iCategory, iSection, iKey, OnOffToStr(iDefault)));
}

bool TIniFileConfiguration::ReadOnOffEx(const std::string& iCategory, const TSectionNames& iSections,
                                        const std::string& iKey, bool iDefault) {
  TMutexLock lock(fMutex.Get());
  bool result = iDefault;
  // Text that is neither "on" nor "true" is a plain "off" here and overrides an earlier section's
  // "on", where the number forms would pass the earlier value on.
  for (const std::string& section : iSections) result = ReadOnOff(iCategory, section, iKey, result);
  return result;
}

void TIniFileConfiguration::WriteOnOff(const std::string& iCategory, const std::string& iSection,
                                       const std::string& iKey, bool iValue) {
  WriteString(iCategory, iSection, iKey, OnOffToStr(iValue));
}

TColor TIniFileConfiguration::ReadColor(const std::string& iCategory, const std::string& iSection,
                                        const std::string& iKey, TColor iDefault) {
  return HTMLToColor(ReadString(iCategory, iSection, iKey, ""), iDefault);
}

TColor TIniFileConfiguration::ReadColorEx(const std::string& iCategory, const TSectionNames& iSections,
                                          const std::string& iKey, TColor iDefault) {
  TMutexLock lock(fMutex.Get());
  TColor result = iDefault;
  // The colour found so far is handed to HTMLToColor as the fallback for the next section.
  for (const std::string& section : iSections) result = ReadColor(iCategory, section, iKey, result);
  return result;
}

void TIniFileConfiguration::WriteColor(const std::string& iCategory, const std::string& iSection,
                                       const std::string& iKey, TColor iValue) {
  WriteString(iCategory, iSection, iKey, ColorToHTML(iValue));
}

void TIniFileConfiguration::ReadFont(const std::string& iCategory, const std::string& iSection,
                                     const std::string& iFontID, TFont& ioFont) {
  // Held over the four reads so that they show one state of the font. The present properties serve
  // as defaults, so the caller fills ioFont before the call.
  TMutexLock lock(fMutex.Get());
  ioFont.Name = ReadString(iCategory, iSection, iFontID + "FontName", ioFont.Name);
  ioFont.Size = ReadInteger(iCategory, iSection, iFontID + "FontSize", ioFont.Size);
  ioFont.Style = static_cast<uint32_t>(
      ReadInteger(iCategory, iSection, iFontID + "FontStyle", static_cast<int32_t>(ioFont.Style)));
  ioFont.Color = ReadColor(iCategory, iSection, iFontID + "FontColor", ioFont.Color);
}

void TIniFileConfiguration::ReadFontEx(const std::string& iCategory, const TSectionNames& iSections,
                                       const std::string& iFontID, TFont& ioFont) {
  TMutexLock lock(fMutex.Get());
  // Sections override each other property by property: if the first gives the name and size and
  // the second just a size, the font has the first's name and the second's size.
  for (const std::string& section : iSections) ReadFont(iCategory, section, iFontID, ioFont);
}

void TIniFileConfiguration::WriteFont(const std::string& iCategory, const std::string& iSection,
                                      const std::string& iFontID, const TFont& iFont) {
  // The name is the one free text among the four; the rest are numbers and a colour. Checking it
  // here, along with the section and the font ID, means a refused font fails before any of its
  // keys is written.
  CheckWritable(iSection, iFontID + "FontName", iFont.Name);
  TMutexLock lock(fMutex.Get());
  WriteString(iCategory, iSection, iFontID + "FontName", iFont.Name);
  WriteInteger(iCategory, iSection, iFontID + "FontSize", iFont.Size);
  // Stored as a signed number, which ReadFont casts back to the same bits.
  WriteInteger(iCategory, iSection, iFontID + "FontStyle", static_cast<int32_t>(iFont.Style));
  WriteColor(iCategory, iSection, iFontID + "FontColor", iFont.Color);
}

// ---- sections ----------------------------------------------------------------------------------------

TRef<IConfigValues> TIniFileConfiguration::ReadSectionValues(const std::string& iCategory,
                                                             const std::string& iSection) {
  TRef<IConfigValues> values = NewConfigValues();
  TMutexLock lock(fMutex.Get());
  // A missing section gives an empty list and not null. Of several sections with this name, the
  // first is read.
  if (TIniSection* section = File(iCategory).FindSection(iSection)) {
    for (const auto& line : section->lines)
      if (line.isEntry) values->Add(line.key + "=" + UnquoteValue(line.value));
  }
  return values;
}

void TIniFileConfiguration::WriteSectionValues(const std::string& iCategory, const std::string& iSection,
                                               const TRef<IStrings>& iValues) {
  // The pairs are copied before the store is locked, so the lock of the list and that of the store
  // are not nested.
  const std::vector<TNameValue> pairs = NameValues(iValues);
  CheckPairs(iSection, pairs);
  TMutexLock lock(fMutex.Get());
  TAutoSaveMemIniFile& file = File(iCategory);
  // The old section goes with its comments, and the new one is appended at the end of the file.
  // With no pairs to write, the section is simply gone.
  file.EraseSection(iSection);
  // Write replaces an entry of the same name, so of repeated names in the list the last value
  // stays.
  for (const auto& pair : pairs) file.Write(iSection, pair.name, QuoteValue(pair.value));
}

void TIniFileConfiguration::AppendSectionValues(const std::string& iCategory, const std::string& iSection,
                                                const TRef<IStrings>& iValues) {
  const std::vector<TNameValue> pairs = NameValues(iValues);
  CheckPairs(iSection, pairs);
  TMutexLock lock(fMutex.Get());
  TAutoSaveMemIniFile& file = File(iCategory);
  // Without the erasing that WriteSectionValues does, keys already there are replaced in place,
  // others and comments stay, and a missing section is created by the first pair. An empty list
  // changes nothing.
  for (const auto& pair : pairs) file.Write(iSection, pair.name, QuoteValue(pair.value));
}

TRef<IStrings> TIniFileConfiguration::ReadSectionValuesEx(const std::string& iCategory,
                                                          const TSectionNames& iSections) {
  TRef<IStrings> values = NewStrings();
  TMutexLock lock(fMutex.Get());
  // The lines of all sections are strung together in the order given. A key found in two sections
  // appears twice, the earlier section's line first; no value overrides another, in contrast to
  // the other Ex methods.
  for (const std::string& name : iSections) {
    if (TIniSection* section = File(iCategory).FindSection(name)) {
      for (const auto& line : section->lines)
        if (line.isEntry) values->Add(line.key + "=" + UnquoteValue(line.value));
    }
  }
  return values;
}

TRef<IStrings> TIniFileConfiguration::ReadSectionItems(const std::string& iCategory, const std::string& iSection) {
  TRef<IStrings> items = NewStrings();
  TMutexLock lock(fMutex.Get());
  TAutoSaveMemIniFile& file = File(iCategory);
  std::string stored;
  // Ends at the first missing number: Item0, Item1 and Item3 give two items. An empty item does
  // not end the list, because Read reports whether the key is there and not what it holds.
  for (int i = 0; file.Read(iSection, "Item" + std::to_string(i), stored); ++i) items->Add(UnquoteValue(stored));
  return items;
}

void TIniFileConfiguration::WriteSectionItems(const std::string& iCategory, const std::string& iSection,
                                              const TRef<IStrings>& iValues) {
  const std::vector<std::string> items = StringsToVector(iValues);
  // The number is left out of the key, as added digits cannot make it unfit to store. All items
  // are checked before the old ones are erased.
  for (const std::string& item : items) CheckWritable(iSection, "Item", item);
  TMutexLock lock(fMutex.Get());
  TAutoSaveMemIniFile& file = File(iCategory);
  // Without this, writing two items over five would leave Item2 to Item4 behind, and
  // ReadSectionItems would return them too.
  file.EraseSection(iSection);
  for (size_t i = 0; i < items.size(); ++i) file.Write(iSection, "Item" + std::to_string(i), QuoteValue(items[i]));
}

TRef<IStrings> TIniFileConfiguration::GetSections(const std::string& iCategory) {
  TRef<IStrings> names = NewStrings();
  TMutexLock lock(fMutex.Get());
  // Names come as written in the file, with repeated ones listed again and sections that hold just
  // comments included.
  for (const auto& section : File(iCategory).Sections()) names->Add(section.name);
  return names;
}

void TIniFileConfiguration::EraseSection(const std::string& iCategory, const std::string& iSection) {
  TMutexLock lock(fMutex.Get());
  File(iCategory).EraseSection(iSection);
}

void TIniFileConfiguration::EraseCategory(const std::string& iCategory) {
  TMutexLock lock(fMutex.Get());
  // A category not in the cache needs no loading: deleting its file is enough.
  auto it = fIniFiles.find(iCategory);
  if (it != fIniFiles.end()) {
    // Its content is being erased: writing it first would only be undone below.
    it->second->Forget();
    fIniFiles.erase(it);
  }
  std::error_code ec;
  std::filesystem::remove(FileName(iCategory), ec);
  // A file that is not there is no failure, since the category may have lived in memory alone. By
  // this point the cached object is gone, even if the deletion fails.
  if (ec && ec != std::errc::no_such_file_or_directory)
    RaiseOSError("Cannot delete " + FileName(iCategory).string(), ec.value());
}

TRef<IConfigValuesList> TIniFileConfiguration::ReadMultiSectionValues(const std::string& iCategory,
                                                                      const std::string& iPrefix) {
  TRef<IConfigValuesList> result = NewConfigValuesList();
  TMutexLock lock(fMutex.Get());
  // Counts up from 0 to the first number whose section is missing or holds nothing but comments.
  // Both calls take the lock again; the outer one keeps the sections from changing between the
  // test and the read.
  for (int i = 0; SectionExists(iCategory, iPrefix + std::to_string(i)); ++i)
    result->Add(ReadSectionValues(iCategory, iPrefix + std::to_string(i)));
  return result;
}

void TIniFileConfiguration::WriteMultiSectionValues(const std::string& iCategory, const std::string& iPrefix,
                                                    const TRef<IConfigValuesList>& iValues) {
  std::vector<std::vector<TNameValue>> sets;
  // A null list is treated as an empty one: the numbered sections are removed below and none is
  // written.
  if (iValues) {
    iValues->Lock();
    // The list is locked by plain calls, so an exception has to release it here. The pairs are
    // copied out, and the store's lock is taken after the list's has been released.
    try {
      for (int i = 0; i < iValues->GetCount(); ++i) sets.push_back(NameValues(iValues->GetItem(i)));
    } catch (...) {
      iValues->Unlock();
      throw;
    }
    iValues->Unlock();
  }
  // Each set is checked under the section name it will get, and all of them before the first old
  // section is erased.
  for (size_t i = 0; i < sets.size(); ++i) CheckPairs(iPrefix + std::to_string(i), sets[i]);
  TMutexLock lock(fMutex.Get());
  TAutoSaveMemIniFile& file = File(iCategory);
  // Removes the sections of higher numbers too: with five old sections and two new sets, "Deck2"
  // to "Deck4" would otherwise be read back as further sets.
  std::erase_if(file.Sections(), [&](const TIniSection& s) { return IsNumberedSection(s.name, iPrefix); });
  // Needed because the line above changes the sections directly, past the methods that set the
  // mark; with no sets to write, nothing else might set it.
  file.MarkChanged();
  for (size_t i = 0; i < sets.size(); ++i) {
    const std::string section = iPrefix + std::to_string(i);
    file.EraseSection(section);
    for (const auto& pair : sets[i]) file.Write(section, pair.name, QuoteValue(pair.value));
  }
}

void TIniFileConfiguration::DeleteKey(const std::string& iCategory, const std::string& iSection,
                                      const std::string& iKey) {
  TMutexLock lock(fMutex.Get());
  File(iCategory).DeleteKey(iSection, iKey);
}

// ---- files -------------------------------------------------------------------------------------------

void TIniFileConfiguration::Flush() {
  TMutexLock lock(fMutex.Get());
  for (auto& [category, file] : fIniFiles)
    if (file->Changed()) file->Save();
}

void TIniFileConfiguration::ReleaseAllFiles() {
  TMutexLock lock(fMutex.Get());
  // Saving first lets a failure reach the caller as an exception, where the destructors run by
  // clear would just log it. If it throws, no file is dropped and the changes remain in memory.
  Flush();
  // From here on, the next access to a category reads its file from disk again.
  fIniFiles.clear();
}

// ---- enumeration sets as sections (TEnumSet) ---------------------------------------------------------

namespace enum_detail {

void ToConfig(const TTypeInfo& iSetType, const TRef<IConfiguration>& iConfig, const std::string& iCategory,
              const std::string& iSection, const std::string& iPrefix, const std::string& iPostfix, uint32_t iFilter,
              uint32_t iValue) {
  TRef<IConfigValues> values = NewConfigValues();
  ToConfigValues(iSetType, values, iValue, iPrefix, iPostfix, iFilter);
  // Appending leaves the section's other keys alone, among them those of members outside the
  // filter, for which no line was made.
  iConfig->AppendSectionValues(iCategory, iSection, values);
}

uint32_t FromConfig(const TTypeInfo& iSetType, const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                    const std::string& iSection, const std::string& iPrefix, const std::string& iPostfix,
                    uint32_t iFilter, uint32_t iDefault) {
  // A missing section gives an empty list, so each member within the filter then takes its state
  // from iDefault.
  TRef<IConfigValues> values = iConfig->ReadSectionValues(iCategory, iSection);
  return FromConfigValues(iSetType, values, iDefault, iPrefix, iPostfix, iFilter);
}

}  // namespace enum_detail

}  // namespace tarvok
