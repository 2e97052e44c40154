// The item list's row store: cell texts, sort keys and the reading of a reply into the store.
#include "gui/database/db_item_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <numeric>

#include "classes/strings.h"
#include "classes/text_functions.h"
#include "gui/base/natural_compare.h"
#include "platform/datetime_format.h"
#include "platform/parallel_work.h"
#include "platform/strformat.h"
#include "playlist/playlist_item.h"
#include "services/path_functions.h"

namespace tarvok::gui {

namespace {

constexpr std::string_view kMemberNames[] = {"Artist",  "Class",   "Color", "ExternalID", "Filename", "LastUse",
                                             "NextUse", "Storage", "Title", "Type",       "_id"};
static_assert(std::size(kMemberNames) == static_cast<size_t>(TItemSummaryText::Count));

// The numeric value of an ID; text that is no number counts as 0.
double IDValue(std::string_view iText) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(iText.data(), iText.data() + iText.size(), value);
  if (error != std::errc() || end != iText.data() + iText.size()) return 0;
  return static_cast<double>(value);
}

// A member of a reply element as text: strings as they are, other scalars as their JSON text.
std::string MemberText(const TRef<IPersistentObject>& iObject, const std::string& iName) {
  TRef<IPersistentStorage> value = iObject->FindValue(iName);
  if (!value) return {};
  switch (value->GetType()) {
    case TPersistentType::ptString: return value->AsString()->GetValue();
    case TPersistentType::ptNumber:
    case TPersistentType::ptBoolean: return value->AsJSon(false, false);
    default: return {};
  }
}

// "Duration" as a number; a text that is no number, or anything else, counts as 0.
double MemberDuration(const TRef<IPersistentObject>& iObject) {
  TRef<IPersistentStorage> value = iObject->FindValue("Duration");
  if (!value) return 0;
  if (value->GetType() == TPersistentType::ptNumber) return value->AsNumber()->GetValue();
  if (value->GetType() != TPersistentType::ptString) return 0;
  const std::string text = value->AsString()->GetValue();
  char* end = nullptr;
  const double result = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' ? result : 0;
}

// Walks a value tree reply into the flat form.
TRef<TItemListReply> FlattenReply(const TRef<IPersistentStorage>& iReply) {
  TRef<TItemListReply> flat = MakeRef<TItemListReply>();
  if (!iReply || iReply->GetType() != TPersistentType::ptArray) return flat;
  TRef<IPersistentArray> array = iReply->AsArray();
  const int count = array->GetCount();
  std::array<std::string, static_cast<size_t>(TItemSummaryText::Count)> texts;
  for (int i = 0; i < count; ++i) {
    TRef<IPersistentStorage> element = array->GetItem(i);
    if (!element || element->GetType() != TPersistentType::ptObject) continue;
    TRef<IPersistentObject> object = element->AsObject();
    TItemSummaryTexts views;
    for (size_t t = 0; t < texts.size(); ++t) {
      texts[t] = MemberText(object, std::string(kMemberNames[t]));
      views[static_cast<TItemSummaryText>(t)] = texts[t];
    }
    const int summary = flat->AddSummary(views, MemberDuration(object));
    TRef<IPersistentObject> attributes;
    if (object->FindObject("Attributes", attributes) && attributes) {
      TRef<IStrings> names = attributes->GetNames();
      for (int n = 0; n < names->GetCount(); ++n) {
        const std::string name = names->GetItem(n);
        flat->AddAttribute(summary, name, MemberText(attributes, name));
      }
    }
  }
  return flat;
}

}  // namespace

double TDBItemSource::Duration(uint32_t iKey) const {
  if (static_cast<int>(iKey) < ReplyCount) return Reply->SummaryDuration(static_cast<int>(iKey));
  return Written[iKey - static_cast<uint32_t>(ReplyCount)]->Duration;
}

bool TDBItemSource::Attribute(uint32_t iKey, std::string_view iName, std::string_view& oValue) const {
  if (static_cast<int>(iKey) < ReplyCount) return Reply->FindSummaryAttribute(static_cast<int>(iKey), iName, oValue);
  const auto& attributes = Written[iKey - static_cast<uint32_t>(ReplyCount)]->Attributes;
  auto it = std::lower_bound(attributes.begin(), attributes.end(), iName,
                             [](const auto& a, std::string_view n) { return a.first < n; });
  if (it == attributes.end() || it->first != iName) return false;
  oValue = it->second;
  return true;
}

