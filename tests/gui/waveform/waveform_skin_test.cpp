// The waveform skin: its defaults, the embedding window's section over the skin file, and keys that
// are missing or unreadable.
#include "gui/waveform/waveform_skin.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "classes/configuration.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace gui;

// No LoadSkin call is made here, so these are the constructor's own values. The next test relies
// on them wherever no readable key is found, for example 0x00B000 for wcFocused.
TEST(WaveformSkin, DefaultsOfTheLook) {
  const TWaveformSkin skin;
  EXPECT_EQ(skin.GetColor(wcInactive), 0x808080);
  EXPECT_EQ(skin.GetColor(wcNormal), 0x008000);
  EXPECT_EQ(skin.GetColor(wcFocused), 0x00B000);
  EXPECT_EQ(skin.GetColor(wcPosition), 0xC0C0C0);
  EXPECT_EQ(skin.GetColor(wcTitleBackground), 0x000000);
  EXPECT_EQ(skin.GetFont(wfCuePosition), (TFont{"Arial", 8, 0, 0x000000}));
  EXPECT_EQ(skin.GetFont(wfTimeline), (TFont{"Arial", 6, 0, 0xC0C0C0}));
  EXPECT_EQ(skin.GetFont(wfTitle), (TFont{"Arial", 8, 0, 0xFFFFFF}));
  EXPECT_EQ(skin.GetEnvelopeLineWidth(), 2);
  EXPECT_EQ(skin.GetPositionLineWidth(), 2);
}

TEST(WaveformSkin, TheWindowsSectionOverridesTheSkinFileAndBadKeysKeepWhatWasThere) {
  test::TempDir dir;
  TRef<IConfiguration> config = MakeRef<TIniFileConfiguration>(dir.Path().string());
  config->WriteString("skin", "Waveform", "NormalColor", "#102030");
  config->WriteString("skin", "Waveform", "CueColor", "#405060");
  config->WriteString("skin", "Waveform", "PlayedColor", "not a colour");
  config->WriteString("skin", "Waveform", "TimelineFontSize", "9");
  config->WriteString("skin", "Waveform", "EnvelopeLineWidth", "3");
  config->WriteString("gui", "CueEditor", "WaveformNormalColor", "#A0B0C0");
  config->WriteString("gui", "CueEditor", "WaveformCueColor", "garbage");
  config->WriteString("gui", "CueEditor", "WaveformTimelineFontName", "DejaVu Sans");
  config->WriteString("gui", "CueEditor", "WaveformPositionLineWidth", "0");
  config->WriteString("gui", "MixEditor", "WaveformFocusedColor", "#FFFFFF");

  TWaveformSkin skin;
  // The order decides who wins, because the later load writes over the earlier one. The third
  // argument is put before each key name: NormalColor is looked up here, WaveformNormalColor in
  // the second load.
  skin.LoadSkin(*config, "skin", "", {"Waveform"});
  skin.LoadSkin(*config, "gui", "Waveform", {"CueEditor"});
  // Colours in the files are written red first but held with blue in the high byte, so #A0B0C0
  // becomes 0xC0B0A0.
  EXPECT_EQ(skin.GetColor(wcNormal), 0xC0B0A0) << "the window's section wins";
  EXPECT_EQ(skin.GetColor(wcCue), 0x605040) << "garbage keeps the skin file's value";
  EXPECT_EQ(skin.GetColor(wcPlayed), 0x202020) << "garbage keeps the default";
  EXPECT_EQ(skin.GetColor(wcFocused), 0x00B000) << "another window's section is not read";
  // A font is merged field by field: the name comes from the window's section, the size 9 from the
  // skin file, the style and colour from the defaults.
  EXPECT_EQ(skin.GetFont(wfTimeline), (TFont{"DejaVu Sans", 9, 0, 0xC0C0C0}));
  EXPECT_EQ(skin.GetEnvelopeLineWidth(), 3);
  EXPECT_EQ(skin.GetPositionLineWidth(), 0) << "kept as read; drawn as 1";
}

}  // namespace
}  // namespace tarvok
