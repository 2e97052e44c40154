// The album and rotation file lists of library items: their lines, the shuffled order, the byte
// form, and the item that is no file, which ends the export without a file.
#include "scheduler/file_list_exporters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "classes/random_numbers.h"
#include "classes/strings.h"
#include "library_file_fixture.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

// SetUp adds three files to the library and keeps their database IDs in ids, in the order of
// adding. A test exports the list from IDs() and reads the result back through Lines.
class FileListExport : public test::LibraryFileTest {
 protected:
  void SetUp() override {
    LibraryFileTest::SetUp();
    // A name that Windows-1252 writes in one byte.
    for (const char* name : {"a.wav", "b.wav", "caf\xC3\xA9.wav"}) ids.push_back(AddFile(name, name)->GetDatabaseID());
  }
  // Built from ids at the call, so a test that changes ids first exports the changed list.
  TRef<IStrings> IDs() { return NewStrings(ids); }
  // The file's lines, each of which must end with CR LF.
  static std::vector<std::string> Lines(const std::string& iFile) {
    const std::string bytes = test::ReadFile(iFile);
    std::vector<std::string> lines;
    size_t start = 0;
    // For "a\r\nb\r\n" the loop takes "a" and moves start to 3, then takes "b" and moves start to
    // 6, the size of the file.
    for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", start)) {
      lines.push_back(bytes.substr(start, at - start));
      start = at + 2;
    }
    // Text after the last CR LF leaves start short of the size and fails here; an empty file
    // passes with no lines.
    EXPECT_EQ(start, bytes.size()) << "the last line ends with CR LF";
    return lines;
  }

  std::vector<std::string> ids;
};

TEST_F(FileListExport, EachFormatListsTheFilesInItsForm) {
  // The name was added as UTF-8 (C3 A9) and is expected in the list as the single byte E9.
  const std::string a = music + "a.wav", b = music + "b.wav", c = music + "caf\xE9.wav";
  const struct {
    const char* What;
    TRef<TLineBasedDBExporter> Exporter;
    std::vector<std::string> Lines;
  } cases[] = {
      {"album", TRef<TLineBasedDBExporter>(MakeRef<TRadugaAlbumDBExporter>(env.Data()).Get()), {a, b, c}},
      {"rotation",
       TRef<TLineBasedDBExporter>(MakeRef<TRadugaRotationDBExporter>(env.Data()).Get()),
       {"[playlist]", "NumberOfEntries=3", "NextIndex=1", "File1=" + a, "File2=" + b, "File3=" + c}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    EXPECT_FALSE(k.Exporter->IsShuffled());
    // A second export through the same object counts from 1 again.
    for (int round = 0; round < 2; ++round) {
      // A file of its own for each round, so the second check cannot pass on lines left by the
      // first.
      const std::string file = Out("list" + std::to_string(round));
      k.Exporter->ExportIDs(Connection(), IDs(), file, nullptr);
      EXPECT_EQ(Lines(file), k.Lines);
    }
  }
}

TEST_F(FileListExport, TheShuffledFormsHoldEveryFileOnceInSomeOrder) {
  // Fixes the order from run to run; the checks below hold for any order.
  SetProcessRandomSeed(7);
  const std::string file = Out("shuffled.rotation");
  TRef<TShuffledRadugaRotationDBExporter> rotation = MakeRef<TShuffledRadugaRotationDBExporter>(env.Data());
  EXPECT_TRUE(rotation->IsShuffled());
  EXPECT_TRUE(MakeRef<TShuffledRadugaAlbumDBExporter>(env.Data())->IsShuffled());
  rotation->ExportIDs(Connection(), IDs(), file, nullptr);
  const std::vector<std::string> lines = Lines(file);
  // Three header lines and three entries. It must stop the test, since the next check takes the
  // first three lines unconditionally.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{"[playlist]", "NumberOfEntries=3", "NextIndex=1"}));
  std::vector<std::string> names;
  for (size_t i = 3; i < lines.size(); ++i) {
    // Entries start at line index 3, so index 3 is File1 and index 5 is File3: the numbers ascend
    // and just the paths are shuffled.
    const std::string prefix = "File" + std::to_string(i - 2) + "=";
    ASSERT_EQ(lines[i].substr(0, prefix.size()), prefix);
    names.push_back(lines[i].substr(prefix.size()));
  }
  // Sorting removes the random order, while a lost or repeated file would still show as a
  // difference.
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{music + "a.wav", music + "b.wav", music + "caf\xE9.wav"}));
}

TEST_F(FileListExport, AnItemThatIsNoFileEndsTheExportWithoutAFile) {
  // Placed second, so that in the unshuffled export a valid file comes before the refused item.
  ids.insert(ids.begin() + 1, AddDummy("Top of hour")->GetDatabaseID());
  for (TRef<TLineBasedDBExporter> exporter :
       {TRef<TLineBasedDBExporter>(MakeRef<TRadugaAlbumDBExporter>(env.Data()).Get()),
        TRef<TLineBasedDBExporter>(MakeRef<TShuffledRadugaRotationDBExporter>(env.Data()).Get())}) {
    const std::string file = Out("refused");
    // An earlier file of the name stays as it was.
    test::WriteFile(file, "before");
    try {
      exporter->ExportIDs(Connection(), IDs(), file, nullptr);
      ADD_FAILURE() << "exported";
    } catch (const EMessage& e) {
      EXPECT_EQ(std::string(e.what()), "Error: Cannot export the item \"Top of hour\" - only files are supported.");
    }
    EXPECT_EQ(test::ReadFile(file), "before");
  }
}

}  // namespace
}  // namespace tarvok
