// A database tree for the item sources' benchmarks: it counts the nodes a source adds and keeps none.
#pragma once

#include <string>

#include "classes/interfaces.h"
#include "playlist/database.h"

namespace tarvok::bench {

class TCountingTree : public TInterfacedObject, public virtual IDatabaseTree {
 public:
  void AddNode(uint32_t, const TRef<IDatabase>&, TDatabaseTreeNodeType, const std::string&, bool, double,
               const std::string&, const std::string&, int32_t) override {
    ++Count;
  }
  TDatabaseNodeData GetDataOfNode(uint32_t) override { return {}; }
  std::string GetCaptionOfNode(uint32_t) override { return {}; }
  int Count = 0;
};

}  // namespace tarvok::bench
