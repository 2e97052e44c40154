// TProgressPanel: the thin bar of the playout window that shows the progress of the player on air
// that started last. A timer drives it ("gui"/"ProgressBar"/"UpdateInterval", 100 ms by default,
// at least 1); without a player on air it shows the idle fill in a frame, or with pboAutoHide hides.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "classes/instance_data.h"
#include "gui/base/gui_types.h"

class QTimer;

namespace tarvok {
class IEngine;
}

namespace tarvok::gui {

class TProgressPanel : public QWidget {
 public:
  TProgressPanel(QWidget* iOwner, const TRef<IEngine>& iEngine, const TRef<IInstanceData>& iInstance);
  ~TProgressPanel() override;

  // The ten colours from category "skin", later sections overriding earlier ones, the current colours
  // as defaults.
  void LoadSkin(const std::vector<std::string>& iSections);

  const TProgressBarColors& Colors() const { return fColors; }
  const TProgressBarOptions& Options() const { return fOptions; }
  int Interval() const;
  // One tick of the timer, for those that cannot wait for it.
  void Tick();

 protected:
  void paintEvent(QPaintEvent* iEvent) override;

 private:
  TRef<IEngine> fEngine;
  TRef<IInstanceData> fInstance;
  TProgressBarColors fColors;
  TProgressBarOptions fOptions;
  QTimer* fTimer = nullptr;
};

}  // namespace tarvok::gui