std::string TDBItemSource::FullFilename(uint32_t iKey) const {
  if (static_cast<int>(iKey) >= ReplyCount) return Written[iKey - static_cast<uint32_t>(ReplyCount)]->FullFilename;
  const std::string_view filename = Text(iKey, TItemSummaryText::Filename);
  if (filename.empty()) return {};
  const std::string_view storage = Text(iKey, TItemSummaryText::Storage);
  if (storage.empty()) return DisplayFilename(std::string(filename));
  auto location = Locations.find(std::string(storage));
  // An unknown storage: the name as it is stored.
  if (location == Locations.end()) return std::string(filename);
  return location->second + std::string(filename);
}

std::string TDBItemSource::DisplayFilename(const std::string& iName) const {
  if (GetFilenameKind(iName) != fltDatabase) return iName;
  const std::string prefix = "dbserver:" + DatabaseID + ":";
  if (iName.compare(0, prefix.size(), prefix) != 0) return iName;
  // "(\S+):(.*)": the longest run without white space that a ":" follows.
  const std::string_view rest = std::string_view(iName).substr(prefix.size());
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    if (c == ':' && i > 0) colon = i;
    if (c == ' ' || (c >= '\t' && c <= '\r')) break;
  }
  if (colon == std::string_view::npos) return iName;
  auto name = StorageNames.find(std::string(rest.substr(0, colon)));
  const std::string storageName = name == StorageNames.end() ? std::string() : name->second;
  return "<" + storageName + ">\\" + std::string(rest.substr(colon + 1));
}

