// The nodes of the library browser without any widget: the row data of a node, its kinds, the
// grouping of date and date-time attribute values by year, month, day and time, and which requests
// an item drop onto a node sends.
//
//   std::vector<TDBBrowserNodeData> children;
//   std::vector<std::string> values = {"2014-05-17", "2014-06-01", "n/a"};
//   AddDBNodes(children, values, DateGroupYearPattern(false), "Recorded", true, 0, bntDateGroup);
//   // children: "2014" (prefix "2014-"); values: "n/a", which the caller shows as a value node
//   AddDBNodes(children, values2014, DateGroupPattern(0, "2014-"), ...);   // the months of 2014
//
// Plain data, usable on any thread.
#pragma once

#include <string>
#include <vector>

namespace tarvok::gui {

// The kinds of browser nodes (the numbers are those the database window tests for its commands).
inline constexpr int bntDatabase = 1;
inline constexpr int bntUnsorted = 3;
inline constexpr int bntFolderRoot = 4;
inline constexpr int bntFolder = 5;
inline constexpr int bntAttributeRoot = 101;
inline constexpr int bntAttribute = 102;
inline constexpr int bntAttributeValue = 103;
inline constexpr int bntStorageRoot = 104;
inline constexpr int bntStorage = 105;
inline constexpr int bntArtistRoot = 107;
inline constexpr int bntArtist = 109;
inline constexpr int bntTypeRoot = 110;
inline constexpr int bntType = 112;
inline constexpr int bntDateGroup = 113;
inline constexpr int bntAdvertising = 114;
inline constexpr int bntCurrentCampaigns = 115;
inline constexpr int bntAllCampaigns = 116;

struct TDBBrowserNodeData {
  int NodeType = 0;
  // Only for date groups: which pattern groups its values (see DateGroupPattern).
  int SubType = 0;
  // Folder or storage ID, an item type's ordinal as text.
  std::string id;
  std::string Caption;
  // The node shows an expander before its children are read.
  bool ExpectChildren = false;
  std::string AttributeName;
  std::string AttributeValue;
  // The value prefix of a date group.
  std::string Prefix;
};

// For each value in order that iPattern matches: the value leaves the list; group 1 of the match is
// the node's Prefix, group 2 its caption. A node of that caption that ioChildren has already takes
// it; otherwise a new node of iNodeType (with iSubType, iAttributeName and iExpandable) goes first
// in ioChildren, and value nodes (bntAttributeValue) get the whole value as AttributeValue. The
// values that do not match stay in ioValues, in order. ERegExpr for a pattern that does not compile.
void AddDBNodes(std::vector<TDBBrowserNodeData>& ioChildren, std::vector<std::string>& ioValues,
                const std::string& iPattern, const std::string& iAttributeName, bool iExpandable, int iSubType,
                int iNodeType);

// The year groups of an attribute's values: dates (iDateTime false, groups of sub-type 0) or
// date-times (sub-type 2).
std::string DateGroupYearPattern(bool iDateTime);
int DateGroupYearSubType(bool iDateTime);

// What the values of a date group of sub-type iSubType make: the pattern (with iPrefix put in as it
// stands), and the kind, sub-type and expandability of the nodes. False for an unknown sub-type.
struct TDBDateGroupLevel {
  std::string Pattern;
  int NodeType = 0;
  int SubType = 0;
  bool Expandable = false;
};
bool DateGroupLevel(int iSubType, const std::string& iPrefix, TDBDateGroupLevel& oLevel);

// One request of an item drop; its body is the dropped IDs, or with TypeBody the object
// {"Items": IDs, "Type": TypeKey}.
struct TDBDropRequest {
  std::string Method;
  std::string Path;
  bool TypeBody = false;
  bool operator==(const TDBDropRequest&) const = default;
};
struct TDBItemDropPlan {
  std::vector<TDBDropRequest> Requests;
  std::string TypeKey;
  // Whether the dropped rows leave the item list afterwards.
  bool RemoveRows = false;
};
// The requests of dropping items onto iTarget, with iCopy when Ctrl was held, while the list shows
// the items of a node of kind iShownType (0: none) and ID iShownID. A move between folders adds the
// items to the target before it takes them out of the shown folder, so that a failure part-way never
// leaves an item in no folder. EMessage "Invalid node type" for a target that takes no items.
TDBItemDropPlan ItemDropPlan(const TDBBrowserNodeData& iTarget, bool iCopy, int iShownType, const std::string& iShownID);

}  // namespace tarvok::gui
