// TDBAdvertisingConfig: a station's numbered advertising blocks (commercial breaks) with where their
// content comes from and how a break is wrapped, the four import sources of external traffic files,
// and the builder of those files' names.
//
//   TDBAdvertisingConfig config(connection->GetStationConfigValue("AdvertisingConfig"), "Radio One");
//   if (config.LoadFailed()) ...              // the defaults stand in for text that could not be read
//   config.GetBlockName(3, true);              // "3: Morning"
//   config.Blocks[3].Source;                   // 0: booked campaigns, 1..4: that import source
//   std::string text = config.Save()->AsJSon(true, false);   // what the settings window stores
//
// A plain object owned by whoever makes it; one thread uses it at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "classes/class_attributes.h"
#include "classes/persistent_storage.h"
#include "platform/datetime.h"
#include "playlist/file_storage.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// The blocks of a station that has never been configured.
inline constexpr int DefaultAdBlockCount = 4;
// The highest block that campaigns can book; blocks above it are filled from import sources only.
inline constexpr int MAX_DB_AD_BLOCK = 128;
inline constexpr int kAdImportSourceCount = 4;

// One block. The member initialisers are the values of a stored block that lacks a member; a block
// the user adds starts from NewAdBlock().
struct TAdBlockInfo {
  std::string Name;  // empty: "Block n"
  int32_t Source = 0;  // 0: the campaigns booked in the database; 1..4: that import source
  std::string Opener;  // item IDs placed around a break that is not empty
  std::string Closer;
  bool AlwaysContainer = true;  // off: the items are placed one by one (regions are wrapped all the same)
  std::string ContainerArtist;
  std::string ContainerTitle;  // empty: the block's name
  TPlaylistItemType ContainerItemType = pitAdvertising;
  TColor ContainerColor = clNone;
  int32_t AliasNumber = 0;  // the number in import file names; 0: the block's own

  bool operator==(const TAdBlockInfo&) const = default;
};

// A block as the user adds it: the container's artist says what it is.
TAdBlockInfo NewAdBlock();

struct TAdBlockImportSource {
  TPlaylistImportStyle ImportStyle = isDay;
  bool Regionalized = false;  // one file per region
  TPlaylistSplitMode HourSplitMode = smAutomatic;
  std::string HourSplitParameter;
  TPlaylistSplitMode BlockSplitMode = smAutomatic;
  std::string BlockSplitParameter;
  std::string FileFormat;  // class ID of the playlist import filter
  std::string SourceFolder;
  std::string FilenameFormat;  // see BuildAdvertisingFileName

  bool operator==(const TAdBlockImportSource&) const = default;
};

class TDBAdvertisingConfig {
 public:
  // The defaults: DefaultAdBlockCount new blocks and the default import sources.
  TDBAdvertisingConfig();
  // The stored text of a station: empty gives the defaults; text that does not parse or load (bad
  // JSON, a member of the wrong kind, a number past 32 bits) gives the defaults too, with one
  // system-log warning naming iStation, and LoadFailed() set. The text itself is never rewritten here.
  TDBAdvertisingConfig(const std::string& iJSON, const std::string& iStation);

  // Blocks[1..count]; Blocks[0] exists and is unused.
  std::vector<TAdBlockInfo> Blocks;
  // ImportSources[1..4]; ImportSources[0] exists and is unused.
  std::array<TAdBlockImportSource, kAdImportSourceCount + 1> ImportSources;

  // One block, 1..count; ERangeError outside.
  TAdBlockInfo& Block(int iBlock);
  // One import source, 1..4; ERangeError outside.
  TAdBlockImportSource& ImportSource(int iSource);

  // Whether the stored text this object was made from could not be read, so that a settings window
  // can warn before it writes the defaults over it.
  bool LoadFailed() const { return fLoadFailed; }

  // DefaultAdBlockCount new blocks; the import sources stay as they are.
  void LoadDefaults();
  int GetBlockCount() const { return static_cast<int>(Blocks.size()) - 1; }
  // Blocks above iCount are dropped; new ones are NewAdBlock(). ERangeError for a negative count.
  void SetBlockCount(int iCount);
  // The block's name, or "Block n" for an unnamed block or a number outside 1..count; with
  // iWithPrefix "n: name". Never raises.
  std::string GetBlockName(int iBlock, bool iWithPrefix) const;

  // Every member of every block and import source.
  TRef<IPersistentObject> Save() const;
  // Replaces blocks and import sources from iObject; members it lacks take their defaults (see
  // TAdBlockInfo). Raises EConvertError for a member of the wrong kind, leaving this object as it was.
  void Load(const TRef<IPersistentObject>& iObject);

 private:
  bool fLoadFailed = false;
};

// The file of an import source for one block, region and hour: iFolder with a "/" added when it ends
// in no delimiter, followed by iTemplate; in that whole text "%B", "%2B", "%3B" become iBlock (plain,
// padded to 2 and to 3 digits), then "%N", "%2N", "%3N" iRegion likewise, and the other placeholders
// are expanded for iSlot (the start of the hour) as every template of the system is.
std::string BuildAdvertisingFileName(const std::string& iFolder, const std::string& iTemplate, int iBlock,
                                     int iRegion, TDateTime iSlot, const TRef<ITarvokInstance>& iInstance = nullptr);

}  // namespace tarvok
