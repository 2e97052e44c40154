// The playlist generator's music positions: the hour's music template with its used flags per block,
// the next entry of an internal block by its mode or of an imported block of an external scheduler,
// the music fill that keeps each pass through a block in block order, and the transition elements
// put between music entries by the template's rules.
#include <algorithm>
#include <exception>
#include <vector>

#include "classes/factory.h"
#include "classes/progress_indicator.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "scheduler/playlist_generator.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// A fill that has not reached its target after this many picks gives up (as a random fill does).
constexpr int kMusicFillPickLimit = 240;

bool Repeats(TDBMusicBlockMode iMode) {
  return iMode == mbmRandom || iMode == mbmExactRepeat || iMode == mbmOrderRandomRepeat;
}

// The rule's condition on one music entry: an exact value, or any value when none is given.
bool AttributeHolds(const TRef<IPlaylistItem>& iItem, const std::string& iName, const std::string& iValue) {
  if (iName.empty()) return true;
  if (!iItem) return false;
  const std::string value = iItem->GetAttributes()->GetValue(iName);
  return iValue.empty() ? !value.empty() : value == iValue;
}

}  // namespace

// ---- the block's used flags ----------------------------------------------------------------------

void TMusicTemplateBlockInfo::ResetUsedItems() {
  UsedItems.assign(Items ? static_cast<size_t>(Items->GetCount()) : 0, false);
}

int TMusicTemplateBlockInfo::UsedItemCount() const {
  return static_cast<int>(std::count(UsedItems.begin(), UsedItems.end(), true));
}

int TMusicTemplateBlockInfo::GetNextUnused() const {
  const auto unused = std::find(UsedItems.begin(), UsedItems.end(), false);
  if (unused == UsedItems.end()) ThrowNoUnusedItem();
  return static_cast<int>(unused - UsedItems.begin());
}

void TMusicTemplateBlockInfo::ThrowNoUnusedItem() { throw Exception("No unused item"); }

// ---- the template of the hour --------------------------------------------------------------------

void TDBPlaylistGenerator::PrepareMusicTemplate(const std::string& iID) {
  if (fCurrentMusicTemplate) return;
  if (iID.empty()) throw EMessage(Tr("No music template was specified"));
  TRef<IDBMusicTemplate> music = GetMusicTemplate(iID);
  const auto kind = static_cast<TDBMusicTemplateKind>(music->GetField("Kind").AsInt32());
  if (kind == tkInternal) {
    for (int b = 1; b <= MAX_DB_PLAYLIST_BLOCK; ++b) {
      TMusicTemplateBlockInfo& info = fCurrentMusicTemplateBlocks[b - 1];
      info.Items = music->GetBlockConfig(b);
      info.BlockMode = static_cast<TDBMusicBlockMode>(info.Items->GetField("Mode").AsInt32());
      info.ResetUsedItems();
    }
  } else {
    fImportedPlaylists.clear();
  }
  // The rules are read once per hour: the walk asks them at every music entry.
  fCurrentTransitionRules.clear();
  if (TRef<IDBTransitionRuleList> rules = Supports<IDBTransitionRuleList>(music->GetField("TransitionRules").AsInterface())) {
    for (int i = 0; i < rules->GetCount(); ++i) {
      TRef<IDBTransitionRule> rule = rules->GetItem(i);
      TTransitionRuleInfo info;
      info.MusicItemCount = rule->GetField("MusicItemCount").AsInt32();
      info.Item1AttributeName = rule->GetField("Item1AttributeName").AsString();
      info.Item1AttributeValue = rule->GetField("Item1AttributeValue").AsString();
      info.Item2AttributeName = rule->GetField("Item2AttributeName").AsString();
      info.Item2AttributeValue = rule->GetField("Item2AttributeValue").AsString();
      info.Folder = rule->GetField("Folder").AsString();
      info.Recursive = rule->GetField("Recursive").AsBoolean();
      fCurrentTransitionRules.push_back(std::move(info));
    }
  }
  fCurrentMusicTemplateKind = kind;
  // Set last: a template that could not be prepared is asked for again at the next music position.
  fCurrentMusicTemplate = music;
}

void TDBPlaylistGenerator::ThrowNoItemsLeft(int32_t iBlock) {
  throw EMessage(Format(Tr("Music template \"%s\", block %d, has no items left."),
                        fCurrentMusicTemplate->GetField("Name").AsString().c_str(), iBlock));
}

// ---- the next entry of a block -------------------------------------------------------------------

