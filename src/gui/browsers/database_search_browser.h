// TDatabaseSearchBrowserForm: a full-text search over one database of the instance or all of them.
// Each connected database searches in its own background search and adds what it finds to the
// browser's result playlist; "Stop" (or a new search) lets go of the searches, which ends them.
//
//   auto* browser = MakeForm<TDatabaseSearchBrowserForm>(host, std::string(), instance);
//   browser->cbRequest->setEditText("beatles");
//   browser->StartSearch();      // "Go"; the button reads "Stop" while searches run
//
// Configuration: "gui"/"DatabaseSearch"/"MinChars"; the fields from "preferences"/"DatabaseSearch"
// (one on/off key per field, written back on closing); predefined terms "gui"/"SearchTerms"
// "Item0".. (expanded as %-templates on the corrected clock); the history "preferences"/
// "SearchHistory" "Item0".. (at most 21 entries, written back on closing). GUI thread only.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "gui/browsers/playlist_browser.h"
#include "playlist/database.h"

class QAction;
class QComboBox;
class QCompleter;
class QGroupBox;
class QMenu;
class QPushButton;

namespace tarvok::gui {

class TDatabaseSearchBrowserForm : public TBasePlaylistBrowserForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDatabaseSearchBrowserForm, ClassIDAttribute("DatabaseSearchBrowser"),
                          ClassDescriptionAttribute("Database Search"))
 public:
  using TBasePlaylistBrowserForm::TBasePlaylistBrowserForm;

  void AfterConstruction() override;
  // Lets go of the searches and writes the history and the fields.
  void BeforeDestruction() override;
  TBrowserImage GetImage() override { return BI_DATABASE; }
  std::string GetColumnConfigSection() override { return "DatabaseSearchBrowser"; }

  // "Go": the search of the request text (see the file's comment).
  void StartSearch();
  // Lets go of every running search.
  void StopSearch();
  bool Searching();
  // The database box anew: "(All databases)" then every database by caption.
  void FillDatabases();

  const std::vector<std::string>& History() const { return fHistory; }
  // The predefined terms as the drop-down shows them (expanded).
  std::vector<std::string> ExpandedTerms();
  TDatabaseSearchFields SearchFields() const;
  int MinChars() const { return fMinChars; }

  QGroupBox* gbSearch = nullptr;
  QComboBox* cbDatabase = nullptr;
  QComboBox* cbRequest = nullptr;
  QPushButton* btnGo = nullptr;
  QMenu* mnuFields = nullptr;
  std::vector<QAction*> FieldItems;

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  // Button caption and the boxes' enabled state follow the searches.
  void UpdateState();
  // The drop-down: the expanded terms, then the history sorted.
  void FillRequestList();
  void SaveSettings();

  int fMinChars = 0;
  std::vector<std::string> fTerms;
  std::vector<std::string> fHistory;
  std::vector<TRef<IDatabase>> fDatabases;
  std::vector<TRef<IDatabaseSearchHandler>> fHandlers;
  QCompleter* fCompleter = nullptr;
  bool fWasSearching = false;
  bool fSaved = false;
};

}  // namespace tarvok::gui
