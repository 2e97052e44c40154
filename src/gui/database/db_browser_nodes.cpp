// The library browser's nodes without widgets: value grouping and the requests of item drops.
#include "gui/database/db_browser_nodes.h"

#include <algorithm>
#include <iterator>

#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"

namespace tarvok::gui {

namespace {

// Group 1 of each pattern is the prefix the next level asks the database for, group 2 the caption.
struct TDateGroupRow {
  const char* Before;  // the pattern before the prefix
  const char* After;   // and after it
  int NodeType;
  int SubType;
  bool Expandable;
};
// Sub-types 0 and 1: a year and a month of dates; 2 to 4: a year, a month and a day of date-times.
constexpr TDateGroupRow kDateGroupRows[] = {
    {"^((", R"(\d\d)-)\d\d$)", bntDateGroup, 1, true},
    {"^((", R"(\d\d))$)", bntAttributeValue, 0, false},
    {"^((", R"(\d\d)-)\d\dT\d\d:\d\d:\d\d$)", bntDateGroup, 3, true},
    {"^((", R"(\d\d)T)\d\d:\d\d:\d\d$)", bntDateGroup, 4, true},
    {"^(", R"()(\d\d:\d\d:\d\d)$)", bntAttributeValue, 0, false},
};

}  // namespace

void AddDBNodes(std::vector<TDBBrowserNodeData>& ioChildren, std::vector<std::string>& ioValues,
                const std::string& iPattern, const std::string& iAttributeName, bool iExpandable, int iSubType,
                int iNodeType) {
  const TRegExprPattern pattern(iPattern);
  std::vector<std::string> left;
  std::vector<std::string> groups;
  for (std::string& value : ioValues) {
    if (!pattern.Find(value, groups) || groups.size() < 3) {
      left.push_back(std::move(value));
      continue;
    }
    const bool known = std::any_of(ioChildren.begin(), ioChildren.end(),
                                   [&](const TDBBrowserNodeData& iChild) { return iChild.Caption == groups[2]; });
    if (known) continue;
    TDBBrowserNodeData node;
    node.NodeType = iNodeType;
    node.SubType = iSubType;
    node.Caption = groups[2];
    node.Prefix = groups[1];
    node.AttributeName = iAttributeName;
    node.ExpectChildren = iExpandable;
    if (iNodeType == bntAttributeValue) node.AttributeValue = value;
    ioChildren.insert(ioChildren.begin(), std::move(node));
  }
  ioValues = std::move(left);
}

std::string DateGroupYearPattern(bool iDateTime) {
  return iDateTime ? R"(^((\d\d\d\d)-)\d\d-\d\dT\d\d:\d\d:\d\d$)" : R"(^((\d\d\d\d)-)\d\d-\d\d$)";
}

int DateGroupYearSubType(bool iDateTime) { return iDateTime ? 2 : 0; }

bool DateGroupLevel(int iSubType, const std::string& iPrefix, TDBDateGroupLevel& oLevel) {
  if (iSubType < 0 || iSubType >= static_cast<int>(std::size(kDateGroupRows))) return false;
  const TDateGroupRow& row = kDateGroupRows[iSubType];
  oLevel.Pattern = row.Before + iPrefix + row.After;
  oLevel.NodeType = row.NodeType;
  oLevel.SubType = row.SubType;
  oLevel.Expandable = row.Expandable;
  return true;
}

TDBItemDropPlan ItemDropPlan(const TDBBrowserNodeData& iTarget, bool iCopy, int iShownType, const std::string& iShownID) {
  TDBItemDropPlan plan;
  const auto post = [&](const std::string& iPath) { plan.Requests.push_back({"POST", iPath, false}); };
  switch (iTarget.NodeType) {
    case bntFolder: {
      const std::string target = "/folders/" + iTarget.id + "/items/";
      // A previous membership in the target goes first, so that an item is in a folder at most once.
      post("/delete" + target);
      if (iCopy) {
        post(target);
      } else if (iShownType == bntFolder) {
        post(target);
        post("/delete/folders/" + iShownID + "/items/");
        plan.RemoveRows = true;
      } else {
        plan.Requests.front().Path = "/delete/folders/all/items/";
        post(target);
        plan.RemoveRows = iShownType == bntUnsorted;
      }
      break;
    }
    case bntUnsorted:
      post("/delete/folders/all/items/");
      plan.RemoveRows = iShownType == bntFolder || iShownType == bntUnsorted;
      break;
    case bntType: {
      const int ordinal = StrToIntSafe(iTarget.id, -1);
      if (ordinal < 0 || ordinal >= TEnum<TPlaylistItemType>::kCount) throw EMessage(Tr("Invalid node type"));
      plan.Requests.push_back({"PUT", "/batch/items/type", true});
      plan.TypeKey = TEnum<TPlaylistItemType>::ToKey(static_cast<TPlaylistItemType>(ordinal));
      plan.RemoveRows = iShownType == bntType && iShownID != iTarget.id;
      break;
    }
    default:
      throw EMessage(Tr("Invalid node type"));
  }
  return plan;
}

}  // namespace tarvok::gui
