// IConfiguration: the INI configuration store through which every part of the system reads and
// writes its settings, one INI file per category in the configuration folder.
//
// How to read and write a setting (the instance hands out the one store by GetConfig):
//
//   TRef<IConfiguration> config = instance->GetConfig();
//   int32_t port = config->ReadInteger(ccMain, "Network", "Port", 8000);   // default when missing
//   config->WriteOnOff(ccGUI, "Window", "Maximized", true);                 // memory only ...
//   config->Flush();                                                        // ... until flushed
//
// Categories name files ("gui" is "<folder>/gui.ini"; category names are case-sensitive like the
// file names); section names and keys compare without regard to case. Each file is read once, on
// first access, and served from memory; Flush (or the store's end) rewrites the changed files
// atomically, with mode 0600 for new files. A value holding a line break is refused (EMessage): the
// file format has no escape for it. Every operation runs under the store's one recursive mutex.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classes/config_values.h"
#include "classes/mutex.h"
#include "classes/strings.h"

namespace tarvok {

// Categories of the system and its scripts.
inline constexpr const char* ccMain = "Tarvok";
inline constexpr const char* ccGUI = "gui";
inline constexpr const char* ccDatabase = "database";
inline constexpr const char* ccDevices = "devices";
inline constexpr const char* ccRemote = "remote";
inline constexpr const char* ccLogging = "logging";
inline constexpr const char* ccLayout = "layout";
inline constexpr const char* ccPosition = "position";
inline constexpr const char* ccScreenObjects = "screenobjects";
inline constexpr const char* ccDefaultDirectories = "defaultdirectories";
inline constexpr const char* ccMixdown = "mixdown";
inline constexpr const char* ccEncoder = "encoder";
inline constexpr const char* ccBASS = "bass";
inline constexpr const char* ccCustom = "custom";
inline constexpr const char* ccSerial = "serial";
inline constexpr const char* ccPasswords = "passwords";
inline constexpr const char* ccPreferences = "preferences";
inline constexpr const char* ccDB = "TarvokDB";

using TSectionNames = std::vector<std::string>;

class IConfiguration : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{76548E84-3866-4225-BBE5-091CBFD802E2}");
  // Whether the category's file exists on disk.
  virtual bool ConfigExists(const std::string& iCategory) = 0;
  // Whether the section exists and holds at least one line.
  virtual bool SectionExists(const std::string& iCategory, const std::string& iSection) = 0;
  // The stored text without the quotes that protect outer blanks and quoted texts; the default
  // when the section or key is missing (and a stored text equal to the default comes back as stored).
  virtual std::string ReadString(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                                 const std::string& iDefault) = 0;
  // Each listed section in turn, the previous result as default: the last section holding the key wins.
  virtual std::string ReadStringEx(const std::string& iCategory, const TSectionNames& iSections,
                                   const std::string& iKey, const std::string& iDefault) = 0;
  // As ReadString, but a stored text is always unquoted, even when it equals the default.
  virtual std::string ReadStringSafe(const std::string& iCategory, const std::string& iSection,
                                     const std::string& iKey, const std::string& iDefault) = 0;
  virtual void WriteString(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                           const std::string& iValue) = 0;
  virtual int32_t ReadInteger(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                              int32_t iDefault) = 0;
  virtual int32_t ReadIntegerEx(const std::string& iCategory, const TSectionNames& iSections, const std::string& iKey,
                                int32_t iDefault) = 0;
  virtual void WriteInteger(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                            int32_t iValue) = 0;
  // "base64:" texts are decoded; any other text (a password typed into the file) comes back as it is.
  virtual std::string ReadPassword(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                                   const std::string& iDefault) = 0;
  virtual void WritePassword(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                             const std::string& iValue) = 0;
  // "." and "," both read as decimal point; written locale-free with ".".
  virtual float ReadFloat(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                          float iDefault) = 0;
  virtual float ReadFloatEx(const std::string& iCategory, const TSectionNames& iSections, const std::string& iKey,
                            float iDefault) = 0;
  virtual void WriteFloat(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                          float iValue) = 0;
  // True exactly for "on" and "true"; the default when the key is missing; false for other text.
  virtual bool ReadOnOff(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                         bool iDefault) = 0;
  virtual bool ReadOnOffEx(const std::string& iCategory, const TSectionNames& iSections, const std::string& iKey,
                           bool iDefault) = 0;
  virtual void WriteOnOff(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                          bool iValue) = 0;
  // "#RRGGBB" or an integer; the default for empty or unreadable text.
  virtual TColor ReadColor(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                           TColor iDefault) = 0;
  virtual TColor ReadColorEx(const std::string& iCategory, const TSectionNames& iSections, const std::string& iKey,
                             TColor iDefault) = 0;
  virtual void WriteColor(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                          TColor iValue) = 0;
  // The keys iFontID + "FontName", "FontSize", "FontStyle", "FontColor"; missing keys leave the
  // font's property unchanged.
  virtual void ReadFont(const std::string& iCategory, const std::string& iSection, const std::string& iFontID,
                        TFont& ioFont) = 0;
  virtual void ReadFontEx(const std::string& iCategory, const TSectionNames& iSections, const std::string& iFontID,
                          TFont& ioFont) = 0;
  virtual void WriteFont(const std::string& iCategory, const std::string& iSection, const std::string& iFontID,
                         const TFont& iFont) = 0;
  // A new value list of the section's entries in file order, values unquoted.
  virtual TRef<IConfigValues> ReadSectionValues(const std::string& iCategory, const std::string& iSection) = 0;
  // Erases the section, then writes the name=value lines (the section moves to the end of the file).
  virtual void WriteSectionValues(const std::string& iCategory, const std::string& iSection,
                                  const TRef<IStrings>& iValues) = 0;
  // Writes the name=value lines into the section without erasing it.
  virtual void AppendSectionValues(const std::string& iCategory, const std::string& iSection,
                                   const TRef<IStrings>& iValues) = 0;
  // The entries of all listed sections one after another.
  virtual TRef<IStrings> ReadSectionValuesEx(const std::string& iCategory, const TSectionNames& iSections) = 0;
  // The values of "Item0", "Item1", ... up to the first missing number.
  virtual TRef<IStrings> ReadSectionItems(const std::string& iCategory, const std::string& iSection) = 0;
  virtual void WriteSectionItems(const std::string& iCategory, const std::string& iSection,
                                 const TRef<IStrings>& iValues) = 0;
  // The names of all sections in file order.
  virtual TRef<IStrings> GetSections(const std::string& iCategory) = 0;
  virtual void EraseSection(const std::string& iCategory, const std::string& iSection) = 0;
  // Forgets the cached file and deletes it from disk.
  virtual void EraseCategory(const std::string& iCategory) = 0;
  // Value sets of the sections iPrefix0, iPrefix1, ... up to the first missing or empty one.
  virtual TRef<IConfigValuesList> ReadMultiSectionValues(const std::string& iCategory, const std::string& iPrefix) = 0;
  // Erases every section named iPrefix followed by digits, then writes set i as section iPrefix + i.
  virtual void WriteMultiSectionValues(const std::string& iCategory, const std::string& iPrefix,
                                       const TRef<IConfigValuesList>& iValues) = 0;
  virtual void DeleteKey(const std::string& iCategory, const std::string& iSection, const std::string& iKey) = 0;
  // Writes every changed file; raises EOSError at the first that fails, which stays changed.
  virtual void Flush() = 0;
  // Writes the changed files, then forgets all, so that the next access reads the files again.
  virtual void ReleaseAllFiles() = 0;
};

