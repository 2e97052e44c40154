// The playlist player: its configuration, command ID and device nodes.
#include "engine/ordinary_player_control.h"

#include "classes/configuration.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// A negative index fails the range check too and comes back as its decimal text, so -1 gives "-1"
// and 26 gives "26".
std::string DefaultPlayerName(int32_t iIndex) {
  if (iIndex >= 0 && iIndex < 26) return std::string(1, static_cast<char>('A' + iIndex));
  return std::to_string(iIndex);
}

TColor DefaultPlayerColor(int32_t iIndex) {
  // Red is in the low byte and blue in the third: 0xFFFF is red plus green, hence yellow.
  static constexpr TColor kColors[] = {0xFF, 0xF0CAA6, 0xFFFF, 0xFF00};
  // The remainder of a negative number is negative in C++, so 4 is added before the second one: -1
  // gives 3, and 5 gives 1.
  return kColors[((iIndex % 4) + 4) % 4];
}

// Both indexes are int32_t, so swapped arguments still compile: (1, 0) uses section "Player0_1",
// (0, 1) "Player1_0".
TOrdinaryPlayerControl::TOrdinaryPlayerControl(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock,
                                               int32_t iIndex, int32_t iPlaylistIndex)
    : TPlayerControl(iInstance, iSharedLock, iIndex), fPlaylistIndex(iPlaylistIndex) {
  fPlayerType = ptOrdinaryPlayer;
  fParentIndex = iPlaylistIndex;
}

// Names both the settings section and the device node, so another format would leave stored
// settings unread.
std::string TOrdinaryPlayerControl::DoGetDeviceConfigID() { return Format("Player%d_%d", fPlaylistIndex, fIndex); }

void TOrdinaryPlayerControl::RegisterDeviceNodes() {
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  TRef<IAudioDeviceConfig> config = tarvok ? tarvok->GetDeviceConfig() : nullptr;
  if (!config) return;
  const std::string id = DoGetDeviceConfigID();
  // The displayed path counts from 1, while the id keeps the indexes from 0.
  const std::string path = Format(Tr("Playlist %d"), fPlaylistIndex + 1) + "\\" + Format("Player %d", fIndex + 1) + "\\";
  config->AddNode(TAudioDeviceType::adtPlayback, id, "Default", path + Tr("Playback"), IPlaybackDevice::IID, true);
  config->AddNode(TAudioDeviceType::adtPlayback, id + "_PFL", id, path + Tr("PFL"), IPlaybackDevice::IID, true);
}

void TOrdinaryPlayerControl::AfterConstruction() {
  TPlayerControl::AfterConstruction();
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = tarvok ? tarvok->GetConfig() : nullptr;
  InUpdate(*this, [&] {
    fRuntimeOptions = TPlayerControlOptions::All();
    fCommandID = Format("PLAYER %d-%d", fPlaylistIndex + 1, fIndex + 1);
    // Caption and colour get their defaults first because the reads below pass them as fallbacks;
    // without a configuration they simply stay.
    fCaption = DefaultPlayerName(fIndex);
    fColor = DefaultPlayerColor(fIndex);
    fEOFWarning = 0;
    if (config) {
      const std::string section = DoGetDeviceConfigID();
      fEOFWarning = config->ReadInteger(ccMain, section, "EOFWarning", 0);
      fCaption = config->ReadString(ccMain, section, "Name", fCaption);
      fColor = config->ReadColor(ccMain, section, "Color", fColor);
      fOptions = TEnumSet<TPlayerControlOptions>::FromConfig(config, ccMain, section, "", "", kDefaultPlayerControlOptions);
      // Stored in thousandths: 2500 becomes 2.5. Dividing by 1000.0 rather than 1000 keeps the
      // fraction.
      fFadeDuration = config->ReadInteger(ccMain, section, "FadeDuration", 0) / 1000.0;
      fAutoLoadItemTypes = TEnumSet<TPlaylistItemTypes>::FromString(
          config->ReadString(ccMain, section, "AutoLoadItemTypes", ""), TPlaylistItemTypes::All());
    }
    // Cleared last, inside the update, so that the initial values do not count as changes when it
    // ends.
    fChanged = 0;
  });
}

}  // namespace tarvok
