// The common ground of every file filter: class attributes of filter classes (extensions and
// capability markers), the factory adapter that answers them without creating a filter, the
// playlist import base with its hour and block caches, the line-by-line import base, the export
// base, the splitting of playlists into parts and the reading of delimited lists.
//
// A filter class declares its attributes in its own body; they are not inherited, so every concrete
// class declares its own:
//
//   class TLogLinePlaylistImporter : public TLineBasedPlaylistImporter {
//     TARVOK_CLASS_ATTRIBUTES(TLogLinePlaylistImporter, ClassIDAttribute("LogLines"),
//                             ClassDescriptionAttribute("Log lines"))
//     TARVOK_FILE_STORAGE_ATTRIBUTES(TLogLinePlaylistImporter, SupportsExtensionAttribute("log"),
//                                    SupportsHourFilterAttribute())
//    public:
//     using TLineBasedPlaylistImporter::TLineBasedPlaylistImporter;
//    protected:
//     void ImportLine(const std::string& iLine, ...) override;
//   };
//   factory->RegisterClass(IPlaylistImporter::IID, CreateAdapter<TLogLinePlaylistImporter>(), 0);
//
// An importer object may serve many hour and block requests in a row: the hour parts stay cached
// for the file (and split) they were built from, the block parts for the file and hour; every
// answer is a copy, so a caller may change it freely.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "playlist/db_connection.h"
#include "platform/exceptions.h"
#include "classes/factory.h"
#include "classes/factory_class.h"
#include "classes/instance_object.h"
#include "classes/strings.h"
#include "playlist/file_storage.h"
#include "playlist/playlist.h"

namespace tarvok {


// ---- class attributes of filters ---------------------------------------------------------------------

struct TFileStorageAttribute {
  enum TKind { kExtension, kHourFilter, kBlockFilter, kRequiresDatabase };
  TKind Kind;
  const char* Text;
};

// One per supported extension, without the dot; the first declared is the default extension.
constexpr TFileStorageAttribute SupportsExtensionAttribute(const char* iExtension) {
  return {TFileStorageAttribute::kExtension, iExtension};
}
// The filter can itself load only one hour of a day file.
constexpr TFileStorageAttribute SupportsHourFilterAttribute() { return {TFileStorageAttribute::kHourFilter, nullptr}; }
// The filter can itself load only one block of an hour.
constexpr TFileStorageAttribute SupportsBlockFilterAttribute() {
  return {TFileStorageAttribute::kBlockFilter, nullptr};
}
// The filter needs a reference database.
constexpr TFileStorageAttribute RequiresDatabaseAttribute() {
  return {TFileStorageAttribute::kRequiresDatabase, nullptr};
}

struct TFileStorageAttributes {
  std::vector<std::string> Extensions;  // as declared
  bool SupportsHourFilter = false;
  bool SupportsBlockFilter = false;
  bool RequiresDatabase = false;
};

using TDeclaredFileStorageAttributesFn = std::span<const TFileStorageAttribute> (*)();

struct TFileStorageDeclaration {
  const std::type_info* Type = nullptr;
  TDeclaredFileStorageAttributesFn Declared = nullptr;
};

// The cached attributes of a class; iDeclared is its own declaration or null (no extension, no marker).
const TFileStorageAttributes& GetFileStorageAttributes(const std::type_info& iType,
                                                       TDeclaredFileStorageAttributesFn iDeclared);

template <class T>
constexpr TDeclaredFileStorageAttributesFn OwnFileStorageAttributes() {
  if constexpr (requires { typename T::TFileStorageAttributesOwner; }) {
    if constexpr (std::is_same_v<typename T::TFileStorageAttributesOwner, T>) return &T::DeclaredFileStorageAttributes;
  }
  return nullptr;
}

template <class T>
const TFileStorageAttributes& FileStorageAttributesOf() {
  return GetFileStorageAttributes(typeid(T), OwnFileStorageAttributes<T>());
}

}  // namespace tarvok

