// The "Playlist" page of the database window: one hour slot with all its sub-playlists and its
// attributes, loaded, edited, generated, imported, exported and saved. Every connection call goes to
// the connection's worker; the GUI thread only assigns the answers and computes the digests.
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/standard_attributes.h"
#include "classes/text_functions.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_file_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/progress.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_batch_playlist_forms.h"
#include "gui/database/db_config_dialogs.h"
#include "gui/database/db_item_tree_view.h"
#include "gui/database/db_main_form.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_scheduler_form.h"
#include "gui/database/db_select_playlist_form.h"
#include "gui/database/db_text_playlist_view.h"
#include "gui/items/edit_attributes.h"
#include "gui/items/edit_item_form.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"
#include "playlist/stream_items.h"
#include "scheduler/playlist_generator.h"

namespace tarvok::gui {

namespace {

// A slot is a count of minutes from day zero of TDateTime, kept on a whole hour. This constant
// splits it into a day number and the minutes since midnight.
constexpr TSlotMinutes kMinutesPerDay = 1440;

// C++ division cuts toward zero, so one is taken off when there is a remainder and the signs
// differ. FloorDiv(-30, 60) gives 0 - 1 = -1, while FloorDiv(-120, 60) has no remainder and stays
// -2. Without this, times before day zero would round to the later hour.
TSlotMinutes FloorDiv(TSlotMinutes a, TSlotMinutes b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// What one slot's load brings back from the worker.
struct TSlotContent {
  // The position in this vector is the number of the sub-playlist; the load fills it in order from
  // 0.
  std::vector<TRef<IPlaylist>> Playlists;
  TRef<IStrings> Attributes;
};

// The generate menu's four answers.
struct TGenerateChoices {
  // Ids of the templates assigned to the slot's weekday and hour, empty when nothing is assigned.
  // They are matched against the "_id" of the list entries.
  std::string HourTemplate, MusicTemplate;
  // The complete lists. Menu entries refer to them by index, so the form has to keep the same
  // lists the menu was built from.
  TRef<IPersistentArray> Templates, MusicTemplates;
};

// How far a save got: the number of sub-playlists written and, when it stopped, why.
struct TSaveOutcome {
  // Doubles as the number of the next sub-playlist to write, so after a stop exactly the playlists
  // 0 to Written - 1 are stored.
  int Written = 0;
  bool AttributesWritten = false;
  // Carried as a value instead of being thrown out of the job, so that the counts above still
  // reach the GUI thread along with the reason.
  std::exception_ptr Error;
};

// Messages is filled by the generator through a reference parameter; null or an empty list means
// there is nothing to tell the user.
struct TGenerated {
  TRef<IPlaylist> Playlist;
  TRef<IStrings> Messages;
};

// Runs on the worker. The weekday and hour go as "name=value" parameters, and the first entry of
// the answer decides. No reply, a reply that is not a list and an empty list all give an empty
// string, which callers read as "nothing assigned".
std::string AssignedTemplate(const TRef<IDBConnection>& iDB, const std::string& iURL, int iDay, int iHour) {
  TRef<IStrings> parameters = NewStrings();
  parameters->Add("day=" + std::to_string(iDay));
  parameters->Add("hour=" + std::to_string(iHour));
  TRef<IPersistentStorage> reply = iDB->ProcessRequest("GET", iURL, nullptr, parameters, nullptr);
  TRef<IPersistentArray> list = reply ? reply->AsArray() : nullptr;
  if (!list || list->GetCount() == 0) return "";
  return list->GetItem(0)->AsObject()->FindString("Template", "");
}

// No reply is turned into an empty array, so the menu then shows its "No templates available"
// entry.
TRef<IPersistentArray> TemplateList(const TRef<IDBConnection>& iDB, const std::string& iURL) {
  TRef<IPersistentStorage> reply = iDB->ProcessRequest("GET", iURL, nullptr, nullptr, nullptr);
  return reply ? reply->AsArray() : TRef<IPersistentArray>(MakeRef<TPersistentArray>().Get());
}

// The index must lie inside the list, because it is not checked here; a missing field gives an
// empty string.
std::string EntryString(const TRef<IPersistentArray>& iList, int iIndex, const char* iName) {
  return iList->GetItem(iIndex)->AsObject()->FindString(iName, "");
}

}  // namespace

// ---- the pure parts ---------------------------------------------------------------------------------

TSlotMinutes SlotOf(TDateTime iValue) {
  // To the millisecond first, as the date decoders do, so that a value a float step below an hour
  // is that hour.
  const auto msecs = static_cast<TSlotMinutes>(std::llround(iValue * MSecsPerDay));
  // Two floors: milliseconds to minutes, then minutes to the hour. The value 0.53125 is 12:45,
  // which is 45,900,000 ms, then 765 minutes, then hour 12, so the slot is 720. Flooring rather
  // than truncating keeps times before day zero in the hour they belong to.
  return FloorDiv(FloorDiv(msecs, 60000), kMinutesPerHour) * kMinutesPerHour;
}

TDateTime SlotDateTime(TSlotMinutes iSlot) {
  // Whole days plus the hour, so that midnight is an exact whole number.
  const TSlotMinutes days = FloorDiv(iSlot, kMinutesPerDay);
  return double(days) + double(iSlot - days * kMinutesPerDay) / double(kMinutesPerDay);
}

// Gives names such as 2024-03-05-07. The fixed widths and the order from year to hour make an
// alphabetical sort also one by time.
std::string SlotFileName(TSlotMinutes iSlot) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(SlotDateTime(iSlot), year, month, day, hour, minute, second, msec);
  return Format("%.4d-%.2d-%.2d-%.2d", year, month, day, hour);
}

// Takes the MD5 of the playlist's serialised JSON, so whatever Save writes counts as content and
// whatever it leaves out does not. Digests are compared as text, so both sides of a comparison
// have to come from this function.
std::string PlaylistContentHash(const TRef<IPlaylist>& iPlaylist) {
  std::string hex = MD5Hex(iPlaylist->Save(0)->AsJSon(false, true));
  // std::toupper is undefined for negative values, hence the detour through unsigned char.
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// Builds the line for the read-only box: "Genre=Rock" and "Host=Ann" become "Genre: Rock, Host:
// Ann". A null list gives an empty text.
std::string PlaylistAttributeText(const TRef<IStrings>& iAttributes, const TRef<IStandardAttributeList>& iStandard) {
  std::string text;
  if (!iAttributes) return text;
  for (int i = 0; i < iAttributes->GetCount(); ++i) {
    const std::string name = iAttributes->GetName(i);
    std::string value = iAttributes->GetValueFromIndex(i);
    // Only names found among the standard attributes have a kind to format by; other values, and
    // all of them when there is no standard list, appear as stored.
    if (TRef<IStandardAttribute> standard = iStandard ? iStandard->FindByName(name) : nullptr)
      value = FormatAttributeValue(standard->GetKind(), value);
    if (!text.empty()) text += ", ";
    text += Format("%s: ", name.c_str()) + value;
  }
  return text;
}

// ---- building ---------------------------------------------------------------------------------------

void TDBMainForm::BuildPlaylistMenus() {
  // The slot bar: sub-playlist tabs, date, hour and the attribute line, above the playlist.
  auto* area = findChild<QWidget*>("pnlPlaylist");
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* slotBar = new QWidget(area);
  auto* bar = new QHBoxLayout(slotBar);
  bar->setContentsMargins(4, 2, 4, 2);
  dtpPlaylistDate = new QDateEdit(slotBar);
  dtpPlaylistDate->setObjectName("dtpPlaylistDate");
  dtpPlaylistDate->setCalendarPopup(true);
  dtpPlaylistDate->setDisplayFormat("yyyy-MM-dd");
  bar->addWidget(dtpPlaylistDate);
  cbPlaylistHour = new QComboBox(slotBar);
  cbPlaylistHour->setObjectName("cbPlaylistHour");
  // The index of an entry is its hour. The activated handler and ShowSlotControls both rely on
  // this, so nothing may be put in front of or between these entries.
  for (int h = 0; h < 24; ++h) cbPlaylistHour->addItem(QString::asprintf("%.2d:00", h));
  bar->addWidget(cbPlaylistHour);
  edPlaylistAttributes = new QLineEdit(slotBar);
  edPlaylistAttributes->setObjectName("edPlaylistAttributes");
  // Read-only because the text is a formatted rendering that is not parsed back; changes go
  // through the EditAttributes dialog.
  edPlaylistAttributes->setReadOnly(true);
  bar->addWidget(new QLabel(TrQ("Attributes:"), slotBar));
  bar->addWidget(edPlaylistAttributes, 1);
  auto* editAttributes = new QToolButton(slotBar);
  editAttributes->setDefaultAction(acEditAttributes);
  bar->addWidget(editAttributes);
  layout->addWidget(slotBar);
  tcSubPlaylists = new QTabBar(area);
  tcSubPlaylists->setObjectName("tcSubPlaylists");
  tcSubPlaylists->setExpanding(false);
  layout->addWidget(tcSubPlaylists);
  fPlaylistView = MakeForm<TDBMainTextPlaylistTreeView>(area, fInstance, "DBMainPlaylist " + fDatabase->GetUniqueID(),
                                                         fDatabase);
  fPlaylistView->setObjectName("fPlaylistView");
  fPlaylistView->OnMixEditor = [this](TDBMainTextPlaylistTreeView*, const TRef<IPlaylist>& iItems, bool iZoom) {
    OpenMixEditor(iItems, iZoom);
  };
  layout->addWidget(fPlaylistView, 1);

  // This signal also fires when code adds or removes tabs, which is why LoadSubPlaylists blocks it
  // while it rebuilds the bar.
  connect(tcSubPlaylists, &QTabBar::currentChanged, this, [this](int i) { SubPlaylistChanged(i); });
  // dateChanged fires for setDate calls from code as well as for the user, so ShowSlotControls has
  // to block it to avoid starting another load.
  connect(dtpPlaylistDate, &QDateEdit::dateChanged, this, [this](const QDate& d) {
    if (fPlaylistBusy) return;
    // Midnight of the shown day. What remains of fPlaylistSlot above it is the hour, which
    // survives a change of date: slot 2160 has day 1440 and hour part 720, so choosing day 10
    // gives 14400 + 720 = 15120.
    const TSlotMinutes day = FloorDiv(fPlaylistSlot, kMinutesPerDay) * kMinutesPerDay;
    const TSlotMinutes chosen =
        SlotOf(EncodeDate(d.year(), d.month(), d.day())) + (fPlaylistSlot - day);
    RunGuarded([this, chosen] { LoadSlot(false, chosen); }, this);
  });
  // activated is emitted for a choice by the user and not for setCurrentIndex, so this box needs
  // no signal blocker when the slot is shown.
  connect(cbPlaylistHour, &QComboBox::activated, this, [this](int h) {
    const TSlotMinutes day = FloorDiv(fPlaylistSlot, kMinutesPerDay) * kMinutesPerDay;
    RunGuarded([this, day, h] { LoadSlot(false, day + h * kMinutesPerHour); }, this);
  });

  connect(acPrevious, &QAction::triggered, this, [this] { RunGuarded([this] { PreviousSlot(); }, this); });
  connect(acNext, &QAction::triggered, this, [this] { RunGuarded([this] { NextSlot(); }, this); });
  connect(acSave, &QAction::triggered, this, [this] { RunGuarded([this] { SavePlaylists(); }, this); });
  connect(acClear, &QAction::triggered, this, [this] { RunGuarded([this] { ClearPlaylist(); }, this); });
  connect(acEditAttributes, &QAction::triggered, this, [this] { RunGuarded([this] { EditAttributes(); }, this); });

  // Insert: one entry per addable item class.
  mnuPlaylistInsert = new QMenu(this);
  mnuPlaylistInsert->setObjectName("mnuPlaylistInsert");
  // The entries come from the factory, so a newly registered addable class appears without a
  // change here. The handler keeps the class id by value and InsertItem looks the class up again.
  for (const TRef<IFactoryClass>& c : fInstance->GetFactory()->GetClasses(IAddablePlaylistItem::IID)) {
    const std::string id = c->GetClassID();
    QAction* a = mnuPlaylistInsert->addAction(QString::fromStdString(Tr(c->GetClassDescription())));
    connect(a, &QAction::triggered, this, [this, id] { RunGuarded([this, id] { InsertItem(id); }, this); });
  }
  acInsert->setMenu(mnuPlaylistInsert);

  // Generate: "Mini Scheduler", a separator, then the templates, filled when the menu opens.
  mnuPlaylistGenerate = new QMenu(this);
  mnuPlaylistGenerate->setObjectName("mnuPlaylistGenerate");
  acMiniScheduler = mnuPlaylistGenerate->addAction(TrQ("Mini Scheduler"));
  mnuPlaylistGenerate->addSeparator();
  connect(acMiniScheduler, &QAction::triggered, this, [this] { RunGuarded([this] { OpenMiniScheduler(); }, this); });
  acGenerate->setMenu(mnuPlaylistGenerate);
  // The templates are fetched anew each time the menu opens, because both the lists and the
  // assignments for the shown slot can differ from last time.
  connect(mnuPlaylistGenerate, &QMenu::aboutToShow, this, [this] { RunGuarded([this] { RefreshGenerateMenu(); }, this); });

  mnuPlaylistImport = new QMenu(this);
  mnuPlaylistImport->setObjectName("mnuPlaylistImport");
  acImportSingle = mnuPlaylistImport->addAction(TrQ("Single Playlist..."));
  acImportMultiple = mnuPlaylistImport->addAction(TrQ("Multiple Playlists..."));
  acImportContents = mnuPlaylistImport->addAction(TrQ("Playlist Contents..."));
  acImport->setMenu(mnuPlaylistImport);
  connect(acImportSingle, &QAction::triggered, this, [this] { RunGuarded([this] { ImportSinglePlaylist(); }, this); });

  mnuPlaylistExport = new QMenu(this);
  mnuPlaylistExport->setObjectName("mnuPlaylistExport");
  acExportThis = mnuPlaylistExport->addAction(TrQ("This Playlist..."));
  acExportMultiple = mnuPlaylistExport->addAction(TrQ("Multiple Playlists..."));
  acPlaylistExport->setMenu(mnuPlaylistExport);
  connect(acExportThis, &QAction::triggered, this, [this] { RunGuarded([this] { ExportThisPlaylist(); }, this); });
  // This action has a command of its own as well as a menu, so its button gets the split style
  // below: a click exports the shown playlist and the arrow opens the menu. The other buttons with
  // a menu open it directly.
  connect(acPlaylistExport, &QAction::triggered, this, [this] { RunGuarded([this] { ExportThisPlaylist(); }, this); });
  connect(acGoTo, &QAction::triggered, this, [this] { RunGuarded([this] { GoTo(); }, this); });
  // The selection may turn out not to be a playlist; OpenMixEditor accepts null and then just
  // brings the editor up.
  connect(acMixEditor, &QAction::triggered, this, [this] {
    RunGuarded([this] { OpenMixEditor(Supports<IPlaylist>(fPlaylistView->GetSelection()), false); }, this);
  });
  connect(acVT, &QAction::triggered, this, [this] { RunGuarded([this] { RecordVoiceTrack(); }, this); });
  connect(acImportMultiple, &QAction::triggered, this, [this] { RunGuarded([this] { ImportMultiplePlaylists(); }, this); });
  connect(acImportContents, &QAction::triggered, this, [this] { RunGuarded([this] { ImportContentsFromFiles(); }, this); });
  connect(acExportMultiple, &QAction::triggered, this, [this] { RunGuarded([this] { ExportMultiplePlaylists(); }, this); });
  for (QToolButton* b : tbPlaylist->findChildren<QToolButton*>())
    if (b->defaultAction() && b->defaultAction()->menu())
      b->setPopupMode(b->defaultAction() == acPlaylistExport ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
}

// ---- state ------------------------------------------------------------------------------------------

void TDBMainForm::PlaylistCallStarted() {
  // A counter rather than a flag, since calls can overlap: opening the generate menu posts a
  // request without checking whether another is running. Each start needs exactly one end on both
  // the success and the error path, or loading and saving stay blocked.
  ++fPlaylistBusy;
  UpdateActions();
}

void TDBMainForm::PlaylistCallEnded() {
  if (fPlaylistBusy > 0) --fPlaylistBusy;
  UpdateActions();
}

// Fetches the names, makes a playlist for each, rebuilds the tabs and then loads the slot. The
// playlist objects have to exist before LoadSlot, which takes the number of sub-playlists to
// request from fPlaylistContent.
void TDBMainForm::LoadSubPlaylists() {
  if (!fQueue) return;
  PlaylistCallStarted();
  fQueue->Post<TRef<IStrings>>(
      this, [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) { return iDB->GetSubPlaylists(); },
      [this](TRef<IStrings>& iNames) {
        fSubPlaylists = iNames;
        // Even without any names there is one playlist, so the page always has something to show
        // and edit once this has run.
        const size_t count = static_cast<size_t>(std::max(fSubPlaylists->GetCount(), 1));
        // Playlists made earlier stay and only missing ones are added, so the view and the message
        // queue keep referring to the same objects.
        for (size_t i = fPlaylistContent.size(); i < count; ++i) {
          auto playlist = MakeRef<TDatabasePlaylist>(fInstance, fDatabase->GetUniqueID());
          playlist->SetBacktimingOptions(fBacktimingOptions);
          fMessageQueue->BeginObserve(playlist.Get());
          fPlaylistContent.push_back(playlist);
        }
        fPlaylistContentHash.resize(count);
        fPlaylistContentHashDiffers.resize(count, false);
        // Gives freshly made, still empty playlists a digest to compare with, so they count as
        // unmodified until the slot arrives.
        for (size_t i = 0; i < count; ++i) fPlaylistContentHash[i] = PlaylistContentHash(TRef<IPlaylist>(fPlaylistContent[i].Get()));
        // Each tab removed or added could otherwise call SubPlaylistChanged in the middle of the
        // rebuild; the single call below replaces those.
        const QSignalBlocker block(tcSubPlaylists);
        while (tcSubPlaylists->count() > 0) tcSubPlaylists->removeTab(0);
        if (fSubPlaylists->GetCount() > 1)
          for (int i = 0; i < fSubPlaylists->GetCount(); ++i)
            tcSubPlaylists->addTab(QString::fromStdString(fSubPlaylists->GetItem(i)));
        tcSubPlaylists->setVisible(fSubPlaylists->GetCount() > 1);
        // With no tabs the current index is -1, which SubPlaylistChanged turns into 0.
        SubPlaylistChanged(tcSubPlaylists->currentIndex());
        // Has to come before LoadSlot, which returns at once while a call is counted as running.
        PlaylistCallEnded();
        // Forced, because the slot number has not changed and an ordinary load would stop at that
        // comparison.
        LoadSlot(true, fPlaylistSlot);
      },
      [this](std::exception_ptr iError) {
        PlaylistCallEnded();
        ShowRequestError(iError, this);
      });
}

void TDBMainForm::SubPlaylistChanged(int iIndex) {
  const int count = static_cast<int>(fPlaylistContent.size());
  if (count == 0) return;
  // Any index is brought into range: with three playlists -1 becomes 0 and 5 becomes 2.
  // fSubPlaylist can therefore be used as an index elsewhere as long as fPlaylistContent is not
  // empty.
  fSubPlaylist = std::clamp(iIndex, 0, count - 1);
  fPlaylistView->AssignList(TRef<IBaseList>(fPlaylistContent[size_t(fSubPlaylist)].Get()));
  UpdateStatusText();
  UpdateActions();
}

// setCurrentIndex emits nothing when the tab is already current, and a single sub-playlist has no
// tabs at all, so the change is also applied directly. When the signal did fire, this merely
// assigns the same list again.
void TDBMainForm::SetSubPlaylist(int iIndex) {
  if (tcSubPlaylists->count() > 0) tcSubPlaylists->setCurrentIndex(iIndex);
  SubPlaylistChanged(iIndex);
}

// Compares digests only until the first difference. A difference found is remembered and that
// playlist is not hashed again until a load or save resets it, so editing back to the stored
// content after such a check still counts as modified.
bool TDBMainForm::IsPlaylistModified() {
  bool changed = false;
  for (size_t i = 0; i < fPlaylistContent.size() && !changed; ++i) {
    if (!fPlaylistContentHashDiffers[i] &&
        PlaylistContentHash(TRef<IPlaylist>(fPlaylistContent[i].Get())) != fPlaylistContentHash[i])
      fPlaylistContentHashDiffers[i] = true;
    changed = fPlaylistContentHashDiffers[i];
  }
  // Attributes have a plain flag instead of a digest; accepting the dialog sets it even when the
  // values are the same as before.
  return fPlaylistAttributeChanged || changed;
}

// Returns false only for Cancel. True means that iThen has run or that a save was started which
// will run it on success; with "Yes" it comes after this function has returned, and not at all if
// the save fails. What iThen captures must therefore outlive the caller.
bool TDBMainForm::AskSavePlaylist(const std::function<void()>& iThen) {
  if (!IsPlaylistModified()) {
    if (iThen) iThen();
    return true;
  }
  // The answer is the index in the button list: 0 for "Yes", 1 for "No". Anything else is handled
  // as "Cancel".
  const int answer = MessageDialogEx(Tr("Playlist has been modified. Save it?"), TMsgDlgType::Custom,
                                     Tr("Confirmation"), 2, 0, {Tr("Yes"), Tr("No"), Tr("Cancel")}, this);
  if (answer == 0) {
    SavePlaylists(iThen);
    return true;
  }
  if (answer == 1) {
    // "No" does not undo the edits; they stay in the playlists until iThen loads or assigns
    // something over them.
    if (iThen) iThen();
    return true;
  }
  return false;
}

void TDBMainForm::LoadSlot(bool iForce, TSlotMinutes iSlot) {
  if (!fQueue || fPlaylistBusy) return;
  // Any minute is accepted and brought down to its hour, so 2175 becomes 2160. The comparison on
  // the next line depends on both sides being whole hours.
  iSlot = FloorDiv(iSlot, kMinutesPerHour) * kMinutesPerHour;
  if (!iForce && iSlot == fPlaylistSlot) return;
  // Kept as a callable because it may run now or only after a save has finished, when
  // AskSavePlaylist calls it.
  auto load = [this, iSlot] {
    // Everything the worker needs is read here on the GUI thread and captured by value, so the job
    // does not touch the form.
    const int count = static_cast<int>(fPlaylistContent.size());
    const std::string station = fDatabase->GetStation();
    const TDateTime slot = SlotDateTime(iSlot);
    PlaylistCallStarted();
    fQueue->Post<TSlotContent>(
        this,
        [count, station, slot](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
          TSlotContent content;
          // All sub-playlists and the attributes are fetched before anything is assigned. A
          // failure in the middle thus leaves the shown slot complete instead of mixing two hours.
          for (int i = 0; i < count; ++i) content.Playlists.push_back(iDB->GetPlaylistEx(slot, station, i));
          content.Attributes = iDB->GetPlaylistAttributes(slot);
          return content;
        },
        [this, iSlot](TSlotContent& iContent) {
          // The slot number moves only once its content has arrived, so it keeps describing the
          // playlists that are shown, even after a failed load.
          fPlaylistSlot = iSlot;
          for (size_t i = 0; i < fPlaylistContent.size() && i < iContent.Playlists.size(); ++i) {
            // The content is assigned into the existing object, which the view displays, instead
            // of replacing the object. The digest is then taken from that same object, because
            // later comparisons hash it and not the one the worker returned.
            fPlaylistContent[i]->Assign(TRef<ISerializable>(iContent.Playlists[i].Get()));
            fPlaylistContentHash[i] = PlaylistContentHash(TRef<IPlaylist>(fPlaylistContent[i].Get()));
            fPlaylistContentHashDiffers[i] = false;
          }
          fPlaylistAttributes = iContent.Attributes ? iContent.Attributes : NewStrings();
          fPlaylistAttributeChanged = false;
          ShowSlotControls();
          PlaylistCallEnded();
        },
        [this](std::exception_ptr iError) {
          // The slot shown stays, with its digests.
          ShowSlotControls();
          PlaylistCallEnded();
          ShowRequestError(iError, this);
        });
  };
  // A forced load skips the question and overwrites unsaved edits, so callers either ask first or
  // mean to discard. On Cancel the date and hour boxes still hold the user's choice and are set
  // back to the shown slot.
  if (iForce)
    load();
  else if (!AskSavePlaylist(load))
    ShowSlotControls();
}

void TDBMainForm::ShowSlotControls() {
  // Without the blocker setDate would emit dateChanged and run the handler that loads a slot.
  const QSignalBlocker blockDate(dtpPlaylistDate);
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(SlotDateTime(fPlaylistSlot), year, month, day, hour, minute, second, msec);
  dtpPlaylistDate->setDate(QDate(year, month, day));
  cbPlaylistHour->setCurrentIndex(hour);
  UpdateAttributeText();
}

void TDBMainForm::UpdateAttributeText() {
  edPlaylistAttributes->setText(
      QString::fromStdString(PlaylistAttributeText(fPlaylistAttributes, fDatabase->GetPlaylistStandardAttributes())));
}

// Writes all sub-playlists and then the attributes in one job. While another call is running it
// does nothing, and iThen is not called either.
void TDBMainForm::SavePlaylists(const std::function<void()>& iThen) {
  if (!fQueue || fPlaylistBusy) return;
  // The digests of what is written, taken now on this thread; the page stays disabled meanwhile.
  std::vector<std::string> hashes;
  // These are references to the live playlists, not copies, so the worker reads the same objects
  // the page shows.
  std::vector<TRef<IPlaylist>> playlists;
  for (const TRef<TDatabasePlaylist>& p : fPlaylistContent) {
    playlists.emplace_back(p.Get());
    hashes.push_back(PlaylistContentHash(playlists.back()));
  }
  // The attributes are copied into a list of their own, so the job does not share the form's list.
  TRef<IStrings> attributes = NewStrings();
  if (fPlaylistAttributes) attributes->Assign(fPlaylistAttributes);
  const TDateTime slot = SlotDateTime(fPlaylistSlot);
  const TSlotMinutes shown = fPlaylistSlot;
  PlaylistCallStarted();
  fQueue->Post<TSaveOutcome>(
      this,
      [playlists, attributes, slot](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TSaveOutcome outcome;
        // Catching inside the job keeps the partial result. If the second of three playlists
        // fails, Written is 1: the GUI renews the digest of playlist 0 and leaves the other two
        // and the attribute flag as they were.
        try {
          for (const TRef<IPlaylist>& p : playlists) {
            iDB->SavePlaylist(slot, outcome.Written, p);
            ++outcome.Written;
          }
          iDB->SavePlaylistAttributes(slot, attributes);
          outcome.AttributesWritten = true;
        } catch (...) {
          outcome.Error = std::current_exception();
        }
        return outcome;
      },
      [this, hashes, iThen, shown](TSaveOutcome& iOutcome) {
        // The digests belong to the slot that was saved; if another one is shown by now they must
        // not be applied to it.
        if (shown == fPlaylistSlot) {
          for (int i = 0; i < iOutcome.Written && size_t(i) < fPlaylistContentHash.size(); ++i) {
            // Uses the digest taken before the job was posted, not one of the present content, so
            // an edit made since then would still be noticed as a change.
            fPlaylistContentHash[size_t(i)] = hashes[size_t(i)];
            fPlaylistContentHashDiffers[size_t(i)] = false;
          }
          if (iOutcome.AttributesWritten) fPlaylistAttributeChanged = false;
        }
        // Has to precede iThen, which often calls LoadSlot or posts another request; with the call
        // still counted LoadSlot would return without doing anything.
        PlaylistCallEnded();
        if (iOutcome.Error) {
          // The step that waited for the save does not happen: the date and hour boxes show the slot.
          ShowSlotControls();
          ShowRequestError(iOutcome.Error, this);
          return;
        }
        // Reached only when every playlist and the attributes were written, so a step that
        // discards the page's content can rely on the save.
        if (iThen) iThen();
      },
      [this](std::exception_ptr iError) {
        PlaylistCallEnded();
        ShowSlotControls();
        ShowRequestError(iError, this);
      });
}

void TDBMainForm::ClearPlaylist() {
  if (fPlaylistContent.empty()) return;
  // Empties the shown sub-playlist in memory only. The digest is left alone, so a playlist that
  // had content now counts as modified, and the database changes with the next save.
  fPlaylistContent[size_t(fSubPlaylist)]->Clear();
  UpdateActions();
}

void TDBMainForm::ApplyBacktimingOptions(TBacktimingOptions iOptions) {
  // Stored as well as applied, because LoadSubPlaylists hands the options to playlists it makes
  // later.
  fBacktimingOptions = iOptions;
  for (const TRef<TDatabasePlaylist>& p : fPlaylistContent) p->SetBacktimingOptions(iOptions);
}

void TDBMainForm::OpenMixEditor(const TRef<IPlaylist>& iPlaylist, bool iZoom) {
  TPlayoutWindowHooks& hooks = PlayoutWindowHooks();
  if (!hooks.CreateMixEditor) return;
  // The editor is made on first use and then reused; the customized flag is set once at that
  // point.
  if (!fMixEditor) {
    fMixEditor = hooks.CreateMixEditor(this);
    if (!fMixEditor) return;
    // What the editor changes differs from the library's item: the hour keeps its own copy.
    if (hooks.SetMixEditorCustomizedFlag) hooks.SetMixEditorCustomizedFlag(fMixEditor, true);
  }
  fMixEditor->show();
  // An empty or missing selection leaves the editor with the items it already has.
  if (iPlaylist && iPlaylist->GetCount() > 0 && hooks.SetMixEditorItems)
    hooks.SetMixEditorItems(fMixEditor, iPlaylist, iZoom);
}

void TDBMainForm::RecordVoiceTrack() {
  TPlayoutWindowHooks& hooks = PlayoutWindowHooks();
  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  if (!hooks.RecordVoiceTrack || !tarvok || fPlaylistContent.empty()) return;
  // The gap: after the first selected entry, or before the second one selected; with nothing
  // selected, a track of its own for the shown sub-playlist.
  TRef<IPlaylist> selection = Supports<IPlaylist>(fPlaylistView->GetSelection());
  TRef<IPlaylist> parent = fPlaylistView->GetSelectionParent();
  TRef<IPlaylistItem> before, after;
  const int count = selection ? selection->GetCount() : 0;
  // With entries A, B, C in a row, selecting A alone gives before = A and after = B; selecting A
  // and C gives A and C. A neighbour that cannot be cued is left null, and if the first selected
  // entry cannot be cued both stay null.
  if (parent && count > 0 && selection->GetItem(0)->IsCueable()) {
    before = selection->GetItem(0);
    if (count == 1) {
      // The neighbour is looked up under the list's read lock, which is held only for this block
      // and so is released before the recorder opens.
      TListReadLock lock(parent.Get());
      TRef<IPlaylistItem> next = parent->GetNext(before);
      if (next && next->IsCueable()) after = next;
    } else if (selection->GetItem(1)->IsCueable()) {
      after = selection->GetItem(1);
    }
  }
  if (!parent) parent = TRef<IPlaylist>(fPlaylistContent[size_t(fSubPlaylist)].Get());
  TRef<IPlaylistItem> recorded;
  if (!hooks.RecordVoiceTrack(tarvok, parent, before, after, recorded) || !recorded) return;
  // The track and those neighbours that come from this database are marked as customized, so the
  // hour keeps its own version of them. Neighbours from other sources are left as they are.
  recorded->SetCustomized(true);
  const std::string database = fDatabase->GetUniqueID();
  for (const TRef<IPlaylistItem>& item : {before, after})
    if (item && item->GetDatabase() == database) item->SetCustomized(true);
  UpdateActions();
  // The library takes the new track in through the import window, non-modal, under its own "VT"
  // settings; the window reloads the item list when it added something.
  const TDBImportFilesWindow& window = DBImportFilesWindow();
  if (!fDatabase->GetOptions().Contains(dboImportVoiceTracks) || !window) return;
  const TRef<IInstanceData> data(fInstance);
  TDBImportFilesRequest request;
  // The import window gets a playlist of its own holding just the new track, so the hour's list is
  // not handed to it.
  request.Playlist = data->GetFactory()->GetModelCreators()->CreatePlaylist(data);
  request.Playlist->Add(TRef<IInterface>(recorded.Get()));
  request.ConfigSuffix = "VT";
  window(*this, request);
}

void TDBMainForm::EditAttributes() {
  std::unique_ptr<TEditAttributesForm> form(
      MakeForm<TEditAttributesForm>(this, fDatabase->GetPlaylistStandardAttributes(), fInstance));
  // The dialog works from the current values, and the form's list is replaced only when it is
  // accepted; Cancel leaves both the list and the modified flag alone.
  form->SetValues(fPlaylistAttributes ? fPlaylistAttributes : NewStrings());
  if (RunModalDialog(form.get()) != QDialog::Accepted) return;
  fPlaylistAttributes = form->GetValues();
  fPlaylistAttributeChanged = true;
  UpdateAttributeText();
}

// ---- generating -------------------------------------------------------------------------------------

void TDBMainForm::RefreshGenerateMenu() {
  QList<QAction*> entries = mnuPlaylistGenerate->actions();
  // Starts at 2 because entries 0 and 1 are "Mini Scheduler" and the separator. The others leave
  // the menu now, while deleteLater destroys them from the event loop, outside the signal being
  // handled.
  for (int i = 2; i < entries.size(); ++i) {
    mnuPlaylistGenerate->removeAction(entries[i]);
    entries[i]->deleteLater();
  }
  QAction* loading = mnuPlaylistGenerate->addAction(TrQ("Loading..."));
  loading->setEnabled(false);
  if (!fQueue) return;
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(SlotDateTime(fPlaylistSlot), year, month, day, hour, minute, second, msec);
  const int weekday = DayOfTheWeek(SlotDateTime(fPlaylistSlot));
  const int sub = fSubPlaylist;
  PlaylistCallStarted();
  fQueue->Post<TGenerateChoices>(
      this,
      [sub, weekday, hour](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TGenerateChoices choices;
        choices.HourTemplate = AssignedTemplate(iDB, Format("/hourtemplateassignments/%d", sub), weekday, hour);
        choices.MusicTemplate = AssignedTemplate(iDB, Format("/musictemplateassignments/%d", sub), weekday, hour);
        choices.Templates = TemplateList(iDB, "/hourtemplates/");
        choices.MusicTemplates = TemplateList(iDB, "/musictemplates/");
        return choices;
      },
      [this](TGenerateChoices& iChoices) {
        // Kept in the form because the menu entries carry only indexes; GenerateFromTemplates
        // turns them into ids from these lists.
        fTemplates = iChoices.Templates;
        fMusicTemplates = iChoices.MusicTemplates;
        FillGenerateMenu(iChoices.HourTemplate, iChoices.MusicTemplate);
        PlaylistCallEnded();
      },
      [this](std::exception_ptr iError) {
        PlaylistCallEnded();
        ShowRequestError(iError, this);
      });
}

void TDBMainForm::FillGenerateMenu(const std::string& iHourTemplate, const std::string& iMusicTemplate) {
  // Cleared first, since the default may be one of the entries removed below. It is set again only
  // if the assigned template is found in the list.
  mnuPlaylistGenerate->setDefaultAction(nullptr);
  QList<QAction*> entries = mnuPlaylistGenerate->actions();
  for (int i = 2; i < entries.size(); ++i) {
    mnuPlaylistGenerate->removeAction(entries[i]);
    entries[i]->deleteLater();
  }
  if (!fTemplates || fTemplates->GetCount() == 0) {
    mnuPlaylistGenerate->addAction(TrQ("No templates available"))->setEnabled(false);
    return;
  }
  for (int i = 0; i < fTemplates->GetCount(); ++i) {
    QMenu* sub = mnuPlaylistGenerate->addMenu(QString::fromStdString(EntryString(fTemplates, i, "Name")));
    sub->menuAction()->setData(i);
    if (!iHourTemplate.empty() && EntryString(fTemplates, i, "_id") == iHourTemplate)
      mnuPlaylistGenerate->setDefaultAction(sub->menuAction());
    // Both indexes are captured by value in the handler, so each entry keeps its own pair after
    // the loops have moved on.
    auto addEntry = [this, sub, i](const QString& iCaption, int j) {
      QAction* a = sub->addAction(iCaption);
      a->setData(j);
      connect(a, &QAction::triggered, this, [this, i, j] { RunGuarded([this, i, j] { GenerateFromTemplates(i, j); }, this); });
      return a;
    };
    // The index -1 stands for no music template; GenerateFromTemplates turns it into an empty id.
    QAction* noMusic = addEntry(TrQ("No music"), -1);
    if (iMusicTemplate.empty()) sub->setDefaultAction(noMusic);
    sub->addSeparator();
    const int musicCount = fMusicTemplates ? fMusicTemplates->GetCount() : 0;
    for (int j = 0; j < musicCount; ++j) {
      QAction* a = addEntry(QString::fromStdString(EntryString(fMusicTemplates, j, "Name")), j);
      if (!iMusicTemplate.empty() && EntryString(fMusicTemplates, j, "_id") == iMusicTemplate) sub->setDefaultAction(a);
    }
  }
}

void TDBMainForm::GenerateFromTemplates(int iTemplate, int iMusicTemplate) {
  if (!fQueue || fPlaylistBusy || !fTemplates || iTemplate < 0 || iTemplate >= fTemplates->GetCount()) return;
  // The ids are read out before the question is asked, so the job does not depend on lists that a
  // later opening of the menu may replace.
  const std::string hourTemplate = EntryString(fTemplates, iTemplate, "_id");
  const std::string musicTemplate =
      iMusicTemplate < 0 || !fMusicTemplates || iMusicTemplate >= fMusicTemplates->GetCount()
          ? std::string()
          : EntryString(fMusicTemplates, iMusicTemplate, "_id");
  AskSavePlaylist([this, hourTemplate, musicTemplate] {
    const TSlotMinutes shown = fPlaylistSlot;
    const int sub = fSubPlaylist;
    const TDateTime slot = SlotDateTime(shown);
    // The target length comes from the number stored with the sub-playlist's name. If there is no
    // such entry it is 3600.0, one hour in seconds.
    const TTimeValue target =
        fSubPlaylists && sub < fSubPlaylists->GetCount() ? double(fSubPlaylists->GetData(sub)) : 3600.0;
    const TRef<IInstanceData> instance = fInstance;
    PlaylistCallStarted();
    fQueue->Post<TGenerated>(
        this,
        [instance, hourTemplate, musicTemplate, slot, target](const TRef<IDBConnection>& iDB,
                                                               const TRef<IProgressIndicator>&) {
          TDBPlaylistGenerator generator(instance, iDB, slot, "");
          TGenerated result;
          result.Playlist = generator.GenerateSinglePlaylist(hourTemplate, musicTemplate, slot, target, result.Messages);
          return result;
        },
        [this, shown, sub, slot](TGenerated& iResult) {
          PlaylistCallEnded();
          // The call is ended in any case, but the result is dropped when another slot is shown by
          // now or the sub-playlist no longer exists.
          if (shown != fPlaylistSlot || size_t(sub) >= fPlaylistContent.size()) return;
          const TRef<TDatabasePlaylist>& target = fPlaylistContent[size_t(sub)];
          // The bracket makes the new content and its base time one update. The base time is set
          // after Assign so that the slot's start holds whatever the assignment brought along. The
          // digest is not renewed, so the generated hour counts as modified until it is saved.
          target->BeginUpdate();
          target->Assign(TRef<ISerializable>(iResult.Playlist.Get()));
          target->SetBaseTime(slot);
          target->EndUpdate();
          UpdateActions();
          if (iResult.Messages && iResult.Messages->GetCount() > 0)
            MessageDialogEx(iResult.Messages->GetText(), TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")},
                            this);
        },
        [this](std::exception_ptr iError) {
          PlaylistCallEnded();
          ShowRequestError(iError, this);
        });
  });
}

void TDBMainForm::OpenMiniScheduler() {
  if (!fQueue || fPlaylistBusy) return;
  AskSavePlaylist([this] {
    std::unique_ptr<TDBSchedulerForm> form(MakeForm<TDBSchedulerForm>(this, fInstance, fDatabase, fSubPlaylist));
    RunModalDialog(form.get());
    form.reset();
    // Forced and independent of how the dialog ended, since the scheduler may have changed the
    // stored hour. After a "No" to the save question this is also what discards the edits.
    LoadSlot(true, fPlaylistSlot);
  });
}

void TDBMainForm::GoTo() {
  if (!fQueue || fPlaylistBusy) return;
  AskSavePlaylist([this] {
    std::unique_ptr<TDBSelectPlaylistForm> form(
        MakeForm<TDBSelectPlaylistForm>(this, fInstance, fDatabase, fSubPlaylist, SlotDateTime(fPlaylistSlot)));
    const bool accepted = RunModalDialog(form.get()) == QDialog::Accepted;
    // The form's answers are read before reset destroys it. Cancel keeps the shown slot, which is
    // then loaded again.
    const TSlotMinutes slot = accepted ? SlotOf(form->SelectedSlot()) : fPlaylistSlot;
    const int sub = form->SubPlaylist();
    form.reset();
    // The sub-playlist is switched before the load, so the view is already on the right list when
    // the content arrives.
    if (accepted) SetSubPlaylist(sub);
    LoadSlot(true, slot);
  });
}

// ---- import, export, insert -------------------------------------------------------------------------

void TDBMainForm::ImportSinglePlaylist() {
  if (fPlaylistContent.empty() || fPlaylistBusy) return;
  AskSavePlaylist([this] {
    const TRef<IPlaylist> target(fPlaylistContent[size_t(fSubPlaylist)].Get());
    // The import goes straight into the shown playlist, and only a successful one gets the slot's
    // base time. The digests stay, so the result counts as a change still to be saved.
    if (OpenPlaylistIntoWithProgress(fInstance, target, Tr("Import Playlist"), nullptr,
                                     TRef<IDatabase>(static_cast<IDatabase*>(fDatabase.Get())), true))
      target->SetBaseTime(SlotDateTime(fPlaylistSlot));
    UpdateActions();
  });
}

// Works in three steps: the worker reads all files, the GUI thread shows the preview, and a second
// job saves. The first step writes nothing, so a bad file or a cancel there leaves the database as
// it was.
void TDBMainForm::ImportPlaylistContents(const TPlaylistContentsImport& iImport, const TContentsImportPreview& iPreview) {
  if (!fQueue || fPlaylistBusy || !iImport.Importer || iImport.Files.empty()) return;
  if (iImport.Style == isBlock) {
    MessageDialogEx(Tr("Block-level import is not supported."), TMsgDlgType::Information, Tr("Information"), 0, 0,
                    {Tr("OK")}, this);
    return;
  }
  TRef<IProgressIndicator> progress(
      MakeRef<TProgressFormWrapper>(fInstance, true, static_cast<int64_t>(iImport.Files.size()), Tr("Import Playlists"))
          .Get());
  PlaylistCallStarted();
  fQueue->Post<std::vector<TRef<IPlaylist>>>(
      this,
      [iImport](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
        const TRef<IDatabase> reference(static_cast<IDatabase*>(iDB.Get()));
        std::vector<TRef<IPlaylist>> playlists;
        for (const std::string& file : iImport.Files) {
          if (iProgress) {
            // Cancelling is noticed between files, not within one. The exception ends the job
            // through the error handler, and the playlists read so far are dropped.
            if (iProgress->WasCanceled()) throw EAbort();
            iProgress->SetCurrentItem(file);
          }
          TDateTime slot = 0;
          int32_t block = 0;
          // The date comes from the file name alone; one name that cannot be read ends the whole
          // import rather than skipping that file.
          if (!iImport.Importer->FilenameToSlot(file, iImport.Style, slot, block))
            throw EMessage(Format(Tr("Cannot determine date/time from filename: %s"), file.c_str()));
          if (iImport.Style == isHour) {
            TRef<IPlaylist> p = iImport.Importer->LoadPlaylist(file, reference, nullptr);
            if (!p) throw EAbort();
            playlists.push_back(p);
          } else {
            // A file that is not an hour file covers a day and gives 24 playlists, so two such
            // files yield 48. Each gets its base time from the file's date and the loop's hour,
            // and the save below uses that time as the slot.
            for (int32_t hour = 0; hour < 24; ++hour) {
              TRef<IPlaylist> p = iImport.Importer->LoadPlaylistHour(file, hour, iImport.SplitMode,
                                                                    iImport.SplitParameter, reference, nullptr);
              if (!p) throw EAbort();
              p->SetBaseTime(DateOf(slot) + hour / HoursPerDay);
              playlists.push_back(p);
            }
          }
          if (iProgress) iProgress->StepIt();
        }
        return playlists;
      },
      [this, iPreview](std::vector<TRef<IPlaylist>>& iPlaylists) {
        PlaylistCallEnded();
        int sub = fSubPlaylist;
        // The preview may change sub through its reference. Without a preview, or when it returns
        // false, nothing is saved.
        if (!iPreview || !iPreview(iPlaylists, sub)) return;
        // Copied because the parameter only refers to the first job's result, while the second job
        // needs the list after this handler has returned.
        std::vector<TRef<IPlaylist>> playlists = iPlaylists;
        // The form itself is the progress indicator of the saving step, handed over as the last
        // argument of Post. Both outcomes must call StopProgress.
        StartProgress();
        SetMax(static_cast<int64_t>(playlists.size()));
        PlaylistCallStarted();
        fQueue->Post<int>(
            this,
            [playlists, sub](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
              int saved = 0;
              for (const TRef<IPlaylist>& p : playlists) {
                // All playlists go to the one chosen sub-playlist, each at its own base time. An
                // error ends the loop, and playlists written before it are not taken back.
                iDB->SavePlaylist(p->GetBaseTime(), sub, p);
                ++saved;
                if (iProgress) iProgress->StepIt();
              }
              return saved;
            },
            [this](int iSaved) {
              StopProgress();
              PlaylistCallEnded();
              MessageDialogEx(Format(Tr("%d playlists saved."), iSaved), TMsgDlgType::Information, Tr("Information"), 0,
                              0, {Tr("OK")}, this);
            },
            [this](std::exception_ptr iError) {
              StopProgress();
              PlaylistCallEnded();
              ShowRequestError(iError, this);
            },
            TRef<IProgressIndicator>(this));
      },
      [this](std::exception_ptr iError) {
        PlaylistCallEnded();
        ShowRequestError(iError, this);
      },
      progress);
}

void TDBMainForm::ImportMultiplePlaylists() {
  if (fPlaylistContent.empty() || fPlaylistBusy) return;
  AskSavePlaylist([this] {
    std::vector<TRef<IPlaylist>> playlists;
    if (!OpenPlaylistFilesWithProgress(fInstance, playlists, Tr("Import Playlists"), nullptr,
                                       TRef<IDatabase>(static_cast<IDatabase*>(fDatabase.Get())), true))
      return;
    // Remembered before the dialog, so the reload returns to the hour the user started from; the
    // batch import may have written to it.
    const TSlotMinutes slot = fPlaylistSlot;
    std::unique_ptr<TDBBatchPlaylistImportForm> form(MakeForm<TDBBatchPlaylistImportForm>(
        this, fInstance, fDatabase, playlists, SlotDateTime(slot), fSubPlaylist));
    RunDBDialog(form.get());
    form.reset();
    LoadSlot(true, slot);
  });
}

void TDBMainForm::ImportContentsFromFiles() {
  if (fPlaylistContent.empty() || fPlaylistBusy) return;
  std::unique_ptr<TDBPlaylistImportSelectFilesForm> select(MakeForm<TDBPlaylistImportSelectFilesForm>(this, fInstance));
  if (RunDBDialog(select.get()) != QDialog::Accepted) return;
  TPlaylistContentsImport import;
  import.Files = select->GetFilenames();
  import.Importer = select->GetImporter();
  import.Style = select->GetImportStyle();
  import.SplitMode = select->GetHourSplitMode();
  import.SplitParameter = select->GetHourSplitParameter();
  select.reset();
  // The callback runs on the GUI thread after all files were read. It starts with the shown
  // sub-playlist and passes back the one chosen in the preview; returning false drops the import.
  ImportPlaylistContents(import, [this](const std::vector<TRef<IPlaylist>>& iPlaylists, int& ioSubPlaylist) {
    std::unique_ptr<TDBPlaylistImportPreviewForm> preview(
        MakeForm<TDBPlaylistImportPreviewForm>(this, fInstance, fDatabase, ioSubPlaylist, iPlaylists));
    if (RunDBDialog(preview.get()) != QDialog::Accepted) return false;
    ioSubPlaylist = preview->GetSubPlaylist();
    return true;
  });
}

void TDBMainForm::ExportMultiplePlaylists() {
  if (fPlaylistContent.empty()) return;
  // The form receives the slot and sub-playlist number but not the edited content, and no save
  // question is asked first.
  std::unique_ptr<TDBBatchPlaylistExportForm> form(
      MakeForm<TDBBatchPlaylistExportForm>(this, fInstance, fDatabase, SlotDateTime(fPlaylistSlot), fSubPlaylist));
  RunDBDialog(form.get());
}

void TDBMainForm::ExportThisPlaylist() {
  if (fPlaylistContent.empty()) return;
  // The slot supplies the name passed to the dialog. What is exported is the playlist in memory,
  // including edits not saved yet.
  std::string name = SlotFileName(fPlaylistSlot);
  SavePlaylistDialog(fInstance, TRef<IPlaylist>(fPlaylistContent[size_t(fSubPlaylist)].Get()), Tr("Save playlist"),
                     nullptr, name);
}

void TDBMainForm::InsertItem(const std::string& iClassID) {
  if (fPlaylistContent.empty()) return;
  // Stays null when no registered class has this id or the created object is not a playlist item;
  // the insert then ends quietly.
  TRef<IPlaylistItem> item;
  for (const TRef<IFactoryClass>& c : fInstance->GetFactory()->GetClasses(IAddablePlaylistItem::IID))
    if (c->GetClassID() == iClassID) item = Supports<IPlaylistItem>(c->CreateInstance(fInstance));
  if (!item) return;
  // A stream needs its URL before the general editor opens; cancelling that question cancels the
  // insert.
  if (Supports<IStreamPlaylistItem>(item) && !EditStreamURL(item, this)) return;
  std::unique_ptr<TEditPlaylistItemForm> editor(
      MakeForm<TEditPlaylistItemForm>(this, fInstance, item, nullptr, omDefault, false, false, false));
  if (editor->ShowModal() != 1) return;
  TListTreeNode* node = nullptr;
  int index = 0;
  TRef<IPlaylist> list;
  // The item goes above the current row if the view can name an insertion point. With no current
  // row or no list for it, it is appended to the shown sub-playlist.
  if (!fPlaylistView->currentIndex().isValid() ||
      !fPlaylistView->GetInsertionPoint(fPlaylistView->currentIndex(), TDropMode::Above, node, index, list) || !list) {
    list = TRef<IPlaylist>(fPlaylistContent[size_t(fSubPlaylist)].Get());
    index = list->GetCount();
  }
  // What the editor returns is inserted, not the item created above, so the user's changes are
  // included.
  list->Insert(index, TRef<IInterface>(editor->Item().Get()));
  UpdateActions();
}

// ---- closing ----------------------------------------------------------------------------------------

void TDBMainForm::closeEvent(QCloseEvent* iEvent) {
  // The second close, requested after a successful save, arrives here with the flag set and passes
  // without another question. A page without playlists has nothing to ask about.
  if (fCloseConfirmed || fPlaylistContent.empty()) {
    TBaseInstanceForm::closeEvent(iEvent);
    return;
  }
  // Closing is refused while a request is running, as its answer would be assigned to this form.
  if (fPlaylistBusy) {
    iEvent->ignore();
    return;
  }
  // The question's answer runs now (not modified, "No") or after a successful save ("Yes").
  auto asking = std::make_shared<bool>(true);
  // Both flags are shared because the callback can run long after this function has returned, when
  // the save is done.
  auto answered = std::make_shared<bool>(false);
  // Unmodified or "No": the callback runs inside this call, sets answered and the event is
  // accepted below. "Yes": the call returns true with answered still false, so the event is
  // ignored, and the callback later finds asking false and closes the window itself. If the save
  // fails the callback never runs and the window stays open.
  const bool go = AskSavePlaylist([this, asking, answered] {
    *answered = true;
    if (*asking) return;
    fCloseConfirmed = true;
    // Queued, so that close runs from the event loop after the handler of the finished save has
    // returned.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  });
  *asking = false;
  if (go && *answered) {
    fCloseConfirmed = true;
    TBaseInstanceForm::closeEvent(iEvent);
    return;
  }
  iEvent->ignore();
}

}  // namespace tarvok::gui
