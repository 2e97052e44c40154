// Playable and cueable items: fade and gain fields, cue positions with their stored forms old and
// new, the embedded cue markers, and the effective ends and durations.
#include "playlist/playable_item.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "classes/config_values.h"
#include "classes/configuration.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

// Positions are written in seconds, like every other time value of the item.
constexpr bool kCompat3x = false;

// Both stored forms name a position by this key, such as "CueIn", and PositionTypeOf turns it back
// into the array index on loading.
std::string PositionKey(int iType) { return TEnum<TCuePositionType>::ToKey(static_cast<TCuePositionType>(iType)); }

bool PositionTypeOf(const std::string& iKey, int& oType) {
  return EnumKeyToValue(EnumTypeInfoOf<TCuePositionType>(), iKey, oType);
}

// Stored text that is no time value gives 0.
TTimeValue ReadPosition(const std::string& iText) {
  try {
    // Text that parses to infinity or NaN is dropped as well, so neither gets into the comparisons
    // that compute the ends.
    const TTimeValue value = StrToTimeValue(kCompat3x, iText, 0);
    return std::isfinite(value) ? value : 0;
  } catch (const EConvertError&) {
    return 0;
  }
}

// The text of an element, or empty text for one that holds elements.
std::string TextOf(const TRef<ISXMLNode>& iNode) {
  try {
    return iNode->GetNodeText();
  } catch (const EXMLError&) {
    return {};
  }
}

// An instance that is no full one (tools, tests) has no global options.
bool HasOption(const TRef<ITarvokInstance>& iInstance, TGlobalOption iOption) {
  // The null check comes first, so callers may pass the result of a failed Supports and get false.
  return iInstance && (iInstance->GetOptions() & Bit(iOption)) != 0;
}

TTimeValue NotNegative(TTimeValue iValue) { return iValue < 0 ? 0 : iValue; }

}  // namespace

// ---- playable items ------------------------------------------------------------------------------

void TPlayablePlaylistItem::DeclareFields(TFieldDeclarations<TPlayablePlaylistItem>& f) {
  using T = TPlayablePlaylistItem;
  f.Float("FadeDuration", &T::fFadeDuration).Filter(pidFadeDuration).Change(cdPIItemData);
  f.Float("Amplification", &T::fAmplification).Filter(pidAmplification).Change(cdPIItemData);
}

TPlaylistItemCapabilities TPlayablePlaylistItem::GetCapabilities() {
  return TPlaylistItem::GetCapabilities() | TPlaylistItemCapabilities{picPlayable};
}

TSetOfByte TPlayablePlaylistItem::GetRegions(uint8_t iDefault) {
  TSetOfByte regions;
  regions.set(iDefault);
  return regions;
}

// ---- embedded cue markers ------------------------------------------------------------------------

TRef<IBaseList> TEmbeddedCueData::CreateEmpty() { return TRef<IBaseList>(MakeRef<TCueData>(fInstance).Get()); }