// Declares the filter attributes of Class (see the top of this file); leaves the body public.
#define TARVOK_FILE_STORAGE_ATTRIBUTES(Class, ...)                                               \
 public:                                                                                         \
  using TFileStorageAttributesOwner = Class;                                                     \
  static std::span<const ::tarvok::TFileStorageAttribute> DeclaredFileStorageAttributes() {      \
    static constexpr ::tarvok::TFileStorageAttribute kAttributes[] = {__VA_ARGS__};              \
    return kAttributes;                                                                          \
  }                                                                                              \
  ::tarvok::TFileStorageDeclaration FileStorageDeclaration() const override {                    \
    return {&typeid(Class), &Class::DeclaredFileStorageAttributes};                              \
  }

namespace tarvok {

// The factory's view of a filter class: extension and dialog questions from its attributes.
class TBaseFileStorageAdapter : public TFactoryClassAdapter, public virtual IFileStorageClass {
 public:
  TBaseFileStorageAdapter(const TObjectClass& iClass, const TFileStorageAttributes& iAttributes)
      : TFactoryClassAdapter(iClass), fAttributes(&iAttributes) {}
  bool SupportsExtension(const std::string& iExtension) override;
  TRef<IStrings> GetFileFilter() override;
  std::string GetDefaultExtension() override;
  const TFileStorageAttributes& Attributes() const { return *fAttributes; }

 private:
  const TFileStorageAttributes* fAttributes;
};

// Base of every filter: the warnings list and the attributes of the object's own class.
class TBaseFileStorage : public TInstanceObject, public virtual IFileStorage {
 public:
  explicit TBaseFileStorage(const TRef<IInstanceData>& iInstance);

  template <class T>
  static TRef<IFactoryClass> CreateClassAdapter() {
    return MakeRef<TBaseFileStorageAdapter>(ClassOf<T>(), FileStorageAttributesOf<T>());
  }

  TRef<IStrings> GetWarnings() override;
  // The attributes the object's own class declares; none when it declares none.
  const TFileStorageAttributes& GetFileStorageAttributes() const;
  virtual TFileStorageDeclaration FileStorageDeclaration() const { return {}; }

 protected:
  void AddWarning(const std::string& iText);
  IFactory& Factory() const;
  // The factory's typed creators (IFactory::GetModelCreators).
  TRef<IModelCreators> Creators() const;

  TRef<IStrings> fWarnings;
};

// The parts of a split playlist by part number.
using TPlaylistParts = std::map<int32_t, TRef<IPlaylist>>;

// Cuts iPlaylist into iParts (cleared first), numbered from iFirstPart without gaps; each part holds
// copies of the items. smNone gives one copy of the whole; smFixedTime opens a part at every hard or
// soft fixed item, smDuration after the part reached the duration iParameter, smTitle (smExactTitle)
// at every item whose title contains (equals) iParameter; the first item never opens a part. Raises
// EMessage for a split duration that is not above 0 or an empty title; smAutomatic is a caller's
// fault (EAssertionFailed).
void SplitPlaylist(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist, TPlaylistSplitMode iMode,
                   int32_t iFirstPart, TPlaylistParts& iParts, const std::string& iParameter);

// The values of a delimited list: iSeparator and (unless iStrict) unquoted blanks and control
// characters separate, blanks around a separator add no value, a value that starts with a double
// quote runs to the closing quote, in which a doubled quote is one quote. "a,,b" has an empty middle
// value, a separator at the end adds an empty last value, an empty text has none.
std::vector<std::string> SplitDelimitedList(std::string_view iText, char iSeparator, bool iStrict = false);

// Marks a line that does not belong to the format; usually raised without message.
class EInvalidLine : public Exception {
 public:
  EInvalidLine() : Exception("") {}
  using Exception::Exception;
};

// Base of playlist import filters: the preparation of every load, the hour and block caches and
// the slot of a file name.
class TBasePlaylistImporter : public TBaseFileStorage, public virtual IPlaylistImporter {
 public:
  using TBaseFileStorage::TBaseFileStorage;
  static std::string GetClassTypeDescription(const std::string& iClassName);

