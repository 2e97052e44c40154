// The database search browser: the request box with its history, terms and field menu, starting
// and stopping the databases' background searches, and keeping the settings.
#include "gui/browsers/database_search_browser.h"

#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QAbstractItemView>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/items/text_playlist_view.h"
#include "platform/strformat.h"
#include "playlist/model_creators.h"
#include "playlist/playlist.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

using namespace text_playlist_view;

namespace {

// Runs one text search over one or all databases at once, each reporting into the shared
// fPlaylist. StartSearch() keeps one handler per running search in fHandlers, and StopSearch()
// ends them by letting go of these references. The button and boxes follow from asking the
// handlers through UpdateState(), called after a start, after a stop and on each "SEARCH_DONE"
// message. Terms, history and field choice are read in AfterConstruction(); history and fields are
// written back once, before destruction.
constexpr const char* kMissing = "\x01";
// Indexed by the value of TDatabaseSearchField, so the captions must keep the order and number of
// the enum's values.
constexpr const char* kFieldCaptions[] = {"Artist",      "Title",          "Comment",
                                          "Duration",    "ID",             "External ID",
                                          "Standard attributes", "All attributes"};
// The history keeps at most this many entries.
constexpr size_t kHistoryLimit = 21;

// Reads Item0, Item1 and so on up to the first missing number, so a gap ends the list: Item0,
// Item1 and Item3 give two entries. Without a configuration the list is empty.
std::vector<std::string> ReadItems(const TRef<IConfiguration>& iConfig, const char* iCategory, const char* iSection) {
  std::vector<std::string> items;
  if (!iConfig) return items;
  for (int i = 0;; ++i) {
    // kMissing as the default tells an absent item from one stored as an empty string, which is
    // kept.
    std::string value = iConfig->ReadString(iCategory, iSection, "Item" + std::to_string(i), kMissing);
    if (value == kMissing) break;
    items.push_back(std::move(value));
  }
  return items;
}

}  // namespace

