// The playlist view's commands: the remote command lines, the row menu with its option submenus, the
// clipboard, the keys the view handles itself, and clicks on icons, comment buttons, the Link column
// and double clicks.
#include <QAction>
#include <QActionGroup>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <exception>
#include <set>

#include "classes/factory.h"
#include "classes/sxml.h"
#include "engine/ordinary_player_control.h"
#include "engine/playlist_commands.h"
#include "gui/base/clipboard.h"
#include "gui/base/gui_tools.h"
#include "gui/base/instance_form.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/option_switches.h"
#include "gui/base/playlist_file_dialogs.h"
#include "gui/events/edit_event_list_form.h"
#include "gui/items/edit_item_form.h"
#include "gui/items/mass_edit_item.h"
#include "gui/playlist/playback_tree_view.h"
#include "instance/modules.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/item_creation.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "playlist/playlist.h"
#include "processing/mixdown.h"
#include "services/mix_editor_module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// A list's update bracket that ends also when an error leaves.
class TCommandListUpdate {
 public:
  // Whatever stands in the same scope after this object runs inside the bracket, so a function
  // takes its selection first and then opens the bracket around its changes.
  explicit TCommandListUpdate(IBaseList& iList) : fList(iList) { fList.BeginUpdate(); }
  ~TCommandListUpdate() { fList.EndUpdate(); }
  // A copy would end the bracket a second time for a single BeginUpdate.
  TCommandListUpdate(const TCommandListUpdate&) = delete;
  TCommandListUpdate& operator=(const TCommandListUpdate&) = delete;

 private:
  // Held by reference without ownership: the list has to outlive the bracket.
  IBaseList& fList;
};

QString MenuText(const std::string& iText) { return QString::fromStdString(iText); }

// Rows and selections hold their metadata as IPlaylistItemMetadata, while the extra PFL functions
// take an ISerializable; the conversion asks the object for that interface.
TRef<ISerializable> MetadataOf(const TRef<IPlaylistItemMetadata>& iMetadata) {
  return Supports<ISerializable>(TRef<IInterface>(iMetadata.Get()));
}

}  // namespace

// ---- modules and features ---------------------------------------------------------------------------

void TPlaybackTreeView::FindModules() {
  if (!fTarvok) return;
  // All three are kept as plain IModule references. The menu and the commands mostly test them for
  // presence; the mixdown commands ask for their typed interface again with Supports.
  fModules.Mixdown = TRef<IModule>(FindModule<IMixdownModule>(fTarvok, false).Get());
  fModules.AdvancedCore = TRef<IModule>(FindModule<IAdvancedCoreModule>(fTarvok, false).Get());
  fModules.MixEditor = TRef<IModule>(FindModule<IMixEditorModule>(fTarvok, false).Get());
}

// iFeature is the position of a feature's bit, not a mask. Without an instance the default feature
// set answers, so that menu and commands also work in a view that has none.
bool TPlaybackTreeView::HasFeature(int iFeature) const {
  const TTarvokFeatures features = fTarvok ? fTarvok->GetFeatures() : kDefaultFeatures;
  return (features & Bit(iFeature)) != 0;
}

// Both conditions count: a player has to hold the item, and its state has to be psPlaying. A
// negative player number means that no player has the item and is sorted out before GetPlayer is
// asked. The extra PFL calls pass the result on.
bool TPlaybackTreeView::ItemInPlayingPlayer(const TRef<IPlaylistItem>& iItem) {
  const int player = fPlaybackControl->GetPlayerOfItem(iItem);
  return player >= 0 && fPlaybackControl->GetPlayer(player)->GetState() == psPlaying;
}

// ---- commands ---------------------------------------------------------------------------------------

