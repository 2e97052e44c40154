// Tests of what the instance interface defines: the run modes of the mode words and the captions of
// the file-import options.
#include "services/tarvok_instance.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tarvok {
namespace {

// Checks two fixed mappings against tables of expected pairs: mode words to run modes, and
// file-import options to the texts shown for them.
TEST(TarvokInstance, RunModeFromModeWord) {
  // An empty word means playout, which the instance fixture of the service tests relies on when it
  // passes "". Words are compared with their letter case, so "Playout" is unknown, and an unknown
  // word gives rmUnknown instead of falling back to playout.
  const std::pair<const char*, TRunMode> cases[] = {
      {"", rmPlayout},     {"playout", rmPlayout}, {"layout", rmPlayout}, {"db", rmDatabase},
      {"config", rmConfig}, {"tag", rmTagging},     {"dbserver", rmDBServer}, {"designer", rmUnknown},
      {"vt", rmUnknown},    {"Playout", rmUnknown}};
  for (const auto& [word, mode] : cases) EXPECT_EQ(RunModeFromModeWord(word), mode) << word;
}

TEST(TarvokInstance, FileImportOptionsShowTheirCaptions) {
  const std::pair<TFileImportOption, const char*> cases[] = {
      {fioImportComment, "Import description from file tags"},
      {fioImportTags, "Import file tags as attributes"},
      {fioImportArtwork, "Import album artwork from file tags"},
      {fioVorbisDateAsYear, "Import Date field in Vorbis Comments as Year"},
      {fioMP2OutroAsFadeOut, "Import MusiFile Outro markers as Fade Out"},
      {fioTildeAsStartNext, "Import ~ in filename as Start Next"},
      {fioTildeAsOutro, "Import ~ in filename as Outro"},
      {fioTildeAsFadeOut, "Import ~ in filename as Fade Out"},
      {fioStripWhitespace, "Strip leading and trailing whitespace from tag data"},
      {fioImportReplayGain, "Import ReplayGain as Amplification"},
      {fioReplayGainAlbum, "Use Album ReplayGain values if available"},
      {fioReplayGainPreventClipping, "Prevent clipping when using ReplayGain amplification"},
      {fioArtistTitleFromFilename, "Import artist/title from filename if no tags exist"},
      {fioFilenameAsExternalID, "Import filename (without path or extension) as External ID"},
      {fioNormalize, "Normalize files during import"},
  };
  // Ties the table to the enumeration: a new option without a row here fails the test, so its
  // caption cannot go unchecked.
  ASSERT_EQ(std::size(cases), size_t(TEnum<TFileImportOption>::kCount));
  for (const auto& [option, caption] : cases) EXPECT_EQ(TEnum<TFileImportOption>::ToCaption(option), caption);
  // Key and caption are separate texts. This option shows "Import description from file tags" but
  // keeps the key "ImportComment", so a caption can be reworded without touching the key.
  EXPECT_EQ(TEnum<TFileImportOption>::ToKey(fioImportComment), "ImportComment") << "the stored key stays";
}

}  // namespace
}  // namespace tarvok
