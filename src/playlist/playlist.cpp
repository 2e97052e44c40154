// Playlists: entries and their unique identifiers, insertion of files and folders, the error check,
// and loading and saving through the playlist filters.
#include "playlist/playlist.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/log_hooks.h"
#include "classes/progress_indicator.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/ini_reader.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/database.h"
#include "playlist/playlist_filters.h"
#include "services/path_functions.h"

namespace tarvok {
namespace {

// The extension of a path with its dot; empty when the last path part has none.
std::string WithoutDot(const std::string& iExtension) { return iExtension.empty() ? iExtension : iExtension.substr(1); }

// The factory class of the first filter registered under I whose SupportsExtension accepts the
// extension (without its dot); null when there is none.
template <class I>
TRef<IFileStorageClass> FindFilterClass(const TRef<IInstanceData>& iInstance, const std::string& iExtension) {
  IFactory* factory = iInstance->GetFactory();
  if (factory == nullptr) return nullptr;
  for (const TRef<IFactoryClass>& c : factory->GetClasses(I::IID))
    if (TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c))
      if (storage->SupportsExtension(iExtension)) return storage;
  return nullptr;
}

template <class I>
TRef<I> CreateFilter(const TRef<IFileStorageClass>& iClass, const TRef<IInstanceData>& iInstance) {
  TRef<I> filter = Supports<I>(iClass->CreateInstance(iInstance));
  if (!filter) throw EIntfCastError(Format("Class %s is no playlist filter", iClass->GetClassID().c_str()));
  return filter;
}

TRef<IProgressIndicator> OrDummy(const TRef<IProgressIndicator>& iIndicator) {
  if (iIndicator) return iIndicator;
  return TRef<IProgressIndicator>(MakeRef<TDummyProgressIndicator>().Get());
}

// What an insertion of files makes before it takes the list's lock: making an item reads its file
// and may ask the databases (a list of their own, above an item in the lock order), and neither
// belongs under the lock of a list that may be an item's (a new container's content).
class TFileInsertion {
 public:
  TFileInsertion(const TRef<IInstanceData>& iInstance, const TFileImportTasks& iTasks)
      : fInstance(iInstance), fTasks(iTasks) {}

  // The entries of a playlist file (one whose extension an import filter accepts), else one item
  // made from the file by the factory's model creators.
  void AddFile(const std::string& iFilename) {
    if (FindFilterClass<IPlaylistImporter>(fInstance, WithoutDot(ExtractFileExt(iFilename)))) {
      TRef<TPlaylist> loaded = MakeRef<TPlaylist>(fInstance);
      loaded->LoadFromFile(iFilename);
      TListReadLock lock(loaded.Get());
      for (int i = 0; i < loaded->GetCount(); ++i)
        fEntries.push_back({loaded->GetListItem(i), loaded->GetListItemMetadata(i), true});
      fLoaded.push_back(loaded);
      return;
    }
    IFactory* factory = fInstance->GetFactory();
    if (!factory) throw EMessage(Format("No playlist item can be made from the file %s", iFilename.c_str()));
    TRef<IPlaylistItem> item = factory->GetModelCreators()->CreatePlaylistItemFromFile(fInstance, iFilename, fTasks);
    if (!item) throw EMessage(Format("No playlist item was made from the file %s", iFilename.c_str()));
    fEntries.push_back({TRef<IInterface>(item.Get()), nullptr, false});
  }