void TDatabaseSearchBrowserForm::AfterConstruction() {
  // Times are not shown: a list that computes none keeps each batch of results cheap, however
  // many came before.
  fPlaylist = TRef<IPlaylist>(MakeRef<TTemporaryPlaylist>(fInstance).Get());
  TBasePlaylistBrowserForm::AfterConstruction();
  TTextPlaylistTreeView* view = PlaylistView();
  view->SetPlaylistOptions({poDragSource, poSorting});
  view->UseColumns({colTitle, colArtist, colDuration});
  view->setColumnWidth(colNumber, 30);
  view->sortByColumn(colTitle, Qt::AscendingOrder);

  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  // With the default of 0 even an empty request is searched for.
  fMinChars = config ? config->ReadInteger(ccGUI, "DatabaseSearch", "MinChars", 0) : 0;
  const TDatabaseSearchFields fields =
      config ? TEnumSet<TDatabaseSearchFields>::FromConfig(config, ccPreferences, "DatabaseSearch", "", "",
                                                           TDatabaseSearchFields::All())
             : TDatabaseSearchFields::All();
  fTerms = ReadItems(config, ccGUI, "SearchTerms");
  if (fOptions.Contains(boSearchHistory)) fHistory = ReadItems(config, ccPreferences, "SearchHistory");

  gbSearch = new QGroupBox(TrQ("Search"), this);
  gbSearch->setObjectName(QStringLiteral("gbSearch"));
  auto* box = new QVBoxLayout(gbSearch);
  box->setContentsMargins(4, 4, 4, 4);
  cbDatabase = new QComboBox(gbSearch);
  cbDatabase->setObjectName(QStringLiteral("cbDatabase"));
  box->addWidget(cbDatabase);
  auto* row = new QHBoxLayout();
  cbRequest = new QComboBox(gbSearch);
  cbRequest->setObjectName(QStringLiteral("cbRequest"));
  cbRequest->setEditable(true);
  // The box must not add typed text by itself; its list is built in FillRequestList() alone.
  cbRequest->setInsertPolicy(QComboBox::NoInsert);
  cbRequest->setContextMenuPolicy(Qt::CustomContextMenu);
  cbRequest->installEventFilter(this);
  if (cbRequest->lineEdit()) {
    // Key presses may arrive at the box or at its inner editor, so both are watched by
    // eventFilter().
    cbRequest->lineEdit()->installEventFilter(this);
    cbRequest->lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cbRequest->lineEdit(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& iAt) { mnuFields->popup(cbRequest->lineEdit()->mapToGlobal(iAt)); });
  }
  btnGo = new QPushButton(TrQ("Go"), gbSearch);
  btnGo->setObjectName(QStringLiteral("btnGo"));
  row->addWidget(cbRequest, 1);
  row->addWidget(btnGo);
  box->addLayout(row);
  if (auto* layout = qobject_cast<QVBoxLayout*>(this->layout())) layout->insertWidget(0, gbSearch);

  mnuFields = new QMenu(this);
  // Items are added in enum order, because SearchFields() turns the position in FieldItems back
  // into the field.
  for (int f = 0; f < TEnum<TDatabaseSearchField>::kCount; ++f) {
    QAction* item = mnuFields->addAction(TrQ(kFieldCaptions[f]));
    item->setCheckable(true);
    item->setChecked(fields.Contains(static_cast<TDatabaseSearchField>(f)));
    FieldItems.push_back(item);
  }
  connect(cbRequest, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& iAt) { mnuFields->popup(cbRequest->mapToGlobal(iAt)); });
  // One button does both jobs; the handlers' state at the moment of the click decides, not the
  // caption.
  connect(btnGo, &QPushButton::clicked, this, [this] {
    RunGuarded([this] { Searching() ? StopSearch() : StartSearch(); }, this);
  });
  // Choosing an entry of the drop-down starts the search, once the box shows the entry. (The box's
  // own "activated" also fires when the editor loses the focus on a text of the list.)
  connect(cbRequest->view(), &QAbstractItemView::clicked, this, [this] {
    // With this form as the timer's context, the call is dropped if the form is destroyed first.
    QTimer::singleShot(0, this, [this] { RunGuarded([this] { StartSearch(); }, this); });
  });

  if (fOptions.Contains(boSearchHistory) && fOptions.Contains(boSearchAutoComplete)) {
    fCompleter = new QCompleter(this);
    fCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    fCompleter->setModel(new QStringListModel(fCompleter));
    cbRequest->setCompleter(fCompleter);
  } else {
    // An editable combo box brings its own completer, which has to be removed to turn completion
    // off.
    cbRequest->setCompleter(nullptr);
  }
  // These steps need the controls and the completer made above: FillRequestList() also fills the
  // completer's model.
  FillDatabases();
  FillRequestList();
  UpdateState();
}

// The searches are stopped before the base's step, while the message queue and the controls can
// still be used.
void TDatabaseSearchBrowserForm::BeforeDestruction() {
  SaveSettings();
  StopSearch();
  TBasePlaylistBrowserForm::BeforeDestruction();
}

void TDatabaseSearchBrowserForm::SaveSettings() {
  // Only the first call writes; changes made after it are not stored.
  if (fSaved) return;
  fSaved = true;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  if (!config) return;
  // Erasing first removes higher numbers of a longer list: after 10 old entries and 3 new ones,
  // Item3 to Item9 would otherwise be read back as history.
  config->EraseSection(ccPreferences, "SearchHistory");
  for (size_t i = 0; i < fHistory.size(); ++i)
    config->WriteString(ccPreferences, "SearchHistory", "Item" + std::to_string(i), fHistory[i]);
  TEnumSet<TDatabaseSearchFields>::ToConfig(config, ccPreferences, "DatabaseSearch", "", "", SearchFields());
}

