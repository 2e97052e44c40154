// The stored fields of the playlist item base: keys, kinds, defaults, property bits and change
// details, in the order they are saved.
#include "classes/strings.h"
#include "playlist/action_list.h"
#include "playlist/envelope.h"
#include "playlist/playlist_item.h"

namespace tarvok {

// Each line binds a stored key to a member, and base-class saving and loading work from this
// table. A set property bit in the save filter leaves the field out. The inline icon and the fixed
// time are not declared here; DoSaveXMLData and DoSave write them after the base class has run,
// and DoLoadFromXML goes over the children again for older forms.
void TPlaylistItem::DeclareFields(TFieldDeclarations<TPlaylistItem>& f) {
  using T = TPlaylistItem;
  f.NodeName("PlaylistItem");
  f.String("Title", &T::fTitle).Filter(pidTitle).Change(cdPIItemData);
  f.String("Artist", &T::fArtist).Filter(pidArtist).Change(cdPIItemData);
  f.Enum("Type", &T::fItemType, pitUnknown).Filter(pidItemType).Change(cdPIItemData);
  f.TimeValue("Duration", &T::fDuration).Filter(pidDuration).Change(cdPIDuration);
  f.String("EndType", &T::fEndType).Filter(pidEndType).Change(cdPIItemData);
  f.String("Comment", &T::fComment).Filter(pidComment).Change(cdPIComment);
  // Shares its property bit with DatabaseID, so a filter drops both and leaves no ID without its
  // database.
  f.String("Database", &T::fDatabase).Filter(pidDatabaseLink).Change(cdPIItemData);
  f.String("DatabaseID", &T::fDatabaseID).Filter(pidDatabaseLink).Change(cdPIItemData);
  f.String("ExternalID", &T::fExternalID).Filter(pidExternalID).Change(cdPIItemData);
  // The default matters on loading: a FixTime element turns timNormal into timHard but leaves a
  // stored timSoft alone.
  f.Enum("Timing", &T::fTiming, timNormal).Filter(pidTiming).Change(cdPIItemData);
  f.String("IconFilename", &T::fIconFilename).Filter(pidIcon).Change(cdPIIcon);
  f.StringsMap("Attributes", &T::fAttributesAdapter, "Item", "Name", "Value", false)
      .Filter(pidAttributes)
      .Change(cdPIItemData);
  f.Object("VolumeEnvelope", &T::fVolumeEnvelope, [](T& o) { return o.VolumeEnvelope(); })
      .OmitIfEmpty()
      .Change(cdPIVolumeEnvelope);
  f.Object("StartActions", &T::fStartActions, [](T& o) { return o.StartActions(); }).OmitIfEmpty().Change(0);
  f.Object("StopActions", &T::fStopActions, [](T& o) { return o.StopActions(); }).OmitIfEmpty().Change(0);
  f.EnumSet("Options", &T::fOptions).Change(cdPIItemData);
  f.Boolean("Customized", &T::fCustomized).Filter(pidCustomizationFlag).Change(cdPIOther);
  f.Color("Color", &T::fColor, clNone).Change(cdPIColor);
  f.Integer("FixTimeFrame", &T::fFixTimeFrame).Change(AllPlaylistItemChangedDetails);
}

}  // namespace tarvok