  // Every entry of the folder in name order (letter case ignored), sub-folders where they fall. A
  // folder is entered once per insertion: a symbolic link back to a folder above it (or to one
  // inserted already) would otherwise recurse without end.
  void AddDirectory(const std::string& iDirectory) {
    struct stat status {};
    if (::stat(iDirectory.c_str(), &status) != 0) {
      SystemLog(lcWarning, Format("Cannot insert the folder %s: %s", iDirectory.c_str(), SystemErrorText(errno).c_str()));
      return;
    }
    if (!fVisited.emplace(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)).second) {
      SystemLog(lcWarning, Format("The folder %s was inserted already (a symbolic link leads back to it); skipped",
                                  iDirectory.c_str()));
      return;
    }
    const std::string prefix = iDirectory.ends_with('/') ? iDirectory : iDirectory + "/";
    std::vector<std::string> paths;
    std::error_code error;
    std::filesystem::directory_iterator it(iDirectory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
      paths.push_back(prefix + it->path().filename().string());
    if (error) {
      SystemLog(lcWarning, Format("Cannot read the folder %s: %s", iDirectory.c_str(), error.message().c_str()));
      return;
    }
    // Name order ignoring letter case; names that differ only in case are both kept (they are two
    // files here), the upper-case one first.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
      const int order = CompareNamesIgnoreCase(a, b);
      return order != 0 ? order < 0 : a < b;
    });
    for (const std::string& path : paths) AddPath(path);
  }

  void AddPath(const std::string& iPath) {
    std::error_code error;
    if (std::filesystem::is_directory(iPath, error))
      AddDirectory(iPath);
    else
      AddFile(iPath);
  }

  // Runs iMake, then inserts what it made at iIndex, in one update of the list, also when it raised
  // part-way (its error goes on after); the number of entries.
  template <class F>
  int MakeAndInsert(TPlaylist& ioList, int iIndex, const F& iMake) {
    std::exception_ptr failure;
    try {
      iMake();
    } catch (...) {
      failure = std::current_exception();
    }
    const int count = InsertInto(ioList, iIndex);
    if (failure) std::rethrow_exception(failure);
    return count;
  }

 private:
  // The entries of a playlist file go at the end when iIndex is past it.
  int InsertInto(TPlaylist& ioList, int iIndex) {
    InUpdate(ioList, [&] {
      int at = iIndex;
      for (const TEntry& e : fEntries) {
        if (e.FromList) at = std::min(at, ioList.GetCount());
        ioList.InsertWithMetadata(at++, e.Item, e.Metadata);
      }
    });
    const int count = static_cast<int>(fEntries.size());
    fEntries.clear();
    fLoaded.clear();
    return count;
  }

  struct TEntry {
    TRef<IInterface> Item, Metadata;
    bool FromList = false;
  };
  TRef<IInstanceData> fInstance;
  TFileImportTasks fTasks;
  std::vector<TEntry> fEntries;
  // The lists loaded from playlist files own their entries until these are inserted.
  std::vector<TRef<TPlaylist>> fLoaded;
  std::set<std::pair<uint64_t, uint64_t>> fVisited;  // device, inode
};

}  // namespace

std::string MapLegacyItemClassID(const std::string& iClassID) {
  static constexpr std::string_view kLegacyFileClasses[] = {"MP3File", "MP2File",  "OggFile",
                                                            "WAVFile", "FLACFile", "NetworkFile"};
  for (std::string_view legacy : kLegacyFileClasses)
    if (iClassID == legacy) return "File";
  return iClassID;
}

// ---- the playlist --------------------------------------------------------------------------------

TPlaylist::TPlaylist(const TRef<IInstanceData>& iInstance, bool iOwnsObjects)
    : TPersistentList(iInstance, iOwnsObjects) {
  fChangeMessage = "PLAYLIST_CHANGE";
  fReceivedItemChangeMessage = "PLAYLISTITEM_CHANGE";
  fForwardedItemChangeMessage = "PLAYLIST_ITEMCHANGE";
  fForwardedMetadataChangeMessage = "PLAYLIST_METADATACHANGE";
  fLastFixedTimeCheck = Now();
}

void TPlaylist::DeclareFields(TFieldDeclarations<TPlaylist>& f) {
  f.NodeName("Playlist");
  f.String("Title", &TPlaylist::fTitle).XMLAttribute();
  f.DateTime("BaseTime", &TPlaylist::fBaseTime).XMLAttribute();
  f.Integer("Tag", &TPlaylist::fTag).XMLAttribute();
}

TRef<IBaseList> TPlaylist::CreateEmpty() {
  TRef<TPlaylist> list = MakeRef<TPlaylist>(fInstance, false);
  return TRef<IBaseList>(list.Get());
}

TRef<IInterface> TPlaylist::CreateMetadata(const TRef<IInterface>&) {
  return TRef<IInterface>(MakeRef<TPlaylistItemMetadata>(fInstance, this).Get());
}

