// TBaseCueEditorForm: the window (or embedded page) in which a presenter sets the cue points of one
// item while hearing it on the pre-listening output: the playback tool bar with elapsed, remaining and
// ramp times, the favourite and full cue marker lists, the cue-data page, the export buttons and the
// "PFL ..." remote commands. The graphical and the plain cue editor derive from it.
//
//   QWidget* form = Supports<IInstanceFormAdapter>(preferred)->CreateForm(owner, instance);
//   auto* editor = dynamic_cast<ICueEditor*>(form);
//   editor->SetOnGetPFLSourceControl([=] { return page->GetPFLSourceControl(); });
//   editor->SetItem(item);
//
// The PFL source control is fetched on the first playback action: the one handed over with
// SetSourceControl, else the host's handler's, else the action raises "Unable to get PFL source
// control". Exports run on a worker with their button disabled until the result is back, so the GUI
// thread never waits on a file or a database. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "classes/command_words.h"
#include "classes/enums.h"
#include "gui/base/button_skin.h"
#include "gui/base/instance_form.h"
#include "gui/base/png_store.h"
#include "gui/cueing/cue_editor.h"

class QLabel;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QHBoxLayout;
class QVBoxLayout;

namespace tarvok {
class IAudioSource;
class IDatabase;
}  // namespace tarvok

namespace tarvok::gui {

class TALGraphicButton;
class TCueMarkerTreeView;
class TEditCueDataForm;

TARVOK_ENUM(TCueEditorOption, "ceo", (ceoStutter), "Use \"stutter\" mode while cueing");
using TCueEditorOptions = TSet<TCueEditorOption>;

// The configuration section of the cue editors ("gui" and "preferences").
inline constexpr const char* kCueEditorSection = "CueEditor";

class TBaseCueEditorForm : public TBaseInstanceForm, public ICueEditor {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseCueEditorForm, ClassIDAttribute("BaseCueEditor"), ClassDescriptionAttribute("Cue Editor"))

 public:
  static constexpr int kDesignWidth = 734, kDesignHeight = 447;
  static constexpr int kTopPanelHeight = 191, kTopPanelMinHeight = 141, kToolbarHeight = 41;

  TBaseCueEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseCueEditorForm() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // ICueEditor.
  void SetItem(const TRef<IPlaylistItem>& iItem) override;
  void SetSourceControl(const TRef<ISourceControl>& iControl) override;
  void SetExportButtons(bool iValue) override;
  bool GetExportButtons() const;
  void SetOnClose(std::function<void()> iHandler) override { fOnClose = std::move(iHandler); }
  void SetOnGetPFLSourceControl(std::function<TRef<ISourceControl>()> iHandler) override {
    fOnGetPFLSourceControl = std::move(iHandler);
  }
  void ReleaseFile() override;

  // What the marker lists and the waveform ask: the source's position, or the one kept without a
  // source (-1: none).
  double GetPosition();
  void SetPosition(double iValue);
  void PlayFromPosition(double iValue);
  void CueModeOn(double iValue);
  void SelectCueMarker(TCuePositionType iType);

  // The tool bar's buttons.
  void PlayClick();
  void PauseClick();
  void ResetClick();
  void EndMonClick();
  void LoopClick();
  bool LoopMode() const { return fLoopMode; }
  void SetLoopMode(bool iValue);

  enum TExportKind { ekTag, ekMMD, ekDatabase, ekCount };
  // Starts the export on a worker; nothing while its button is disabled.
  void ExportClick(TExportKind iKind);
  // Whether an export is still on its worker.
  bool Exporting() const { return fExporting; }

  // A remote command line; true when it was one of the editor's (even when it had no effect).
  bool ExecuteCommand(const std::string& iCommand);
  // One step of the 100 ms timer: the time displays.
  virtual void Tick();

