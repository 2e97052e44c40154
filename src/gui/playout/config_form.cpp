// The configuration utility's window: the page tree, the playlist and player sheets, loading and
// saving their settings, and the registered pages.
#include "gui/playout/config_form.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <exception>
#include <functional>

#include "classes/configuration.h"
#include "classes/command_words.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "gui/base/config_dialog.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/progress.h"
#include "gui/playout/config_import.h"
#include "gui/playout/option_sets.h"
#include "gui/playout/password_check.h"
#include "gui/playout/system_log_viewer.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "services/service_lists.h"

namespace tarvok::gui {

namespace {

// Item data slot holding the index in pcConfig of the sheet a node opens; -1 marks a node that has
// no sheet of its own.
constexpr int kPageRole = Qt::UserRole;
// Fallback for the playlist duration and for the player's remaining and elapsed times when no
// format is stored; the ramp format below does the same for the ramp fields of both section kinds.
constexpr const char* kDefaultDurationFormat = "hh:n!n:ss";
constexpr const char* kDefaultRampFormat = "hh:nn:s!s";

// Both directions go through UTF-8, so translated captions and user texts survive the trip between
// QString and std::string.
QString Q(const std::string& iText) { return QString::fromStdString(iText); }
std::string S(const QString& iText) { return iText.toStdString(); }

// A node without the role would read as 0, the first sheet, so nodes in this tree have to be made
// by NewNode, which sets it.
int PageIndexOf(const QTreeWidgetItem* iNode) { return iNode->data(0, kPageRole).toInt(); }

// The node belongs to nobody until the caller adds it to a parent node or to the tree.
QTreeWidgetItem* NewNode(const std::string& iCaption, int iPage) {
  auto* node = new QTreeWidgetItem(QStringList(Q(iCaption)));
  node->setData(0, kPageRole, iPage);
  return node;
}

// Splits at each backslash: "Cartwall\General" gives "Cartwall" and "General". The result has at
// least one part, since an empty path yields one empty string; AttachPages relies on this when it
// uses its node after the loop.
std::vector<std::string> SplitPath(const std::string& iPath) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = iPath.find('\\', start);
    // For the last part end is npos, so the length is far too large; substr cuts it at the end of
    // the text.
    parts.push_back(iPath.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Every node below iParent (the top level when null), depth first in tree order.
void CollectNodes(QTreeWidget* iTree, QTreeWidgetItem* iParent, std::vector<QTreeWidgetItem*>& oNodes) {
  const int count = iParent ? iParent->childCount() : iTree->topLevelItemCount();
  for (int i = 0; i < count; ++i) {
    QTreeWidgetItem* node = iParent ? iParent->child(i) : iTree->topLevelItem(i);
    // Pushed before the recursion, so a parent stands ahead of its children in the list.
    // AttachPages depends on this order for its first match and PrunePageless for its one pass
    // over the nodes.
    oNodes.push_back(node);
    CollectNodes(iTree, node, oNodes);
  }
}

// The index of a node among its siblings.
int SiblingIndex(QTreeWidgetItem* iNode) {
  // The result doubles as an index into the configuration arrays, as playlist and player nodes
  // stand in array order. No node gives -1, which the sheet-show methods reject by their range
  // checks.
  if (!iNode) return -1;
  if (QTreeWidgetItem* parent = iNode->parent()) return parent->indexOfChild(iNode);
  return iNode->treeWidget()->indexOfTopLevelItem(iNode);
}

// "A".."Z", then the number.
std::string DefaultPlayerName(int iPlayer) {
  // Players count from 0 here: 0 is "A", 25 is "Z", and 26 becomes "27" because the number shown
  // counts from 1.
  return iPlayer < 26 ? std::string(1, static_cast<char>('A' + iPlayer)) : std::to_string(iPlayer + 1);
}

// Red, sky blue, yellow, lime (as TColor, $00BBGGRR).
TColor DefaultPlayerColor(int iPlayer) {
  // The colours repeat after four players, so player 4 is red again. All four also stand in
  // kNamedColors, so a default colour is shown by name in the colour box.
  static constexpr TColor kColors[] = {0x0000FF, 0xF0CAA6, 0x00FFFF, 0x00FF00};
  return kColors[iPlayer % 4];
}

// Turns the stored two characters backslash and n into one line break, so a stored a\nb becomes
// two lines. A backslash before another character, or at the very end, is kept as it is.
std::string DecodeLineBreaks(const std::string& iText) {
  std::string out;
  for (size_t i = 0; i < iText.size(); ++i) {
    if (iText[i] == '\\' && i + 1 < iText.size() && iText[i + 1] == 'n') {
      out += '\n';
      // Skips the n that belongs to the backslash just handled; the loop's own increment passes
      // the backslash.
      ++i;
    } else {
      out += iText[i];
    }
  }
  return out;
}

// Counterpart of DecodeLineBreaks: keeps a text of several lines on one line in the configuration.
// Carriage returns are dropped, so CR LF and a bare LF both end up as one \n.
std::string EncodeLineBreaks(const std::string& iText) {
  std::string out;
  for (char c : iText) {
    if (c == '\r') continue;
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// One entry for each line that has text; a trailing carriage return is cut off and empty lines are
// left out, so "A", an empty line and "B" give two entries. Blank lines in the columns memo
// therefore never become columns.
std::vector<std::string> Lines(const std::string& iText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= iText.size()) {
    size_t end = iText.find('\n', start);
    if (end == std::string::npos) end = iText.size();
    std::string line = iText.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    // After the last line end equals the size, so start lands one past it and ends the loop.
    start = end + 1;
  }
  return lines;
}

// Line breaks go between the entries and not after the last one; Lines turns the result back into
// the same list as long as no entry is empty or holds a line break itself.
std::string JoinLines(const std::vector<std::string>& iLines) {
  std::string text;
  for (size_t i = 0; i < iLines.size(); ++i) text += (i ? "\n" : "") + iLines[i];
  return text;
}

// Section numbers count from 0 while the captions in the tree count from 1: "Playlist 1" is stored
// under Playlist0.
std::string PlaylistSection(int iPlaylist) { return "Playlist" + std::to_string(iPlaylist); }
// The second player of the first playlist is Player0_1, the same form as the device id built in
// UpdateDeviceNodes.
std::string PlayerSection(int iPlaylist, int iPlayer) {
  return "Player" + std::to_string(iPlaylist) + "_" + std::to_string(iPlayer);
}

// The designed tree: caption, page index, children.
struct TDesignedNode {
  // The untranslated caption; MakeDesignedNode translates it when it builds the tree item.
  const char* Caption;
  // An index into pcConfig, or -1 for a category or a place that a registered page may take in
  // AttachPages. Places still at -1 and without children are removed by PrunePageless.
  int Page;
  std::vector<TDesignedNode> Children;
};

// The order matters: BuildDesignedTree takes the second top-level entry as the parent of the
// playlist nodes, so "Playlists" has to stay there. "Advanced" with "Upgrade" below it is looked
// up by caption in the constructor.
const std::vector<TDesignedNode>& DesignedTree() {
  static const std::vector<TDesignedNode> kTree{
      {"Welcome", TConfigForm::tsWelcome, {}},
      {"Playlists", TConfigForm::tsPlaylists, {}},
      {"Cartwall", -1, {{"General", -1, {}}, {"Options", -1, {}}, {"Window", -1, {}}, {"Favorites", -1, {}}}},
      {"Audio Devices", -1, {}},
      {"Audio Settings", -1, {}},
      {"GUI", -1, {{"General", -1, {}}, {"Browser", -1, {}}, {"Progress Bar", -1, {}}}},
      {"Remote Control", -1, {}},
      {"Logging", -1, {}},
      {"Databases", -1, {}},
      {"Notification Scripts", -1, {}},
      {"Actions", -1, {}},
      {"Encoder", -1, {}},
      {"Voice Tracking", -1, {}},
      {"Regionalization", -1, {}},
      {"Miscellaneous",
       -1,
       {{"File Import", -1, {}},
        {"File Repository", -1, {}},
        {"Attributes", -1, {}},
        {"File Management", -1, {}},
        {"Runtime Features", -1, {}},
        {"Serial Ports", -1, {}},
        {"Settings", -1, {}},
        {"Options", -1, {}},
        {"File Extensions", -1, {}}}},
      {"Advanced", -1, {{"Data Folders", -1, {}}, {"Modules", -1, {}}, {"Upgrade", TConfigForm::tsUpgrade, {}}}},
  };
  return kTree;
}

// Builds the node with its whole subtree, so adding the result to the tree brings in the children
// too. The captions are translated here, and FindNode and AttachPages compare paths with these
// translated texts.
QTreeWidgetItem* MakeDesignedNode(const TDesignedNode& iNode) {
  QTreeWidgetItem* node = NewNode(Tr(iNode.Caption), iNode.Page);
  for (const TDesignedNode& child : iNode.Children) node->addChild(MakeDesignedNode(child));
  return node;
}

QListWidget* NewCheckList(const char* iName, QWidget* iParent) {
  auto* list = new QListWidget(iParent);
  list->setObjectName(iName);
  return list;
}

QComboBox* NewTimeFormatBox(const char* iName, QWidget* iParent) {
  auto* box = new QComboBox(iParent);
  box->setObjectName(iName);
  // Editable, so that a format outside the offered list can be typed in, and a stored one outside
  // it can still be shown.
  box->setEditable(true);
  TRef<IStrings> formats = NewStrings();
  FillTimeFormatList(formats);
  for (int i = 0; i < formats->GetCount(); ++i) box->addItem(Q(formats->GetItem(i)));
  return box;
}

QLineEdit* NewEdit(const char* iName, QWidget* iParent) {
  auto* edit = new QLineEdit(iParent);
  edit->setObjectName(iName);
  return edit;
}

QSpinBox* NewSpin(const char* iName, int iMin, int iMax, QWidget* iParent) {
  auto* spin = new QSpinBox(iParent);
  spin->setObjectName(iName);
  spin->setRange(iMin, iMax);
  return spin;
}

// Works for texts that are not among the entries because the format boxes are editable; with a
// fixed list Qt would leave the selection alone when nothing matches.
void SetComboText(QComboBox* iBox, const std::string& iText) { iBox->setCurrentText(Q(iText)); }

// The named colours of the colour box (TColor, $00BBGGRR).
struct TNamedColor {
  const char* Name;
  TColor Color;
};
// Red sits in the lowest byte, so Red is 0x0000FF and Blue 0xFF0000, the reverse of the usual RGB
// notation. The names are translated when BuildPlayerSheet fills the box; the colour itself goes
// along as item data.
constexpr TNamedColor kNamedColors[] = {
    {"Black", 0x000000}, {"Maroon", 0x000080}, {"Green", 0x008000}, {"Olive", 0x008080},  {"Navy", 0x800000},
    {"Purple", 0x800080}, {"Teal", 0x808000}, {"Gray", 0x808080},   {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},
    {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF}, {"Blue", 0xFF0000}, {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},
    {"White", 0xFFFFFF}, {"Sky Blue", 0xF0CAA6}};

// Selects by the stored colour value, not by name. A colour without an entry is appended under its
// hex value, 0x102030 as "$102030", so that it can be shown and read back unchanged; the entry
// stays in the box and is found the next time.
void SelectColor(QComboBox* iBox, TColor iColor) {
  int index = iBox->findData(iColor);
  if (index < 0) {
    iBox->addItem(Q(Format("$%06X", static_cast<unsigned>(iColor))), iColor);
    index = iBox->count() - 1;
  }
  iBox->setCurrentIndex(index);
}

// A whole number of an edit's text, or nothing.
bool ParseInt(const std::string& iText, int& oValue) {
  // Leading spaces are skipped by hand because from_chars does not accept them.
  const char* first = iText.data();
  const char* last = first + iText.size();
  while (first < last && *first == ' ') ++first;
  // The whole rest has to be digits, with an optional minus sign: "12" and " 12" pass, while "12
  // ", "12x", an empty text and a number too large for int fail. For "12x" oValue already holds
  // 12, so callers must go by the result and not by the value.
  const auto [end, error] = std::from_chars(first, last, oValue);
  return error == std::errc() && end == last && first != last;
}

}  // namespace

// ---- loading and saving the entries ------------------------------------------------------------------

TPlaylistConfig LoadPlaylistConfig(const TRef<IConfiguration>& iConfig, int iPlaylist) {
  // Needs no stored section: a key that is absent gets its default, so this also yields the
  // settings of a playlist that was never configured.
  const std::string section = PlaylistSection(iPlaylist);
  TPlaylistConfig c;
  // The range is that of the spin box and of the player array; loops over the players index
  // fPlayerConfig up to this count, so a stored 0 becomes 1 and too large a number becomes
  // kMaxPlayers.
  c.PlayerCount = std::clamp(iConfig->ReadInteger(ccMain, section, "PlayerCount", 2), 1, kMaxPlayers);
  c.ControlOptions = ReadOptionSet<TPlaybackControlOptions>(iConfig, osPlaybackControl, iPlaylist);
  c.GUIOptions = ReadOptionSet<TPlaylistGUIOptions>(iConfig, osPlaylistGUI, iPlaylist);
  c.ControlBarOptions = ReadOptionSet<TControlBarOptions>(iConfig, osControlBar, iPlaylist);
  c.ProgressBarOptions = ReadOptionSet<TProgressBarOptions>(iConfig, osPlaylistProgressBar, iPlaylist);
  c.MaxHistoryCount = std::clamp(iConfig->ReadInteger(ccMain, section, "MaxHistoryCount", 0), 0, 10000);
  c.TimeFormatDuration = iConfig->ReadString(ccGUI, section, "TimeFormatDuration", kDefaultDurationFormat);
  c.TimeFormatRamp = iConfig->ReadString(ccGUI, section, "TimeFormatRamp", kDefaultRampFormat);
  // The two overlay formats fall back to the plain formats read just above, so these reads have to
  // stay after them. With nothing stored for either, the ramp overlay ends up with
  // kDefaultRampFormat.
  c.TimeFormatRampOverlay = iConfig->ReadString(ccGUI, section, "TimeFormatRampOverlay", c.TimeFormatRamp);
  c.TimeFormatEOFWarningOverlay =
      iConfig->ReadString(ccGUI, section, "TimeFormatEOFWarningOverlay", c.TimeFormatDuration);
  c.AutoCommentFormat = DecodeLineBreaks(iConfig->ReadString(ccGUI, section, "AutoCommentFormat", ""));
  TRef<IStrings> columns = iConfig->ReadSectionItems(ccGUI, "PlaylistColumns" + std::to_string(iPlaylist));
  // The section may be missing, in which case columns can be null and the list stays empty.
  for (int i = 0; columns && i < columns->GetCount(); ++i) c.AttributeColumns.push_back(columns->GetItem(i));
  return c;
}

TPlayerConfig LoadPlayerConfig(const TRef<IConfiguration>& iConfig, int iPlaylist, int iPlayer) {
  const std::string section = PlayerSection(iPlaylist, iPlayer);
  TPlayerConfig c;
  c.Name = iConfig->ReadString(ccMain, section, "Name", DefaultPlayerName(iPlayer));
  c.Color = iConfig->ReadColor(ccMain, section, "Color", DefaultPlayerColor(iPlayer));
  // The limits here, 1000 for the warning and 20000 for the fade, are the ones NumberEdited
  // applies to typed values; both places have to change together.
  c.EOFWarning = std::clamp(iConfig->ReadInteger(ccMain, section, "EOFWarning", 10), 0, 1000);
  c.FadeDuration = std::clamp(iConfig->ReadInteger(ccMain, section, "FadeDuration", 0), 0, 20000);
  c.GUIOptions = ReadOptionSet<TPlayerOptions>(iConfig, osPlayerGUI, iPlaylist, iPlayer);
  c.ControlOptions = ReadOptionSet<TPlayerControlOptions>(iConfig, osPlayerControl, iPlaylist, iPlayer);
  c.Buttons = ReadOptionSet<TPlayerButtons>(iConfig, osPlayerButtons, iPlaylist, iPlayer);
  c.ProgressBarOptions = ReadOptionSet<TProgressBarOptions>(iConfig, osPlayerProgressBar, iPlaylist, iPlayer);
  c.WaveformOptions = ReadOptionSet<TWaveformOptions>(iConfig, osPlayerWaveform, iPlaylist, iPlayer);
  c.PeakmeterOptions = ReadOptionSet<TPeakmeterOptions>(iConfig, osPlayerPeakmeter, iPlaylist, iPlayer);
  c.ClickCommand = TEnum<TPlayerCommand>::FromKey(iConfig->ReadString(ccGUI, section, kClickCommandKey, ""), pcNone);
  c.DisplayMode =
      TEnum<TPlayerDisplayMode>::FromKey(iConfig->ReadString(ccGUI, section, kDisplayModeKey, ""), dmRemain);
  c.TimeFormatRemain = iConfig->ReadString(ccGUI, section, "TimeFormatRemain", kDefaultDurationFormat);
  c.TimeFormatElapsed = iConfig->ReadString(ccGUI, section, "TimeFormatElapsed", kDefaultDurationFormat);
  c.TimeFormatRamp = iConfig->ReadString(ccGUI, section, "TimeFormatRamp", kDefaultRampFormat);
  const std::string types = iConfig->ReadString(ccMain, section, kAutoLoadItemTypesKey, "");
  // Absent or empty text stands for all item types and does not go through the parser.
  c.AutoLoadItemTypes = types.empty() ? TPlaylistItemTypes::All()
                                      : TEnumSet<TPlaylistItemTypes>::FromString(types, TPlaylistItemTypes::All());
  return c;
}

// Mirror of LoadPlaylistConfig: each value goes to the same configuration, section and key it is
// read from, otherwise it would come back as its default at the next start. Nothing is flushed
// here; SaveAndClose does that once at the end.
void SavePlaylistConfig(const TRef<IConfiguration>& iConfig, int iPlaylist, const TPlaylistConfig& iValue) {
  const std::string section = PlaylistSection(iPlaylist);
  iConfig->WriteInteger(ccMain, section, "PlayerCount", iValue.PlayerCount);
  // The 0 fills the player argument, which has no meaning for an option set that belongs to a
  // whole playlist.
  WriteOptionSet(iConfig, osPlaybackControl, iPlaylist, 0, iValue.ControlOptions);
  iConfig->WriteInteger(ccMain, section, "MaxHistoryCount", iValue.MaxHistoryCount);
  WriteOptionSet(iConfig, osPlaylistGUI, iPlaylist, 0, iValue.GUIOptions);
  WriteOptionSet(iConfig, osControlBar, iPlaylist, 0, iValue.ControlBarOptions);
  WriteOptionSet(iConfig, osPlaylistProgressBar, iPlaylist, 0, iValue.ProgressBarOptions);
  iConfig->WriteString(ccGUI, section, "TimeFormatDuration", iValue.TimeFormatDuration);
  iConfig->WriteString(ccGUI, section, "TimeFormatRamp", iValue.TimeFormatRamp);
  iConfig->WriteString(ccGUI, section, "TimeFormatRampOverlay", iValue.TimeFormatRampOverlay);
  iConfig->WriteString(ccGUI, section, "TimeFormatEOFWarningOverlay", iValue.TimeFormatEOFWarningOverlay);
  // Stored on one line; LoadPlaylistConfig decodes it again.
  iConfig->WriteString(ccGUI, section, "AutoCommentFormat", EncodeLineBreaks(iValue.AutoCommentFormat));
  iConfig->WriteSectionItems(ccGUI, "PlaylistColumns" + std::to_string(iPlaylist), NewStrings(iValue.AttributeColumns));
}

// Keys and their split between ccMain and ccGUI have to agree with LoadPlayerConfig. The caller
// chooses which players are written; this method does not look at the player count.
void SavePlayerConfig(const TRef<IConfiguration>& iConfig, int iPlaylist, int iPlayer, const TPlayerConfig& iValue) {
  const std::string section = PlayerSection(iPlaylist, iPlayer);
  iConfig->WriteString(ccMain, section, "Name", iValue.Name);
  iConfig->WriteColor(ccMain, section, "Color", iValue.Color);
  iConfig->WriteInteger(ccMain, section, "EOFWarning", iValue.EOFWarning);
  iConfig->WriteInteger(ccMain, section, "FadeDuration", iValue.FadeDuration);
  WriteOptionSet(iConfig, osPlayerControl, iPlaylist, iPlayer, iValue.ControlOptions);
  WriteOptionSet(iConfig, osPlayerGUI, iPlaylist, iPlayer, iValue.GUIOptions);
  WriteOptionSet(iConfig, osPlayerProgressBar, iPlaylist, iPlayer, iValue.ProgressBarOptions);
  WriteOptionSet(iConfig, osPlayerWaveform, iPlaylist, iPlayer, iValue.WaveformOptions);
  WriteOptionSet(iConfig, osPlayerPeakmeter, iPlaylist, iPlayer, iValue.PeakmeterOptions);
  WriteOptionSet(iConfig, osPlayerButtons, iPlaylist, iPlayer, iValue.Buttons);
  iConfig->WriteString(ccGUI, section, kClickCommandKey, TEnum<TPlayerCommand>::ToKey(iValue.ClickCommand));
  iConfig->WriteString(ccGUI, section, kDisplayModeKey, TEnum<TPlayerDisplayMode>::ToKey(iValue.DisplayMode));
  iConfig->WriteString(ccGUI, section, "TimeFormatRemain", iValue.TimeFormatRemain);
  iConfig->WriteString(ccGUI, section, "TimeFormatElapsed", iValue.TimeFormatElapsed);
  iConfig->WriteString(ccGUI, section, "TimeFormatRamp", iValue.TimeFormatRamp);
  iConfig->WriteString(ccMain, section, kAutoLoadItemTypesKey,
                       TEnumSet<TPlaylistItemTypes>::ToString(iValue.AutoLoadItemTypes));
}

// ---- the form --------------------------------------------------------------------------------------

TConfigForm::TConfigForm(const TRef<ITarvokInstance>& iInstance, QWidget* iParent)
    : QWidget(iParent), fInstance(iInstance) {
  setObjectName("ConfigForm");
  // Makes the form reachable for others as the source of playlist and player counts. The cast
  // picks the IEngineInfo base, the same pointer the destructor hands to Remove.
  if (TRef<IClientList> clients = fInstance->GetClients()) clients->Add(static_cast<IEngineInfo*>(this));
  setWindowTitle(Q(std::string(kProductName) + " " + Tr("Configuration")));
  // The order of these steps is fixed: LoadSettings fills the spin box made by BuildControls, the
  // playlist nodes need the loaded counts and the root node from BuildDesignedTree, and the device
  // nodes follow the same counts.
  BuildControls();
  LoadSettings();
  BuildDesignedTree();
  RebuildPlaylistNodes();
  UpdateDeviceNodes();
  // Has to be set before AttachPages, whose pruning compares each node it deletes with this
  // pointer. The path is put together from translated captions because FindNode compares the
  // visible texts.
  fUpgradeNode = FindNode(std::string(Tr("Advanced")) + "\\" + Tr("Upgrade"));
  AttachPages();
  pcConfig->setCurrentIndex(tsWelcome);
  // RebuildPlaylistNodes has expanded the whole tree, so it is folded up again for the first view.
  tvMenu->collapseAll();
  if (tvMenu->topLevelItemCount() > 0) tvMenu->topLevelItem(0)->setExpanded(true);
}

TConfigForm::~TConfigForm() {
  // Deregistered first: GetPlaybackControlCount reads a spin box that lives inside pcConfig and is
  // gone after the delete below.
  if (TRef<IClientList> clients = fInstance->GetClients()) clients->Remove(static_cast<IEngineInfo*>(this));
  // The pages go with their sheets, before the instance reference.
  delete pcConfig;
  pcConfig = nullptr;
  // These pointers do not own the pages; the pages were deleted with their sheets and the entries
  // are stale by now.
  fPages.clear();
}

// Creates the widgets and connects them. The sheets have to enter pcConfig in the order of the ts
// constants, because the tree nodes and NodeChanged use those constants as stack indices;
// registered pages come after them in AttachPages.
void TConfigForm::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout();
  layout->addLayout(body, 1);
  tvMenu = new QTreeWidget(this);
  tvMenu->setObjectName("tvMenu");
  tvMenu->setHeaderHidden(true);
  // Captions must not be edited, since paths are matched against them.
  tvMenu->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvMenu->setMinimumWidth(200);
  body->addWidget(tvMenu);
  pcConfig = new QStackedWidget(this);
  pcConfig->setObjectName("pcConfig");
  body->addWidget(pcConfig, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnSave = new QPushButton(Q(Tr("Save")), this);
  btnSave->setObjectName("btnSave");
  btnCancel = new QPushButton(Q(Tr("Cancel")), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnSave, &QPushButton::clicked, this, [this] { SaveAndClose(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { CancelAndClose(); });

  // tsWelcome
  auto* welcome = new QWidget(pcConfig);
  welcome->setObjectName("tsWelcome");
  auto* welcomeLayout = new QVBoxLayout(welcome);
  auto* lblWelcome = new QLabel(Q(Format(Tr("Welcome to the %s configuration utility!"), kProductName)), welcome);
  lblWelcome->setObjectName("lblWelcome");
  welcomeLayout->addWidget(lblWelcome);
  welcomeLayout->addStretch(1);
  pcConfig->addWidget(welcome);

  // tsPlaylists
  auto* playlists = new QWidget(pcConfig);
  playlists->setObjectName("tsPlaylists");
  auto* playlistsLayout = new QFormLayout(playlists);
  // Zero is allowed and leaves the "Playlists" node without children.
  udPlaylistCount = NewSpin("udPlaylistCount", 0, kMaxPlaylists, playlists);
  playlistsLayout->addRow(Q(Tr("Number of playlists:")), udPlaylistCount);
  pcConfig->addWidget(playlists);

  pcConfig->addWidget(BuildPlaylistSheet());
  pcConfig->addWidget(BuildPlayerSheet());

  // tsUpgrade
  auto* upgrade = new QWidget(pcConfig);
  upgrade->setObjectName("tsUpgrade");
  auto* upgradeLayout = new QVBoxLayout(upgrade);
  upgradeLayout->addWidget(new QLabel(Q(Tr("Import the configuration of an older installation.")), upgrade));
  lvOldVersions = new QTreeWidget(upgrade);
  lvOldVersions->setObjectName("lvOldVersions");
  lvOldVersions->setHeaderLabels({Q(Tr("Version")), Q(Tr("Data Folder"))});
  lvOldVersions->setRootIsDecorated(false);
  lvOldVersions->setSelectionBehavior(QAbstractItemView::SelectRows);
  upgradeLayout->addWidget(lvOldVersions, 1);
  edUpgradeFolder = NewEdit("edUpgradeFolder", upgrade);
  btnUpgradeSourceSelect = new QPushButton("...", upgrade);
  btnUpgradeSourceSelect->setObjectName("btnUpgradeSourceSelect");
  btnUpgradeSourceSelect->setFixedWidth(btnUpgradeSourceSelect->fontMetrics().horizontalAdvance("...") + 16);
  auto* folderRow = new QHBoxLayout();
  folderRow->addWidget(edUpgradeFolder, 1);
  folderRow->addWidget(btnUpgradeSourceSelect);
  upgradeLayout->addLayout(folderRow);
  btnUpgradeStart = new QPushButton(Q(Tr("Import configuration")), upgrade);
  btnUpgradeStart->setObjectName("btnUpgradeStart");
  // Matches the folder edit, which starts empty; from then on textChanged switches the button.
  btnUpgradeStart->setEnabled(false);
  upgradeLayout->addWidget(btnUpgradeStart);
  // Picking a version only copies its folder into the edit, which in turn enables the import
  // button. There may be no current item, for instance once the list is empty, and then the edit
  // keeps its text.
  connect(lvOldVersions, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* iItem) {
    if (iItem) edUpgradeFolder->setText(iItem->text(1));
  });
  connect(edUpgradeFolder, &QLineEdit::textChanged, this,
          [this] { btnUpgradeStart->setEnabled(!edUpgradeFolder->text().isEmpty()); });
  connect(btnUpgradeSourceSelect, &QPushButton::clicked, this, [this] {
    TFileDialogRequest request;
    request.Folder = true;
    request.Title = Tr("Source folder");
    request.Directory = edUpgradeFolder->text().toStdString();
    const TFileDialogAnswer answer = RunFileDialog(request, this);
    // A cancelled dialog leaves the folder as it was.
    if (answer.Accepted && !answer.Files.empty()) edUpgradeFolder->setText(Q(answer.Files.front()));
  });
  connect(btnUpgradeStart, &QPushButton::clicked, this, [this] { StartImport(); });
  pcConfig->addWidget(upgrade);

  connect(tvMenu, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* iNode) { NodeChanged(iNode); });
  // Tree and device nodes follow the count at once, before anything is saved. The settings of
  // playlists dropped here stay in fPlaylistConfig, so raising the count again brings them back.
  connect(udPlaylistCount, &QSpinBox::valueChanged, this, [this] {
    RebuildPlaylistNodes();
    UpdateDeviceNodes();
  });
}

// One sheet serves all playlists: PlaylistSheetShow points it at the selected one and fills it,
// and the handlers connected below write each edit back to that entry. The sheet is a child of
// pcConfig, which deletes it.
QWidget* TConfigForm::BuildPlaylistSheet() {
  auto* sheet = new QWidget(pcConfig);
  sheet->setObjectName("tsPlaylist");
  auto* layout = new QVBoxLayout(sheet);
  auto* tabs = new QTabWidget(sheet);
  tabs->setObjectName("pcPlaylistOptions");
  layout->addWidget(tabs);

  auto* general = new QWidget(tabs);
  auto* generalLayout = new QFormLayout(general);
  udPlayerCount = NewSpin("udPlayerCount", 1, kMaxPlayers, general);
  udPlaylistMaxHistoryCount = NewSpin("udPlaylistMaxHistoryCount", 0, 10000, general);
  generalLayout->addRow(Q(Tr("Number of players:")), udPlayerCount);
  generalLayout->addRow(Q(Tr("Maximum history count:")), udPlaylistMaxHistoryCount);
  tabs->addTab(general, Q(Tr("General")));

  clbPlaybackControlOptions = NewCheckList("clbPlaybackControlOptions", tabs);
  tabs->addTab(clbPlaybackControlOptions, Q(Tr("Options")));
  clbPlaylistGUIOptions = NewCheckList("clbPlaylistGUIOptions", tabs);
  tabs->addTab(clbPlaylistGUIOptions, Q(Tr("GUI Options")));
  clbControlBarOptions = NewCheckList("clbControlBarOptions", tabs);
  tabs->addTab(clbControlBarOptions, Q(Tr("Control Bar")));
  clbPlaylistProgressBarOptions = NewCheckList("clbPlaylistProgressBarOptions", tabs);
  tabs->addTab(clbPlaylistProgressBarOptions, Q(Tr("Progress Bar")));

  auto* display = new QWidget(tabs);
  auto* displayLayout = new QFormLayout(display);
  cbPlaylistTimeFormatDuration = NewTimeFormatBox("cbPlaylistTimeFormatDuration", display);
  cbPlaylistTimeFormatRamp = NewTimeFormatBox("cbPlaylistTimeFormatRamp", display);
  cbPlaylistTimeFormatRampOverlay = NewTimeFormatBox("cbPlaylistTimeFormatRampOverlay", display);
  cbPlaylistTimeFormatEOFWarningOverlay = NewTimeFormatBox("cbPlaylistTimeFormatEOFWarningOverlay", display);
  memPlaylistAutoCommentFormat = new QPlainTextEdit(display);
  memPlaylistAutoCommentFormat->setObjectName("memPlaylistAutoCommentFormat");
  displayLayout->addRow(Q(Tr("Duration:")), cbPlaylistTimeFormatDuration);
  displayLayout->addRow(Q(Tr("Ramp:")), cbPlaylistTimeFormatRamp);
  displayLayout->addRow(Q(Tr("Ramp overlay:")), cbPlaylistTimeFormatRampOverlay);
  displayLayout->addRow(Q(Tr("EOF warning overlay:")), cbPlaylistTimeFormatEOFWarningOverlay);
  displayLayout->addRow(Q(Tr("Auto Comment")), memPlaylistAutoCommentFormat);
  tabs->addTab(display, Q(Tr("Display")));

  memPlaylistAttributeColumns = new QPlainTextEdit(tabs);
  memPlaylistAttributeColumns->setObjectName("memPlaylistAttributeColumns");
  tabs->addTab(memPlaylistAttributeColumns, Q(Tr("Columns")));

  // The lists get their entries with nothing checked; the real values come in PlaylistSheetShow.
  // This runs before the connects below, so the filling raises no edit handlers.
  TGUIEnumSet<TPlaybackControlOptions>::ToCheckListBox(clbPlaybackControlOptions, {});
  TGUIEnumSet<TPlaylistGUIOptions>::ToCheckListBox(clbPlaylistGUIOptions, {});
  TGUIEnumSet<TControlBarOptions>::ToCheckListBox(clbControlBarOptions, {});
  // Only the options in the Shown mask of this option set get an entry; the same mask has to be
  // used when the list is refilled and read back.
  TGUIEnumSet<TProgressBarOptions>::ToCheckListBoxFiltered(
      clbPlaylistProgressBarOptions, {}, TProgressBarOptions::FromMask(OptionSetStorage(osPlaylistProgressBar).Shown));

  // The player count has a handler of its own because it also changes the tree and the devices;
  // PlaylistEdited does not read it.
  connect(udPlayerCount, &QSpinBox::valueChanged, this, [this](int iValue) { PlayerCountChanged(iValue); });
  connect(udPlaylistMaxHistoryCount, &QSpinBox::valueChanged, this, [this] { PlaylistEdited(); });
  for (QListWidget* list :
       {clbPlaybackControlOptions, clbPlaylistGUIOptions, clbControlBarOptions, clbPlaylistProgressBarOptions})
    connect(list, &QListWidget::itemChanged, this, [this] { PlaylistEdited(); });
  for (QComboBox* box : {cbPlaylistTimeFormatDuration, cbPlaylistTimeFormatRamp, cbPlaylistTimeFormatRampOverlay,
                         cbPlaylistTimeFormatEOFWarningOverlay})
    connect(box, &QComboBox::currentTextChanged, this, [this] { PlaylistEdited(); });
  for (QPlainTextEdit* memo : {memPlaylistAutoCommentFormat, memPlaylistAttributeColumns})
    connect(memo, &QPlainTextEdit::textChanged, this, [this] { PlaylistEdited(); });
  return sheet;
}

// Shared by all players in the same way as the playlist sheet: PlayerSheetShow selects the entry
// in fPlayerConfig and fills the widgets, and PlayerEdited and NumberEdited write back into it.
QWidget* TConfigForm::BuildPlayerSheet() {
  auto* sheet = new QWidget(pcConfig);
  sheet->setObjectName("tsPlayer");
  auto* layout = new QVBoxLayout(sheet);
  auto* tabs = new QTabWidget(sheet);
  tabs->setObjectName("pcPlayerOptions");
  layout->addWidget(tabs);

  auto* general = new QWidget(tabs);
  auto* generalLayout = new QFormLayout(general);
  edPlayerName = NewEdit("edPlayerName", general);
  cbPlayerColor = new QComboBox(general);
  cbPlayerColor->setObjectName("cbPlayerColor");
  for (const TNamedColor& color : kNamedColors) cbPlayerColor->addItem(Q(Tr(color.Name)), color.Color);
  cbPlayerDisplayMode = new QComboBox(general);
  cbPlayerDisplayMode->setObjectName("cbPlayerDisplayMode");
  // The position in the box is used as the enum value when the sheet is filled and read, so this
  // order has to follow the numeric order of TPlayerDisplayMode.
  for (TPlayerDisplayMode mode : {dmElapsed, dmRemain, dmBoth, dmBacktime})
    cbPlayerDisplayMode->addItem(Q(TEnum<TPlayerDisplayMode>::ToCaption(mode)));
  edPlayerEOFWarning = NewEdit("edPlayerEOFWarning", general);
  cbPlayerClickCommand = new QComboBox(general);
  cbPlayerClickCommand->setObjectName("cbPlayerClickCommand");
  // Here the command travels as item data, so it is looked up by value and does not depend on its
  // position in the box.
  for (int c = 0; c < TSet<TPlayerCommand>::kCount; ++c)
    cbPlayerClickCommand->addItem(Q(PlayerCommandToString(static_cast<TPlayerCommand>(c))), c);
  edPlayerFadeDuration = NewEdit("edPlayerFadeDuration", general);
  cbPlayerTimeFormatRemain = NewTimeFormatBox("cbPlayerTimeFormatRemain", general);
  cbPlayerTimeFormatElapsed = NewTimeFormatBox("cbPlayerTimeFormatElapsed", general);
  cbPlayerTimeFormatRamp = NewTimeFormatBox("cbPlayerTimeFormatRamp", general);
  generalLayout->addRow(Q(Tr("Name:")), edPlayerName);
  generalLayout->addRow(Q(Tr("Color:")), cbPlayerColor);
  generalLayout->addRow(Q(Tr("Display mode:")), cbPlayerDisplayMode);
  generalLayout->addRow(Q(Tr("EOF warning (seconds):")), edPlayerEOFWarning);
  generalLayout->addRow(Q(Tr("Click command:")), cbPlayerClickCommand);
  generalLayout->addRow(Q(Tr("Fade duration (ms, 0 = default):")), edPlayerFadeDuration);
  generalLayout->addRow(Q(Tr("Remaining time:")), cbPlayerTimeFormatRemain);
  generalLayout->addRow(Q(Tr("Elapsed time:")), cbPlayerTimeFormatElapsed);
  generalLayout->addRow(Q(Tr("Ramp:")), cbPlayerTimeFormatRamp);
  tabs->addTab(general, Q(Tr("General")));

  clbPlayerControlOptions = NewCheckList("clbPlayerControlOptions", tabs);
  tabs->addTab(clbPlayerControlOptions, Q(Tr("Options")));
  clbPlayerOptions = NewCheckList("clbPlayerOptions", tabs);
  tabs->addTab(clbPlayerOptions, Q(Tr("GUI Options")));
  clbPlayerButtons = NewCheckList("clbPlayerButtons", tabs);
  tabs->addTab(clbPlayerButtons, Q(Tr("Buttons")));
  clbPlayerProgressBarOptions = NewCheckList("clbPlayerProgressBarOptions", tabs);
  tabs->addTab(clbPlayerProgressBarOptions, Q(Tr("Progress Bar")));
  clbPlayerWaveformOptions = NewCheckList("clbPlayerWaveformOptions", tabs);
  tabs->addTab(clbPlayerWaveformOptions, Q(Tr("Waveform")));
  clbPlayerPeakmeterOptions = NewCheckList("clbPlayerPeakmeterOptions", tabs);
  tabs->addTab(clbPlayerPeakmeterOptions, Q(Tr("Peakmeter")));
  auto* itemTypes = new QWidget(tabs);
  auto* itemTypesLayout = new QVBoxLayout(itemTypes);
  itemTypesLayout->addWidget(new QLabel(Q(Tr("Only auto-load items of the following types:")), itemTypes));
  clbPlayerItemTypes = NewCheckList("clbPlayerItemTypes", itemTypes);
  itemTypesLayout->addWidget(clbPlayerItemTypes);
  tabs->addTab(itemTypes, Q(Tr("Item Types")));

  TGUIEnumSet<TPlayerControlOptions>::ToCheckListBox(clbPlayerControlOptions, {});
  TGUIEnumSet<TPlayerOptions>::ToCheckListBoxFiltered(clbPlayerOptions, {},
                                                      TPlayerOptions::FromMask(OptionSetStorage(osPlayerGUI).Shown));
  TGUIEnumSet<TPlayerButtons>::ToCheckListBox(clbPlayerButtons, {});
  TGUIEnumSet<TProgressBarOptions>::ToCheckListBoxFiltered(
      clbPlayerProgressBarOptions, {}, TProgressBarOptions::FromMask(OptionSetStorage(osPlayerProgressBar).Shown));
  TGUIEnumSet<TWaveformOptions>::ToCheckListBoxFiltered(
      clbPlayerWaveformOptions, {}, TWaveformOptions::FromMask(OptionSetStorage(osPlayerWaveform).Shown));
  TGUIEnumSet<TPeakmeterOptions>::ToCheckListBox(clbPlayerPeakmeterOptions, {});
  TGUIEnumSet<TPlaylistItemTypes>::ToCheckListBox(clbPlayerItemTypes, {});

  connect(edPlayerName, &QLineEdit::textChanged, this, [this] { PlayerEdited(); });
  for (QComboBox* box : {cbPlayerColor, cbPlayerDisplayMode, cbPlayerClickCommand})
    connect(box, &QComboBox::currentIndexChanged, this, [this] { PlayerEdited(); });
  for (QComboBox* box : {cbPlayerTimeFormatRemain, cbPlayerTimeFormatElapsed, cbPlayerTimeFormatRamp})
    connect(box, &QComboBox::currentTextChanged, this, [this] { PlayerEdited(); });
  for (QListWidget* list : {clbPlayerControlOptions, clbPlayerOptions, clbPlayerButtons, clbPlayerProgressBarOptions,
                            clbPlayerWaveformOptions, clbPlayerPeakmeterOptions, clbPlayerItemTypes})
    connect(list, &QListWidget::itemChanged, this, [this] { PlayerEdited(); });
  // The two numbers go through NumberEdited, which checks the text and writes just the field named
  // by the member pointer; PlayerEdited leaves them alone.
  connect(edPlayerEOFWarning, &QLineEdit::textChanged, this,
          [this] { NumberEdited(edPlayerEOFWarning, 1000, &TPlayerConfig::EOFWarning); });
  connect(edPlayerFadeDuration, &QLineEdit::textChanged, this,
          [this] { NumberEdited(edPlayerFadeDuration, 20000, &TPlayerConfig::FadeDuration); });
  return sheet;
}

void TConfigForm::BuildDesignedTree() {
  for (const TDesignedNode& node : DesignedTree()) tvMenu->addTopLevelItem(MakeDesignedNode(node));
  // Index 1 is "Playlists" in DesignedTree; the playlist nodes hang below this one and are rebuilt
  // there.
  fPlaylistRootNode = tvMenu->topLevelItem(1);
}

void TConfigForm::LoadSettings() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  // Reads every possible playlist and player, not just those within the stored counts, so that
  // raising a count in the form finds the settings of the new entries already loaded.
  for (int p = 0; p < kMaxPlaylists; ++p) {
    fPlaylistConfig[p] = LoadPlaylistConfig(config, p);
    for (int q = 0; q < kMaxPlayers; ++q) fPlayerConfig[p][q] = LoadPlayerConfig(config, p, q);
  }
  // The tree does not exist yet at this point. Without the blocker the new value would run
  // RebuildPlaylistNodes, which uses fPlaylistRootNode before BuildDesignedTree has set it.
  const QSignalBlocker block(udPlaylistCount);
  udPlaylistCount->setValue(std::clamp(config->ReadInteger(ccMain, "General", "PlaylistCount", 1), 0, kMaxPlaylists));
}

// The value as it stands in the spin box, saved or not.
int32_t TConfigForm::GetPlaybackControlCount() { return udPlaylistCount->value(); }

int32_t TConfigForm::GetPlayerCount(int32_t iPlaybackControl) {
  // Checked against the array size and not against the present playlist count: a playlist beyond
  // the count still reports its loaded player count, while an index outside the array gives 0.
  if (iPlaybackControl < 0 || iPlaybackControl >= kMaxPlaylists) return 0;
  return fPlaylistConfig[iPlaybackControl].PlayerCount;
}

void TConfigForm::SetCartPlayerCount(int32_t iValue) {
  // An unchanged value returns here and spares the rebuild of the device nodes.
  if (iValue == fCartPlayerCount) return;
  fCartPlayerCount = iValue;
  UpdateDeviceNodes();
}

// ---- the tree --------------------------------------------------------------------------------------

void TConfigForm::RebuildPlaylistNodes() {
  // Painting is held back while nodes are dropped and added one by one.
  tvMenu->setUpdatesEnabled(false);
  // takeChildren hands the nodes over to the caller, so they have to be deleted here; each takes
  // its player nodes with it.
  qDeleteAll(fPlaylistRootNode->takeChildren());
  for (int p = 0; p < udPlaylistCount->value(); ++p) {
    // Added to the root before its players are built, because RebuildPlayerNodes finds the
    // playlist as child p of the root.
    fPlaylistRootNode->addChild(NewNode(Format(Tr("Playlist %d"), p + 1), tsPlaylist));
    RebuildPlayerNodes(p);
  }
  tvMenu->setUpdatesEnabled(true);
  tvMenu->expandAll();
}

void TConfigForm::RebuildPlayerNodes(int iPlaylist) {
  QTreeWidgetItem* playlist = fPlaylistRootNode->child(iPlaylist);
  // There is no node when the playlist lies beyond the nodes now in the tree; then there is
  // nothing to rebuild.
  if (!playlist) return;
  qDeleteAll(playlist->takeChildren());
  // The order of the nodes is the player index, which PlayerSheetShow gets back through
  // SiblingIndex; index 0 is captioned "Player 1".
  for (int q = 0; q < fPlaylistConfig[iPlaylist].PlayerCount; ++q)
    playlist->addChild(NewNode(Format(Tr("Player %d"), q + 1), tsPlayer));
  tvMenu->expandAll();
}

void TConfigForm::UpdateDeviceNodes() {
  TRef<IAudioDeviceConfig> devices = fInstance->GetDeviceConfig();
  if (!devices) return;
  // The whole replacement is bracketed as one update, and the catch below makes sure that an
  // exception does not leave the bracket open.
  devices->BeginUpdate();
  try {
    // Drops the former nodes and builds them anew. The ids below begin with this prefix, so the
    // next call finds them again; an id that started differently would stay behind after a count
    // is lowered.
    devices->DeleteNodesByPrefix(TAudioDeviceType::adtPlayback, "Player");
    for (int p = 0; p < udPlaylistCount->value(); ++p) {
      for (int q = 0; q < fPlaylistConfig[p].PlayerCount; ++q) {
        // For p = 0 and q = 1 the id is Player0_1 and the path "Playlist 1\Player 2\", followed by
        // "Playback" or "PFL". Ids count from 0, paths from 1 and in the user's language.
        const std::string id = Format("Player%d_%d", p, q);
        const std::string path =
            Format(Tr("Playlist %d"), p + 1) + "\\" + Format(Tr("Player %d"), q + 1) + "\\";
        devices->AddNode(TAudioDeviceType::adtPlayback, id, "Default", path + Tr("Playback"), IPlaybackDevice::IID,
                         true);
        // The PFL node passes the id of the player's main node where that node passes "Default".
        devices->AddNode(TAudioDeviceType::adtPlayback, id + "_PFL", id, path + Tr("PFL"), IPlaybackDevice::IID, true);
      }
    }
  } catch (...) {
    devices->EndUpdate();
    throw;
  }
  devices->EndUpdate();
}

// Walks down one level for each part of the path and takes the first child whose visible caption
// is equal. As soon as one part has no match the result is null. The first part is looked for at
// the top level alone, unlike in AttachPages.
QTreeWidgetItem* TConfigForm::FindNode(const std::string& iPath) const {
  // Null stands for the tree itself, so the first round searches the top-level nodes.
  QTreeWidgetItem* node = nullptr;
  for (const std::string& part : SplitPath(iPath)) {
    QTreeWidgetItem* found = nullptr;
    const int count = node ? node->childCount() : tvMenu->topLevelItemCount();
    for (int i = 0; i < count && !found; ++i) {
      QTreeWidgetItem* child = node ? node->child(i) : tvMenu->topLevelItem(i);
      if (S(child->text(0)) == part) found = child;
    }
    if (!found) return nullptr;
    node = found;
  }
  return node;
}

void TConfigForm::AttachPages() {
  IFactory* factory = fInstance->GetFactory();
  // Returns before the pruning, so without a factory the nodes that have no page remain in the
  // tree.
  if (!factory) return;
  for (const TRef<IFactoryClass>& c : factory->GetClasses(IConfigPageAdapter::IID)) {
    TRef<IConfigPageAdapter> adapter = Supports<IConfigPageAdapter>(c);
    if (!adapter) continue;
    // Made before the page because CreateForm needs an owner; it joins pcConfig only once there is
    // a page, so a failed creation leaves no empty sheet and no gap in the indices.
    auto* sheet = new QWidget(pcConfig);
    auto* sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    TBaseConfigPageForm* page = adapter->CreateForm(sheet, TRef<IInstanceData>(fInstance.Get()), false);
    if (!page) {
      delete sheet;
      continue;
    }
    page->setParent(sheet);
    // Turns the form into a plain child widget instead of a window of its own. Qt hides a widget
    // when its window flags are set, hence the show() after it.
    page->setWindowFlags(Qt::Widget);
    sheetLayout->addWidget(page);
    page->show();
    const int index = pcConfig->addWidget(sheet);
    // fPages and fPagePaths grow together; SaveAndClose uses one index for both to name the page
    // that failed.
    fPages.push_back(page);
    const std::string path = adapter->GetPath();
    fPagePaths.push_back(path);

    // The first part anywhere in the tree, each further part among the children found so far; a
    // missing part, or a last part whose node already has a page, gets a new node at the end.
    const std::vector<std::string> parts = SplitPath(path);
    QTreeWidgetItem* node = nullptr;
    for (size_t i = 0; i < parts.size(); ++i) {
      const bool last = i + 1 == parts.size();
      QTreeWidgetItem* found = nullptr;
      // Takes the first match in depth-first order. A one-part path "General" would meet the node
      // below "Cartwall" before the one below "GUI", so a page meant for a certain category has to
      // give its full path.
      if (i == 0) {
        std::vector<QTreeWidgetItem*> all;
        CollectNodes(tvMenu, nullptr, all);
        for (QTreeWidgetItem* candidate : all)
          if (S(candidate->text(0)) == parts[i]) {
            found = candidate;
            break;
          }
      } else {
        for (int k = 0; k < node->childCount() && !found; ++k)
          if (S(node->child(k)->text(0)) == parts[i]) found = node->child(k);
      }
      // Only the last part insists on a node without a page. If two pages both give
      // "Cartwall\General", the first takes the designed node and the second gets a new node of
      // the same caption behind the existing children, so neither loses its sheet.
      if (!found || (last && PageIndexOf(found) >= 0)) {
        found = NewNode(parts[i], -1);
        if (node)
          node->addChild(found);
        else
          tvMenu->addTopLevelItem(found);
      }
      node = found;
    }
    // From here on selecting the node shows the sheet. The path has at least one part, so node is
    // set.
    node->setData(0, kPageRole, index);
  }
  // Waits until all pages have their places; earlier it would remove nodes that a later page still
  // needs.
  PrunePageless();
}

// Removes the places no page has taken. Only nodes without children are deleted, and parents come
// before their children in the list, so no pointer still to be visited is freed by an earlier
// delete.
void TConfigForm::PrunePageless() {
  std::vector<QTreeWidgetItem*> all;
  CollectNodes(tvMenu, nullptr, all);
  // In tree order, each node as it stands when reached: a category whose children go later stays.
  for (QTreeWidgetItem* node : all) {
    if (PageIndexOf(node) >= 0 || node->childCount() > 0) continue;
    // FirstShow tests this pointer before it offers the import, so it must not outlive the node.
    // Deleting an item also takes it out of its parent.
    if (node == fUpgradeNode) fUpgradeNode = nullptr;
    delete node;
  }
}

void TConfigForm::SelectNode(QTreeWidgetItem* iNode) {
  if (!iNode) return;
  // Qt sends no change signal when the node is current already, so the sheet is then shown by a
  // direct call.
  if (tvMenu->currentItem() == iNode)
    NodeChanged(iNode);
  else
    tvMenu->setCurrentItem(iNode);
}

// Reached through the tree's current-item signal or from SelectNode. The show methods look at the
// tree's current item and not at iNode, so iNode has to be the current one when it opens a
// playlist or player sheet.
void TConfigForm::NodeChanged(QTreeWidgetItem* iNode) {
  if (!iNode) return;
  const int page = PageIndexOf(iNode);
  if (page < 0) {
    // A category has no sheet: selecting it opens or folds its branch and the sheet shown before
    // stays.
    iNode->setExpanded(!iNode->isExpanded());
    return;
  }
  pcConfig->setCurrentIndex(page);
  if (page == tsPlaylist) PlaylistSheetShow();
  if (page == tsPlayer) PlayerSheetShow();
  // The search for older versions waits until the page is first opened and runs once; a second run
  // would append the same rows again.
  if (page == tsUpgrade && !fUpgradePageShown) {
    fUpgradePageShown = true;
    for (const TImportVersion& v : FindOlderVersions(ImportBaseFolder(), fInstance->GetRootFolder()))
      lvOldVersions->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(v.Version), Q(v.Folder)}));
  }
}