void TPlaylist::AssignMetadata(const TRef<IInterface>& iGiven, const TRef<IInterface>& iNew) {
  TPersistentList::AssignMetadata(iGiven, iNew);
  if (iGiven) return;
  if (auto* metadata = InterfaceCast<IPersistentPlaylistItemMetadata>(iNew.Get()))
    if (metadata->GetUniqueID().empty()) {
      metadata->SetUniqueID(CreateGUIDString());
      fNewIDMetadata = metadata->GetObjectID();
    }
}

void TPlaylist::IncUpdateState() {
  TPersistentList::IncUpdateState();
  const bool itemsChanged = std::exchange(fItemsChanged, false);
  if (fChanged != 0 || itemsChanged) CalculateTimes(DoGetBaseTime());
}

void TPlaylist::ItemChanged(uint32_t iDetails, TObjectID iID) {
  InUpdate([&] {
    // An item's report of its new owner moves no time. Every entry of a list inserted at once sends
    // one, each in an update of its own: a pass for each would cost the square of the list.
    if ((iDetails & ~cdOwner) != 0) fItemsChanged = true;
    TPersistentList::ItemChanged(iDetails, iID);
  });
}

// ---- reading -------------------------------------------------------------------------------------

TRef<IPlaylistItem> TPlaylist::DoGetPlaylistItem(int iIndex) {
  CheckIndex(iIndex, Count());
  return Supports<IPlaylistItem>(Entry(iIndex).Item);
}

TRef<IPlaylistItemMetadata> TPlaylist::DoGetPlaylistItemMetadata(int iIndex) {
  CheckIndex(iIndex, Count());
  return Supports<IPlaylistItemMetadata>(Entry(iIndex).Metadata);
}

TRef<IPlaylistItem> TPlaylist::GetItem(int iIndex) {
  TListReadLock lock(this);
  return DoGetPlaylistItem(iIndex);
}

TRef<IPlaylistItemMetadata> TPlaylist::GetMetadata(int iIndex) {
  TListReadLock lock(this);
  return DoGetPlaylistItemMetadata(iIndex);
}

TRef<IPlaylistItemMetadata> TPlaylist::GetMetadataOfItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return nullptr;
  TListReadLock lock(this);
  const int index = IndexOf(TRef<IInterface>(iItem.Get()));
  return index < 0 ? nullptr : DoGetPlaylistItemMetadata(index);
}

TRef<IPlaylistItem> TPlaylist::GetNext(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return nullptr;
  TListReadLock lock(this);
  const int index = IndexOf(TRef<IInterface>(iItem.Get()));
  return index < 0 || index + 1 >= Count() ? nullptr : DoGetPlaylistItem(index + 1);
}

int TPlaylist::GetHistoryCount() {
  TListReadLock lock(this);
  int count = 0;
  while (count < Count()) {
    TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(count);
    if (!metadata || metadata->GetState() != pisHistory) break;
    ++count;
  }
  return count;
}

int TPlaylist::GetTotalHistoryCount() {
  TListReadLock lock(this);
  int count = 0;
  for (int i = 0; i < Count(); ++i)
    if (TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(i);
        metadata && metadata->GetState() == pisHistory)
      ++count;
  return count;
}

TDateTime TPlaylist::GetStartTime(int iIndex, TStartTimeType iType) {
  TListReadLock lock(this);
  TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(iIndex);
  return metadata ? metadata->GetStartTime(iType) : -1.0;
}

TSetOfByte TPlaylist::GetRegions(uint8_t iDefault) {
  TListReadLock lock(this);
  TSetOfByte regions;
  for (int i = 0; i < Count(); ++i)
    if (TRef<IPlaylistItem> item = DoGetPlaylistItem(i)) regions |= item->GetRegions(iDefault);
  return regions;
}

// ---- unique identifiers --------------------------------------------------------------------------

