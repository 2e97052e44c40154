// The logging-target base: the item-type and region filters, the upcoming-item list and the
// "Regions" key.
#include "instance/log_interface.h"

#include "platform/datetime.h"
#include "platform/translate.h"
#include "playlist/templates.h"

namespace tarvok {

namespace {

// Decides whether a start or stop report concerns this logging target and builds the playlist that
// the derived class gets to see. StartLog and StopLog open an update scope, ask ItemsFor for the
// list and call DoStartLog or DoStopLog only when there is one. The region set {0} is both the
// initial value and the stored default, so the constructor and the two config methods have to
// agree on it.
const TSetOfByte& RegionZero() {
  static const TSetOfByte kZero = [] {
    TSetOfByte set;
    set.set(0);
    return set;
  }();
  return kZero;
}

// Ties EndUpdate to the end of the scope, so the update is closed also when DoStartLog or
// DoStopLog raises. A copy would call EndUpdate a second time, hence no copying.
class TUpdateScope {
 public:
  explicit TUpdateScope(IUpdateObject& iObject) : fObject(iObject) { fObject.BeginUpdate(); }
  ~TUpdateScope() { fObject.EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

 private:
  IUpdateObject& fObject;
};

}  // namespace

TBaseLogInterface::TBaseLogInterface(const TRef<IInstanceData>& iInstance)
    : TConfigObject(iInstance), fRegions(RegionZero()) {}

std::string TBaseLogInterface::GetClassTypeDescription(const std::string&) { return Tr("Logging interface"); }

TRef<ITarvokInstance> TBaseLogInterface::Tarvok() { return Supports<ITarvokInstance>(fInstance); }

TDateTime TBaseLogInterface::Now() {
  if (TRef<ITarvokInstance> instance = Tarvok()) return instance->FakeNow();
  return LocalClockNow();
}

TRef<IPlaylist> TBaseLogInterface::ItemsFor(const TRef<IInterface>& iItem, uint8_t iRegion,
                                            const TRef<IUpcomingItems>& iUpcoming) {
  if (!Running()) return nullptr;
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iItem);
  // The null test must stay first: Supports gives null for anything that is not a playlist item,
  // and the type is read from it right after.
  if (!item || !fIncludeItemTypes.Contains(item->GetItemType()) || !fRegions.test(iRegion)) return nullptr;
  if (iUpcoming) return FilterUpcomingItems(fInstance, iUpcoming, fIncludeItemTypes);
  return BuildUpcomingItemList(Tarvok(), item, fIncludeItemTypes);
}

void TBaseLogInterface::StartLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                                 const TRef<IUpcomingItems>& iUpcoming) {
  TUpdateScope scope(*this);
  if (TRef<IPlaylist> items = ItemsFor(iItem, iRegion, iUpcoming)) DoStartLog(items, iRegion, iUniqueID);
}

void TBaseLogInterface::StopLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                                TTimeValue iDuration, const TRef<IUpcomingItems>& iUpcoming) {
  TUpdateScope scope(*this);
  if (TRef<IPlaylist> items = ItemsFor(iItem, iRegion, iUpcoming)) DoStopLog(items, iRegion, iUniqueID, iDuration);
}

TRef<IConfigValues> TBaseLogInterface::DoGetConfig() {
  TRef<IConfigValues> values = TConfigObject::DoGetConfig();
  // The key can be left out for {0} because DoSetConfig reads a missing key as "0".
  if (fRegions != RegionZero()) values->WriteString("Regions", SetOfByteToString(fRegions));
  return values;
}

void TBaseLogInterface::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TConfigObject::DoSetConfig(iConfig);
  // A null iConfig keeps the current regions, while a config without the key sets them back to
  // {0}.
  if (iConfig) fRegions = StringToSetOfByte(iConfig->ReadString("Regions", "0"), SetOfByteRange(0, 255));
}

}  // namespace tarvok