void TEmbeddedCueData::ItemChanged(uint32_t iDetails, TObjectID iID) {
  // The bits are set inside the update, so they are in place when it ends. The catch branch ends
  // the update too, because a begin without its end would leave the list in an open update.
  BeginUpdate();
  try {
    TCueData::ItemChanged(iDetails, iID);
    fChanged = 0xFFFFFFFF;
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TEmbeddedCueData::NotifyChange() {
  // Read before the base call, so that the report to the owner does not depend on what that call
  // leaves in fChanged. The owner is null once the item has begun to go.
  const bool changed = fChanged != 0;
  TCueData::NotifyChange();
  if (changed && fOwner) fOwner->CueDataChange();
}

// ---- cueable items -------------------------------------------------------------------------------

void TCueablePlaylistItem::DeclareFields(TFieldDeclarations<TCueablePlaylistItem>& f) {
  using T = TCueablePlaylistItem;
  f.Float("Tempo", &T::fTempo).Change(cdPITempo);
  f.Float("Pitch", &T::fPitch).Change(cdPIPitch);
  // Access goes through CueData(), which makes the list when it does not exist yet.
  f.Object("CueData", &T::fCueData, [](T& o) { return o.CueData(); })
      .OmitIfEmpty()
      .Filter(pidCueData)
      .Change(cdPICueData);
}

TCueablePlaylistItem::TCueablePlaylistItem(const TRef<IInstanceData>& iInstance) : TPlayablePlaylistItem(iInstance) {}

// The list gets a plain pointer back to this item, which BeforeDestruction has to clear, and it
// takes over the item's lock before it is handed out.
TEmbeddedCueData* TCueablePlaylistItem::CueData() {
  return OnDemand(fCueData, [&] {
    TRef<TEmbeddedCueData> markers = MakeRef<TEmbeddedCueData>(fInstance, this);
    markers->SetSharedLock(fMutex);
    return markers;
  });
}

void TCueablePlaylistItem::BeforeDestruction() {
  // The order matters: the mark first makes CueDataChange return early, then the back pointer is
  // cleared under the lock, and the base teardown runs last. A caller may still hold the markers
  // from GetCueData, and without this a later change would reach a destroyed item.
  MarkDeleting();
  BeginRead();
  if (TEmbeddedCueData* markers = fCueData.Peek()) markers->ReleaseOwner();
  EndRead();
  TPlayablePlaylistItem::BeforeDestruction();
}

void TCueablePlaylistItem::DoSetSharedLock(const TRef<IMutex>& iValue) {
  TPlayablePlaylistItem::DoSetSharedLock(iValue);
  // Peek does not create the list; markers made later take the item's current lock in CueData().
  if (TEmbeddedCueData* markers = fCueData.Peek()) markers->SetSharedLock(iValue);
}

TPlaylistItemCapabilities TCueablePlaylistItem::GetCapabilities() {
  return TPlayablePlaylistItem::GetCapabilities() | TPlaylistItemCapabilities{picCueable};
}

void TCueablePlaylistItem::CueDataChange() {
  if (Deleting()) return;
  BeginUpdate();
  fChanged |= cdPICueData;
  EndUpdate();
}

void TCueablePlaylistItem::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TPlayablePlaylistItem::DoProcessMessage(iMessage);
  // A message must not bring the markers into being, hence Peek; without a list there is no sender
  // to match.
  TEmbeddedCueData* markers = fCueData.Peek();
  if (markers && iMessage->GetMessageType() == "LIST_CHANGE" && iMessage->GetSender() == markers->GetObjectID())
    fChanged |= cdPICueData;
}

// ---- positions -------------------------------------------------------------------------------------

namespace {

// Guards the array index: a number cast to the enum could otherwise read or write outside
// fCuePosition.
void CheckPositionType(TCuePositionType iType) {
  if (iType < ptCueIn || iType > ptAnchor)
    throw ERangeError(Format("Invalid cue position type (%d)", static_cast<int>(iType)));
}

}  // namespace

TTimeValue TCueablePlaylistItem::GetCuePosition(TCuePositionType iType) {
  CheckPositionType(iType);
  return GetValue(fCuePosition[iType]);
}

void TCueablePlaylistItem::SetCuePosition(TCuePositionType iType, TTimeValue iValue) {
  CheckPositionType(iType);
  SetFloatValueDetails(fCuePosition[iType], iValue, cdPIPositionValue, 0.001);
}

TRef<ICueData> TCueablePlaylistItem::GetCueData() { return TRef<ICueData>(CueData()); }

// ---- effective ends and durations ----------------------------------------------------------------

TTimeValue TCueablePlaylistItem::GetEffectivePlaybackEnd() {
  TReadLock lock(*this);
  const TCuePositionArray& p = fCuePosition;
  const TTimeValue cueIn = p[ptCueIn];
  TTimeValue end = GetDuration();
  // With a cue-in of 5, a cue-out of 3 is ignored, while a cue-out of 170 shortens a duration of
  // 180 to 170.
  if (p[ptCueOut] > 0 && p[ptCueOut] >= cueIn) end = std::min(end, p[ptCueOut]);
  // A usable start next hides the fade-out even when the fade-out is earlier: 160 and 150 give
  // 160. A start next before the cue-in counts as unset, and the fade-out gets its turn. Taking
  // the minimum keeps an earlier cue-out in force.
  if (p[ptStartNext] > 0 && p[ptStartNext] >= cueIn)
    end = std::min(end, p[ptStartNext]);
  else if (p[ptFadeOut] > 0 && p[ptFadeOut] >= cueIn)
    end = std::min(end, p[ptFadeOut]);
  return end;
}

TTimeValue TCueablePlaylistItem::GetEffectiveDisplayEnd() {
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TReadLock lock(*this);
  const TCuePositionArray& p = fCuePosition;
  TTimeValue end = GetDuration();
  if (p[ptCueOut] > 0) end = std::min(p[ptCueOut], end);
  // Take a duration of 180, cue-out 170, start next 160 and fade-out 150: with both options the
  // end is 160, with the fade-out option alone 150, with neither 170.
  if (HasOption(instance, goStartNextEffectiveEnd) && p[ptStartNext] > 0)
    end = std::min(end, p[ptStartNext]);
  else if (HasOption(instance, goFadeOutEffectiveEnd) && p[ptFadeOut] > 0)
    end = std::min(end, p[ptFadeOut]);
  return end;
}

// The loops below cast array indexes to position types, so a type added at the end of the enum
// must enlarge the array too.
static_assert(ptAnchor + 1 == std::tuple_size_v<TCuePositionArray>, "one position per cue position type");

TTimeValue ComputeFadeEnd(const TRef<ITarvokInstance>& iInstance, const TCuePositionArray& iCuePositions,
                          TTimeValue iFadeDuration, TTimeValue iDuration) {
  const TTimeValue fadeOut = iCuePositions[ptFadeOut];
  const TTimeValue cueOut = iCuePositions[ptCueOut];
  const bool cueOutSet = cueOut > 0;
  // Without a fade-out the sound stops at the cue-out, which is returned as it stands, not limited
  // to the duration.
  if (fadeOut <= 0) return cueOutSet ? cueOut : iDuration;
  const TGlobalOptions options = iInstance ? iInstance->GetOptions() : 0;
  // Here the fade is stretched or cut to reach the cue-out, so the fade duration plays no part. A
  // cue-out at or before the fade-out falls through to the rules below.
  if ((options & Bit(goFadeOutToCueOut)) && cueOutSet && cueOut > fadeOut) return cueOut;
  const TTimeValue length = iFadeDuration > 0 ? iFadeDuration : iInstance ? iInstance->GetDefaultFadeDuration() : 0;
  // A fade-out at 170 with a fade of 5 ends at 175; with a fade of 15 and a duration of 180 it
  // ends at 180.
  const TTimeValue end = std::min(fadeOut + length, iDuration);
  if (!cueOutSet) return end;
  // Continuing with the end at 175, a cue-out at 172 cuts the fade to 172, while a cue-out at 160
  // lies before the fade-out and gives 170, the fade-out itself.
  return cueOut > fadeOut ? std::min(cueOut, end) : fadeOut;
}

TTimeValue TCueablePlaylistItem::GetFadeEnd() {
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TReadLock lock(*this);
  return ComputeFadeEnd(instance, fCuePosition, fFadeDuration, GetDuration());
}

// The ends come through the virtual operations, so that an item kind that redefines an end changes
// its duration too; one read lock keeps end and cue-in from one state of the item.
TTimeValue TCueablePlaylistItem::GetEffectivePlaybackDuration() {
  TReadLock lock(*this);
  // A cue-in of 200 in an item of 180 seconds would give -20, hence the floor at 0.
  return NotNegative(GetEffectivePlaybackEnd() - fCuePosition[ptCueIn]);
}

TTimeValue TCueablePlaylistItem::GetEffectiveDisplayDuration() {
  TReadLock lock(*this);
  // The display end ignores the cue-in, so a cue-out of 3 with a cue-in of 5 gives -2 before the
  // floor.
  return NotNegative(GetEffectiveDisplayEnd() - fCuePosition[ptCueIn]);
}

TTimeValue TCueablePlaylistItem::GetHearableDuration() {
  TReadLock lock(*this);
  return NotNegative(GetFadeEnd() - fCuePosition[ptCueIn]);
}

// ---- stored forms ----------------------------------------------------------------------------------

void TCueablePlaylistItem::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TPlayablePlaylistItem::DoSaveXMLData(iElement, iFilter);
  // A set bit leaves the positions out; DoSave reads the filter the same way.
  if ((iFilter & pidCueMarkers) != 0) return;
  TRef<ISXMLNode> markers;
  for (int type = 0; type < static_cast<int>(fCuePosition.size()); ++type) {
    // Written as a negation so that NaN is skipped too, which a test for 0 or less would let
    // through.
    if (!(fCuePosition[type] > 0)) continue;
    // Made at the first set position, so an item without positions gets no empty element.
    if (!markers) markers = iElement->AddChild("Markers", {});
    TRef<ISXMLNode> marker = markers->AddChild("Marker", {});
    marker->SetAttribute("Type", PositionKey(type));
    marker->SetAttribute("Position", TimeValueToStr(kCompat3x, fCuePosition[type]));
  }
}

