// The advertising configuration: its field tables, the stored text read strictly into a fresh object,
// block names, and the import file names.
#include "scheduler/advertising_config.h"

#include <exception>
#include <utility>

#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/templates.h"
#include "scheduler/json_record_fields.h"

namespace tarvok {

namespace {

// Holds a station's advertising blocks and import sources, converts them to and from their stored
// object, and builds the names of import files. The two field tables serve both Save and Load, so
// one row covers both directions. The constructor for stored text parses it and calls Load; if
// either raises, it falls back to the default blocks, relying on Load to assign its results only
// at the end. Blocks and import sources are numbered from 1 with an unused entry 0, so the block
// count is the vector's size less one.
constexpr TJSONRecordField<TAdBlockInfo> kBlockFields[] = {
    JSONText<&TAdBlockInfo::Name>("Name"),
    JSONInteger<&TAdBlockInfo::Source>("Source"),
    JSONText<&TAdBlockInfo::Opener>("Opener"),
    JSONText<&TAdBlockInfo::Closer>("Closer"),
    JSONBoolean<&TAdBlockInfo::AlwaysContainer>("AlwaysContainer"),
    JSONText<&TAdBlockInfo::ContainerArtist>("ContainerArtist"),
    JSONText<&TAdBlockInfo::ContainerTitle>("ContainerTitle"),
    JSONEnum<&TAdBlockInfo::ContainerItemType>("ContainerItemType"),
    JSONColor<&TAdBlockInfo::ContainerColor>("ContainerColor"),
    JSONInteger<&TAdBlockInfo::AliasNumber>("AliasNumber"),
};

// The quoted names are the stored keys: after renaming one, values stored under the old key are no
// longer read.
constexpr TJSONRecordField<TAdBlockImportSource> kImportSourceFields[] = {
    JSONEnum<&TAdBlockImportSource::ImportStyle>("ImportStyle"),
    JSONBoolean<&TAdBlockImportSource::Regionalized>("Regionalized"),
    JSONEnum<&TAdBlockImportSource::HourSplitMode>("HourSplitMode"),
    JSONText<&TAdBlockImportSource::HourSplitParameter>("HourSplitParameter"),
    JSONEnum<&TAdBlockImportSource::BlockSplitMode>("BlockSplitMode"),
    JSONText<&TAdBlockImportSource::BlockSplitParameter>("BlockSplitParameter"),
    JSONText<&TAdBlockImportSource::FileFormat>("FileFormat"),
    JSONText<&TAdBlockImportSource::SourceFolder>("SourceFolder"),
    JSONText<&TAdBlockImportSource::FilenameFormat>("FilenameFormat"),
};

// The object belongs to the array, so the array must outlive the use of the returned reference.
// Messages count from 1: index 0 is reported as element 1.
IPersistentObject& AdConfigElement(const TRef<IPersistentArray>& iArray, int iIndex, const char* iName) {
  TRef<IPersistentStorage> element = iArray->GetItem(iIndex);
  if (element->GetType() != TPersistentType::ptObject)
    throw EConvertError(Format("\"%s\" element %d is no object", iName, iIndex + 1));
  return *element->AsObject();
}

// The search goes on behind the inserted text, so a replacement that contains iFrom is not
// replaced again. iFrom must not be empty, or the loop would not end.
void ReplaceInPath(std::string& ioText, const std::string& iFrom, const std::string& iTo) {
  for (size_t at = ioText.find(iFrom); at != std::string::npos; at = ioText.find(iFrom, at + iTo.size()))
    ioText.replace(at, iFrom.size(), iTo);
}

}  // namespace

TAdBlockInfo NewAdBlock() {
  TAdBlockInfo block;
  block.ContainerArtist = Tr("Advertising");
  return block;
}

TDBAdvertisingConfig::TDBAdvertisingConfig() { LoadDefaults(); }

TDBAdvertisingConfig::TDBAdvertisingConfig(const std::string& iJSON, const std::string& iStation) {
  if (iJSON.empty()) {
    // Until this call Blocks lacks even its entry 0, and GetBlockCount would give -1.
    LoadDefaults();
    return;
  }
  try {
    TRef<IPersistentStorage> tree = PersistentFromJSON(iJSON);
    // Caught below like a parser error, so valid JSON of another kind ends in the defaults too.
    if (tree->GetType() != TPersistentType::ptObject) throw EConvertError("The text is no JSON object");
    Load(tree->AsObject());
  } catch (const std::exception& e) {
    // Load changed nothing; the object holds the defaults of its members, the blocks come here.
    LoadDefaults();
    fLoadFailed = true;
    // Whoever schedules or edits this station's breaks should know that the stored blocks are not used.
    SystemLog(lcWarning,
              Format(Tr("Station \"%s\": the advertising configuration cannot be read (%s); the default blocks are used"),
                     iStation.c_str(), e.what()));
  }
}

// The reference points into the vector; resizing or reloading the blocks can invalidate it.
TAdBlockInfo& TDBAdvertisingConfig::Block(int iBlock) {
  if (iBlock < 1 || iBlock > GetBlockCount()) throw ERangeError(Format("Advertising block %d does not exist", iBlock));
  return Blocks[iBlock];
}

TAdBlockImportSource& TDBAdvertisingConfig::ImportSource(int iSource) {
  if (iSource < 1 || iSource > kAdImportSourceCount)
    throw ERangeError(Format("Import source %d does not exist", iSource));
  return ImportSources[iSource];
}

void TDBAdvertisingConfig::LoadDefaults() {
  // Cuts the list down to entry 0 first; otherwise SetBlockCount would keep the existing blocks up
  // to the default count.
  Blocks.assign(1, TAdBlockInfo{});
  SetBlockCount(DefaultAdBlockCount);
}

void TDBAdvertisingConfig::SetBlockCount(int iCount) {
  if (iCount < 0) throw ERangeError(Format("Invalid number of advertising blocks: %d", iCount));
  // One more for entry 0: a count of 4 makes 5 elements. Blocks that remain keep their settings.
  Blocks.resize(static_cast<size_t>(iCount) + 1, NewAdBlock());
}

// An unnamed block 3 gives "Block 3", with the prefix "3: Block 3".
std::string TDBAdvertisingConfig::GetBlockName(int iBlock, bool iWithPrefix) const {
  std::string name;
  if (iBlock >= 1 && iBlock <= GetBlockCount()) name = Blocks[iBlock].Name;
  if (name.empty()) name = Format(Tr("Block %d"), iBlock);
  return iWithPrefix ? Format("%d: %s", iBlock, name.c_str()) : name;
}

TRef<IPersistentObject> TDBAdvertisingConfig::Save() const {
  TRef<IPersistentObject> root = MakeRef<TPersistentObject>();
  TRef<IPersistentArray> blocks = root->CreateArray("Blocks");
  // Entry 0 is not written, so array element 0 holds block 1; Load shifts the numbers back.
  for (int b = 1; b <= GetBlockCount(); ++b) SaveJSONRecord<TAdBlockInfo>(Blocks[b], kBlockFields, *blocks->AddObject());
  TRef<IPersistentArray> sources = root->CreateArray("ImportSources");
  for (int s = 1; s <= kAdImportSourceCount; ++s)
    SaveJSONRecord<TAdBlockImportSource>(ImportSources[s], kImportSourceFields, *sources->AddObject());
  return root;
}

void TDBAdvertisingConfig::Load(const TRef<IPersistentObject>& iObject) {
  // Starts with entry 0 alone: an object without "Blocks" leaves no blocks, not the default ones.
  std::vector<TAdBlockInfo> blocks(1);
  TRef<IPersistentArray> list;
  if (iObject->FindArray("Blocks", list))
    for (int k = 0; k < list->GetCount(); ++k) {
      // Starts from the member initialisers, not from NewAdBlock, so a missing artist stays empty.
      TAdBlockInfo& block = blocks.emplace_back();
      LoadJSONRecord<TAdBlockInfo>(block, kBlockFields, AdConfigElement(list, k, "Blocks"));
    }
  // Works on a copy, in which sources beyond the end of the stored list keep their present
  // settings.
  auto sources = ImportSources;
  if (iObject->FindArray("ImportSources", list))
    for (int k = 0; k < list->GetCount() && k < kAdImportSourceCount; ++k) {
      TAdBlockImportSource& source = sources[k + 1];
      // Reset first, so that members missing from the element do not keep the previous values.
      source = TAdBlockImportSource{};
      LoadJSONRecord<TAdBlockImportSource>(source, kImportSourceFields, AdConfigElement(list, k, "ImportSources"));
    }
  // Reached only when every element has been read; an earlier exception leaves both lists as they
  // were.
  Blocks = std::move(blocks);
  ImportSources = sources;
}

std::string BuildAdvertisingFileName(const std::string& iFolder, const std::string& iTemplate, int iBlock,
                                     int iRegion, TDateTime iSlot, const TRef<ITarvokInstance>& iInstance) {
  std::string path = iFolder;
  // A folder written on Windows ends in "\"; it is mapped when the file is opened.
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  // The folder may name the date too ("/traffic/%Y/"), so the whole path is expanded.
  path += iTemplate;
  // The numbers go in before ExpandTemplate sees the remaining placeholders. Folder "/traffic" and
  // template "%2B_%N.txt" with block 7 and region 12 give "/traffic/07_12.txt". The order of the
  // three widths does not matter, since "%2B" does not contain "%B".
  ReplaceInPath(path, "%B", Format("%d", iBlock));
  ReplaceInPath(path, "%2B", Format("%02d", iBlock));
  ReplaceInPath(path, "%3B", Format("%03d", iBlock));
  ReplaceInPath(path, "%N", Format("%d", iRegion));
  ReplaceInPath(path, "%2N", Format("%02d", iRegion));
  ReplaceInPath(path, "%3N", Format("%03d", iRegion));
  return ExpandTemplate(path, iInstance, nullptr, "", iSlot, 0);
}

}  // namespace tarvok
