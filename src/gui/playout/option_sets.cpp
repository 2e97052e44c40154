// The storage table of the playlist and player option sets.
#include "gui/playout/option_sets.h"

#include <array>

#include "platform/exceptions.h"

namespace tarvok::gui {

namespace {

// Masks by member bit; see the option enumerations for the member order.
constexpr uint32_t kPlaybackControlDefault = 0x3CD;  // AllowAutomation, CleanUpHistory(Top), AutoSaveEvents,
                                                     // UseRecycleBin, HandleFixedTime, FixedTimeWaitHard
constexpr uint32_t kPlaylistGUIDefault = 0x070CFD3B;
constexpr uint32_t kControlBarDefault = 0x1FD;       // all but Bottom and UpDownButtons
constexpr uint32_t kProgressBarDefault = 0x7;        // Enabled, Ramp, Split
constexpr uint32_t kProgressBarShown = 0xF;          // without AutoHide
constexpr uint32_t kPlayerControlDefault = 0x12C79;
constexpr uint32_t kPlayerGUIDefault = 0x50B;        // TruncateTime, CueEditor, FlashEOFWarning, CueMode, VolumeSlider
// A Shown mask also limits writing when WritesAll is false: bit 9 is clear here, so WriteOptionSet
// leaves that member's key untouched.
constexpr uint32_t kPlayerGUIShown = 0xDFF;          // without Dragging
constexpr uint32_t kPlayerButtonsDefault = 0x1FF;
constexpr uint32_t kWaveformDefault = 0x201D;
constexpr uint32_t kWaveformShown = 0x777F;          // without CueDataTest and Titles
constexpr uint32_t kPeakmeterDefault = 0x3;

// Used as Shown in rows with WritesAll true, where WriteOptionSet filters by S::All() and does not
// consult the mask.
constexpr uint32_t kAll = 0xFFFFFFFF;

// Several sets share a section, such as the five GUI sets under "Player%d_%d", and only prefix and
// postfix keep their keys apart, so a new row needs a pair that cannot collide. The size is
// written out: raise it with each new row, because a size larger than the rows leaves zeroed
// entries with null text pointers.
constexpr std::array<TOptionSetStorage, 10> kStorages{{
    {osPlaybackControl, ccMain, "Playlist%d", "", "", kPlaybackControlDefault, kAll, true},
    {osPlaylistGUI, ccGUI, "Playlist%d", "", "", kPlaylistGUIDefault, kAll, true},
    {osControlBar, ccGUI, "ControlBar%d", "", "", kControlBarDefault, kAll, true},
    {osPlaylistProgressBar, ccGUI, "Playlist%d", "ProgressBar", "", kProgressBarDefault, kProgressBarShown, false},
    {osPlayerControl, ccMain, "Player%d_%d", "", "", kPlayerControlDefault, kAll, true},
    {osPlayerGUI, ccGUI, "Player%d_%d", "", "", kPlayerGUIDefault, kPlayerGUIShown, false},
    {osPlayerButtons, ccGUI, "Player%d_%d", "Show", "Button", kPlayerButtonsDefault, kAll, true},
    {osPlayerProgressBar, ccGUI, "Player%d_%d", "ProgressBar", "", kProgressBarDefault, kProgressBarShown, false},
    {osPlayerWaveform, ccGUI, "Player%d_%d", "Waveform", "", kWaveformDefault, kWaveformShown, false},
    {osPlayerPeakmeter, ccGUI, "Player%d_%d", "Peakmeter", "", kPeakmeterDefault, kAll, true},
}};

}  // namespace

std::span<const TOptionSetStorage> OptionSetStorages() { return kStorages; }

const TOptionSetStorage& OptionSetStorage(TOptionSetID iID) {
  for (const TOptionSetStorage& s : kStorages)
    if (s.ID == iID) return s;
  // Reached when an enumerator has no row in the table.
  throw EMessage("Unknown option set");
}

// Fills the pattern by position: "Player%d_%d" with playlist 0 and player 1 gives "Player0_1",
// while "Playlist%d" with playlist 2 gives "Playlist2" and iPlayer goes unused.
std::string OptionSetSection(const TOptionSetStorage& iStorage, int iPlaylist, int iPlayer) {
  const std::string pattern = iStorage.SectionPattern;
  std::string section;
  int argument = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      section += std::to_string(argument++ == 0 ? iPlaylist : iPlayer);
      // Steps onto the 'd'; the loop's own increment then passes it.
      ++i;
    } else {
      section += pattern[i];
    }
  }
  return section;
}

}  // namespace tarvok::gui