// Box index 0 stands for all databases, so database i of fDatabases sits at index i + 1;
// StartSearch() relies on this shift. Databases that are not connected are listed too and passed
// over when searching.
void TDatabaseSearchBrowserForm::FillDatabases() {
  fDatabases.clear();
  cbDatabase->clear();
  cbDatabase->addItem(TrQ("(All databases)"));
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
  const int count = databases ? databases->GetCount() : 0;
  for (int i = 0; i < count; ++i)
    if (TRef<IDatabase> database = databases->GetItem(i)) {
      fDatabases.push_back(database);
      cbDatabase->addItem(QString::fromStdString(database->GetCaption()));
    }
  cbDatabase->setCurrentIndex(0);
  // The first item is always there, so the box is hidden only when there is no database.
  cbDatabase->setVisible(cbDatabase->count() > 1);
}

// Terms are templates expanded anew on each call with the instance's current time, so the texts
// can change between calls. One that fails to expand is used as it was written.
std::vector<std::string> TDatabaseSearchBrowserForm::ExpandedTerms() {
  std::vector<std::string> result;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  for (const std::string& term : fTerms) {
    try {
      result.push_back(instance ? ExpandTemplate(term, instance, nullptr, "", instance->FakeNow(), 0) : term);
    } catch (const std::exception&) {
      result.push_back(term);
    }
  }
  return result;
}

// Lists the terms in their configured order, then the history sorted. The sort works on a copy,
// since the order of fHistory is its age and decides which entry is dropped first.
void TDatabaseSearchBrowserForm::FillRequestList() {
  const QString text = cbRequest->currentText();
  QStringList entries;
  for (const std::string& term : ExpandedTerms()) entries << QString::fromStdString(term);
  std::vector<std::string> sorted = fHistory;
  std::sort(sorted.begin(), sorted.end());
  QStringList history;
  for (const std::string& entry : sorted) history << QString::fromStdString(entry);
  const QSignalBlocker blocker(cbRequest);
  cbRequest->clear();
  cbRequest->addItems(entries + history);
  cbRequest->setCurrentIndex(-1);
  // Refilling the box wipes the editor, so the text saved at the top is put back.
  cbRequest->setEditText(text);
  // Completion offers the history alone, not the terms.
  if (fCompleter) static_cast<QStringListModel*>(fCompleter->model())->setStringList(history);
}

TDatabaseSearchFields TDatabaseSearchBrowserForm::SearchFields() const {
  TDatabaseSearchFields fields;
  for (size_t f = 0; f < FieldItems.size(); ++f)
    if (FieldItems[f]->isChecked()) fields.Include(static_cast<TDatabaseSearchField>(f));
  return fields;
}

bool TDatabaseSearchBrowserForm::Searching() {
  // Finished handlers stay in fHandlers until the next StopSearch(), so each is asked whether it
  // is still active.
  for (const TRef<IDatabaseSearchHandler>& handler : fHandlers)
    if (handler && handler->IsActive()) return true;
  return false;
}

