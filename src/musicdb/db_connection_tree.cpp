// The database tree of a music-database connection: a root with folders, artists, item types,
// attributes and advertising, each node's children read from the database when a view opens it.
// Date and date-time attribute values are grouped by year, month and day (and time).
#include <set>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "musicdb/db_connection.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// The patterns of the date groups: group 1 is the prefix the next level asks the database for,
// group 2 the caption of the node. Level 0 and 1 group dates (year, month, then the days), 2 to 4
// date-times (year, month, day, then the times).
constexpr const char* kTreeDatePattern = R"(^((\d\d\d\d)-)\d\d-\d\d$)";
// For "2031-05-06T07:08:09" group 1 is "2031-" and group 2 is "2031". A value with anything before
// or after this form does not match.
constexpr const char* kTreeDateTimePattern = R"(^((\d\d\d\d)-)\d\d-\d\dT\d\d:\d\d:\d\d$)";

// One step of the date grouping, chosen by the SubType of the opened node. The pattern is Before,
// the node's prefix and After joined; Made is the type of the children and Next the level they
// carry.
struct TTreeRangeLevel {
  const char* Before;  // the pattern before the prefix
  const char* After;   // after it
  TDatabaseTreeNodeType Made;
  int32_t Next;
};
// A date goes through rows 0 and 1: prefix "2031-" gives the month "2031-05" with the new prefix
// "2031-05-", which then gives the day "2031-05-06" as a value. A date-time goes through rows 2 to
// 4: month, then day with the prefix "2031-05-06T", then the time "07:08:09" alone. Prefixes come
// from group 1 of these patterns and hold digits, "-" and "T" only, so they need no escaping. Next
// must stay the index of the right row when rows are added or moved.
constexpr TTreeRangeLevel kTreeRangeLevels[] = {
    {"^((", R"(\d\d)-)\d\d$)", ntAttributeRange, 1},
    {"^((", R"(\d\d))$)", ntAttributeValue, 0},
    {"^((", R"(\d\d)-)\d\dT\d\d:\d\d:\d\d$)", ntAttributeRange, 3},
    {"^((", R"(\d\d)T)\d\d:\d\d:\d\d$)", ntAttributeRange, 4},
    {"^(", R"()(\d\d:\d\d:\d\d)$)", ntAttributeValue, 0},
};

// Keeps the order and any duplicates of the reply; the nodes made from it appear in that order.
std::vector<std::string> TreeStringArray(const TRef<IPersistentStorage>& iReply) {
  std::vector<std::string> values;
  TRef<IPersistentArray> array = iReply->AsArray();
  for (int i = 0; i < array->GetCount(); ++i) values.push_back(array->GetItem(i)->AsString()->GetValue());
  return values;
}

// The kind of the attribute in a copy of the instance's standard attributes; single line when it
// is none of them.
TAttributeKind TreeAttributeKind(const TRef<IInstanceData>& iInstance, const std::string& iName) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IStandardAttributeList> list = instance ? instance->GetStandardAttributes() : nullptr;
  // Without an instance or its list, date values are not grouped and show as one flat list.
  if (!list) return akSingleLine;
  TRef<IStandardAttributeList> copy = Supports<IStandardAttributeList>(list->Clone());
  TRef<IStandardAttribute> attribute = copy ? copy->FindByName(iName) : nullptr;
  return attribute ? attribute->GetKind() : akSingleLine;
}

}  // namespace

// Adds one level only. The folder's _id travels as the node's data and comes back as iParentFolder
// when that node is opened, which is how the tree descends.
void TBaseDBConnection::AddFolderNodes(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                       const std::string& iParentFolder) {
  TRef<IPersistentArray> folders =
      Request("GET", "/folders/", nullptr, NewStrings({"parent=" + iParentFolder}))->AsArray();
  const TRef<IDatabase> self(this);
  for (int i = 0; i < folders->GetCount(); ++i) {
    TRef<IPersistentObject> folder = folders->GetItem(i)->AsObject();
    iTree->AddNode(iParent, self, ntFolder, folder->FindString("Name", ""), true, 0, folder->FindString("_id", ""),
                   "", 0);
  }
}

