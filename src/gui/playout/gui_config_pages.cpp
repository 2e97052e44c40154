// The user-interface pages of the configuration utility.
#include "gui/playout/gui_config_pages.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "classes/command_words.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/gui_types.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/player_types.h"
#include "gui/base/translated_text.h"
#include "gui/browsers/browser.h"
#include "gui/cueing/cue_editor_base.h"
#include "gui/playout/main_form.h"
#include "gui/toolwindows/tool_window_list.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// UiQ and UiS convert between the UTF-8 of the configuration and Qt's strings, so text goes
// through a widget and back without loss.
QString UiQ(const std::string& iText) { return QString::fromStdString(iText); }
std::string UiS(const QString& iText) { return iText.toStdString(); }

// Returns a reference to a function-local static: SetScreenCountHook assigns through it, and it
// exists from its first use, whatever the order in which static objects are initialised.
std::function<int()>& ScreenCountHook() {
  static std::function<int()> hook;
  return hook;
}

// Null when the instance is not an ITarvokInstance. The pages test for this before they read or
// write, so without a configuration they can be built and shown, and saving does nothing.
TRef<IConfiguration> UiConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// Makes an empty list with a name to find it by. The entries with their check boxes are put in
// later by ToCheckListBox, so without a configuration the list stays empty. The parent widget owns
// it.
QListWidget* UiCheckList(QWidget* iParent, const char* iName) {
  auto* list = new QListWidget(iParent);
  list->setObjectName(iName);
  return list;
}

// Asks for a folder, starting at the desktop; the chosen folder or empty.
std::string UiAskFolder(QWidget* iParent) {
  TFileDialogRequest request;
  request.Title = Tr("Add folder");
  request.Folder = true;
  request.Directory = UiS(StandardDesktopFolder());
  const TFileDialogAnswer answer = RunFileDialog(request, iParent);
  // A cancelled dialog and an accepted one without a file both give an empty string, so the caller
  // has one case to test.
  return answer.Accepted && !answer.Files.empty() ? answer.Files.front() : std::string();
}

void UiDeleteSelected(QListWidget* iList) {
  // Runs from the last row to the first, because taking a row out moves the later ones up. With
  // rows 1 and 2 selected, an ascending loop would remove row 1, find the old row 2 at index 1 and
  // step past it. takeItem gives up ownership, so the item must be deleted here.
  for (int i = iList->count() - 1; i >= 0; --i)
    if (iList->item(i)->isSelected()) delete iList->takeItem(i);
}

}  // namespace

// An empty function removes the hook, and ConfigScreenCount goes back to the real screens.
void SetScreenCountHook(std::function<int()> iHook) { ScreenCountHook() = std::move(iHook); }

int ConfigScreenCount() {
  // The condition tests whether a hook is set and does not run it; the second pair of parentheses
  // in the return makes the call. A negative answer counts as 0 screens.
  if (ScreenCountHook()) return std::max(0, ScreenCountHook()());
  return static_cast<int>(QGuiApplication::screens().size());
}

QString StandardDesktopFolder() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }

// Reads Item0, Item1 and so on until a value is missing or empty. A gap therefore ends the list:
// with Item0, Item1 and Item3 stored, two items come back.
QStringList ReadGUISectionItems(const TRef<IConfiguration>& iConfig, const std::string& iSection) {
  QStringList items;
  for (int i = 0;; ++i) {
    const std::string value = iConfig->ReadString(ccGUI, iSection, Format("Item%d", i), "");
    if (value.empty()) break;
    items << UiQ(value);
  }
  return items;
}

void WriteGUISectionItems(const TRef<IConfiguration>& iConfig, const std::string& iSection, QListWidget* iList) {
  // Erased first, because the reader goes on until a gap. Writing two items over five stored ones
  // would otherwise leave Item2 to Item4 in place, and the removed entries would come back at the
  // next read.
  iConfig->EraseSection(ccGUI, iSection);
  // Numbered by row from 0 without gaps, as ReadGUISectionItems needs it.
  for (int i = 0; i < iList->count(); ++i)
    iConfig->WriteString(ccGUI, iSection, Format("Item%d", i), UiS(iList->item(i)->text()));
}

// ---- TGUIConfigPageForm ----------------------------------------------------------------------------