void TPlaybackTreeView::ExecuteCommand(const std::string& iLine) {
  // Command lines count playlists from 1, GetIndex from 0: the view of index 0 answers to
  // "PLAYLIST 1 ..." and "PLAYER 1-...". The blank after the number keeps it from also taking
  // "PLAYLIST 12 ...", and the closing $ of each pattern keeps RECYCLE from taking RECYCLE ALL.
  const std::string P = Format("^PLAYLIST %d ", fPlaybackControl->GetIndex() + 1);
  const std::string Q = Format("^PLAYER %d-", fPlaybackControl->GetIndex() + 1);
  // One expression serves all branches. GetMatch gives the groups of the latest match, so a branch
  // reads them before anything else is matched.
  TTarvokRegExpr expression;
  auto matches = [&](const std::string& iPattern) { return expression.Matches(iPattern, iLine); };
  const bool focused = GetFocusedItem() != nullptr;

  if (matches(P + "MOVE DOWN$")) {
    // The last entry has no place below it: with 5 entries, indices 0 to 3 may move down. A
    // negative index moves nothing.
    const int i = FocusedIndex();
    if (focused && i >= 0 && i < fPlaybackControl->GetCount() - 1) fPlaybackControl->Move(i, i + 1);
  } else if (matches(P + "MOVE UP$")) {
    const int i = FocusedIndex();
    if (focused && i > 0) fPlaybackControl->Move(i, i - 1);
  } else if (matches(P + "CURSOR UP$")) {
    CursorUp();
  } else if (matches(P + "CURSOR DOWN$")) {
    CursorDown();
  } else if (matches(P + "EDIT$")) {
    if (focused && fOnEditItem) fOnEditItem();
  } else if (matches(P + "EVENTS$")) {
    if (focused) OpenEventScheduler();
  } else if (matches(P + "DELETE$")) {
    if (focused) DeleteSelectedItems();
  } else if (matches(P + "MARKASPLAYED$")) {
    MarkAsPlayed();
  } else if (matches(P + "RECYCLE$")) {
    Recycle();
  } else if (matches(P + "RECYCLE ALL$")) {
    RecycleAll();
  } else if (matches(P + "SKIPTOHERE$")) {
    SkipToHere();
  } else if (matches(P + "EXTRAPFL ON$")) {
    ExtraPFLOfFocused(1);
  } else if (matches(P + "EXTRAPFL OFF$")) {
    ExtraPFLOfFocused(0);
  } else if (matches(P + "EXTRAPFL ON/OFF$")) {
    ExtraPFLOfFocused(2);
  } else if (matches(P + R"(GUIOPTION\s+(.*)\s+(ON|OFF|ON/OFF)$)")) {
    // Group 1 is the option's key, group 2 the word ON, OFF or ON/OFF. A key that belongs to no
    // option ends the command without a change.
    TPlaylistGUIOption option;
    if (!OptionKeyMember<TPlaylistGUIOptions>(expression.GetMatch(1), option)) return;
    // SetOptions applies them.
    SetOptions(OptionSwitched(Options(), option, expression.GetMatch(2)));
  } else if (matches(P + R"(PROGRESSBAR\s+(.*)\s+(ON|OFF|ON/OFF)$)")) {
    TProgressBarOption option;
    if (!OptionKeyMember<TProgressBarOptions>(expression.GetMatch(1), option)) return;
    // These options are a plain field of the view, so ApplyOptions has to follow the assignment by
    // hand.
    fProgressBarOptions = OptionSwitched(fProgressBarOptions, option, expression.GetMatch(2));
    ApplyOptions();
  } else if (matches(Q + R"((\d+) LOAD$)")) {
    // Players are counted from 1; the number may have any number of digits.
    const std::string digits = expression.GetMatch(1);
    // Six digits give at most 999999, which fits an int; std::stoi would raise on a number such as
    // 99999999999.
    if (!focused || digits.size() > 6) return;
    const int m = std::stoi(digits);
    // "PLAYER 1-2 LOAD" gives m = 2 and opens the focused item in the player of index 1. 0 and
    // numbers above the player count are refused.
    if (m < 1 || m > fPlaybackControl->GetPlayerCount()) return;
    fPlaybackControl->GetPlayer(m - 1)->Open(GetFocusedItem(), nullptr);
  } else if (matches(P + "MIXEDITOR SELECTION$")) {
    MixEditor(0);
  } else if (matches(P + "MIXEDITOR PREVIOUS$")) {
    MixEditor(-1);
  } else if (matches(P + "MIXEDITOR NEXT$")) {
    MixEditor(1);
  }
}

// Null is allowed and leaves the focus where it is, so the cursor commands hand over their target
// without checking it.
void TPlaybackTreeView::FocusOnly(TListTreeNode* iNode) {
  if (!iNode) return;
  SetFocusedNode(iNode);
  // The focus may have been moved by a remote command to a row outside the visible part; scrolling
  // brings it into view.
  scrollTo(ListModel().IndexOf(iNode));
}

namespace {
// The nearest shown sibling of iNode in direction iStep; null when none.
TListTreeNode* ShownSibling(TPlaybackTreeView& iView, TListTreeNode* iNode, int iStep) {
  // iNode must have a parent, so the root node may not be passed. Row is taken as the node's
  // position among its parent's children.
  const auto& siblings = iNode->Parent->Children;
  // The size is cast to int so that the comparison stays signed: from row 2 with step -1 the loop
  // looks at 1 and 0 and ends at -1. Hidden rows are stepped over.
  for (int row = iNode->Row + iStep; row >= 0 && row < int(siblings.size()); row += iStep)
    if (!iView.IsNodeHidden(siblings[size_t(row)].get())) return siblings[size_t(row)].get();
  return nullptr;
}
}  // namespace

// Without a focused row the search begins at the bottom, with the last shown top-level row.
// Otherwise it goes to the previous shown sibling, without entering that sibling's children.
void TPlaybackTreeView::CursorUp() {
  TListTreeNode* node = FocusedNode();
  TListTreeNode* target = nullptr;
  if (!node) {
    const auto& rows = RootNode()->Children;
    for (auto row = rows.rbegin(); row != rows.rend() && !target; ++row)
      if (!IsNodeHidden(row->get())) target = row->get();
  } else {
    target = ShownSibling(*this, node, -1);
    // From the first shown child the cursor climbs to the parent row. The root node is no row, so
    // at the first shown top-level row the target stays null and the focus stays put.
    if (!target && node->Parent != RootNode()) target = node->Parent;
  }
  FocusOnly(target);
}

// Without a focused row the first shown top-level row is taken. Otherwise the next shown sibling
// follows; the children of the focused row are passed over.
void TPlaybackTreeView::CursorDown() {
  setFocus();
  TListTreeNode* node = FocusedNode();
  TListTreeNode* target = nullptr;
  if (!node) {
    for (const auto& row : RootNode()->Children)
      if (!IsNodeHidden(row.get())) {
        target = row.get();
        break;
      }
  } else {
    target = ShownSibling(*this, node, 1);
    // After the last shown child the cursor goes on behind the parent: from the last child of row
    // 3 to row 4, if that is shown.
    if (!target && node->Parent != RootNode()) target = ShownSibling(*this, node->Parent, 1);
  }
  FocusOnly(target);
}

