// The update events of TStringListEx and the older "UserData" form of item attributes.
#include "playlist/user_data.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "classes/log_hooks.h"
#include "classes/sxml.h"

namespace tarvok {

void TStringListEx::BeginUpdate() {
  if (fUpdateCount.fetch_add(1) != 0) return;
  try {
    SetUpdateState(true);
  } catch (...) {
    // The caller sees the failure and will not end this update.
    fUpdateCount.fetch_sub(1);
    throw;
  }
}

void TStringListEx::EndUpdate() {
  if (fUpdateCount.fetch_sub(1) != 1) return;
  try {
    SetUpdateState(false);
  } catch (const std::exception& e) {
    SystemLog(lcError, std::string("String list update: ") + e.what());
  } catch (...) {
    SystemLog(lcError, "String list update: unknown error");
  }
}

void TStringListEx::SetUpdateState(bool iUpdating) {
  if (iUpdating) {
    if (OnBeginUpdate) OnBeginUpdate(*this);
  } else if (OnEndUpdate) {
    OnEndUpdate(*this);
  }
}

void TUserDataStringList::LoadFromXML(const TRef<ISXMLNode>& iXML) {
  // Read everything first, so that an element that cannot be read leaves the lines as they were.
  std::vector<TStringItem> lines;
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> item = children->GetItem(i);
    if (item->GetNodeName() != "Item") continue;
    TRef<ISXMLNode> nameNode, valueNode;
    TRef<ISXMLNodeList> parts = item->GetChildNodes();
    for (int k = 0; k < parts->GetCount(); ++k) {
      TRef<ISXMLNode> part = parts->GetItem(k);
      const std::string partName = part->GetNodeName();
      if (partName == "Name") nameNode = part;
      if (partName == "Value") valueNode = part;
    }
    if (!nameNode || !valueNode) continue;
    const std::string name = nameNode->GetNodeText();
    if (!name.empty()) lines.push_back({name + "=" + valueNode->GetNodeText(), 0});
  }
  BeginUpdate();
  items = std::move(lines);
  EndUpdate();
}

}  // namespace tarvok