void TCueablePlaylistItem::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TPlayablePlaylistItem::DoLoadFromXML(iXML);
  // Positions that are not set are absent from the file, so old values must be cleared or they
  // would survive the load.
  fCuePosition.fill(0);
  auto readMarker = [this](const TRef<ISXMLNode>& iMarker) {
    int type = 0;
    // An unknown type name is skipped, leaving the other positions to load.
    if (PositionTypeOf(iMarker->GetAttribute("Type"), type))
      fCuePosition[type] = ReadPosition(iMarker->GetAttribute("Position"));
  };
  // The three stored forms are read in one pass in document order; where two give the same
  // position, the later element wins.
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    const std::string name = child->GetNodeName();
    TRef<ISXMLNodeList> entries = child->GetChildNodes();
    if (name == "Markers") {
      for (int k = 0; k < entries->GetCount(); ++k) readMarker(entries->GetItem(k));
    } else if (name == "CueData") {
      // Older files kept the positions among the markers; the list itself skips these entries.
      for (int k = 0; k < entries->GetCount(); ++k) {
        TRef<ISXMLNode> entry = entries->GetItem(k);
        if (entry->GetNodeName() == "CueDataItem" && entry->GetAttribute("Class") == "Marker") readMarker(entry);
      }
    } else {
      // Older still: one element per position, holding its value.
      int type = 0;
      // "Ramp" is the old element name for ptRamp1 and needs its own case. Names starting with '#'
      // are text or comment nodes, and other names that are no position key belong to other data
      // of the item.
      if (name == "Ramp")
        type = ptRamp1;
      else if (name.empty() || name[0] == '#' || !PositionTypeOf(name, type))
        continue;
      for (int k = 0; k < entries->GetCount(); ++k) {
        TRef<ISXMLNode> entry = entries->GetItem(k);
        if (entry->GetNodeName() == "Value") fCuePosition[type] = ReadPosition(TextOf(entry));
      }
    }
  }
}