void TPlaybackTreeView::OpenEventScheduler() {
  // The event list belongs to the IPlaylistCommandTarget interface, which a playback control need
  // not have. Without it, or without a list, no form opens.
  auto* target = dynamic_cast<IPlaylistCommandTarget*>(fPlaybackControl.Get());
  TRef<IEventList> events = target ? target->GetEventList() : nullptr;
  if (!events) return;
  // The view is given to the form as its first argument, but the form is owned here: it is
  // destroyed when exec returns and does not stay until the view goes.
  std::unique_ptr<TEditEventListForm> form(
      MakeForm<TEditEventListForm>(this, fInstance, events, int(fPlaybackControl->GetIndex())));
  form->exec();
}

// iHow: 0 closes, 1 opens, 2 toggles the extra PFL of the focused item.
void TPlaybackTreeView::ExtraPFLOfFocused(int iHow) {
  if (!HasFeature(mfExtraPFL)) return;
  TRef<IPlaylistItem> item = GetFocusedItem();
  if (!item) return;
  // Closing needs the item alone, so it is done before the row's metadata and the state of the
  // player are read.
  if (iHow == 0) {
    CloseExtraPFL(item);
    return;
  }
  TPlaylistNodeData* data = GetPlaylistNodeData(FocusedNode());
  const TRef<ISerializable> metadata = MetadataOf(data->Metadata);
  const bool endMon = ItemInPlayingPlayer(item);
  if (iHow == 1)
    OpenExtraPFL(window(), fInstance, item, metadata, endMon);
  else
    ToggleExtraPFL(window(), fInstance, item, metadata, endMon);
}

// iWhich: -1 this and previous, 0 the selection, 1 this and next.
void TPlaybackTreeView::MixEditor(int iWhich) {
  // The module and the handler both have to be there; the module is tested for presence, the
  // handler does the work.
  if (!fModules.MixEditor || !fOnMixEditor) return;
  TRef<IPlaylist> items = iWhich < 0 ? GetFocusedAndPrevious() : iWhich > 0 ? GetFocusedAndNext() : GetSelection();
  // A list built around the focused item that comes back empty ends the command. The selection is
  // handed over even when empty, and the handler's second argument tells the two cases apart.
  if (iWhich != 0 && items->GetCount() == 0) return;
  fOnMixEditor(items, iWhich != 0);
}

void TPlaybackTreeView::MixdownSelection() {
  // When the stored module does not give the mixdown interface, the command does nothing.
  if (TRef<IMixdownModule> mixdown = Supports<IMixdownModule>(fModules.Mixdown))
    mixdown->MixdownPlaylistInteractive(GetSelection());
}

void TPlaybackTreeView::PlaylistMixdown() {
  // The playback control itself is passed as the list here, so the mixdown gets the whole playlist
  // whatever is selected.
  if (TRef<IMixdownModule> mixdown = Supports<IMixdownModule>(fModules.Mixdown))
    mixdown->MixdownPlaylistInteractive(TRef<IPlaylist>(fPlaybackControl.Get()));
}

// ---- multi-item changes -----------------------------------------------------------------------------

void TPlaybackTreeView::MarkAsPlayed() {
  // The selection is fetched before the first move, and the loop counts over it and not over the
  // playlist, whose entries are being moved meanwhile.
  TRef<IPlaylist> selection = GetSelection();
  TCommandListUpdate update(*fPlaybackControl);
  for (int i = 0; i < selection->GetCount(); ++i) fPlaybackControl->MoveToHistory(selection->GetItem(i));
}

void TPlaybackTreeView::Recycle() {
  // Each selected item is handed over, whether played or not; the row menu offers the command as
  // soon as one of them is in the history.
  TRef<IPlaylist> selection = GetSelection();
  TCommandListUpdate update(*fPlaybackControl);
  for (int i = 0; i < selection->GetCount(); ++i) fPlaybackControl->RecycleFromHistory(selection->GetItem(i));
}

void TPlaybackTreeView::RecycleAll() {
  // The entries first: recycling changes the list.
  std::vector<TRef<IPlaylistItem>> items;
  {
    TCommandListUpdate update(*fPlaybackControl);
    // The references in the vector keep the items alive while the playlist rearranges its entries.
    for (int i = 0; i < fPlaybackControl->GetCount(); ++i) items.push_back(fPlaybackControl->GetItem(i));
    for (const auto& item : items) fPlaybackControl->RecycleFromHistory(item);
  }
}

void TPlaybackTreeView::SkipToHere() {
  TRef<IPlaylist> selection = GetSelection();
  // With several items selected the first one counts. The row menu shows the entry for exactly
  // one, but the remote command can arrive with any selection.
  if (selection->GetCount() > 0) fPlaybackControl->SkipTo(selection->GetItem(0));
}

// Puts a new container, made from the selected items, in front of the first of them. Nothing is
// removed here: the selected entries stay in the playlist behind it.
void TPlaybackTreeView::CreateContainer(bool iHooks) {
  TRef<IPlaylist> selection = GetSelection();
  if (selection->GetCount() == 0) return;
  TRef<IContainerPlaylistItem> container =
      iHooks ? CreateHookContainer(fInstance, selection) : CreateContainerFromPlaylist(fInstance, selection, true);
  if (!container) return;
  // At the first selected entry of the playlist itself, else at the end.
  int at = -1;
  // Looks for the smallest index. If the selected items give 5, 2 and -1, "at" goes from -1 to 5
  // and then to 2, and the negative one is passed over as no entry of this list. If all are
  // negative, "at" stays -1 and the container is added at the end.
  for (int i = 0; i < selection->GetCount(); ++i) {
    const int index = fPlaybackControl->IndexOf(selection->GetListItem(i));
    if (index >= 0 && (at < 0 || index < at)) at = index;
  }
  // Add and Insert take an IInterface; the container's is reached through its IPlaylistItem base.
  TRef<IInterface> item(static_cast<IPlaylistItem*>(container.Get()));
  if (at < 0)
    fPlaybackControl->Add(item);
  else
    fPlaybackControl->Insert(at, item);
}

