// Shared by the cueing tests: an instance with the model's item classes and a fixture item of 20 s
// whose automatic search is answered by a stub engine.
#pragma once

#include <gtest/gtest.h>

#include "gui/base/gui_fixture.h"
#include "playlist/container_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "test_util.h"

namespace tarvok::test {

// An automatic cue search that finds every position at 1.25 s.
class TStubAutoCueEngine : public TInstanceObject, public virtual IAutoCueEngine {
  TARVOK_CLASS_ATTRIBUTES(TStubAutoCueEngine, ClassIDAttribute("StubAutoCue"))
 public:
  using TInstanceObject::TInstanceObject;
  void PerformAutoCueSelective(const TRef<IFilePlaylistItem>&, const TCuePositionTypes&) override {}
  void PerformAutoCue(const TRef<IFilePlaylistItem>&) override {}
  double GetPeakLevel(const TRef<IFileData>&, const TRef<IProgressIndicator>&) override { return 0; }
  void NormalizeFile(const TRef<IPlaylistItem>&, const TRef<IProgressIndicator>&) override {}
  void NormalizeFiles(const TRef<IPlaylist>&, const TRef<IProgressIndicator>&) override {}
};

// A tone whose automatic search writes 1.25 s, and that may lack the automatic-search capability.
class TAutoCueToneItem : public TToneItem {
  TARVOK_CLASS_ATTRIBUTES(TAutoCueToneItem, ClassIDAttribute("AutoCueTone"))
 public:
  using TToneItem::TToneItem;
  TPlaylistItemCapabilities GetCapabilities() override {
    TPlaylistItemCapabilities result = TToneItem::GetCapabilities();
    if (AutoCue) result.Include(picAutoCue);
    return result;
  }
  void AutoSearchPosition(TCuePositionType iType) override { SetCuePosition(iType, 1.25); }
  bool AutoCue = true;
};

class CueingTest : public ContainerInstance {
 protected:
  static void SetUpTestSuite() { EnsureGuiApplication(); }

  TRef<TAutoCueToneItem> Item(TTimeValue iDuration = 20) {
    TRef<TAutoCueToneItem> item = MakeRef<TAutoCueToneItem>(Data());
    item->SetTitle("Song");
    item->SetDuration(iDuration);
    return item;
  }
  void RegisterAutoCueEngine() {
    Instance->GetFactory()->RegisterClass(IAutoCueEngine::IID, CreateAdapter<TStubAutoCueEngine>(), 0);
  }
};

}  // namespace tarvok::test
