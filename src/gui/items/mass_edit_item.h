// TMassEditItemForm, the "Mass Edit" dialog: one value at a time (title, artist, ending, type,
// comment, one attribute, colour, amplification) applied to every item of a selection, the
// metadata of all of them re-read from file tags, MMD side files or their databases, and written
// back to those places. All edits go to a working copy of the selection; OK assigns the working
// items onto the selection's items in order, inside one update of the selection; Cancel drops them.
//
//   TMassEditItemForm dialog(view, instance, selection, false);   // no database import or export
//   if (dialog.ShowModal() == 1) ...                               // the selection changed
//
// File tags and MMD files are read and written on the GUI thread. Database re-reads and exports run
// on a worker, one item at a time over copies of the working items; each result comes back to the
// GUI thread, so the dialog (and the export's progress window, with its Cancel) stays responsive.
// A cancelled export stops after the item under way. GUI thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/class_attributes.h"
#include "classes/instance_data.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace tarvok {
class IAutoCueEngine;
class IDatabase;
class IPlaylist;
class IPlaylistItem;
class IProgressIndicator;
}  // namespace tarvok

namespace tarvok::gui {

class TTextPlaylistTreeView;

class TMassEditItemForm : public QDialog {
  Q_OBJECT

 public:
  // The rows with an "Apply" button.
  enum TApplyRow { arTitle, arArtist, arEnding, arType, arComment, arAttribute, arColor, arAmplification, arCount };
  // Where "Re-read" and "Export" read from and write to.
  enum TMetadataPlace { mpFileTag, mpMMD, mpDatabase, mpCount };

  // Copies iOriginalPlaylist's items into a working copy; iAllowDatabaseImportExport enables the two
  // "Database" buttons.
  TMassEditItemForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iOriginalPlaylist,
                    bool iAllowDatabaseImportExport);
  ~TMassEditItemForm() override;

  // 1 when OK copied the working items back, else 0.
  int ShowModal();

  // What the buttons do. Errors of Apply and ReRead propagate (the buttons show them); items handled
  // before stay changed in the working copy.
  void Apply(TApplyRow iRow);
  void ReRead(TMetadataPlace iPlace);
  // Asks first; per-item errors go to the progress window's messages.
  void Export(TMetadataPlace iPlace);
  void OkClick();
  // A colour picked in the colour dialog (what a press on the swatch ends with on OK).
  void PickColor(TColor iColor);
  void ResetColor();

  // The lines the last export added to its progress window, one per item handled.
  const std::vector<std::string>& ExportMessages() const { return fExportMessages; }
  // Whether a database re-read or export is under way.
  bool Busy() const { return static_cast<bool>(fRun); }
  const TRef<IPlaylist>& WorkingCopy() const { return fPlaylist; }
  const TRef<IPlaylist>& OriginalPlaylist() const { return fOriginalPlaylist; }
  TTextPlaylistTreeView* TreeView() const { return fTreeView; }
  QLineEdit* TitleBox() const { return edtTitle; }
  QLineEdit* ArtistBox() const { return edtArtist; }
  QLineEdit* EndingBox() const { return edtEnding; }
  QComboBox* TypeList() const { return cbType; }
  QPlainTextEdit* CommentBox() const { return memComment; }
  QComboBox* AttributeNameBox() const { return cbAttributeName; }
  QComboBox* AttributeValueBox() const { return cbAttributeValue; }
  QLabel* ColorSwatch() const { return pnlColor; }
  QPushButton* ColorResetButton() const { return btnColorReset; }
  QSpinBox* AmplificationBox() const { return seAmplification; }
  QPushButton* ApplyButton(TApplyRow iRow) const { return fApplyButtons[iRow]; }
  QPushButton* ReReadButton(TMetadataPlace iPlace) const { return fReReadButtons[iPlace]; }
  QPushButton* ExportButton(TMetadataPlace iPlace) const { return fExportButtons[iPlace]; }
  QPushButton* NormalizeButton() const { return btnNormalize; }
  QPushButton* OkButton() const { return btnOK; }
  QPushButton* CancelButton() const { return btnCancel; }

 protected:
  void reject() override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  struct TDatabaseRun;

  void FillFields();
  void AttributeNameChanged();
  void UpdateButtons();
  void SetChanged();
  // The working items, taken under the working copy's read lock.
  std::vector<TRef<IPlaylistItem>> WorkingItems();
  // The configured database an item comes from; null when none.
  TRef<IDatabase> DatabaseOf(const TRef<IPlaylistItem>& iItem);
  // The database runs: each step hands one item to a worker and goes on when its result is back.
  void StartDatabaseRun(std::unique_ptr<TDatabaseRun> iRun);
  void NextDatabaseStep();
  void DatabaseStepDone(const TRef<IPlaylistItem>& iResult, const std::string& iError);
  void FinishDatabaseRun(const std::string& iError);
  void ExportFileStep(TMetadataPlace iPlace, const TRef<IPlaylistItem>& iItem, std::string& oResult);
  void AddExportMessage(IProgressIndicator& iProgress, const std::string& iSummary, const std::string& iResult);

  TRef<IInstanceData> fInstance;
  TRef<IPlaylist> fOriginalPlaylist;
  TRef<IPlaylist> fPlaylist;
  bool fAllowDatabaseImportExport;
  TRef<IAutoCueEngine> fAutoCueEngine;
  bool fChanged = false;
  TColor fPickedColor = clNone;
  std::vector<std::string> fExportMessages;
  std::unique_ptr<TDatabaseRun> fRun;
  // Shared with the workers: cleared when the dialog goes, so a late result is dropped.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);

  TTextPlaylistTreeView* fTreeView = nullptr;
  QLineEdit* edtTitle = nullptr;
  QLineEdit* edtArtist = nullptr;
  QLineEdit* edtEnding = nullptr;
  QComboBox* cbType = nullptr;
  QPlainTextEdit* memComment = nullptr;
  QComboBox* cbAttributeName = nullptr;
  QComboBox* cbAttributeValue = nullptr;
  QLabel* pnlColor = nullptr;
  QPushButton* btnColorReset = nullptr;
  QSpinBox* seAmplification = nullptr;
  QPushButton* fApplyButtons[arCount] = {};
  QPushButton* fReReadButtons[mpCount] = {};
  QPushButton* fExportButtons[mpCount] = {};
  QPushButton* btnNormalize = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
};

}  // namespace tarvok::gui