// ---- extra PFL --------------------------------------------------------------------------------------

namespace {
// A container titled iTitle with copies of iItems, faded as the instance's default fade.
TRef<IContainerPlaylistItem> PFLContainer(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems,
                                          const std::string& iTitle) {
  TRef<IContainerPlaylistItem> container = CreateContainerFromPlaylist(iInstance, iItems, true);
  container->SetTitle(iTitle);
  // The default fade is known to the Tarvok instance alone. Without one the container keeps the
  // fade durations it was made with.
  if (TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(iInstance)) {
    container->SetFadeDuration(tarvok->GetDefaultFadeDuration());
    container->SetInnerFadeDuration(tarvok->GetDefaultFadeDuration());
  }
  return container;
}
}  // namespace

// A single item is opened as itself, with its metadata and the answer whether it is playing.
// Several are wrapped in a container made for this purpose, which has no metadata and stands in no
// player, hence nullptr and false. An empty selection opens nothing.
void TPlaybackTreeView::SelectionPFL() {
  TRef<IPlaylist> selection = GetSelection();
  if (selection->GetCount() == 1) {
    TRef<IPlaylistItem> item = selection->GetItem(0);
    OpenExtraPFL(window(), fInstance, item, MetadataOf(selection->GetMetadata(0)), ItemInPlayingPlayer(item));
  } else if (selection->GetCount() > 1) {
    TRef<IContainerPlaylistItem> container = PFLContainer(fInstance, selection, Tr("Selection PFL"));
    OpenExtraPFL(window(), fInstance, TRef<IPlaylistItem>(container.Get()), nullptr, false);
  }
}

void TPlaybackTreeView::PlaylistPFL() {
  // An empty playlist would give an empty container, so nothing is opened.
  if (fPlaybackControl->GetCount() == 0) return;
  TRef<IContainerPlaylistItem> container =
      PFLContainer(fInstance, TRef<IPlaylist>(fPlaybackControl.Get()), Tr("Playlist PFL"));
  OpenExtraPFL(window(), fInstance, TRef<IPlaylistItem>(container.Get()), nullptr, false);
}

// ---- clipboard --------------------------------------------------------------------------------------

void TPlaybackTreeView::CopySelection() {
  // Copying reports a failure by raising, which the menu entry's RunGuarded receives; CutSelection
  // shows its own dialog and returns false, so that its caller learns that the items are still
  // there.
  if (!CopyPlaylistToClipboard(GetSelection())) throw EMessage(Tr("The clipboard did not take the items."));
}

bool TPlaybackTreeView::CutSelection() {
  // Copied first: the items go only once the clipboard holds them.
  if (!CopyPlaylistToClipboard(GetSelection())) {
    MessageDialogEx(Tr("The clipboard did not take the items; nothing was cut."), TMsgDlgType::Error, Tr("Error"), 0,
                    0, {Tr("OK")}, this);
    return false;
  }
  // This works on the selection as it stands now, so nothing between the copy and this call may
  // change it.
  DeleteSelectedItems();
  return true;
}

void TPlaybackTreeView::PasteFromClipboard() {
  TRef<IPlaylist> list;
  int index = 0;
  // The place is settled first; without one the clipboard is not read at all. The list may be
  // another than the playlist itself, which is why it is returned along with the index.
  if (!GetCurrentInsertionPoint(list, index)) return;
  TRef<IPlaylist> pasted;
  const QString format = QString::fromStdString(fClipboardFormat);
  // The program's own format goes before files when the clipboard offers both.
  if (IsClipboardFormatPresent(format)) {
    TRef<ISXMLDocument> document = GetClipboardXML(format);
    TRef<ISXMLNode> root = document->GetDocumentElement();
    // Every playlist is written as a "Playlist" element; entries of unknown classes would otherwise
    // be passed over silently, and the paste would do nothing without a word.
    if (!root || root->GetNodeName() != "Playlist") throw EMessage(Tr("The clipboard holds no playlist."));
    // The document is loaded into a new list. One that fails halfway raises before anything is
    // inserted, and the playlist stays as it was.
    pasted = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
    try {
      pasted->LoadFromXML(root);
    } catch (const std::exception& e) {
      throw EMessage(Format(Tr("The clipboard holds no playlist: %s"), e.what()));
    }
  } else if (ClipboardHasFiles()) {
    // The list is handed back through the last argument. It may remain null, which is why the
    // insertion below tests the reference before the count.
    CreatePlaylistFromFiles(fInstance, GetClipboardFiles(), AllFileImportTasks(), pasted);
  }
  if (pasted && pasted->GetCount() > 0) InsertDroppedList(list, index, pasted, false);
}

// ---- the row menu -----------------------------------------------------------------------------------