void TConfigForm::StartImport() {
  const std::string source = S(edUpgradeFolder->text());
  if (!ConfirmYesNo(Format(Tr("Are you sure that you want to import the configuration from %s? This will overwrite "
                              "the current configuration."),
                           source.c_str()),
                    false, this))
    return;
  const std::string root = fInstance->GetRootFolder();
  const std::vector<std::string> files = ImportFileList(source, root);
  if (files.empty()) {
    MessageDialogEx(Tr("Did not find any configuration files in the source folder."), TMsgDlgType::Information,
                    Tr("Information"), 0, 0, {Tr("OK")}, this);
    return;
  }
  // Comes before the copying, so that the configuration does not hold on to the files about to be
  // overwritten. It follows the confirmation and the check for an empty list, so backing out
  // leaves the configuration untouched.
  fInstance->GetConfig()->ReleaseAllFiles();
  bool done = false;
  {
    // The indicator lives in its own block, so this reference to it is released before the message
    // below appears.
    TRef<IProgressIndicator> progress = MakeRef<TProgressFormWrapper>(
        TRef<IInstanceData>(fInstance.Get()), true, static_cast<int64_t>(files.size()), Tr("Copying files..."));
    progress->StartProgress();
    done = CopyImportFiles(source, root, files, progress.Get());
    progress->StopProgress();
  }
  // An incomplete copy ends without the success message and leaves the form open.
  if (!done) return;
  MessageDialogEx(Tr("Configuration files have been imported successfully. Please restart this application in order "
                     "to review the new configuration."),
                  TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")}, this);
  // Closes without SaveAndClose, which would write the settings loaded at the start over the ones
  // just imported.
  close();
}

// ---- the playlist and player sheets ------------------------------------------------------------------

void TConfigForm::PlaylistSheetShow() {
  // The position below "Playlists" is the playlist index; the range check also covers the case of
  // no current item, which gives -1.
  const int p = SiblingIndex(tvMenu->currentItem());
  if (p < 0 || p >= kMaxPlaylists) return;
  // From now on edits in the sheet go directly into this array entry. It is set before the
  // filling, and fFilling keeps the handlers away from it meanwhile.
  fCurrentPlaylistConfig = &fPlaylistConfig[p];
  const TPlaylistConfig& c = *fCurrentPlaylistConfig;
  // Each setter below raises a change signal. Without this flag the first one would make
  // PlaylistEdited read the whole sheet, whose other widgets still show the previous playlist, and
  // store those values in the entry being displayed.
  fFilling = true;
  {
    // Showing another playlist is no change of its player count, so the tree and the devices are
    // not to be rebuilt for it.
    const QSignalBlocker block(udPlayerCount);
    udPlayerCount->setValue(c.PlayerCount);
  }
  TGUIEnumSet<TPlaybackControlOptions>::ToCheckListBox(clbPlaybackControlOptions, c.ControlOptions);
  TGUIEnumSet<TPlaylistGUIOptions>::ToCheckListBox(clbPlaylistGUIOptions, c.GUIOptions);
  TGUIEnumSet<TControlBarOptions>::ToCheckListBox(clbControlBarOptions, c.ControlBarOptions);
  TGUIEnumSet<TProgressBarOptions>::ToCheckListBoxFiltered(
      clbPlaylistProgressBarOptions, c.ProgressBarOptions,
      TProgressBarOptions::FromMask(OptionSetStorage(osPlaylistProgressBar).Shown));
  udPlaylistMaxHistoryCount->setValue(c.MaxHistoryCount);
  SetComboText(cbPlaylistTimeFormatDuration, c.TimeFormatDuration);
  SetComboText(cbPlaylistTimeFormatRamp, c.TimeFormatRamp);
  SetComboText(cbPlaylistTimeFormatRampOverlay, c.TimeFormatRampOverlay);
  SetComboText(cbPlaylistTimeFormatEOFWarningOverlay, c.TimeFormatEOFWarningOverlay);
  memPlaylistAutoCommentFormat->setPlainText(Q(c.AutoCommentFormat));
  memPlaylistAttributeColumns->setPlainText(Q(JoinLines(c.AttributeColumns)));
  // Has to be reached on the way out: as long as the flag is set, the edit handlers of both sheets
  // ignore the user's input.
  fFilling = false;
}

// Runs for a change in any connected widget and reads back the whole sheet, so it does not need to
// know which one changed. Before a playlist has been selected there is no entry to write to and it
// returns.
void TConfigForm::PlaylistEdited() {
  if (fFilling || !fCurrentPlaylistConfig) return;
  TPlaylistConfig& c = *fCurrentPlaylistConfig;
  c.ControlOptions = TGUIEnumSet<TPlaybackControlOptions>::FromCheckListBox(clbPlaybackControlOptions);
  c.GUIOptions = TGUIEnumSet<TPlaylistGUIOptions>::FromCheckListBox(clbPlaylistGUIOptions);
  c.ControlBarOptions = TGUIEnumSet<TControlBarOptions>::FromCheckListBox(clbControlBarOptions);
  c.ProgressBarOptions = TGUIEnumSet<TProgressBarOptions>::FromCheckListBoxFiltered(
      clbPlaylistProgressBarOptions, TProgressBarOptions::FromMask(OptionSetStorage(osPlaylistProgressBar).Shown));
  c.MaxHistoryCount = udPlaylistMaxHistoryCount->value();
  c.TimeFormatDuration = S(cbPlaylistTimeFormatDuration->currentText());
  c.TimeFormatRamp = S(cbPlaylistTimeFormatRamp->currentText());
  c.TimeFormatRampOverlay = S(cbPlaylistTimeFormatRampOverlay->currentText());
  c.TimeFormatEOFWarningOverlay = S(cbPlaylistTimeFormatEOFWarningOverlay->currentText());
  c.AutoCommentFormat = S(memPlaylistAutoCommentFormat->toPlainText());
  // Blank lines are dropped, so a line break just typed at the end does not create an empty
  // column.
  c.AttributeColumns = Lines(S(memPlaylistAttributeColumns->toPlainText()));
}

void TConfigForm::PlayerCountChanged(int iValue) {
  if (fFilling || !fCurrentPlaylistConfig) return;
  fCurrentPlaylistConfig->PlayerCount = iValue;
  // The distance from the start of the array is the playlist index, so a pointer to the third
  // entry gives 2. Players beyond the new count keep their settings in fPlayerConfig and reappear
  // with them if the count is raised again.
  RebuildPlayerNodes(static_cast<int>(fCurrentPlaylistConfig - fPlaylistConfig.data()));
  UpdateDeviceNodes();
}

void TConfigForm::PlayerSheetShow() {
  QTreeWidgetItem* node = tvMenu->currentItem();
  // The player's own position and that of its parent give both indices. Without a current node
  // both are -1 and the sheet keeps its former entry.
  const int p = SiblingIndex(node ? node->parent() : nullptr);
  const int q = SiblingIndex(node);
  if (p < 0 || p >= kMaxPlaylists || q < 0 || q >= kMaxPlayers) return;
  fCurrentPlayerConfig = &fPlayerConfig[p][q];
  const TPlayerConfig& c = *fCurrentPlayerConfig;
  // As in the playlist sheet: a signal sent halfway through would write the previous player's
  // values into this entry.
  fFilling = true;
  edPlayerName->setText(Q(c.Name));
  SelectColor(cbPlayerColor, c.Color);
  cbPlayerDisplayMode->setCurrentIndex(static_cast<int>(c.DisplayMode));
  edPlayerEOFWarning->setText(QString::number(c.EOFWarning));
  // A command without an entry leaves the box unselected, and PlayerEdited then keeps the stored
  // one.
  cbPlayerClickCommand->setCurrentIndex(cbPlayerClickCommand->findData(static_cast<int>(c.ClickCommand)));
  edPlayerFadeDuration->setText(QString::number(c.FadeDuration));
  SetComboText(cbPlayerTimeFormatRemain, c.TimeFormatRemain);
  SetComboText(cbPlayerTimeFormatElapsed, c.TimeFormatElapsed);
  SetComboText(cbPlayerTimeFormatRamp, c.TimeFormatRamp);
  TGUIEnumSet<TPlayerControlOptions>::ToCheckListBox(clbPlayerControlOptions, c.ControlOptions);
  TGUIEnumSet<TPlayerOptions>::ToCheckListBoxFiltered(clbPlayerOptions, c.GUIOptions,
                                                      TPlayerOptions::FromMask(OptionSetStorage(osPlayerGUI).Shown));
  TGUIEnumSet<TPlayerButtons>::ToCheckListBox(clbPlayerButtons, c.Buttons);
  TGUIEnumSet<TProgressBarOptions>::ToCheckListBoxFiltered(
      clbPlayerProgressBarOptions, c.ProgressBarOptions,
      TProgressBarOptions::FromMask(OptionSetStorage(osPlayerProgressBar).Shown));
  TGUIEnumSet<TWaveformOptions>::ToCheckListBoxFiltered(
      clbPlayerWaveformOptions, c.WaveformOptions, TWaveformOptions::FromMask(OptionSetStorage(osPlayerWaveform).Shown));
  TGUIEnumSet<TPeakmeterOptions>::ToCheckListBox(clbPlayerPeakmeterOptions, c.PeakmeterOptions);
  TGUIEnumSet<TPlaylistItemTypes>::ToCheckListBox(clbPlayerItemTypes, c.AutoLoadItemTypes);
  fFilling = false;
}

void TConfigForm::PlayerEdited() {
  if (fFilling || !fCurrentPlayerConfig) return;
  TPlayerConfig& c = *fCurrentPlayerConfig;
  c.Name = S(edPlayerName->text());
  // With nothing selected the item data would convert to 0, which is black; the check keeps the
  // stored colour. The boxes below are guarded in the same manner.
  if (cbPlayerColor->currentIndex() >= 0) c.Color = cbPlayerColor->currentData().toInt();
  if (cbPlayerDisplayMode->currentIndex() >= 0)
    c.DisplayMode = static_cast<TPlayerDisplayMode>(cbPlayerDisplayMode->currentIndex());
  if (cbPlayerClickCommand->currentIndex() >= 0)
    c.ClickCommand = static_cast<TPlayerCommand>(cbPlayerClickCommand->currentData().toInt());
  c.TimeFormatRemain = S(cbPlayerTimeFormatRemain->currentText());
  c.TimeFormatElapsed = S(cbPlayerTimeFormatElapsed->currentText());
  c.TimeFormatRamp = S(cbPlayerTimeFormatRamp->currentText());
  // Each list read back with the filter it was filled with: members outside it end up cleared.
  c.ControlOptions = TGUIEnumSet<TPlayerControlOptions>::FromCheckListBox(clbPlayerControlOptions);
  c.GUIOptions = TGUIEnumSet<TPlayerOptions>::FromCheckListBoxFiltered(
      clbPlayerOptions, TPlayerOptions::FromMask(OptionSetStorage(osPlayerGUI).Shown));
  c.Buttons = TGUIEnumSet<TPlayerButtons>::FromCheckListBox(clbPlayerButtons);
  c.ProgressBarOptions = TGUIEnumSet<TProgressBarOptions>::FromCheckListBoxFiltered(
      clbPlayerProgressBarOptions, TProgressBarOptions::FromMask(OptionSetStorage(osPlayerProgressBar).Shown));
  c.WaveformOptions = TGUIEnumSet<TWaveformOptions>::FromCheckListBoxFiltered(
      clbPlayerWaveformOptions, TWaveformOptions::FromMask(OptionSetStorage(osPlayerWaveform).Shown));
  c.PeakmeterOptions = TGUIEnumSet<TPeakmeterOptions>::FromCheckListBox(clbPlayerPeakmeterOptions);
  c.AutoLoadItemTypes = TGUIEnumSet<TPlaylistItemTypes>::FromCheckListBox(clbPlayerItemTypes);
}

// Writes one numeric player field while the user types. iField says which one, so the same code
// serves the EOF warning and the fade duration, each with its own upper limit.
void TConfigForm::NumberEdited(QLineEdit* iEdit, int iMax, int TPlayerConfig::*iField) {
  if (fFilling || !fCurrentPlayerConfig) return;
  int value = 0;
  if (!ParseInt(S(iEdit->text()), value)) return;  // letters keep the current value
  // For the EOF warning with its limit of 1000, a typed 5000 becomes 1000 and -5 becomes 0. The
  // text is rewritten only when the value was changed, so that other typing is not disturbed.
  const int clamped = std::clamp(value, 0, iMax);
  fCurrentPlayerConfig->*iField = clamped;
  if (clamped != value) {
    // Correcting the text would otherwise call this method a second time.
    const QSignalBlocker block(iEdit);
    iEdit->setText(QString::number(clamped));
  }
}

// ---- save, cancel, first show -------------------------------------------------------------------------

void TConfigForm::SaveAndClose() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  const int playlists = udPlaylistCount->value();
  config->WriteInteger(ccMain, "General", "PlaylistCount", playlists);
  // Only playlists and players within the present counts are written; settings edited for one that
  // has since been dropped are not saved.
  for (int p = 0; p < playlists; ++p) {
    SavePlaylistConfig(config, p, fPlaylistConfig[p]);
    for (int q = 0; q < fPlaylistConfig[p].PlayerCount; ++q) SavePlayerConfig(config, p, q, fPlayerConfig[p][q]);
  }
  // The registered pages follow after the form's own settings, in the order they were attached.
  // Save and then SavePermanently is called for one page before the next has its turn.
  for (size_t i = 0; i < fPages.size(); ++i) {
    try {
      fPages[i]->Save();
      fPages[i]->SavePermanently();
    } catch (const std::exception& e) {
      // What was written before the page stands; the form stays open so that the page can be mended.
      config->Flush();
      // The path names the failing page both in the log and in the message, as the failure may
      // concern a sheet that is not on display.
      SystemLog(lcError, Format("Configuration page \"%s\": %s", fPagePaths[i].c_str(), e.what()));
      MessageDialogEx(fPagePaths[i] + ": " + e.what(), TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
      // The pages after the failing one have not been saved. Pressing Save again starts over with
      // the playlists and goes through all pages once more.
      return;
    }
  }
  config->Flush();
  close();
}

void TConfigForm::CancelAndClose() {
  // The playlist and player edits live in the form's own arrays and reach the configuration only
  // in SaveAndClose, so closing is enough to drop them.
  if (ConfirmYesNo(Tr("Discard all changes and close?"), false, this)) close();
}

void TConfigForm::showEvent(QShowEvent* iEvent) {
  QWidget::showEvent(iEvent);
  // Show events come again whenever the window is hidden and shown; the password check and the
  // prompts belong to the first one.
  if (!fFirstShow) return;
  fFirstShow = false;
  SystemLog(lcStatus, "The configuration utility is shown");
  // After the window is up, so that the prompts have a parent on the screen.
  QTimer::singleShot(0, this, [this] { FirstShow(); });
}

void TConfigForm::FirstShow() {
  // Comes before the error list and the import offer, so without the password neither appears and
  // the form closes.
  if (!CheckStoredPassword(TRef<IInstanceData>(fInstance.Get()), "Config", this)) {
    close();
    return;
  }
  ShowStartupErrors(this, fInstance);
  // The import is offered only while no main configuration exists, as on a first start, and only
  // if there is still an upgrade page to lead to.
  if (fInstance->GetConfig()->ConfigExists(ccMain) || !fUpgradeNode) return;
  const int answer =
      MessageDialogEx(Tr("Do you want to import the configuration from an older program version?"),
                      TMsgDlgType::Confirmation, Tr("Upgrade"), 1, 1, {Tr("Yes"), Tr("No")}, this);
  // The answer is the index in the button list, so 0 is "Yes". Selecting the node opens the
  // upgrade page, and NodeChanged then fills its list of versions.
  if (answer == 0) SelectNode(fUpgradeNode);
}

}  // namespace tarvok::gui
