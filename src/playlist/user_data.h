// TStringListEx, a string list that tells its owner when its outermost update starts and ends, and
// TUserDataStringList, the name=value attribute list of playlist items, which also reads the
// "UserData" element of older playlist files.
//
// The list has no lock of its own: it is reached through a TStringsAdapter that shares its owner's
// lock, and every write of the adapter is one update of the list, so OnEndUpdate is also the list's
// change event:
//
//   auto* attributes = new TUserDataStringList;
//   attributes->OnEndUpdate = [this](TStringListEx&) { MarkChanged(); };
//   TRef<IStrings> adapter = MakeRef<TStringsAdapter>(attributes, fMutex);
//   adapter->SetValue("Mood", "calm");   // one OnBeginUpdate, one OnEndUpdate
#pragma once

#include <atomic>
#include <functional>

#include "classes/interfaces.h"
#include "classes/strings.h"

namespace tarvok {

class ISXMLNode;
class TStringListEx;

// A callback with the list that raised it.
using TStringListNotifyEvent = std::function<void(TStringListEx& iSender)>;

class TStringListEx : public TStringList {
 public:
  // Nested; the outermost pair calls the events. The count is atomic because the adapter brackets
  // a write before it takes its lock; when several threads write at once, the events bracket the
  // outermost update over all of them, so an owner uses them to mark changes, never to hold a lock
  // from one event to the other.
  void BeginUpdate() override;
  // A failing OnEndUpdate is written to the system log: the adapter ends its updates in a
  // destructor, where an exception cannot pass.
  void EndUpdate() override;
  int UpdateCount() const { return fUpdateCount.load(); }

  // Assigned by the owner before the list is shared.
  TStringListNotifyEvent OnBeginUpdate;
  TStringListNotifyEvent OnEndUpdate;

 protected:
  // Runs when the outermost update starts (iUpdating true) and when it ends (false).
  virtual void SetUpdateState(bool iUpdating);

 private:
  std::atomic<int> fUpdateCount{0};
};

class TUserDataStringList : public TStringListEx {
 public:
  // Replaces the lines, in one update, by the pairs of the older form: every child element "Item"
  // of iXML with child elements "Name" and "Value" (the last of each counts) gives the line
  // name=value; items without a "Value" or with an empty name are dropped. The caller holds the
  // lock that guards the list.
  void LoadFromXML(const TRef<ISXMLNode>& iXML);
};

}  // namespace tarvok