void TPlaybackTreeView::CreateRowMenu() {
  TPlaylistRowMenu& m = fRowMenu;
  // The menu is a child of the view, which deletes it along with itself.
  m.Menu = new QMenu(this);
  // Shortcuts act while the view (or a child of it) has the focus.
  auto entry = [this](QMenu* iMenu, const char* iCaption, std::function<void()> iAction,
                      const QKeySequence& iShortcut = QKeySequence()) {
    QAction* action = iMenu->addAction(MenuText(Tr(iCaption)));
    if (!iShortcut.isEmpty()) {
      action->setShortcut(iShortcut);
      action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      // With this shortcut context Qt heeds the widgets an action was added to. Being in the menu
      // is not enough for a key pressed in the view, so the action is added to the view too.
      addAction(action);
    }
    // The lambda keeps its own copy of iAction, since the parameter is gone when entry returns.
    // With the view as context object the connection ends when the view is destroyed.
    connect(action, &QAction::triggered, this, [this, iAction] { RunGuarded(iAction, this); });
    return action;
  };
  m.PFL = entry(m.Menu, "PFL", [this] { SelectionPFL(); }, QKeySequence(Qt::CTRL | Qt::Key_P));
  m.Menu->addSeparator();
  m.MixEditorPrevious = entry(m.Menu, "Mix Editor (this and previous)", [this] { MixEditor(-1); });
  m.MixEditorSelection = entry(m.Menu, "Mix Editor (selection)", [this] { MixEditor(0); });
  m.MixEditorNext = entry(m.Menu, "Mix Editor (this and next)", [this] { MixEditor(1); });
  m.Menu->addSeparator();
  m.MixdownSelection = entry(m.Menu, "Mixdown selection", [this] { MixdownSelection(); });
  m.CreateContainer = entry(m.Menu, "Create Container", [this] { CreateContainer(false); });
  m.CreateHookContainer = entry(m.Menu, "Create Hook Container", [this] { CreateContainer(true); });
  m.Menu->addSeparator();
  m.ThisPlaylist = m.Menu->addMenu(MenuText(Tr("This Playlist...")));
  m.Load = entry(m.ThisPlaylist, "Load...", [this] { LoadPlaylist(0); });
  m.Insert = entry(m.ThisPlaylist, "Insert...", [this] { LoadPlaylist(1); });
  m.Append = entry(m.ThisPlaylist, "Append...", [this] { LoadPlaylist(2); });
  m.Save = entry(m.ThisPlaylist, "Save...", [this] {
    // The dialog hands back the chosen name, which is not used further here.
    std::string filename;
    SavePlaylistDialog(fInstance, TRef<IPlaylist>(fPlaybackControl.Get()), Tr("Save playlist"), nullptr, filename);
  });
  m.ThisPlaylist->addSeparator();
  m.PlaylistPFL = entry(m.ThisPlaylist, "PFL", [this] { PlaylistPFL(); });
  m.PlaylistMixdown = entry(m.ThisPlaylist, "Mixdown...", [this] { PlaylistMixdown(); });
  m.CheckForErrors = entry(m.ThisPlaylist, "Check for errors", [this] {
    CheckPlaylistForErrors(fInstance, TRef<IPlaylist>(fPlaybackControl.Get()));
  });
  m.Menu->addSeparator();

  // The option submenus: one check entry per member, its ordinal as its data.
  auto optionMenu = [this](const char* iCaption, int iCount, const std::function<std::string(int)>& iCaptionOf,
                           const std::function<bool(int)>& iSkip, const std::function<void(QAction*)>& iClicked) {
    // Reached through fRowMenu because the lambda captures nothing but the view; the menu must
    // therefore have been made already.
    QMenu* menu = fRowMenu.Menu->addMenu(MenuText(Tr(iCaption)));
    for (int i = 0; i < iCount; ++i) {
      if (iSkip(i)) continue;
      QAction* action = menu->addAction(MenuText(iCaptionOf(i)));
      action->setCheckable(true);
      // The ordinal travels with the entry because positions shift as soon as a member is skipped:
      // if member 2 is left out, member 3 becomes the third entry but still carries 3.
      action->setData(i);
      // iClicked is copied into the connection, as the parameter ends with the call. Qt has
      // already switched the entry's check mark when triggered arrives.
      connect(action, &QAction::triggered, this, [this, iClicked, action] { RunGuarded([&] { iClicked(action); }, this); });
    }
    return menu;
  };
  // plcoAllowAutomation gets no entry here. It decides in UpdateRowMenu whether the Automation
  // entry is shown.
  m.Options = optionMenu(
      "Options", TEnum<TPlaybackControlOption>::kCount,
      [](int i) { return TEnum<TPlaybackControlOption>::ToCaption(TPlaybackControlOption(i)); },
      [](int i) { return TPlaybackControlOption(i) == plcoAllowAutomation; },
      [this](QAction* iEntry) {
        // These options live in the playback control and not in the view, so the view applies the
        // change itself afterwards.
        fPlaybackControl->SetOptions(OptionEntryClicked(fPlaybackControl->GetOptions(), iEntry));
        ApplyOptions();
      });
  m.GUIOptions = optionMenu(
      "GUI Options", TPlaylistGUIOptions::kCount,
      [](int i) { return TEnum<TPlaylistGUIOption>::ToCaption(TPlaylistGUIOption(i)); }, [](int) { return false; },
      [this](QAction* iEntry) { SetOptions(OptionEntryClicked(Options(), iEntry)); });
  m.ProgressBar = optionMenu(
      "Progress Bar", TProgressBarOptions::kCount,
      [](int i) { return TEnum<TProgressBarOption>::ToCaption(TProgressBarOption(i)); }, [](int) { return false; },
      [this](QAction* iEntry) {
        fProgressBarOptions = OptionEntryClicked(fProgressBarOptions, iEntry);
        ApplyOptions();
      });
  // Finds the entry by its ordinal, not its position, and adds it to the view for the same reason
  // as entry does.
  auto shortcut = [this](QMenu* iMenu, int iMember, const QKeySequence& iKeys) {
    for (QAction* action : iMenu->actions())
      if (action->data().toInt() == iMember) {
        action->setShortcut(iKeys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
      }
  };
  shortcut(m.GUIOptions, int(TPlaylistGUIOption::plgoExtended), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E));
  shortcut(m.GUIOptions, int(TPlaylistGUIOption::plgoBacktiming), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B));
  shortcut(m.GUIOptions, int(TPlaylistGUIOption::plgoExpandComments), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
  shortcut(m.ProgressBar, int(pboEnabled), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
  m.Menu->addSeparator();
  // The action given here is empty because entry's connection drops the checked state. The second
  // connection below receives it and does the switching.
  m.Automation = entry(m.Menu, "Automation", [] {});
  m.Automation->setCheckable(true);
  connect(m.Automation, &QAction::triggered, this,
          [this](bool iOn) { RunGuarded([&] { fPlaybackControl->SetAutomation(iOn); }, this); });
  m.Menu->addSeparator();
  m.Copy = entry(m.Menu, "Copy", [this] { CopySelection(); }, QKeySequence(Qt::CTRL | Qt::Key_C));
  m.Cut = entry(m.Menu, "Cut", [this] { CutSelection(); }, QKeySequence(Qt::CTRL | Qt::Key_X));
  m.Paste = entry(m.Menu, "Paste", [this] { PasteFromClipboard(); }, QKeySequence(Qt::CTRL | Qt::Key_V));
  m.Menu->addSeparator();
  m.Delete = entry(m.Menu, "Delete", [this] { DeleteSelectedItems(); }, QKeySequence(Qt::Key_Delete));
  m.MarkAsPlayed = entry(m.Menu, "Mark as Played", [this] { MarkAsPlayed(); });
  m.SkipToHere = entry(m.Menu, "Skip to here", [this] { SkipToHere(); });
  m.Recycle = entry(m.Menu, "Recycle", [this] { Recycle(); });
  m.Menu->addSeparator();

  // The first selected item's options and timing.
  m.ItemOptions = m.Menu->addMenu(MenuText(Tr("Item Options")));
  // Built apart from optionMenu because the target is not fixed: the item is looked up at the
  // click, and the first selected one gets the change.
  for (int i = 0; i < TEnum<TPlaylistItemOption>::kCount; ++i) {
    QAction* action = m.ItemOptions->addAction(MenuText(TEnum<TPlaylistItemOption>::ToCaption(TPlaylistItemOption(i))));
    action->setCheckable(true);
    action->setData(i);
    connect(action, &QAction::triggered, this, [this, action] {
      TRef<IPlaylist> selection = GetSelection();
      if (selection->GetCount() == 0) return;
      TRef<IPlaylistItem> item = selection->GetItem(0);
      RunGuarded([&] { item->SetOptions(OptionEntryClicked(item->GetOptions(), action)); }, this);
    });
  }
  m.Timing = m.Menu->addMenu(MenuText(Tr("Timing")));
  // An action group is exclusive by default, so checking one timing unchecks the others.
  m.TimingGroup = new QActionGroup(m.Timing);
  for (int t = 0; t < TEnum<TTiming>::kCount; ++t) {
    QAction* action = m.Timing->addAction(MenuText(TEnum<TTiming>::ToCaption(TTiming(t))));
    action->setCheckable(true);
    action->setData(t);
    m.TimingGroup->addAction(action);
    // t is captured by value, so each entry keeps its own timing after the loop has moved on.
    connect(action, &QAction::triggered, this, [this, t] {
      TRef<IPlaylist> selection = GetSelection();
      if (selection->GetCount() == 0) return;
      TRef<IPlaylistItem> item = selection->GetItem(0);
      RunGuarded([&] { item->SetTiming(TTiming(t)); }, this);
    });
  }
  m.Menu->addSeparator();
  m.MassEdit = entry(m.Menu, "Mass Edit", [this] { MassEdit(); });
  m.Properties = entry(m.Menu, "Properties", [this] {
    if (fOnEditItem) fOnEditItem();
  });
  m.Menu->setDefaultAction(m.Properties);

  // With this policy Qt emits customContextMenuRequested and does not open a menu itself, which
  // leaves room to update the entries first.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& iAt) {
    UpdateRowMenu();
    // For a scroll area the signal's position is relative to the viewport, so the viewport has to
    // map it to the screen.
    fRowMenu.Menu->popup(viewport()->mapToGlobal(iAt));
  });
  // The clicked signal carries no mouse position; RowClicked takes it from what mousePressEvent
  // stored.
  connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& iIndex) { RowClicked(iIndex); });
}