class TAutoSaveMemIniFile;

class TIniFileConfiguration : public TInterfacedObject, public IConfiguration {
 public:
  // iDirectory: the configuration folder (a path delimiter is appended when missing). Temporary
  // files of saves killed before their rename (".<category>.ini.tmp-XXXXXX", older than this
  // process) are removed from it.
  explicit TIniFileConfiguration(const std::string& iDirectory);
  // Writes what was never flushed; a failure goes to the system log (a destructor cannot raise).
  ~TIniFileConfiguration() override;

  bool ConfigExists(const std::string& iCategory) override;
  bool SectionExists(const std::string& iCategory, const std::string& iSection) override;
  std::string ReadString(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                         const std::string& iDefault) override;
  std::string ReadStringEx(const std::string& iCategory, const TSectionNames& iSections, const std::string& iKey,
                           const std::string& iDefault) override;
  std::string ReadStringSafe(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                             const std::string& iDefault) override;
  void WriteString(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                   const std::string& iValue) override;
  int32_t ReadInteger(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                      int32_t iDefault) override;
  int32_t ReadIntegerEx(const std::string& iCategory, const TSectionNames& iSections, const std::string& iKey,
                        int32_t iDefault) override;
  void WriteInteger(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                    int32_t iValue) override;
  std::string ReadPassword(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                           const std::string& iDefault) override;
  void WritePassword(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                     const std::string& iValue) override;
  float ReadFloat(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                  float iDefault) override;
  float ReadFloatEx(const std::string& iCategory, const TSectionNames& iSections, const std::string& iKey,
                    float iDefault) override;
  void WriteFloat(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                  float iValue) override;
  bool ReadOnOff(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                 bool iDefault) override;
  bool ReadOnOffEx(const std::string& iCategory, const TSectionNames& iSections, const std::string& iKey,
                   bool iDefault) override;
  void WriteOnOff(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                  bool iValue) override;
  TColor ReadColor(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                   TColor iDefault) override;
  TColor ReadColorEx(const std::string& iCategory, const TSectionNames& iSections, const std::string& iKey,
                     TColor iDefault) override;
  void WriteColor(const std::string& iCategory, const std::string& iSection, const std::string& iKey,
                  TColor iValue) override;
  void ReadFont(const std::string& iCategory, const std::string& iSection, const std::string& iFontID,
                TFont& ioFont) override;
  void ReadFontEx(const std::string& iCategory, const TSectionNames& iSections, const std::string& iFontID,
                  TFont& ioFont) override;
  void WriteFont(const std::string& iCategory, const std::string& iSection, const std::string& iFontID,
                 const TFont& iFont) override;
  TRef<IConfigValues> ReadSectionValues(const std::string& iCategory, const std::string& iSection) override;
  void WriteSectionValues(const std::string& iCategory, const std::string& iSection,
                          const TRef<IStrings>& iValues) override;
  void AppendSectionValues(const std::string& iCategory, const std::string& iSection,
                           const TRef<IStrings>& iValues) override;
  TRef<IStrings> ReadSectionValuesEx(const std::string& iCategory, const TSectionNames& iSections) override;
  TRef<IStrings> ReadSectionItems(const std::string& iCategory, const std::string& iSection) override;
  void WriteSectionItems(const std::string& iCategory, const std::string& iSection,
                         const TRef<IStrings>& iValues) override;
  TRef<IStrings> GetSections(const std::string& iCategory) override;
  void EraseSection(const std::string& iCategory, const std::string& iSection) override;
  void EraseCategory(const std::string& iCategory) override;
  TRef<IConfigValuesList> ReadMultiSectionValues(const std::string& iCategory, const std::string& iPrefix) override;
  void WriteMultiSectionValues(const std::string& iCategory, const std::string& iPrefix,
                               const TRef<IConfigValuesList>& iValues) override;
  void DeleteKey(const std::string& iCategory, const std::string& iSection, const std::string& iKey) override;
  void Flush() override;
  void ReleaseAllFiles() override;

  const std::string& GetDirectory() const { return fDirectory; }

 private:
  // The cached file object of the category, loaded on first use. Mutex held.
  TAutoSaveMemIniFile& File(const std::string& iCategory);
  std::filesystem::path FileName(const std::string& iCategory) const;

  std::string fDirectory;
  std::map<std::string, std::unique_ptr<TAutoSaveMemIniFile>> fIniFiles;
  TRef<IMutex> fMutex;
};

}  // namespace tarvok