bool TDBPlaylistGenerator::PickFromMusicBlock(int32_t iBlock, bool iAllowRestart, bool iRandomOrder,
                                              bool iFailWhenUsedUp, bool& oRestarted, int& oPosition,
                                              TRef<IPlaylistItem>& oItem, TRef<IPlaylistItem>& oOpener,
                                              TRef<IPlaylistItem>& oCloser) {
  oRestarted = false;
  oPosition = -1;
  oItem = nullptr;
  oOpener = nullptr;
  oCloser = nullptr;
  if (fCurrentMusicTemplateKind == tkExternal) return PickFromImportedBlock(iBlock, iFailWhenUsedUp, oItem);

  if (iBlock < 1 || iBlock > MAX_DB_PLAYLIST_BLOCK) throw Exception(Format("Invalid block number: %d", iBlock));
  TMusicTemplateBlockInfo& info = fCurrentMusicTemplateBlocks[iBlock - 1];
  if (!iAllowRestart && info.BlockMode == mbmRandom)
    throw Exception("Mode \"Random\" and \"Music block\" are not compatible. Use \"Fill with music\" instead.");
  if (info.IsUsedUp() && iAllowRestart && Repeats(info.BlockMode)) {
    oRestarted = true;
    info.ResetUsedItems();
  }
  if (info.IsUsedUp()) {
    if (iFailWhenUsedUp) ThrowNoItemsLeft(iBlock);
    return false;
  }

  int index = 0;
  switch (info.BlockMode) {
    case mbmRandom:
      index = info.GetRandomUnused([this](uint32_t iRange) { return Random(iRange); });
      break;
    case mbmOrderRandom:
    case mbmOrderRandomRepeat:
      index = iRandomOrder ? info.GetRandomUnused([this](uint32_t iRange) { return Random(iRange); })
                           : info.GetNextUnused();
      break;
    default:
      index = info.GetNextUnused();
      break;
  }
  oPosition = index;
  // Used whatever the pick gives: a failed entry is not tried again this hour.
  info.UsedItems[index] = true;

  TRef<IDBMusicBlockConfigItem> entry = info.Items->GetItem(index);
  bool ok = false;
  if (entry->GetField("Mode").AsInt32() == imSpecificItem) {
    ok = TryGetPlaylistItem(entry->GetField("Item").AsString(), oItem);
  } else {
    ok = PickFromFolder(entry->GetField("Folder").AsString(), entry->GetField("Recursive").AsBoolean(),
                        static_cast<TPlaylistItemType>(entry->GetField("ItemType").AsInt32()), entry->GetAttributes(),
                        fCurrentSlot, oItem, oOpener, oCloser);
  }
  if (ok) {
    // The entry's own opener and closer replace the folder's.
    if (const std::string opener = entry->GetField("Opener").AsString(); !opener.empty())
      oOpener = GetPlaylistItem(opener);
    if (const std::string closer = entry->GetField("Closer").AsString(); !closer.empty())
      oCloser = GetPlaylistItem(closer);
  }
  return true;
}

bool TDBPlaylistGenerator::PickFromImportedBlock(int32_t iBlock, bool iFailWhenUsedUp, TRef<IPlaylistItem>& oItem) {
  auto imported = fImportedPlaylists.find(iBlock);
  if (imported == fImportedPlaylists.end()) {
    TRef<IDBMusicTemplate> music = fCurrentMusicTemplate;
    const std::string file =
        BuildAdvertisingFileName(music->GetField("SourceFolder").AsString(), music->GetField("FilenameFormat").AsString(),
                                 iBlock, 0, fCurrentSlot, Supports<ITarvokInstance>(fInstance));
    TRef<IPlaylistImporter> importer = GetPlaylistImporter(music->GetField("FileFormat").AsString(), file);
    const auto hourMode = static_cast<TPlaylistSplitMode>(music->GetField("HourSplitMode").AsInt32());
    // Hours are parts of a cut file; a file that is not cut is the hour itself, whatever the clock says.
    int hour = -1;
    if (hourMode != smNone) {
      int minute = 0, second = 0, millisecond = 0;
      DecodeTime(fCurrentSlot, hour, minute, second, millisecond);
    }
    TRef<IPlaylist> playlist = importer->LoadPlaylistBlock(
        file, hour, iBlock, hourMode, music->GetField("HourSplitParameter").AsString(),
        static_cast<TPlaylistSplitMode>(music->GetField("BlockSplitMode").AsInt32()),
        music->GetField("BlockSplitParameter").AsString(), TRef<IDatabase>(fDatabase.Get()), nullptr);
    if (!playlist) playlist = FactoryOf(fInstance).GetModelCreators()->CreatePlaylist(fInstance);
    imported = fImportedPlaylists.emplace(iBlock, playlist).first;
  }
  TRef<IPlaylist> playlist = imported->second;
  if (playlist->GetCount() > 0) {
    // The entry itself: it leaves the imported list before it enters the hour.
    oItem = playlist->GetItem(0);
    playlist->Delete(0);
    return true;
  }
  if (iFailWhenUsedUp) ThrowNoItemsLeft(iBlock);
  return false;
}

TRef<IPlaylistImporter> TDBPlaylistGenerator::GetPlaylistImporter(const std::string& iFormat,
                                                                  const std::string& iFilename) {
  const auto key = std::make_pair(iFormat, iFilename);
  if (auto cached = fPlaylistImporterCache.find(key); cached != fPlaylistImporterCache.end()) return cached->second;
  TRef<IPlaylistImporter> importer = Supports<IPlaylistImporter>(
      CreateByClassID(fInstance, FactoryOf(fInstance).GetClasses(IPlaylistImporter::IID), iFormat));
  if (!importer) throw EMessage(Format("Unknown class: %s", iFormat.c_str()));
  fPlaylistImporterCache.emplace(key, importer);
  return importer;
}