void TBaseDBConnection::AddItemNodes(const TRef<IDatabaseTree>& iTree, uint32_t iParent, const TRef<IStrings>& iFilter,
                                     bool iWithArtist) {
  TRef<IPersistentArray> items = Request("GET", "/items/", nullptr, iFilter)->AsArray();
  const TRef<IDatabase> self(this);
  for (int i = 0; i < items->GetCount(); ++i) {
    TRef<IPersistentObject> item = items->GetItem(i)->AsObject();
    const std::string title = item->FindString("Title", "");
    // Under an artist node the artist is already known from the parent, so those callers ask for
    // the title alone.
    const std::string caption =
        iWithArtist ? Format("%s - %s", item->FindString("Artist", "").c_str(), title.c_str()) : title;
    iTree->AddNode(iParent, self, ntItem, caption, false, item->FindNumber("Duration", 0),
                   item->FindString("_id", ""), "", 0);
  }
}

// Takes the values that match iPattern out of ioValues and turns them into nodes; the others are
// handed back in ioValues in their old order. The pattern must have two groups: group 2 is the
// caption, and group 1 the prefix for the next level.
void TBaseDBConnection::AddGroupedValueNodes(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                             std::vector<std::string>& ioValues, const std::string& iPattern,
                                             const std::string& iAttribute, int32_t iLevel,
                                             TDatabaseTreeNodeType iNodeType) {
  const TRegExprPattern pattern(iPattern);
  const TRef<IDatabase> self(this);
  std::set<std::string> keys;
  std::vector<std::string> rest, groups;
  for (const std::string& value : ioValues) {
    if (!pattern.Find(value, groups)) {
      rest.push_back(value);
      continue;
    }
    // Several values share a group but get one node: "2031-05-06" and "2031-07-08" both yield
    // "2031", and the second is skipped here.
    if (!keys.insert(groups[2]).second) continue;
    if (iNodeType == ntAttributeRange)
      iTree->AddNode(iParent, self, ntAttributeRange, groups[2], true, 0, iAttribute, groups[1], iLevel);
    else
      iTree->AddNode(iParent, self, ntAttributeValue, groups[2], true, 0, iAttribute, groups[0], 0);
  }
  ioValues.swap(rest);
}