  // State, for hosts and tests.
  const TRef<IPlaylistItem>& Item() const { return fItem; }
  const TRef<ISourceControl>& SourceControl() const { return fSourceControl; }
  const TCueEditorOptions& Options() const { return fOptions; }
  TCuePositionTypes FavoriteMarkers() const { return fFavoriteMarkers; }
  const std::string& BaseCaption() const { return fBaseCaption; }
  TCueMarkerTreeView* FavoritesCueMarkerTreeView() const { return fFavoritesCueMarkerTreeView; }
  TCueMarkerTreeView* AllCueMarkerTreeView() const { return fAllCueMarkerTreeView; }
  TEditCueDataForm* EditCueDataForm() const { return fEditCueDataForm; }
  QTabWidget* Pages() const { return pcMain; }
  QWidget* TopPanel() const { return pnlTop; }
  QWidget* ExportPanel() const { return pnlExport; }
  QPushButton* ExportButton(TExportKind iKind) const { return fExportButtons[iKind]; }
  TALGraphicButton* PlayButton() const { return btnPlay; }
  TALGraphicButton* PauseButton() const { return btnPause; }
  TALGraphicButton* ResetButton() const { return btnReset; }
  TALGraphicButton* EndMonButton() const { return btnEndMon; }
  TALGraphicButton* LoopButton() const { return btnLoopMode; }
  std::string ElapsedText() const;
  std::string RemainText() const;
  std::string RampText() const;
  // Whether Play and Pause paint active now.
  bool PlayActive();
  bool PauseActive();

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void closeEvent(QCloseEvent* iEvent) override;
  // The commands a derived editor adds; true when iCommand was one of them.
  virtual bool DoExecuteCommand(const std::string& iCommand) { return false; }
  // The source control of the playback actions, fetched when there is none yet.
  TRef<ISourceControl> GetPFLSourceControl();
  // A new button of the tool bar, painted through the skin; iGlyph indexes the editor's glyph list.
  TALGraphicButton* AddToolButton(const char* iName, int iWidth, const char* iHint, int iGlyph, bool iWhite = false);
  void UpdateButtons();

  TRef<IConfiguration> Config() const;

  QWidget* pnlTop = nullptr;
  QVBoxLayout* pnlTopLayout = nullptr;  // the graphical editor puts its display above the tool bar
  QWidget* pnlToolbar = nullptr;
  QHBoxLayout* pnlToolbarLayout = nullptr;
  // Set while the timer moves a control that would otherwise seek.
  bool fDontSeek = false;
  TALButtonSkin fButtonSkin;
  TPngImageList fEnabledGlyphs, fDisabledGlyphs;

 private:
  void CreateControls();
  void UpdateExportButtons();
  void UpdateCaption();
  void DropSourceControl();
  double CurrentPosition();
  // The playback work under the source control's update lock.
  void Locked(const TRef<ISourceControl>& iControl, const std::function<void()>& iWork);
  bool ExecutePFLCommand(const std::string& iCommand);

  TRef<IPlaylistItem> fItem;
  TRef<IDatabase> fDatabase;
  TRef<ISourceControl> fSourceControl;
  TRef<IAudioSource> fSource;
  double fCurrentPosition = -1.0;
  TCueEditorOptions fOptions;
  TCuePositionTypes fFavoriteMarkers;
  bool fLoopMode = false;
  std::string fBaseCaption;
  QString fShownCaption;  // the caption as the editor last set it
  int fTopPanelHeight = kTopPanelHeight;
  std::function<TRef<ISourceControl>()> fOnGetPFLSourceControl;
  std::function<void()> fOnClose;

  TCueMarkerTreeView* fFavoritesCueMarkerTreeView = nullptr;
  TCueMarkerTreeView* fAllCueMarkerTreeView = nullptr;
  TEditCueDataForm* fEditCueDataForm = nullptr;
  QSplitter* fSplitter = nullptr;
  QTabWidget* pcMain = nullptr;
  QWidget* tsFavoriteMarkers = nullptr;
  QWidget* tsAllMarkers = nullptr;
  QWidget* tsOther = nullptr;
  QWidget* pnlExport = nullptr;
  std::array<QPushButton*, ekCount> fExportButtons{};
  TALGraphicButton *btnPause = nullptr, *btnPlay = nullptr, *btnReset = nullptr, *btnElapsed = nullptr,
                   *btnRemain = nullptr, *btnEndMon = nullptr, *btnLoopMode = nullptr, *btnRamp = nullptr;
  QTimer* timTimer = nullptr;
  bool fExporting = false;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

}  // namespace tarvok::gui