TGUIConfigPageForm::TGUIConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  // The constructor builds the controls with their ranges and choices; stored values arrive in
  // AfterConstruction, which needs these controls to exist.
  auto* settings = new QGroupBox(TrQ("Settings"), pnlMain);
  auto* form = new QFormLayout(settings);
  cbMonitor = new QComboBox(settings);
  cbMonitor->setObjectName("cbMonitor");
  // Sits at index 0, so that the index of an entry is also the number stored: 0 for the default
  // position, 1 for the first monitor. Another entry in front would shift the meaning of stored
  // values.
  cbMonitor->addItem(TrQ("Default"));
  const int screens = ConfigScreenCount();
  for (int m = 1; m <= screens; ++m) cbMonitor->addItem(UiQ(Format(Tr("Maximize on monitor %d"), m)));
  form->addRow(TrQ("Window position:"), cbMonitor);
  udProgressBarUpdateInterval = new QSpinBox(settings);
  udProgressBarUpdateInterval->setObjectName("udProgressBarUpdateInterval");
  // The range also acts on loading, as a spin box clamps what it is given: a stored 0 is shown as
  // 1.
  udProgressBarUpdateInterval->setRange(1, 32000);
  udProgressBarUpdateInterval->setSuffix(TrQ(" ms"));
  form->addRow(TrQ("Global progress bar update interval:"), udProgressBarUpdateInterval);
  cbLocale = new QComboBox(settings);
  cbLocale->setObjectName("cbLocale");
  // Editable so that the box can hold a language that is not among its entries.
  cbLocale->setEditable(true);
  // Put in by hand so that it comes first and is there even if TranslationLanguages does not name
  // it; the loop leaves it out to avoid a second entry.
  cbLocale->addItem(QStringLiteral("en"));
  for (const std::string& language : TranslationLanguages())
    if (language != "en") cbLocale->addItem(UiQ(language));
  form->addRow(TrQ("Show GUI in language:"), cbLocale);
  edClockFormat = new QLineEdit(settings);
  edClockFormat->setObjectName("edClockFormat");
  form->addRow(TrQ("Clock time format:"), edClockFormat);
  lytMain->addWidget(settings);

  auto* options = new QGroupBox(TrQ("Options"), pnlMain);
  auto* optionsLayout = new QVBoxLayout(options);
  clbMainFormOptions = UiCheckList(options, "clbMainFormOptions");
  optionsLayout->addWidget(clbMainFormOptions);
  lytMain->addWidget(options, 1);
}

// The backslash separates the levels of the path, and each level is translated on its own. The
// pages in this file start with the same translated "GUI", which puts them under one heading.
std::string TGUIConfigPageForm::GetPath() { return std::string(Tr("GUI")) + "\\" + Tr("General"); }

void TGUIConfigPageForm::AfterConstruction() {
  // The base class goes first; the early return below then skips only the loading of this page's
  // values.
  TBaseConfigPageForm::AfterConstruction();
  TRef<IConfiguration> config = UiConfigOf(fInstance);
  if (!config) return;
  // A negative number counts as the default position.
  const int monitor = std::max(0, config->ReadInteger(ccGUI, "MainWindow", "Monitor", 0));
  // Kept within the entries present: with two screens the box has three entries, so a stored 5
  // selects index 2.
  cbMonitor->setCurrentIndex(std::min(monitor, cbMonitor->count() - 1));
  // A stored language without a catalogue stays as the text and is written back as it is.
  cbLocale->setCurrentIndex(-1);
  cbLocale->setEditText(UiQ(config->ReadString(ccGUI, "General", "Locale", "")));
  udProgressBarUpdateInterval->setValue(config->ReadInteger(ccGUI, "ProgressBar", "UpdateInterval", 100));
  edClockFormat->setText(UiQ(config->ReadString(ccGUI, "General", "ClockFormat", "tt")));
  // The default set applies where the configuration holds no value. Section and the two empty
  // strings must be the same as in SavePermanently, or the page would not find what it wrote.
  TGUIEnumSet<TMainFormOptions>::ToCheckListBox(
      clbMainFormOptions,
      TEnumSet<TMainFormOptions>::FromConfig(config, ccGUI, "MainWindow", "", "", kDefaultMainFormOptions));
}

void TGUIConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = UiConfigOf(fInstance);
  if (!config) return;
  // currentIndex() is -1 when nothing is selected, which is stored as 0, the default position.
  config->WriteInteger(ccGUI, "MainWindow", "Monitor", std::max(0, cbMonitor->currentIndex()));
  config->WriteString(ccGUI, "General", "Locale", UiS(cbLocale->currentText()));
  config->WriteInteger(ccGUI, "ProgressBar", "UpdateInterval", udProgressBarUpdateInterval->value());
  config->WriteString(ccGUI, "General", "ClockFormat", UiS(edClockFormat->text()));
  TEnumSet<TMainFormOptions>::ToConfig(config, ccGUI, "MainWindow", "", "",
                                       TGUIEnumSet<TMainFormOptions>::FromCheckListBox(clbMainFormOptions));
}

// ---- TBrowserConfigPageForm ------------------------------------------------------------------------

TBrowserConfigPageForm::TBrowserConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* options = new QGroupBox(TrQ("Browser Options"), pnlMain);
  auto* optionsLayout = new QVBoxLayout(options);
  clbBrowserOptions = UiCheckList(options, "clbBrowserOptions");
  optionsLayout->addWidget(clbBrowserOptions);
  lytMain->addWidget(options, 1);

  auto* extensions = new QGroupBox(TrQ("Additional File Extensions"), pnlMain);
  auto* extensionsLayout = new QVBoxLayout(extensions);
  edExtraFileExtensions = new QLineEdit(extensions);
  edExtraFileExtensions->setObjectName("edExtraFileExtensions");
  extensionsLayout->addWidget(edExtraFileExtensions);
  lytMain->addWidget(extensions);

  auto* hotDirs = new QGroupBox(TrQ("Quick Folders"), pnlMain);
  auto* hotDirsLayout = new QHBoxLayout(hotDirs);
  lbHotDirs = new QListWidget(hotDirs);
  lbHotDirs->setObjectName("lbHotDirs");
  // Lets the user mark several folders at once; UiDeleteSelected then removes them in one go.
  lbHotDirs->setSelectionMode(QAbstractItemView::ExtendedSelection);
  hotDirsLayout->addWidget(lbHotDirs, 1);
  auto* buttons = new QVBoxLayout();
  auto* add = new QPushButton(TrQ("Add..."), hotDirs);
  add->setObjectName("btnHotDirsAdd");
  // The page is the context object of the connection, so Qt drops the connection when the page is
  // destroyed, and the captured pointer is not used after that.
  connect(add, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnHotDirsAddClick(); }, this); });
  auto* remove = new QPushButton(TrQ("Remove"), hotDirs);
  remove->setObjectName("btnHotDirsDelete");
  connect(remove, &QPushButton::clicked, this, [this] { btnHotDirsDeleteClick(); });
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addStretch(1);
  hotDirsLayout->addLayout(buttons);
  lytMain->addWidget(hotDirs);
}

std::string TBrowserConfigPageForm::GetPath() { return std::string(Tr("GUI")) + "\\" + Tr("Browser"); }

void TBrowserConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<IConfiguration> config = UiConfigOf(fInstance);
  if (!config) return;
  TGUIEnumSet<TBrowserOptions>::ToCheckListBox(clbBrowserOptions, ReadBrowserOptions(config));
  // Kept in the main configuration under "Options", not in the GUI configuration like the other
  // settings of this page. SavePermanently has to write to the same place.
  edExtraFileExtensions->setText(UiQ(config->ReadString(ccMain, "Options", "ExtraFileExtensions", "")));
  // addItems appends, so this relies on the list being empty, as the constructor leaves it. A
  // second run would show the folders twice.
  lbHotDirs->addItems(ReadGUISectionItems(config, "HotDirs"));
}

// Changes the list on the page alone. The configuration sees added and removed folders when
// SavePermanently writes the list.
void TBrowserConfigPageForm::btnHotDirsAddClick() {
  const std::string folder = UiAskFolder(this);
  if (!folder.empty()) lbHotDirs->addItem(UiQ(folder));
}

void TBrowserConfigPageForm::btnHotDirsDeleteClick() { UiDeleteSelected(lbHotDirs); }

void TBrowserConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = UiConfigOf(fInstance);
  if (!config) return;
  TEnumSet<TBrowserOptions>::ToConfig(config, ccGUI, "Browser", "", "",
                                      TGUIEnumSet<TBrowserOptions>::FromCheckListBox(clbBrowserOptions));
  config->WriteString(ccMain, "Options", "ExtraFileExtensions", UiS(edExtraFileExtensions->text()));
  // Replaces the whole stored section with the rows now shown, so removed folders disappear from
  // the configuration as well.
  WriteGUISectionItems(config, "HotDirs", lbHotDirs);
}

// ---- TGlobalProgressBarConfigPageForm --------------------------------------------------------------

namespace {
// Shown as checked when the configuration has no stored options: ramp and split on, the others
// off.
constexpr TProgressBarOptions kGlobalProgressBarPageDefault{pboRamp, pboSplit};
}

TGlobalProgressBarConfigPageForm::TGlobalProgressBarConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* group = new QGroupBox(TrQ("Global Progress Bar"), pnlMain);
  auto* layout = new QVBoxLayout(group);
  clbGlobalProgressBarOptions = UiCheckList(group, "clbGlobalProgressBarOptions");
  layout->addWidget(clbGlobalProgressBarOptions);
  lytMain->addWidget(group, 1);
}

std::string TGlobalProgressBarConfigPageForm::GetPath() { return std::string(Tr("GUI")) + "\\" + Tr("Progress Bar"); }

void TGlobalProgressBarConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  // Reads from the "ProgressBar" section, where TGUIConfigPageForm keeps the update interval, so
  // the two pages share one section.
  if (TRef<IConfiguration> config = UiConfigOf(fInstance))
    TGUIEnumSet<TProgressBarOptions>::ToCheckListBox(
        clbGlobalProgressBarOptions,
        TEnumSet<TProgressBarOptions>::FromConfig(config, ccGUI, "ProgressBar", "", "", kGlobalProgressBarPageDefault));
}

void TGlobalProgressBarConfigPageForm::SavePermanently() {
  if (TRef<IConfiguration> config = UiConfigOf(fInstance))
    TEnumSet<TProgressBarOptions>::ToConfig(
        config, ccGUI, "ProgressBar", "", "",
        TGUIEnumSet<TProgressBarOptions>::FromCheckListBox(clbGlobalProgressBarOptions));
}

// ---- TScreenObjectsConfigPageForm ------------------------------------------------------------------

std::string TScreenObjectsConfigPageForm::GetPath() {
  return std::string(Tr("GUI")) + "\\" + Tr("Custom Screen Objects");
}

// The base class prepares the page before the list is handed over. The list is made even without a
// configuration, so the page then works on an empty list instead of none.
void TScreenObjectsConfigPageForm::FormCreate() {
  TConfigObjectListConfigPageForm::FormCreate();
  TRef<IConfiguration> config = UiConfigOf(fInstance);
  TRef<TToolWindowList> list = MakeRef<TToolWindowList>(fInstance);
  // Loads the values of the "ScreenObject" sections into the list in one step. SavePermanently
  // writes GetConfig() back under the same name, so the two must keep using the same prefix.
  if (config) list->SetConfig(config->ReadMultiSectionValues(ccScreenObjects, "ScreenObject"));
  SetList(TRef<IBaseList>(list.Get()));
}

void TScreenObjectsConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = UiConfigOf(fInstance);
  // Besides a missing configuration this covers a page without a list; writing through a null list
  // would crash.
  if (!config || !fConfigObjectList) return;
  config->WriteMultiSectionValues(ccScreenObjects, "ScreenObject", fConfigObjectList->GetConfig());
}

// ---- TCueEditorConfigPageForm ----------------------------------------------------------------------

namespace {

// Shared by favourites, editor options and waveform options. They stay apart through the
// "FavoriteMarkers" key and the "Waveform" argument, while the editor options pass an empty string
// there.
constexpr const char* kCueEditorPageSection = "CueEditor";
// The waveform options that count as set when nothing is stored.
constexpr TWaveformOptions kCueEditorWaveformDefault{
    woCurrentPositionLine, woCueData,  woCueDataLabel, woCueDataPosition, woFadeEnvelope,
    woVolumeEnvelope,      woTimeline, woScrollbar,    woMouseNavigation};
// The full set without the three options that this page does not offer. The bits are removed by
// masking: if the full set were 15 and the left-out bits 2, 15 & ~2 would give 13. An option added
// to the enumeration is therefore shown unless it is listed here.
const TWaveformOptions kCueEditorWaveformShown = TWaveformOptions::FromMask(
    TWaveformOptions::All().ToMask() & ~TWaveformOptions{woVisible, woTitles, woReadOnly}.ToMask());

}  // namespace