  bool FilenameToSlot(const std::string& iFilename, TPlaylistImportStyle iStyle, TDateTime& oSlot,
                      int32_t& oBlock) override;
  TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) override;
  TRef<IPlaylist> LoadPlaylistHour(const std::string& iFilename, int32_t iHour, TPlaylistSplitMode iHourMode,
                                   const std::string& iHourParameter, const TRef<IDatabase>& iReferenceDatabase,
                                   const TRef<IProgressIndicator>& iProgressIndicator) override;
  TRef<IPlaylist> LoadPlaylistBlock(const std::string& iFilename, int32_t iHour, int32_t iBlock,
                                    TPlaylistSplitMode iHourMode, const std::string& iHourParameter,
                                    TPlaylistSplitMode iBlockMode, const std::string& iBlockParameter,
                                    const TRef<IDatabase>& iReferenceDatabase,
                                    const TRef<IProgressIndicator>& iProgressIndicator) override;

 protected:
  // Hour iHour and block iBlock (-1: all) read by the filter itself; only filters with the hour or
  // block marker are asked. The base raises.
  virtual TRef<IPlaylist> LoadPlaylistPart(const std::string& iFilename, int32_t iHour, int32_t iBlock,
                                           const TRef<IDatabase>& iReferenceDatabase,
                                           const TRef<IProgressIndicator>& iProgressIndicator);
  // The whole file; the preparation is done.
  virtual TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                         const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  // Whether the start and stop actions stored in this filter's files are the station's own (its
  // playlist and desktop files). Every other import holds them until a person accepts them
  // (IActionAcceptance), with a warning per item naming them, unless the setting allows them.
  virtual bool TrustsStoredActions() const { return false; }

  // Replaces a missing progress by one that does nothing and a missing database by the instance's
  // first, then PrepareDatabase.
  void Prepare(TRef<IDatabase>& ioReferenceDatabase, TRef<IProgressIndicator>& ioProgressIndicator);
  // Raises "This import filter needs a working database connection." for a filter that requires one
  // when there is none; sets oConnection to the database's connection (or null) and
  // oUseExternalIDs to whether its options ask for external IDs.
  void PrepareDatabase(const TRef<IDatabase>& iReferenceDatabase, TRef<IDBConnection>& oConnection,
                       bool& oUseExternalIDs);
  // The item of a database or external ID: by external ID through the connection when external IDs
  // are in use, else by database ID through the reference database. Raises what they raise. The
  // connection and its option are those the last load prepared unless given.
  TRef<IPlaylistItem> CreateItemByID(const std::string& iID, const TRef<IDatabase>& iReferenceDatabase);
  TRef<IPlaylistItem> CreateItemByID(const std::string& iID, const TRef<IDatabase>& iReferenceDatabase,
                                     const TRef<IDBConnection>& iConnection, bool iUseExternalIDs);
  // The same, but an error becomes a dummy titled with its message, artist "Error", and a warning.
  TRef<IPlaylistItem> CreateItemByIDOrError(const std::string& iID, const TRef<IDatabase>& iReferenceDatabase);
  TRef<IPlaylistItem> CreateItemByIDOrError(const std::string& iID, const TRef<IDatabase>& iReferenceDatabase,
                                            const TRef<IDBConnection>& iConnection, bool iUseExternalIDs);
  // A dummy titled iTitle with artist iArtist, through the factory.
  TRef<IPlaylistItem> CreateDummy(const std::string& iTitle, const std::string& iArtist);

  // Set by every load.
  bool fUseExternalIDs = false;
  TRef<IDBConnection> fDBConnection;

 private:
  struct THourKey {
    std::string Filename;
    TPlaylistSplitMode Mode;
    std::string Parameter;
    bool operator==(const THourKey&) const = default;
  };
  struct TBlockKey {
    THourKey Hour;
    int32_t HourNumber;
    TPlaylistSplitMode Mode;
    std::string Parameter;
    bool operator==(const TBlockKey&) const = default;
  };