// Brings the entries in line with selection, focus, features and modules. Nothing keeps them
// current in between, so it has to run before the menu pops up and before a shortcut is resolved.
void TPlaybackTreeView::UpdateRowMenu() {
  TPlaylistRowMenu& m = fRowMenu;
  TRef<IPlaylist> selection = GetSelection();
  const int selected = selection->GetCount();
  TRef<IPlaylistItem> focused = GetFocusedItem();
  const bool empty = fPlaybackControl->GetCount() == 0;

  m.Automation->setVisible(fPlaybackControl->GetOptions().Contains(plcoAllowAutomation));
  // setChecked emits toggled but not triggered, so setting the check marks here does not run the
  // entries' handlers and changes no option.
  m.Automation->setChecked(fPlaybackControl->GetAutomation());
  m.Delete->setVisible(focused != nullptr);
  m.Copy->setEnabled(focused != nullptr);
  m.Cut->setEnabled(focused != nullptr);
  m.Paste->setEnabled(IsClipboardFormatPresent(QString::fromStdString(fClipboardFormat)) || ClipboardHasFiles());

  // The two flags are independent: one played and one waiting item show both Recycle and Mark as
  // Played. An item without metadata counts as not played, and an empty selection hides both
  // entries.
  bool history = false, notHistory = false;
  for (int i = 0; i < selected; ++i) {
    TRef<IPlaylistItemMetadata> metadata = selection->GetMetadata(i);
    if (metadata && metadata->GetState() == pisHistory)
      history = true;
    else
      notHistory = true;
  }
  m.Recycle->setVisible(history);
  m.MarkAsPlayed->setVisible(notHistory);

  // The module has to be present and the feature enabled; either alone does not show the entries.
  const bool mixdown = fModules.Mixdown && HasFeature(mfMixdown);
  m.PlaylistMixdown->setVisible(mixdown && !empty);
  m.MixdownSelection->setVisible(mixdown && selected > 0);

  const bool properties = HasFeature(mfProperties);
  // Exactly one selected item gets Properties, two or more get Mass Edit, and none gets neither.
  m.Properties->setVisible(properties && selected == 1);
  m.MassEdit->setVisible(properties && selected > 1);

  const bool mixEditor = fModules.MixEditor != nullptr;
  m.MixEditorSelection->setVisible(mixEditor && selected > 0);
  // The neighbour list is built only if the module is there. An empty one hides the entry, in step
  // with MixEditor, which does nothing for it.
  m.MixEditorPrevious->setVisible(mixEditor && GetFocusedAndPrevious()->GetCount() > 0);
  m.MixEditorNext->setVisible(mixEditor && GetFocusedAndNext()->GetCount() > 0);

  // Options and timing are shown for a single item, since the check marks can reflect just one.
  // For an item in the history the options are hidden while its timing stays visible.
  if (selected == 1) {
    TRef<IPlaylistItem> item = selection->GetItem(0);
    TRef<IPlaylistItemMetadata> metadata = selection->GetMetadata(0);
    m.ItemOptions->menuAction()->setVisible(!metadata || metadata->GetState() != pisHistory);
    CheckOptionEntries(m.ItemOptions, item->GetOptions());
    for (QAction* action : m.Timing->actions()) action->setChecked(action->data().toInt() == int(item->GetTiming()));
    m.Timing->menuAction()->setVisible(true);
    m.SkipToHere->setVisible(true);
  } else {
    m.ItemOptions->menuAction()->setVisible(false);
    m.Timing->menuAction()->setVisible(false);
    m.SkipToHere->setVisible(false);
  }

  const bool extraPFL = HasFeature(mfExtraPFL);
  // Several selected items are enough by themselves, since they are opened as a container. With
  // none or one selected the focused item has to be playable.
  m.PFL->setVisible(extraPFL && (selected > 1 || (focused && focused->IsPlayable())));
  m.PFL->setText(MenuText(Tr(selected < 2 ? "PFL" : "Selection PFL")));
  m.PlaylistPFL->setVisible(extraPFL && !empty);

  const bool containers = selected > 0 && fModules.AdvancedCore;
  m.CreateContainer->setVisible(containers);
  m.CreateHookContainer->setVisible(containers);

  const bool runtime = HasFeature(mfRuntimePlaylistOptions);
  CheckOptionEntries(m.Options, fPlaybackControl->GetOptions());
  CheckOptionEntries(m.GUIOptions, Options());
  CheckOptionEntries(m.ProgressBar, fProgressBarOptions);
  for (QMenu* menu : {m.Options, m.GUIOptions, m.ProgressBar}) {
    menu->menuAction()->setVisible(runtime);
    // Their shortcuts too follow the feature.
    menu->setEnabled(runtime);
    // The view holds some of these actions itself for their shortcuts, so the actions are switched
    // one by one and not just the menu that lists them.
    for (QAction* action : menu->actions()) action->setEnabled(runtime);
  }
}

