// The playlist view over a real playlist on the silent output, shared by the view's skin and painting
// benchmarks: a root with one playlist of iPlayers players, its instance, engine and view, and a skin
// written into the root before the view reads it.
#pragma once

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "classes/factory.h"
#include "engine/playback_engine.h"
#include "gui/base/gui_message_queue.h"
#include "gui/playlist/playback_tree_view.h"
#include "instance/instance.h"
#include "playlist/playback_control.h"
#include "playlist/simple_items.h"
#include "test_util.h"

namespace tarvok::bench {

inline void EnsureViewApplication() {
  static int argc = 1;
  static char name[] = "bench_gui_view";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
  }
  gui::InstallGuiMessageQueue();
}

inline void PumpView(int iMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A skin of iRules rules over states, item types, text kinds, levels and alternate rows.
inline std::string SkinOfRules(int iRules) {
  const char* states[] = {"", "Playing", "History", "Next", "Loaded", "PFL", "Error"};
  const char* types[] = {"", "Music", "Jingle", "News", "Advertising"};
  const char* kinds[] = {"", "Title", "Artist", "Duration", "Comment"};
  std::string text = "[Playlist]\r\n";
  for (int i = 0; i < iRules; ++i) {
    const std::string criteria = std::string(i % 9 == 0 ? "Alternate" : "") + states[i % 7] + types[i % 5];
    switch (i % 4) {
      case 0: text += criteria + "RowColor=#" + std::to_string(100000 + i) + "\r\n"; break;
      case 1: text += criteria + kinds[i % 5] + "FontColor=#" + std::to_string(200000 + i) + "\r\n"; break;
      case 2: text += criteria + kinds[i % 5] + "FontSize" + (i % 3 == 0 ? "1" : "") + "=" + std::to_string(10 + i % 8) + "\r\n"; break;
      default: text += criteria + "RowPadding=" + std::to_string(i % 4) + "\r\n"; break;
    }
  }
  return text;
}

struct TViewWorld {
  test::TempDir Dir;
  TRef<TTarvokInstance> Instance;
  TRef<TPlaybackEngine> Engine;
  TRef<IPlaybackControl> Control;
  gui::TPlaybackTreeView* View = nullptr;

  TViewWorld(int iPlayers, const std::string& iSkin, int iWidth, int iHeight) {
    EnsureViewApplication();
    std::filesystem::create_directories(Dir.Path() / "config");
    test::WriteFile(Dir.Path() / "config" / "Tarvok.ini",
                    "[General]\r\nPlaylistCount=1\r\n[Playlist0]\r\nPlayerCount=" + std::to_string(iPlayers) +
                        "\r\n[Cartwall]\r\nEnabled=off\r\n");
    test::WriteFile(Dir.Path() / "config" / "devices.ini", "[Playback]\r\nDefault=NOAUDIO\r\n");
    test::WriteFile(Dir.Path() / "config" / "skin.ini", iSkin);
    Instance = TTarvokInstance::Create(Dir.Path().string() + "/", "playout");
    Instance->Initialize();
    TRef<IInstanceData> data(Instance.Get());
    Engine = TPlaybackEngine::Create(data);
    Engine->Initialize();
    Control = Engine->GetPlaybackControl(0);
    View = new gui::TPlaybackTreeView(nullptr, data, Control);
    View->resize(iWidth, iHeight);
  }
  ~TViewWorld() {
    delete View;
    Engine->Finalize();
    Engine = nullptr;
    Instance->Finalize();
  }
  // iCount entries of mixed item types, some with comments.
  void AddEntries(int iCount) {
    TRef<IInstanceData> data(Instance.Get());
    const TPlaylistItemType types[] = {pitMusic, pitJingle, pitNews, pitAdvertising, pitMusic};
    Control->BeginUpdate();
    for (int i = 0; i < iCount; ++i) {
      TRef<IPlaylistItem> item(data->GetFactory()->GetModelCreators()->CreateDummyPlaylistItem(data).Get());
      item->SetTitle("Entry " + std::to_string(i));
      item->SetArtist("Artist " + std::to_string(i % 37));
      item->SetItemType(types[i % 5]);
      item->SetDuration(180);
      Control->Add(TRef<IInterface>(item.Get()));
    }
    Control->EndUpdate();
    PumpView(200);
    View->RebuildRows();
  }
};

}  // namespace tarvok::bench