// ---- the music positions -------------------------------------------------------------------------

void TDBPlaylistGenerator::AddMusicOneSong(const TRef<IDBTemplateItem>& iItem) {
  PrepareMusicTemplate(fCurrentMusicTemplateID);
  bool restarted = false;
  int position = -1;
  TRef<IPlaylistItem> item, opener, closer;
  PickFromMusicBlock(iItem->GetField("Block").AsInt32(), true, false, true, restarted, position, item, opener, closer);
  AddToSelection(opener);
  AddToSelection(item);
  AddToSelection(closer);
}

void TDBPlaylistGenerator::AddMusicBlock(const TRef<IDBTemplateItem>& iItem) {
  PrepareMusicTemplate(fCurrentMusicTemplateID);
  const int32_t block = iItem->GetField("Block").AsInt32();
  bool restarted = false;
  int position = -1;
  TRef<IPlaylistItem> item, opener, closer;
  while (PickFromMusicBlock(block, false, false, false, restarted, position, item, opener, closer)) {
    AddToSelection(opener);
    AddToSelection(item);
    AddToSelection(closer);
  }
  ApplyTransitionRules();
}

void TDBPlaylistGenerator::FillWithMusic(const TRef<IDBTemplateItem>& iItem, TTimeValue iTarget) {
  PrepareMusicTemplate(fCurrentMusicTemplateID);
  const int32_t block = iItem->GetField("Block").AsInt32();
  // Every pick takes three places (opener, item, closer), spacers standing in for the missing ones,
  // so that the place of block position k of the current pass is base + 3k.
  auto removeSpacers = [this] {
    for (int i = fSelection->GetCount() - 1; i >= 0; --i)
      if (Supports<IAutoRemovePlaylistItem>(fSelection->GetItem(i))) fSelection->Delete(i);
  };
  std::vector<int> positions;  // the block positions of this pass, ascending
  int base = 0;
  int picks = 0;
  try {
    while (fSelection->GetEffectiveDuration() < iTarget && fSelection->GetEndTime() != -1) {
      if (picks == kMusicFillPickLimit) {
        AddToSelection(CreateErrorItem("Fill limit reached, giving up", ""));
        break;
      }
      ++picks;
      bool restarted = false;
      int position = -1;
      TRef<IPlaylistItem> item, opener, closer;
      if (!PickFromMusicBlock(block, true, true, false, restarted, position, item, opener, closer)) break;
      if (restarted) {
        // A new pass through the block starts after everything added so far.
        base = fSelection->GetCount();
        positions.clear();
      }
      const auto at = std::upper_bound(positions.begin(), positions.end(), position);
      const int k = static_cast<int>(at - positions.begin());
      positions.insert(at, position);
      if (!opener) opener = TRef<IPlaylistItem>(MakeRef<TAutoRemovePlaylistItem>(fInstance).Get());
      if (!closer) closer = TRef<IPlaylistItem>(MakeRef<TAutoRemovePlaylistItem>(fInstance).Get());
      InsertIntoSelection(base + 3 * k, opener);
      InsertIntoSelection(base + 3 * k + 1, item);
      InsertIntoSelection(base + 3 * k + 2, closer);
    }
  } catch (...) {
    // What the fill placed so far stays; the spacers never leave the generator.
    removeSpacers();
    throw;
  }
  removeSpacers();
  ApplyTransitionRules();
}

// ---- transitions ---------------------------------------------------------------------------------

void TDBPlaylistGenerator::ApplyTransitionRules() {
  // Without rules the walk would place nothing.
  if (fCurrentTransitionRules.empty()) return;
  int run = 0;
  TRef<IPlaylistItem> previous;
  for (int i = 0; i < fSelection->GetCount(); ++i) {
    TRef<IPlaylistItem> current = fSelection->GetItem(i);
    if (current->GetItemType() == pitMusic) {
      bool applied = false;
      if (run >= 1) {
        for (const TTransitionRuleInfo& rule : fCurrentTransitionRules) {
          if (rule.MusicItemCount > run || rule.Folder.empty()) continue;
          if (!AttributeHolds(previous, rule.Item1AttributeName, rule.Item1AttributeValue)) continue;
          if (!AttributeHolds(current, rule.Item2AttributeName, rule.Item2AttributeValue)) continue;
          TRef<IPlaylistItem> item, opener, closer;
          PickFromFolder(rule.Folder, rule.Recursive, pitUnknown, nullptr, fCurrentSlot, item, opener, closer);
          for (const TRef<IPlaylistItem>& element : {opener, item, closer}) {
            if (!element) continue;
            InsertIntoSelection(i, element);
            ++i;
          }
          applied = true;
          break;
        }
      }
      run = applied ? 1 : run + 1;
      previous = current;
    } else if (current->GetAttributes()->IndexOfName("$ERROR") < 0) {
      // Anything but music ends the run; an error entry neither counts nor interrupts it.
      run = 0;
      previous = nullptr;
    }
  }
}

}  // namespace tarvok
