// A database tree that keeps the nodes a source adds below one parent, for the item sources' tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/interfaces.h"
#include "playlist/database.h"

namespace tarvok::test {

class TTreeRecorder : public TInterfacedObject, public virtual IDatabaseTree {
 public:
  struct TNode {
    TDatabaseTreeNodeType NodeType = 0;
    std::string Caption;
    bool ExpectChildren = false;
    double Duration = 0;
    std::string Data;
    std::string Data2;
    int32_t SubType = 0;
  };

  // The captions the source adds below a parent of that type, caption and sub-type; Nodes holds
  // them whole.
  std::vector<std::string> Fill(const TRef<IDatabase>& iSource, TDatabaseTreeNodeType iType,
                                const std::string& iCaption = "", int32_t iSubType = 0) {
    Nodes.clear();
    TDatabaseNodeData parent;
    parent.Database = iSource;
    parent.NodeType = iType;
    parent.Caption = iCaption;
    parent.SubType = iSubType;
    iSource->FillDatabaseTree(TRef<IDatabaseTree>(static_cast<IDatabaseTree*>(this)), 7, parent);
    std::vector<std::string> captions;
    for (const TNode& node : Nodes) captions.push_back(node.Caption);
    return captions;
  }
  // The node of that caption from the last fill; a default one when there is none.
  TNode Find(const std::string& iCaption) const {
    for (const TNode& node : Nodes)
      if (node.Caption == iCaption) return node;
    return {};
  }

  void AddNode(uint32_t iParent, const TRef<IDatabase>&, TDatabaseTreeNodeType iNodeType, const std::string& iCaption,
               bool iExpectChildren, double iDuration, const std::string& iData, const std::string& iData2,
               int32_t iSubType) override {
    EXPECT_EQ(iParent, 7u) << iCaption;
    Nodes.push_back({iNodeType, iCaption, iExpectChildren, iDuration, iData, iData2, iSubType});
  }
  TDatabaseNodeData GetDataOfNode(uint32_t) override { return {}; }
  std::string GetCaptionOfNode(uint32_t) override { return {}; }

  std::vector<TNode> Nodes;
};

}  // namespace tarvok::test