// iHow: 0 loads into the playback control itself, 1 inserts at the current insertion point, 2
// appends at the end.
void TPlaybackTreeView::LoadPlaylist(int iHow) {
  const TRef<IPlaylist> control(fPlaybackControl.Get());
  if (iHow == 0) {
    OpenPlaylistIntoWithProgress(fInstance, control, Tr("Load Playlist"), nullptr, nullptr, true);
    return;
  }
  TRef<IPlaylist> list;
  int index = 0;
  // Only inserting needs a place. It is fetched before the file dialog opens, and without one no
  // dialog appears.
  if (iHow == 1 && !GetCurrentInsertionPoint(list, index)) return;
  // The file goes into a list of its own first. If OpenPlaylistInto returns false, that list is
  // dropped and the playlist has not been touched.
  TRef<IPlaylist> loaded = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  if (!OpenPlaylistInto(fInstance, loaded, Tr(iHow == 1 ? "Insert playlist" : "Append playlist"), nullptr, nullptr,
                        nullptr, true))
    return;
  // The target list can have shrunk since the index was taken. Index 8 in a list that now has 5
  // entries becomes 5, its end; an index below 0 becomes 0.
  if (iHow == 1)
    list->InsertList(std::clamp(index, 0, list->GetCount()), TRef<IBaseList>(loaded.Get()), true);
  else
    control->Append(TRef<IBaseList>(loaded.Get()), true);
}

void TPlaybackTreeView::MassEdit() {
  TRef<IPlaylist> selection = GetSelection();
  if (selection->GetCount() == 0) return;
  // The form lives on the stack for the length of the modal call and is gone when MassEdit
  // returns.
  TMassEditItemForm form(this, fInstance, selection, true);
  form.ShowModal();
}

// ---- keys and mouse ---------------------------------------------------------------------------------