std::string TDBItemSource::CellText(uint32_t iKey, int iColumn) const {
  switch (iColumn) {
    case 0: return std::string(Text(iKey, TItemSummaryText::ID));
    case 1: return std::string(Text(iKey, TItemSummaryText::ExternalID));
    case 2: return std::string(Text(iKey, TItemSummaryText::Title));
    case 3: return std::string(Text(iKey, TItemSummaryText::Artist));
    case 4:
      return TEnum<TPlaylistItemType>::ToCaption(
          TEnum<TPlaylistItemType>::FromKey(std::string(Text(iKey, TItemSummaryText::Type)), pitUnknown));
    case 5: {
      const double duration = Duration(iKey);
      if (duration == 0) return {};
      // Whole seconds, each field with its leading zero.
      const int64_t seconds = static_cast<int64_t>(std::floor(std::max(0.0, duration)));
      return Format("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                    static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    }
    case 6: return FullFilename(iKey);
    case 7:
    case 8: {
      const TDateTime time =
          ISOToDateTime(Text(iKey, iColumn == 7 ? TItemSummaryText::LastUse : TItemSummaryText::NextUse), 0);
      return time == 0 ? std::string() : FormatDateTime("ddddd t", time);
    }
    default: break;
  }
  const int attribute = iColumn - FirstAttributeColumn;
  if (!AttributeColumns || attribute < 0 || attribute >= static_cast<int>(AttributeColumns->size())) return {};
  const TDBAttributeColumn& column = (*AttributeColumns)[static_cast<size_t>(attribute)];
  std::string_view value;
  if (!Attribute(iKey, column.Name, value)) return {};
  return FormatAttributeValue(column.Kind, value);
}

std::vector<uint32_t> SortItemKeys(const TDBItemSource& iSource, std::vector<uint32_t> iKeys, int iColumn,
                                   bool iAscending) {
  const size_t count = iKeys.size();
  // Each row's sort key beside its place in iKeys: equal keys keep that order, so one std::sort over
  // a flat array is as stable as a stable sort and reads no row twice.
  auto finish = [&](const auto& iRanked) {
    std::vector<uint32_t> result(count);
    for (size_t i = 0; i < count; ++i) result[i] = iKeys[iRanked[i].Place];
    return result;
  };
  auto numbers = [&](auto iValue) {
    struct TRanked {
      double Value;
      uint32_t Place;
    };
    std::vector<TRanked> ranked(count);
    for (size_t i = 0; i < count; ++i) ranked[i] = {iValue(iKeys[i]), static_cast<uint32_t>(i)};
    ParallelSort(ranked.begin(), ranked.end(), [&](const TRanked& a, const TRanked& b) {
      if (a.Value != b.Value) return iAscending ? a.Value < b.Value : a.Value > b.Value;
      return a.Place < b.Place;
    });
    return finish(ranked);
  };
  switch (iColumn) {
    case 0: return numbers([&](uint32_t k) { return IDValue(iSource.Text(k, TItemSummaryText::ID)); });
    case 4:
      return numbers([&](uint32_t k) {
        return static_cast<double>(
            TEnum<TPlaylistItemType>::FromKey(std::string(iSource.Text(k, TItemSummaryText::Type)), pitUnknown));
      });
    case 5: return numbers([&](uint32_t k) { return iSource.Duration(k); });
    case 7:
    case 8:
      return numbers([&](uint32_t k) {
        return ISOToDateTime(iSource.Text(k, iColumn == 7 ? TItemSummaryText::LastUse : TItemSummaryText::NextUse), 0);
      });
    default: break;
  }
  // Texts in natural order without case: each row's natural sort key once, in its share's buffer;
  // its first 8 bytes beside the row decide most pairs, the rest by a byte comparison. The keys are made and
  // sorted by a few threads: the order is total (the place decides between equal keys), so it is
  // the one a single thread would find.
  const unsigned shares = ParallelShareCount(count);
  // Each share's keys in a buffer of its own; each row's key by where it starts and its length.
  std::vector<std::string> shareBytes(shares);
  std::vector<const char*> keyData(count);
  std::vector<uint32_t> keyLength(count);
  struct TRanked {
    uint64_t Head;
    uint32_t Place;
  };
  std::vector<TRanked> ranked(count);
  ParallelShares(count, shares, [&](unsigned iShare, size_t iBegin, size_t iEnd) {
    std::string& bytes = shareBytes[iShare];
    // Room for most keys at once: a large block is mapped as it is written, where each doubling
    // would copy every key made so far. The keys' places are taken once the buffer is complete.
    bytes.reserve((iEnd - iBegin) * 32);
    std::vector<size_t> offsets(iEnd - iBegin);
    for (size_t i = iBegin; i < iEnd; ++i) {
      const size_t start = bytes.size();
      if (iColumn >= 1 && iColumn <= 3) {
        static constexpr TItemSummaryText kMembers[] = {TItemSummaryText::ExternalID, TItemSummaryText::Title,
                                                        TItemSummaryText::Artist};
        AppendNaturalSortKey(iSource.Text(iKeys[i], kMembers[iColumn - 1]), false, bytes);
      } else {
        AppendNaturalSortKey(iSource.CellText(iKeys[i], iColumn), false, bytes);
      }
      if (bytes.size() - start > UINT32_MAX) throw std::length_error("sort keys");
      offsets[i - iBegin] = start;
      keyLength[i] = static_cast<uint32_t>(bytes.size() - start);
    }
    for (size_t i = iBegin; i < iEnd; ++i) {
      const char* key = bytes.data() + offsets[i - iBegin];
      keyData[i] = key;
      uint64_t head = 0;
      for (uint32_t b = 0; b < std::min<uint32_t>(8, keyLength[i]); ++b)
        head |= static_cast<uint64_t>(static_cast<unsigned char>(key[b])) << (56 - 8 * b);
      ranked[i] = {head, static_cast<uint32_t>(i)};
    }
  });
  auto compareTails = [&](uint32_t a, uint32_t b) {
    const uint32_t lengthA = keyLength[a], lengthB = keyLength[b];
    if (lengthA <= 8 || lengthB <= 8) return lengthA < lengthB ? -1 : lengthA > lengthB ? 1 : 0;
    const int result = std::memcmp(keyData[a] + 8, keyData[b] + 8, std::min(lengthA, lengthB) - 8);
    return result != 0 ? result : lengthA < lengthB ? -1 : lengthA > lengthB ? 1 : 0;
  };
  ParallelSort(ranked.begin(), ranked.end(), [&](const TRanked& a, const TRanked& b) {
    int result = a.Head < b.Head ? -1 : a.Head > b.Head ? 1 : 0;
    if (result == 0) result = compareTails(a.Place, b.Place);
    if (result != 0) return iAscending ? result < 0 : result > 0;
    return a.Place < b.Place;
  });
  return finish(ranked);
}

void IndexItemOrder(const TDBItemSource& iSource, TDBItemOrder& ioOrder) {
  ioOrder.Position.assign(static_cast<size_t>(iSource.ReplyCount) + iSource.Written.size(), kNoRow);
  ParallelFor(ioOrder.Order.size(), [&](size_t iBegin, size_t iEnd) {
    for (size_t row = iBegin; row < iEnd; ++row) ioOrder.Position[ioOrder.Order[row]] = static_cast<uint32_t>(row);
  });
  // The first 8 bytes of each "_id" beside its key decide nearly every pair (ids are short
  // numbers): the texts are read once each instead of once per comparison.
  struct TRanked {
    uint64_t Head;
    uint32_t Key;
  };
  auto rank = [&](uint32_t iKey) {
    const std::string_view id = iSource.Text(iKey, TItemSummaryText::ID);
    uint64_t head = 0;
    for (size_t b = 0; b < std::min<size_t>(8, id.size()); ++b)
      head |= static_cast<uint64_t>(static_cast<unsigned char>(id[b])) << (56 - 8 * b);
    return TRanked{head, iKey};
  };
  // The live keys in their own order, which is the order of the rows in memory: read in the
  // shown order, a million rows would be a cache miss each.
  std::vector<TRanked> ranked;
  if (ioOrder.Order.size() == ioOrder.Position.size()) {
    // Every key shown (a fill): a few threads read them.
    ranked.resize(ioOrder.Order.size());
    ParallelFor(ranked.size(), [&](size_t iBegin, size_t iEnd) {
      for (size_t key = iBegin; key < iEnd; ++key) ranked[key] = rank(static_cast<uint32_t>(key));
    });
  } else {
    ranked.reserve(ioOrder.Order.size());
    for (uint32_t key = 0; key < ioOrder.Position.size(); ++key)
      if (ioOrder.Position[key] != kNoRow) ranked.push_back(rank(key));
  }
  ParallelSort(ranked.begin(), ranked.end(), [&](const TRanked& a, const TRanked& b) {
    if (a.Head != b.Head) return a.Head < b.Head;
    const std::string_view idA = iSource.Text(a.Key, TItemSummaryText::ID), idB = iSource.Text(b.Key, TItemSummaryText::ID);
    return idA != idB ? idA < idB : a.Key < b.Key;
  });
  ioOrder.ByID.resize(ranked.size());
  for (size_t i = 0; i < ranked.size(); ++i) ioOrder.ByID[i] = ranked[i].Key;
}

size_t IDInsertPlace(const TDBItemSource& iSource, const TDBItemOrder& iOrder, std::string_view iID, uint32_t iKey) {
  auto it = std::lower_bound(iOrder.ByID.begin(), iOrder.ByID.end(), iKey, [&](uint32_t a, uint32_t key) {
    const std::string_view idA = iSource.Text(a, TItemSummaryText::ID);
    return idA != iID ? idA < iID : a < key;
  });
  return static_cast<size_t>(it - iOrder.ByID.begin());
}

uint32_t KeyOfID(const TDBItemSource& iSource, const TDBItemOrder& iOrder, std::string_view iID) {
  auto it = std::lower_bound(iOrder.ByID.begin(), iOrder.ByID.end(), iID, [&](uint32_t a, std::string_view id) {
    return iSource.Text(a, TItemSummaryText::ID) < id;
  });
  uint32_t best = kNoRow;
  for (; it != iOrder.ByID.end() && iSource.Text(*it, TItemSummaryText::ID) == iID; ++it)
    if (best == kNoRow || iOrder.Position[*it] < iOrder.Position[best]) best = *it;
  return best;
}

std::shared_ptr<TDBItemSource> LoadItemSource(const TRef<IDBConnection>& iConnection,
                                              const TRef<IPersistentStorage>& iReply) {
  auto source = std::make_shared<TDBItemSource>();
  TRef<TItemListReply> flat(dynamic_cast<TItemListReply*>(iReply.Get()));
  if (!flat || !flat->Flat()) flat = FlattenReply(iReply);
  flat->Seal();
  source->Reply = flat;
  source->ReplyCount = flat->SummaryCount();
  source->DatabaseID = iConnection->GetDatabaseID();
  if (TRef<IStrings> storages = iConnection->GetStorages())
    for (int i = 0; i < storages->GetCount(); ++i) source->StorageNames[storages->GetName(i)] = storages->GetValueFromIndex(i);
  // Each storage's location once per fill, however many rows name it.
  std::string storage;
  for (int s = 0; s < source->ReplyCount; ++s) {
    const std::string_view text = flat->SummaryText(s, TItemSummaryText::Storage);
    // Rows come in runs of one storage: the run's first looked it up.
    if (text.empty() || text == storage || flat->SummaryText(s, TItemSummaryText::Filename).empty()) continue;
    storage.assign(text);
    if (source->Locations.count(storage) != 0 || source->UnknownStorages.count(storage) != 0) continue;
    try {
      source->Locations[storage] = source->DisplayFilename(iConnection->GetStorageLocation(storage));
    } catch (const std::exception&) {
      source->UnknownStorages.insert(storage);
    }
  }
  return source;
}

}  // namespace tarvok::gui
