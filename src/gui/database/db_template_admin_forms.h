// The template administration windows: "Manage Templates" (TDBAdminTemplatesForm), which lists the hour
// and music templates and creates, copies, edits and deletes them through their editors, and
// "Template Assignments" (TDBAdminTemplateGridForm), the weekday × hour grid of the templates the
// generator uses per sub-playlist, with its XML import and export.
//
//   std::unique_ptr<TDBAdminTemplateGridForm> form(MakeForm<TDBAdminTemplateGridForm>(parent, connection, instance));
//   form->exec();   // OK has sent the assignments of every sub-playlist
//
// Threads: GUI thread; every request runs on the connection's worker (TDBRequestQueue). The grid
// window reads everything in one call that holds the connection's update lock throughout.
#pragma once

#include <QDialog>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "gui/database/db_forms.h"
#include "gui/database/db_request_queue.h"
#include "musicdb/db_functions.h"

class QAction;
class QListWidget;
class QMenu;
class QPushButton;
class QTabBar;
class QTabWidget;
class QTableView;
class QToolBar;

namespace tarvok::gui {

// ---- the assignment file -------------------------------------------------------------------------------

// The five colours templates are drawn in, by list position (the sixth is red again).
uint32_t TemplateColor(int iIndex);
// The assignment file of one table: root "TemplateAssignments", one "TemplateAssignment" per assigned
// slot with "Day" (1 = Monday), "Hour" and "Template", Monday first and hours ascending.
std::string TemplateAssignmentsToXML(const TTemplateAssignments& iTable);
struct TTemplateAssignmentImport {
  // False: not XML, or the root is not "TemplateAssignments"; the table is then empty.
  bool Valid = false;
  TTemplateAssignments Table{};
  // Some elements named a template iKnown does not know; they were skipped.
  bool MissingTemplates = false;
};
// Reads an assignment file's text; elements outside days 1..7 or hours 0..23 are skipped silently.
TTemplateAssignmentImport TemplateAssignmentsFromXML(const std::string& iXML,
                                                     const std::function<bool(const std::string&)>& iKnown);
// The request body of one table: {"Day", "Hour", "Template"} per assigned slot, Monday first.
TRef<IPersistentArray> TemplateAssignmentsToArray(const TTemplateAssignments& iTable);

// ---- Manage Templates ------------------------------------------------------------------------------------

class TDBAdminTemplatesForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  enum TKind { tkHour = 0, tkMusic = 1 };

  TDBAdminTemplatesForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;

  // The toolbar commands on the selected entry of the kind's list.
  void NewTemplate(TKind iKind);
  void CopyTemplate(TKind iKind);
  void EditTemplate(TKind iKind);
  void DeleteTemplate(TKind iKind);
  void UpdateButtons();

  QListWidget* List(TKind iKind) const { return iKind == tkHour ? lbHourTemplates : lbMusicTemplates; }
  QAction* NewAction(TKind iKind) const { return fNew[iKind]; }
  QAction* CopyAction(TKind iKind) const { return fCopy[iKind]; }
  QAction* DeleteAction(TKind iKind) const { return fDelete[iKind]; }
  QAction* EditAction(TKind iKind) const { return fEdit[iKind]; }
  // Whether no request of this window is waiting or running.
  bool Idle() const;

  QTabWidget* pcMain;
  QListWidget* lbHourTemplates;
  QListWidget* lbMusicTemplates;
  QPushButton* btnClose;

 private:
  void LoadList(TKind iKind);
  // Opens the editor on the template; on OK it is stored (POST for a new one, PUT for iRow >= 0).
  void OpenEditor(TKind iKind, const TRef<ISerializable>& iTemplate, int iRow);
  void Store(TKind iKind, const TRef<ISerializable>& iTemplate, int iRow);
  void LoadSelected(TKind iKind, const std::function<void(const TRef<ISerializable>&, int)>& iThen);
  bool Editable() const;
  TDBRequestHandle Track(TDBRequestHandle iHandle);

  std::shared_ptr<TDBRequestQueue> fQueue;
  std::array<TRef<IPersistentArray>, 2> fTemplates;
  std::array<QAction*, 2> fNew{}, fCopy{}, fDelete{}, fEdit{};
  std::vector<TDBRequestHandle> fRequests;
};

// ---- Template Assignments -----------------------------------------------------------------------------------

class TTemplateGridModel;

class TDBAdminTemplateGridForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  struct TTemplateEntry {
    std::string ID;
    std::string Name;
    uint32_t Color = 0;
  };
  using TTables = std::array<TTemplateAssignments, 2>;

  TDBAdminTemplateGridForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);
  ~TDBAdminTemplateGridForm() override;
  void AfterConstruction() override;

  bool Loaded() const { return fLoaded; }
  bool Saving() const { return fSaving; }
  int SubPlaylistCount() const { return static_cast<int>(fAssignment.size()); }
  int CurrentSubPlaylist() const { return fSubPlaylist; }
  int CurrentKind() const { return fKind; }
  void SetSubPlaylist(int iIndex);
  void SetKind(int iKind);
  const TTemplateAssignments& Table(int iSubPlaylist, int iKind) const {
    return fAssignment[static_cast<size_t>(iSubPlaylist)][static_cast<size_t>(iKind)];
  }
  const std::vector<TTemplateEntry>& Templates(int iKind) const { return fTemplates[static_cast<size_t>(iKind)]; }
  // The popup menu of the current kind, or null below ulManager.
  QMenu* CurrentMenu() const;
  // Writes template iIndex of the current kind (-1: none) into every selected slot.
  void AssignSelection(int iIndex);
  // The text and colour a slot is drawn with; empty for none or an unknown template.
  std::string SlotName(int iDay, int iHour, uint32_t* oColor = nullptr) const;
  void ExportTable(const std::string& iFilename);
  void ImportTable(const std::string& iFilename);
  // "Export..." and "Import..." with their file dialogs.
  void ExportClick();
  void ImportClick();
  void OkClick();
  // The column widths for the grid's width.
  void UpdateColumnWidths();

  QTabBar* tcSubPlaylists;
  QTabBar* tcKind;
  QTableView* sgGrid;
  QMenu* pmHour;
  QMenu* pmMusic;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QPushButton* btnImport;
  QPushButton* btnExport;

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  struct TLoaded;
  void Arrived(TLoaded& iLoaded);
  void SaveFrom(int iSubPlaylist);
  bool Editable() const;

  std::shared_ptr<TDBRequestQueue> fQueue;
  TRef<IStrings> fSubPlaylists;
  std::vector<TTables> fAssignment;
  std::array<std::vector<TTemplateEntry>, 2> fTemplates;
  int fSubPlaylist = 0;
  int fKind = 0;
  bool fLoaded = false;
  bool fSaving = false;
  TRef<IProgressIndicator> fProgress;
  TDBRequestHandle fLoadRequest;
  TTemplateGridModel* fModel = nullptr;
};

}  // namespace tarvok::gui