TRef<IPersistentObject> TCueablePlaylistItem::DoSave(uint32_t iFilter) {
  TRef<IPersistentObject> object = TPlayablePlaylistItem::DoSave(iFilter);
  if ((iFilter & pidCueMarkers) != 0) return object;
  TRef<IPersistentObject> markers;
  for (int type = 0; type < static_cast<int>(fCuePosition.size()); ++type) {
    if (!(fCuePosition[type] > 0)) continue;
    if (!markers) markers = object->CreateObject("Markers");
    // Stored as a number under the position's key, unlike the XML form, which holds formatted
    // text.
    markers->SetNumber(PositionKey(type), fCuePosition[type]);
  }
  return object;
}

void TCueablePlaylistItem::DoLoad(const TRef<IPersistentObject>& iSource) {
  TPlayablePlaylistItem::DoLoad(iSource);
  // Cleared before the early return, so a source without "Markers" leaves the item with no
  // positions.
  fCuePosition.fill(0);
  TRef<IPersistentObject> markers;
  if (!iSource->FindObject("Markers", markers)) return;
  for (int type = 0; type < static_cast<int>(fCuePosition.size()); ++type) {
    // A missing key reads as 0, which means not set.
    const double value = markers->FindNumber(PositionKey(type), 0);
    fCuePosition[type] = std::isfinite(value) ? value : 0;
  }
}

void TCueablePlaylistItem::DoAssign(TSerializableObject& iSource, bool iCopy) {
  TPlayablePlaylistItem::DoAssign(iSource, iCopy);
  TRef<IPlaylistItem> source = Supports<IPlaylistItem>(&iSource);
  // A source without cue positions leaves those of this item as they are.
  if (!source || !source->IsCueable()) return;
  // Values go straight into the array, bypassing the 0.001 s tolerance of SetCuePosition, so even
  // tiny differences are taken over.
  for (int type = 0; type < static_cast<int>(fCuePosition.size()); ++type)
    fCuePosition[type] = source->GetCuePosition(static_cast<TCuePositionType>(type));
}

}  // namespace tarvok