void TDatabaseSearchBrowserForm::StartSearch() {
  const std::string text = cbRequest->currentText().toStdString();
  // Counts UTF-16 units instead of UTF-8 bytes: "Été" has length 3, not 5. A request that is too
  // short leaves the running search and its results as they are.
  if (static_cast<int>(QString::fromStdString(text).size()) < fMinChars) {
    MessageDialogEx(Format(Tr("Please enter at least %d characters."), fMinChars), TMsgDlgType::Information,
                    "", 0, 0, {Tr("OK")}, this);
    return;
  }
  if (fOptions.Contains(boSearchHistory)) {
    const std::vector<std::string> terms = ExpandedTerms();
    // A text already among the terms or in the history is not added again and keeps its place. At
    // 21 entries the oldest is dropped before the new one is appended.
    if (std::find(terms.begin(), terms.end(), text) == terms.end() &&
        std::find(fHistory.begin(), fHistory.end(), text) == fHistory.end()) {
      while (fHistory.size() >= kHistoryLimit) fHistory.erase(fHistory.begin());
      fHistory.push_back(text);
      FillRequestList();
    }
  }
  // The old searches end before the list is cleared, so that they do not add their results to
  // those of the new one.
  StopSearch();
  fPlaylist->Clear();
  std::vector<TRef<IDatabase>> chosen;
  const int index = cbDatabase->currentIndex();
  // Index 0, or -1 for no selection, takes all databases; index 3 takes fDatabases[2].
  if (index <= 0) chosen = fDatabases;
  else if (index - 1 < static_cast<int>(fDatabases.size())) chosen.push_back(fDatabases[static_cast<size_t>(index - 1)]);
  const TDatabaseSearchFields fields = SearchFields();
  std::vector<std::string> errors;
  for (const TRef<IDatabase>& database : chosen) {
    if (database->GetState() != dsConnected) continue;
    try {
      if (TRef<IDatabaseSearchHandler> handler = database->SearchItems(text, fields, fPlaylist)) {
        // Observing brings the handler's messages to DoProcessMessage(). A search that is over
        // before this point is still noticed, because UpdateState() below asks the handlers
        // themselves.
        if (fMessageQueue) fMessageQueue->BeginObserve(handler.Get());
        fHandlers.push_back(handler);
      }
    } catch (const std::exception& e) {
      errors.push_back(Format(Tr("Error searching %s: %s"), database->GetCaption().c_str(), e.what()));
    }
  }
  UpdateState();
  // The others search on while the errors are shown.
  for (const std::string& error : errors) MessageDialogEx(error, TMsgDlgType::Error, "", 0, 0, {Tr("OK")}, this);
  if (cbRequest->lineEdit()) cbRequest->lineEdit()->selectAll();
}

void TDatabaseSearchBrowserForm::StopSearch() {
  // Taking the handlers out first leaves fHandlers empty, so UpdateState() below finds no search.
  // The local references keep them alive until EndObserve() is done.
  std::vector<TRef<IDatabaseSearchHandler>> handlers = std::move(fHandlers);
  fHandlers.clear();
  for (const TRef<IDatabaseSearchHandler>& handler : handlers)
    if (fMessageQueue) fMessageQueue->EndObserve(handler.Get());
  // Letting go of the last reference ends each search.
  handlers.clear();
  // The button is still null if this runs before AfterConstruction() has made the controls.
  if (btnGo) UpdateState();
}

void TDatabaseSearchBrowserForm::UpdateState() {
  const bool searching = Searching();
  btnGo->setText(searching ? TrQ("Stop") : TrQ("Go"));
  cbRequest->setEnabled(!searching);
  cbDatabase->setEnabled(!searching);
  // Focus returns only on the change from searching to idle, and after the box is enabled again,
  // since a disabled widget cannot take it.
  if (fWasSearching && !searching) cbRequest->setFocus();
  fWasSearching = searching;
}

void TDatabaseSearchBrowserForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBasePlaylistBrowserForm::DoProcessMessage(iMessage);
  // With three databases the first two messages leave the button on "Stop"; it changes once no
  // handler is active.
  if (iMessage->GetMessageType() == "SEARCH_DONE") UpdateState();
}

bool TDatabaseSearchBrowserForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  if (iEvent->type() == QEvent::KeyPress && cbRequest && (iObject == cbRequest || iObject == cbRequest->lineEdit())) {
    auto* key = static_cast<QKeyEvent*>(iEvent);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Enter always starts a new search, unlike the button, which toggles. Returning true
      // consumes the key, so neither the box nor its editor handles it as well.
      RunGuarded([this] { StartSearch(); }, this);
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      StopSearch();
      return true;
    }
  }
  return TBasePlaylistBrowserForm::eventFilter(iObject, iEvent);
}

}  // namespace tarvok::gui