void TPlaylist::EntryStored(const TListEntry& iEntry) {
  TPersistentList::EntryStored(iEntry);
  auto* metadata = InterfaceCast<IPersistentPlaylistItemMetadata>(iEntry.Metadata.Get());
  if (metadata == nullptr || iEntry.MetadataID == -1) return;
  auto* own = InterfaceCast<TPersistentPlaylistItemMetadata>(metadata);
  const std::string* held = own && IsOwnMetadata(*own) ? &own->HeldUniqueID() : nullptr;
  // A new entry (the usual case) has nothing filed to take back.
  auto [filed, fresh] = fUniqueIDOf.try_emplace(iEntry.MetadataID);
  if (!fresh) UnindexUniqueID(iEntry.MetadataID);
  TIndexedID& indexed = filed->second;
  indexed.Metadata = metadata;
  indexed.Held = held;
  if (held)
    indexed.UniqueID.assign(*held);
  else
    indexed.UniqueID.assign(metadata->GetUniqueID());
  fEntriesByUniqueID.emplace(indexed.UniqueID, iEntry.MetadataID);
}

void TPlaylist::ReserveEntries(int iCount) {
  TPersistentList::ReserveEntries(iCount);
  fUniqueIDOf.reserve(fUniqueIDOf.size() + static_cast<size_t>(iCount));
  fEntriesByUniqueID.reserve(fEntriesByUniqueID.size() + static_cast<size_t>(iCount));
}

void TPlaylist::EntryRemoved(const TListEntry& iEntry) {
  UnindexUniqueID(iEntry.MetadataID);
  fUniqueIDOf.erase(iEntry.MetadataID);
  TPersistentList::EntryRemoved(iEntry);
}

void TPlaylist::UnindexUniqueID(TObjectID iMetadataID) {
  auto indexed = fUniqueIDOf.find(iMetadataID);
  if (indexed == fUniqueIDOf.end()) return;
  auto [first, last] = fEntriesByUniqueID.equal_range(indexed->second.UniqueID);
  for (auto it = first; it != last; ++it)
    if (it->second == iMetadataID) {
      fEntriesByUniqueID.erase(it);
      break;
    }
}

const TPlaylist::TIndexedID* TPlaylist::IndexUniqueID(TObjectID iMetadataID) {
  auto indexed = fUniqueIDOf.find(iMetadataID);
  if (indexed == fUniqueIDOf.end()) return nullptr;
  TIndexedID& filed = indexed->second;
  // The playlist's own metadata is compared in place: an entry whose identifier is filed already
  // (every entry going in) costs no copy.
  if (filed.Held && std::string_view(*filed.Held) == filed.UniqueID) return &filed;
  std::string current = filed.Held ? *filed.Held : filed.Metadata->GetUniqueID();
  if (std::string_view(current) == filed.UniqueID) return &filed;
  UnindexUniqueID(iMetadataID);
  filed.UniqueID.assign(current);
  fEntriesByUniqueID.emplace(filed.UniqueID, iMetadataID);
  return &filed;
}

bool TPlaylist::UniqueIDTaken(std::string_view iUniqueID, TObjectID iExceptMetadataID) const {
  auto [first, last] = fEntriesByUniqueID.equal_range(iUniqueID);
  for (auto it = first; it != last; ++it)
    if (it->second != iExceptMetadataID) return true;
  return false;
}

void TPlaylist::EnsureUniqueID(IPersistentPlaylistItemMetadata& ioMetadata, TObjectID iMetadataID) {
  // A filed entry's identifier is read once, by the filing.
  const TIndexedID* filed = IndexUniqueID(iMetadataID);
  std::string unfiled;
  const std::string_view id = filed ? std::string_view(filed->UniqueID) : std::string_view(unfiled = ioMetadata.GetUniqueID());
  if (!id.empty() && !UniqueIDTaken(id, iMetadataID)) return;
  ioMetadata.SetUniqueID(CreateGUIDString());
  IndexUniqueID(iMetadataID);
}

void TPlaylist::MetadataChanged(uint32_t iDetails, TObjectID iID) {
  InUpdate([&] {
    if (iDetails & cdMDGeneral) IndexUniqueID(iID);
    // The engine's metadata asks for fresh times with cdMDBacktiming; the playlist reports that as
    // its own change, not as a change of the entry.
    uint32_t details = iDetails;
    if (details & cdMDBacktiming) {
      fChanged |= cdPLBacktiming;
      details &= ~cdMDBacktiming;
    }
    if (details == 0) return;
    TPersistentList::MetadataChanged(details, iID);
    // A new state, flags or timing moves the times; status reports (written by the pass itself),
    // identifiers and links do not.
    if (details & (cdMDState | cdMDFlags | cdMDTiming)) Invalidate();
  });
}