TCueEditorConfigPageForm::TCueEditorConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* tabs = new QTabWidget(pnlMain);
  tabs->setObjectName("pcCueEditor");
  // This tab needs a widget of its own to hold the note above the list. The other two tabs consist
  // of a list alone, which is added directly.
  auto* favorites = new QWidget(tabs);
  auto* favoritesLayout = new QVBoxLayout(favorites);
  auto* note = new QLabel(TrQ("Favorite cue marker types are displayed on a separate page in the Cue Editor for "
                              "easier access. Deselect all to disable this feature."),
                          favorites);
  note->setObjectName("lblFavoritesNote");
  note->setWordWrap(true);
  favoritesLayout->addWidget(note);
  clbFavoriteMarkers = UiCheckList(favorites, "clbFavoriteMarkers");
  favoritesLayout->addWidget(clbFavoriteMarkers);
  tabs->addTab(favorites, TrQ("Favorites"));
  clbOptions = UiCheckList(tabs, "clbOptions");
  tabs->addTab(clbOptions, TrQ("Options"));
  clbWaveformOptions = UiCheckList(tabs, "clbWaveformOptions");
  tabs->addTab(clbWaveformOptions, TrQ("Waveform"));
  lytMain->addWidget(tabs);
}

std::string TCueEditorConfigPageForm::GetPath() { return std::string(Tr("GUI")) + "\\" + Tr("Cue Editor"); }

void TCueEditorConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<IConfiguration> config = UiConfigOf(fInstance);
  if (!config) return;
  // The favourites are stored as one string under a single key and parsed with FromString, unlike
  // the two option sets. Nothing stored means no favourites.
  TGUIEnumSet<TCuePositionTypes>::ToCheckListBox(
      clbFavoriteMarkers,
      TEnumSet<TCuePositionTypes>::FromString(config->ReadString(ccGUI, kCueEditorPageSection, "FavoriteMarkers", ""),
                                              TCuePositionTypes{}));
  TGUIEnumSet<TCueEditorOptions>::ToCheckListBox(
      clbOptions,
      TEnumSet<TCueEditorOptions>::FromConfig(config, ccGUI, kCueEditorPageSection, "", "", TCueEditorOptions{}));
  // The same filter is used for reading, for filling the list and for saving. It has to match in
  // these places, because the rows of the list stand for the options in the filter.
  TGUIEnumSet<TWaveformOptions>::ToCheckListBoxFiltered(
      clbWaveformOptions,
      TEnumSet<TWaveformOptions>::FromConfigFiltered(config, ccGUI, kCueEditorPageSection, "Waveform", "",
                                                     kCueEditorWaveformShown, kCueEditorWaveformDefault),
      kCueEditorWaveformShown);
}

void TCueEditorConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = UiConfigOf(fInstance);
  if (!config) return;
  // Deselecting every marker writes the text of an empty set, the state in which the note on the
  // page says the feature is off.
  config->WriteString(
      ccGUI, kCueEditorPageSection, "FavoriteMarkers",
      TEnumSet<TCuePositionTypes>::ToString(TGUIEnumSet<TCuePositionTypes>::FromCheckListBox(clbFavoriteMarkers)));
  TEnumSet<TCueEditorOptions>::ToConfig(config, ccGUI, kCueEditorPageSection, "", "",
                                        TGUIEnumSet<TCueEditorOptions>::FromCheckListBox(clbOptions));
  // Passes the filter on, so the write is limited to the options that the user could see and
  // change here.
  TEnumSet<TWaveformOptions>::ToConfigFiltered(
      config, ccGUI, kCueEditorPageSection, "Waveform", "", kCueEditorWaveformShown,
      TGUIEnumSet<TWaveformOptions>::FromCheckListBoxFiltered(clbWaveformOptions, kCueEditorWaveformShown));
}

}  // namespace tarvok::gui