// Each case reads only the direct children of the opened node. What a node needs for its own
// request was stored when it was added: an id or attribute name in Data, a prefix or value in
// Data2, a range level in SubType. A change to what one case stores must therefore be matched in
// the case that reads it.
void TBaseDBConnection::DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                           const TDatabaseNodeData& iParentData) {
  const TRef<IDatabase> self(this);
  // For nodes that need no second value and no level. Artists and attributes are added without
  // data too, because their cases ask by the caption.
  const auto add = [&](TDatabaseTreeNodeType iType, const std::string& iCaption, const std::string& iData = "") {
    iTree->AddNode(iParent, self, iType, iCaption, true, 0, iData, "", 0);
  };
  const auto filter = [](const std::string& iName, const std::string& iValue) {
    TRef<IStrings> parameters = NewStrings();
    parameters->AddValue(iName, iValue);
    return parameters;
  };
  switch (iParentData.NodeType) {
    case ntRoot:
      add(ntFolderRoot, Tr("Folders"));
      add(ntArtistRoot, Tr("Artists"));
      add(ntTypeRoot, Tr("Types"));
      add(ntAttributeRoot, Tr("Attributes"));
      if (AdvertisingModuleAvailable()) add(ntAdvertisingRoot, Tr("Advertising"));
      break;
    case ntFolderRoot:
      AddFolderNodes(iTree, iParent, "root");
      // "unsorted" is a fixed word in place of a folder id. It has no subfolders to ask for, so
      // the ntFolder case goes straight to its items.
      add(ntFolder, Tr("Unsorted"), "unsorted");
      break;
    case ntFolder:
      if (iParentData.Data != "unsorted") AddFolderNodes(iTree, iParent, iParentData.Data);
      AddItemNodes(iTree, iParent, filter("folder", iParentData.Data), true);
      break;
    case ntArtistRoot:
      for (const std::string& artist : TreeStringArray(Request("GET", "/artists/"))) add(ntArtist, artist);
      break;
    case ntArtist:
      AddItemNodes(iTree, iParent, filter("artist", iParentData.Caption), false);
      break;
    case ntTypeRoot:
      for (int i = 0; i < TEnum<TPlaylistItemType>::kCount; ++i) {
        const auto type = static_cast<TPlaylistItemType>(i);
        // The key is stored beside the caption because the ntType case sends the key to the
        // database as the filter.
        if (type != pitUnknown) add(ntType, TEnum<TPlaylistItemType>::ToCaption(type), TEnum<TPlaylistItemType>::ToKey(type));
      }
      break;
    case ntType:
      AddItemNodes(iTree, iParent, filter("type", iParentData.Data), true);
      break;
    case ntAttributeRoot:
      for (const std::string& name : TreeStringArray(Request("GET", "/attributes/"))) add(ntAttribute, name);
      break;
    case ntAttribute: {
      const std::string& name = iParentData.Caption;
      std::vector<std::string> values =
          TreeStringArray(Request("GET", "/attributevalues/", nullptr, filter("attribute", name)));
      const TAttributeKind kind = TreeAttributeKind(fInstance, name);
      // The first grouping is by year; its nodes carry level 0 for dates or 2 for date-times, the
      // rows of kTreeRangeLevels that make the months.
      if (kind == akDate) AddGroupedValueNodes(iTree, iParent, values, kTreeDatePattern, name, 0, ntAttributeRange);
      if (kind == akDateTime)
        AddGroupedValueNodes(iTree, iParent, values, kTreeDateTimePattern, name, 2, ntAttributeRange);
      // For dates and date-times only the values that did not fit the pattern are left here, so a
      // malformed one still shows up under the attribute. For other kinds this is the full list.
      for (const std::string& value : values) iTree->AddNode(iParent, self, ntAttributeValue, value, true, 0, name, value, 0);
      break;
    }
    case ntAttributeRange: {
      const int32_t level = iParentData.SubType;
      // SubType becomes an array index below; a level outside the table leaves the node without
      // children.
      if (level < 0 || level >= static_cast<int32_t>(std::size(kTreeRangeLevels))) break;
      TRef<IStrings> parameters = filter("attribute", iParentData.Data);
      // Asks only for the values of the opened group, for example those starting with "2031-05-",
      // instead of reading them all again.
      parameters->AddValue("prefix", iParentData.Data2);
      std::vector<std::string> values = TreeStringArray(Request("GET", "/attributevalues/", nullptr, parameters));
      const TTreeRangeLevel& row = kTreeRangeLevels[level];
      // What the pattern does not take belongs to no group of this level and is left out.
      AddGroupedValueNodes(iTree, iParent, values, row.Before + iParentData.Data2 + row.After, iParentData.Data,
                           row.Next, row.Made);
      break;
    }
    case ntAttributeValue: {
      // Data holds the attribute's name and Data2 the full value, whether the node came from a
      // plain list or from the date groups.
      TRef<IStrings> parameters = filter("attribute", iParentData.Data);
      parameters->AddValue("value", iParentData.Data2);
      AddItemNodes(iTree, iParent, parameters, true);
      break;
    }
    case ntAdvertisingRoot:
      add(ntAdvertisingCurrent, Tr("Current"));
      add(ntAdvertisingAll, Tr("All"));
      break;
    case ntAdvertisingCurrent:
      AddItemNodes(iTree, iParent, filter("withcampaign", "current"), true);
      break;
    case ntAdvertisingAll:
      AddItemNodes(iTree, iParent, filter("withcampaign", "all"), true);
      break;
    default:
      break;
  }
}

}  // namespace tarvok