void TPlaylist::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) {
  TPersistentList::AfterInsert(iItem, iMetadata, iIndex);
  if (auto* metadata = InterfaceCast<IPersistentPlaylistItemMetadata>(iMetadata.Get())) {
    const TObjectID id = metadata->GetObjectID();
    EnsureUniqueID(*metadata, id);
    // The GUID given before the entry was stored is the entry's new identifier to its observers,
    // as one given here is; no one listening, this costs nothing.
    if (id == std::exchange(fNewIDMetadata, -1)) TPersistentList::MetadataChanged(cdMDGeneral, id);
  }
}

// ---- loading ---------------------------------------------------------------------------------------

std::string TPlaylist::DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) {
  const std::string name = iNode->GetNodeName();
  return MapLegacyItemClassID(name == "PlaylistItem" ? iNode->GetAttribute("Class") : name);
}

void TPlaylist::ItemLoaded(const TRef<IPersistentListItem>& iItem, const TRef<IPersistentListItemMetadata>& iMetadata) {
  TPersistentList::ItemLoaded(iItem, iMetadata);
  auto metadata = Supports<IPersistentPlaylistItemMetadata>(iMetadata);
  if (!metadata) return;
  if (metadata->GetState() == pisPlaying) metadata->SetState(pisNormal);
  // Its identifier was made unique as the entry went in (AfterInsert), and no state touches it.
}

void TPlaylist::LoadFromFile(const std::string& iFilename) { LoadFromFileEx(iFilename, nullptr, nullptr); }

void TPlaylist::LoadFromFileEx(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) {
  try {
    const std::string extension = ExtractFileExt(iFilename);
    TRef<IFileStorageClass> filter = FindFilterClass<IPlaylistImporter>(fInstance, WithoutDot(extension));
    if (!filter) throw EMessage(Format(Tr("Unknown file extension: %s"), extension.c_str()));
    TRef<IPlaylistImporter> importer = CreateFilter<IPlaylistImporter>(filter, fInstance);
    // The own format is read straight into this playlist: every item is made and loaded first, then
    // the entries are replaced in one update. Other filters build a playlist that is assigned.
    TRef<IPlaylist> loaded;
    TRef<ISXMLDocument> document;
    TRef<ISXMLNode> root;
    TLoadedXMLItems items;
    if (dynamic_cast<TQZPPlaylistImporter*>(importer.Get())) {
      root = TQZPPlaylistImporter::ReadPlaylistElement(iFilename, document);
      items = ReadItemsFromXML(root);
    } else {
      loaded = importer->LoadPlaylist(iFilename, iReferenceDatabase, iProgressIndicator);
      if (!loaded) throw EMessage(Format("The filter %s read no playlist", filter->GetClassID().c_str()));
    }

    // What the playlist held, so that an assignment that fails part-way (an entry this playlist
    // refuses) can put it back: a load changes the playlist wholly or not at all.
    std::vector<std::pair<TRef<IInterface>, TRef<IInterface>>> before;
    std::string title;
    TDateTime baseTime = 0;
    int32_t tag = 0;
    InUpdate([&] {
      title = fTitle;
      baseTime = fBaseTime;
      tag = fTag;
      before.reserve(Count());
      for (int i = 0; i < Count(); ++i) before.emplace_back(Entry(i).Item, Entry(i).Metadata);
      try {
        if (root)
          LoadFromXMLWithItems(root, items);
        else
          Assign(TRef<ISerializable>(loaded.Get()));
      } catch (...) {
        // Entries whose deletion the list refuses survive both clearings, in their old order, at
        // the top: they are passed over where they stood instead of being added a second time.
        Clear();
        fTitle = title;
        fBaseTime = baseTime;
        fTag = tag;
        int position = 0;
        for (const auto& [item, metadata] : before) {
          if (position < Count() && Entry(position).Item.Get() == item.Get())
            ++position;
          else
            InsertWithMetadata(position++, item, metadata);
        }
        throw;
      }
    });
  } catch (const std::exception& e) {
    throw Exception(Format(Tr("Error loading playlist: %s"), e.what()));
  }
}