bool TPlaybackTreeView::event(QEvent* iEvent) {
  // The entries' shortcuts see the entries as the menu would show them (only for keys that may be
  // one: the clipboard is not asked at every key).
  if (iEvent->type() == QEvent::ShortcutOverride && fRowMenu.Menu) {
    // A ShortcutOverride event is a QKeyEvent. Qt sends it before it looks for a matching
    // shortcut, so the update comes in time for the very key that caused it.
    const auto* key = static_cast<QKeyEvent*>(iEvent);
    // This covers the shortcuts CreateRowMenu sets: each has Ctrl except Delete. A new shortcut
    // without Ctrl has to be added to the condition, or its entry may be out of date when the key
    // is pressed.
    if ((key->modifiers() & Qt::ControlModifier) || key->key() == Qt::Key_Delete) UpdateRowMenu();
  }
  return QTreeView::event(iEvent);
}

void TPlaybackTreeView::keyPressEvent(QKeyEvent* iEvent) {
  // Arrow and function keys carry no text and go on to the tree, as do Tab, Backtab and
  // combinations with Ctrl, Alt or Meta. A letter stays here, with or without Shift, and so do
  // Space and Escape.
  const bool character = !iEvent->text().isEmpty() && iEvent->key() != Qt::Key_Tab &&
                         iEvent->key() != Qt::Key_Backtab &&
                         !(iEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (!character) {
    QTreeView::keyPressEvent(iEvent);
    return;
  }
  // Typed characters never reach the tree (no search as you type).
  iEvent->accept();
  // Null when the control does not offer this interface; Escape then cannot break the automation,
  // and the test of target below guards the call.
  auto* target = dynamic_cast<IPlaylistCommandTarget*>(fPlaybackControl.Get());
  RunGuarded(
      [&] {
        if (iEvent->key() == Qt::Key_Space && Options().Contains(TPlaylistGUIOption::plgoSpacebarAutomationNext)) {
          fPlaybackControl->AutomationNext();
        } else if (iEvent->key() == Qt::Key_Escape) {
          // If both Escape options are set, stopping wins over breaking. With neither set the key
          // is used up without effect.
          if (Options().Contains(TPlaylistGUIOption::plgoEscapeAutomationStop))
            fPlaybackControl->AutomationStop();
          else if (Options().Contains(TPlaylistGUIOption::plgoEscapeAutomationBreak) && target)
            target->AutomationBreak();
        }
      },
      this);
}

void TPlaybackTreeView::mousePressEvent(QMouseEvent* iEvent) {
  const QPoint at = iEvent->position().toPoint();
  // Kept for RowClicked, which therefore judges a click by where the button went down and not by
  // where it was released.
  fLastMouseX = at.x();
  fLastMouseY = at.y();
  QTreeView::mousePressEvent(iEvent);
}

void TPlaybackTreeView::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  // The tree handles the event first, so the focus and selection asked for below are those after
  // the double click.
  QTreeView::mouseDoubleClickEvent(iEvent);
  TListTreeNode* node = FocusedNode();
  if (node && IsNodeSelected(node) && HasFeature(mfProperties) && fOnEditItem) RunGuarded(fOnEditItem, this);
}

// Tests three targets in order: the row's icon, the comment button, the Link column. The first hit
// ends the method, so one click has one effect.
void TPlaybackTreeView::RowClicked(const QModelIndex& iIndex) {
  TListTreeNode* node = ListModel().Node(iIndex);
  // The root node is no row, so its data is not asked for; a click that leads to it ends at the
  // next line.
  TPlaylistNodeData* data = node != RootNode() ? GetPlaylistNodeData(node) : nullptr;
  if (!data || data->NodeType != TPlaylistNodeType::ntItem || !data->Item) return;
  const QRect row = visualRect(iIndex);
  // The icon and button rectangles are measured from the top of the row, so only y is shifted: a
  // click at y 130 in a row that starts at 120 becomes 10. x stays as stored.
  const QPoint inRow(fLastMouseX, fLastMouseY - row.top());
  if (HasFeature(mfExtraPFL) && Options().Contains(TPlaylistGUIOption::plgoIcons) &&
      Options().Contains(TPlaylistGUIOption::plgoIconClickPFL) && data->IconRect.contains(inRow)) {
    // An own reference to the item, so that it does not depend on the row's data while the extra
    // PFL is being toggled.
    TRef<IPlaylistItem> item = data->Item;
    const TRef<ISerializable> metadata = MetadataOf(data->Metadata);
    RunGuarded([&] { ToggleExtraPFL(window(), fInstance, item, metadata, ItemInPlayingPlayer(item)); }, this);
    return;
  }
  if (Options().Contains(TPlaylistGUIOption::plgoCommentButtons) && data->HasCommentButton &&
      data->CommentButtonRect.contains(inRow)) {
    data->CommentExpanded = !data->CommentExpanded;
    // The expanded comment changes the row's height, so the row is measured anew before it is
    // painted again.
    NodeHeightChanged(node);
    RepaintNode(node);
    return;
  }
  // Rows inside another row cannot be linked by a click; the Link column works for top-level
  // entries.
  if (node->Parent != RootNode()) return;
  const int left = columnViewportPosition(pcLink);
  // The left edge belongs to the column, the right one does not: at left 300 and width 20 the
  // pixels 300 to 319 count.
  if (isColumnHidden(pcLink) || fLastMouseX < left || fLastMouseX >= left + columnWidth(pcLink)) return;
  TRef<IPlaylistItem> item = data->Item;
  RunGuarded(
      [&] {
        // A copy is changed and set back as a whole, so the item's other options stay as they
        // were.
        TPlaylistItemOptions options = item->GetOptions();
        if (options.Contains(pioLinked))
          options.Exclude(pioLinked);
        else
          options.Include(pioLinked);
        item->SetOptions(options);
      },
      this);
}

}  // namespace tarvok::gui
