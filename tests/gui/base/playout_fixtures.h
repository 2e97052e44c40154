// Shared by the playout window tests: a root folder whose players play on the silent output, the
// running instance over it, short tones made by sox and playlist files made of them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include <filesystem>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "gui_fixture.h"
#include "instance/instance.h"
#include "playlist/item_creation.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok::test {

// Runs a tool the test needs; the failure names the package that brings it.
inline void RunPlayoutTool(const std::vector<std::string>& iArgs) {
  const TProgramResult result = RunProgram(iArgs, {.env = {}, .mergeStderr = true});
  ASSERT_TRUE(result.started) << iArgs[0] << " is missing (scripts/install-deps installs it)";
  ASSERT_EQ(result.exitCode, 0) << iArgs[0] << ": " << result.out;
}

// A stereo sine tone of iSeconds at -12 dBFS.
inline void MakeToneFile(const std::filesystem::path& iPath, int iFrequency, double iSeconds = 3) {
  RunPlayoutTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", iPath.string(), "synth",
                  std::to_string(iSeconds), "sine", std::to_string(iFrequency), "gain", "-12"});
}

// A root folder for the playout: iPlaylists playlists of iPlayers players, every player on the silent
// output, no splash window. Further configuration files may be written before the instance starts.
struct TPlayoutRoot {
  explicit TPlayoutRoot(int iPlaylists = 2, int iPlayers = 2) {
    std::filesystem::create_directories(Dir.Path() / "config");
    std::string main = "[General]\r\nPlaylistCount=" + std::to_string(iPlaylists) +
                       "\r\n[Options]\r\nSplashScreen=off\r\nOnlyOneInstance=off\r\n[Cartwall]\r\nEnabled=off\r\n";
    for (int i = 0; i < iPlaylists; ++i)
      main += "[Playlist" + std::to_string(i) + "]\r\nPlayerCount=" + std::to_string(iPlayers) + "\r\n";
    Write("Tarvok", main);
    Write("devices", "[Playback]\r\nDefault=NOAUDIO\r\n[Recording]\r\nDefault=NOAUDIO\r\n");
  }
  std::string Root() const { return Dir.Path().string() + "/"; }
  std::filesystem::path Path(const std::string& iName) const { return Dir.Path() / iName; }
  void Write(const std::string& iCategory, const std::string& iText, bool iAppend = false) const {
    const std::filesystem::path file = Dir.Path() / "config" / (iCategory + ".ini");
    WriteFile(file, (iAppend && std::filesystem::exists(file) ? ReadFile(file) : std::string()) + iText);
  }
  TempDir Dir;
};

// The instance over a root, started as the program starts it, finalized at the end.
struct TPlayoutInstance {
  explicit TPlayoutInstance(const TPlayoutRoot& iRoot) {
    Instance = TTarvokInstance::Create(iRoot.Root(), "playout");
    Instance->Initialize();
  }
  ~TPlayoutInstance() {
    Instance->Finalize();
    Instance = nullptr;
  }
  TRef<ITarvokInstance> Get() const { return TRef<ITarvokInstance>(Instance.Get()); }
  TRef<TTarvokInstance> Instance;
};

// A playlist of the files, each item starting the next at iStartNext seconds, saved as iFile (the
// program's own format by the extension ".qzp").
inline void WriteTonePlaylist(const TRef<ITarvokInstance>& iInstance, const std::vector<std::filesystem::path>& iFiles,
                              double iStartNext, const std::filesystem::path& iFile) {
  TRef<IInstanceData> data(iInstance.Get());
  TRef<IPlaylist> playlist = data->GetFactory()->GetModelCreators()->CreatePlaylist(data);
  for (const auto& file : iFiles) {
    TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(data, file.string(), TFileImportTasks{});
    ASSERT_TRUE(item) << file;
    if (iStartNext > 0) item->SetCuePosition(ptStartNext, iStartNext);
    playlist->Add(TRef<IInterface>(item.Get()));
  }
  playlist->SaveToFile(iFile.string());
}

// Fixed fonts for screenshots, put back at the end.
struct TFixedFont {
  TFixedFont() { QApplication::setFont(QFont("DejaVu Sans", 9)); }
  ~TFixedFont() { QApplication::setFont(fOld); }
  QFont fOld = QApplication::font();
};

}  // namespace tarvok::test