  TRef<IPlaylist> LoadHourPrepared(const std::string& iFilename, int32_t iHour, TPlaylistSplitMode iHourMode,
                                   const std::string& iHourParameter, const TRef<IDatabase>& iReferenceDatabase,
                                   const TRef<IProgressIndicator>& iProgressIndicator);
  // A copy of part iPart, or a new empty playlist.
  TRef<IPlaylist> PartOrEmpty(const TPlaylistParts& iParts, int32_t iPart);
  // iPlaylist as read from iFilename, its actions held unless TrustsStoredActions.
  TRef<IPlaylist> HoldActions(TRef<IPlaylist> iPlaylist, const std::string& iFilename);

  std::optional<THourKey> fLastHourKey;
  TPlaylistParts fLastHourParts;
  std::optional<TBlockKey> fLastBlockKey;
  TPlaylistParts fLastBlockParts;
};

// Base of filters that read a text file line by line (ReadTextFileLines).
class TLineBasedPlaylistImporter : public TBasePlaylistImporter {
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;

 protected:
  // Resets the line state: no last hour or block, current hour 0, current block 1, no content.
  virtual void BeginImport(const TRef<IPlaylist>& iPlaylist, int32_t iHour, int32_t iBlock,
                           const TRef<IDatabase>& iReferenceDatabase);
  // One line into iPlaylist; iHour and iBlock are the asked ones (-1: all). Raising EInvalidLine or
  // any other exception turns the line into an "ERROR" dummy and the import goes on.
  virtual void ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour, int32_t iBlock,
                          const TRef<IDatabase>& iReferenceDatabase,
                          const TRef<IProgressIndicator>& iProgressIndicator) = 0;

  // In a whole file (iAskedHour -1) the item becomes hard fixed, and customized, at the line's hour
  // (and minute, unless -1) when that differs from the last line's; the last hour (fLastHour) and
  // minute (fLastBlock) become the line's in any case.
  void FixWhenHourChanges(const TRef<IPlaylistItem>& iItem, int32_t iLineHour, int32_t iLineMinute,
                          int32_t iAskedHour);
  // The rules of the formats that name items by ID: the item of iID (an "Error" dummy and a warning
  // when that fails), fixed as FixWhenHourChanges says, appended.
  void AppendItemByID(const TRef<IPlaylist>& iPlaylist, const std::string& iID, int32_t iLineHour,
                      int32_t iLineMinute, int32_t iAskedHour, const TRef<IDatabase>& iReferenceDatabase);

  TRef<IPlaylist> LoadPlaylistPart(const std::string& iFilename, int32_t iHour, int32_t iBlock,
                                   const TRef<IDatabase>& iReferenceDatabase,
                                   const TRef<IProgressIndicator>& iProgressIndicator) override;
  TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                 const TRef<IProgressIndicator>& iProgressIndicator) override;
  // Reads the lines into a new playlist; null when the progress was cancelled. The progress is
  // stopped in every case.
  TRef<IPlaylist> ImportFile(const std::string& iFilename, int32_t iHour, int32_t iBlock,
                             const TRef<IDatabase>& iReferenceDatabase,
                             const TRef<IProgressIndicator>& iProgressIndicator);

  // The file being read.
  std::string fFilename;
  int32_t fLastHour = -1;
  int32_t fLastBlock = -1;
  int32_t fCurrentHour = 0;
  int32_t fCurrentBlock = 1;
  bool fHaveContent = false;
};

// Base of playlist export filters.
class TBasePlaylistExporter : public TBaseFileStorage, public virtual IPlaylistExporter {
 public:
  using TBaseFileStorage::TBaseFileStorage;
  static std::string GetClassTypeDescription(const std::string& iClassName);
};

// The lines of a text file, whose byte-order mark decides its encoding; without one it is UTF-8 when
// valid, else Windows-1252 (the ANSI code page of files moved from Windows). CR LF, CR and LF end
// lines. Raises EOSError.
std::vector<std::string> ReadTextFileLines(const std::string& iFilename);
// The lines of a text; CR LF, CR and LF end lines, and an end at the very end adds no empty line.
std::vector<std::string> SplitTextLines(std::string_view iText);

}  // namespace tarvok