void TPlaylist::SaveToFile(const std::string& iFilename) {
  try {
    TRef<IFileStorageClass> filter = FindFilterClass<IPlaylistExporter>(fInstance, WithoutDot(ExtractFileExt(iFilename)));
    if (!filter) throw EMessage(Tr("Unknown file extension."));
    TRef<IPlaylistExporter> exporter = CreateFilter<IPlaylistExporter>(filter, fInstance);
    // Other exporters may take their time over the entries: they get a clone, so that editing goes
    // on meanwhile.
    TRef<IPlaylist> snapshot = Supports<ISnapshotPlaylistExporter>(exporter) ? TRef<IPlaylist>(this)
                                                                            : Supports<IPlaylist>(CloneList());
    exporter->SavePlaylist(snapshot, iFilename, OrDummy(nullptr));
  } catch (const std::exception& e) {
    throw Exception(Format(Tr("Error saving playlist: %s"), e.what()));
  }
}

// ---- inserting files -------------------------------------------------------------------------------

int TPlaylist::InsertFile(int iIndex, const std::string& iFilename, const TFileImportTasks& iTasks) {
  TFileInsertion made(fInstance, iTasks);
  return made.MakeAndInsert(*this, iIndex, [&] { made.AddFile(iFilename); });
}

int TPlaylist::InsertFiles(int iIndex, const TRef<IStrings>& iFiles, const TFileImportTasks& iTasks) {
  return InsertFilesEx(iIndex, iFiles, iTasks, nullptr);
}

int TPlaylist::InsertFilesEx(int iIndex, const TRef<IStrings>& iFiles, const TFileImportTasks& iTasks,
                             const TRef<IProgressIndicator>& iProgressIndicator) {
  const TRef<IProgressIndicator> progress = OrDummy(iProgressIndicator);
  const int count = iFiles ? iFiles->GetCount() : 0;
  progress->SetMax(count);
  progress->StartProgress();
  TFileInsertion made(fInstance, iTasks);
  int inserted = 0;
  try {
    inserted = made.MakeAndInsert(*this, iIndex, [&] {
      for (int i = 0; i < count; ++i) {
        const std::string path = iFiles->GetItem(i);
        progress->SetCurrentItem(path);
        made.AddPath(path);
        progress->StepIt();
        if (progress->WasCanceled()) break;
      }
    });
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  return inserted;
}

int TPlaylist::InsertDirectory(int iIndex, const std::string& iDirectory, const TFileImportTasks& iTasks) {
  TFileInsertion made(fInstance, iTasks);
  return made.MakeAndInsert(*this, iIndex, [&] { made.AddDirectory(iDirectory); });
}

// ---- error check -----------------------------------------------------------------------------------

int TPlaylist::ErrorCheck(const TRef<IStrings>& iMessages, const TRef<IProgressIndicator>& iProgressIndicator) {
  const TRef<IProgressIndicator> progress = OrDummy(iProgressIndicator);
  TListReadLock lock(this);
  progress->SetMax(Count());
  progress->StartProgress();
  int failing = 0;
  try {
    for (int i = 0; i < Count(); ++i) {
      if (progress->WasCanceled()) throw EAbort("Aborted");
      TRef<IPlaylistItem> item = DoGetPlaylistItem(i);
      TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(i);
      const std::string summary = item->GetSummary();
      progress->SetCurrentItem(summary);
      const std::string error = item->ErrorCheck();
      TPlaylistItemStatusFlags flags = metadata->GetStatusFlags();
      if (!error.empty()) {
        const std::string line = summary + ": " + error;
        progress->AddMessage(line);
        if (iMessages) iMessages->Add(line);
        ++failing;
        flags.Include(pisfError);
      } else {
        flags.Exclude(pisfError);
      }
      metadata->SetStatusFlags(flags);
      progress->StepIt();
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  return failing;
}

// ---- only cueable items ----------------------------------------------------------------------------

void TOnlyCueablePlaylist::BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) {
  TPlaylist::BeforeInsert(iItem, iMetadata, iIndex);
  auto item = Supports<IPlaylistItem>(iItem);
  if (item && item->IsCueable()) return;
  const std::string summary = item ? item->GetSummary() : std::string();
  throw EMessage(Format("The item '%s' has an invalid type and cannot be added to this playlist.", summary.c_str()));
}

}  // namespace tarvok
