// The region content page of the item editor and the regions configuration page.
#include "gui/items/region_pages.h"

#include <QComboBox>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/list_view.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/translated_text.h"
#include "gui/items/edit_item_form.h"
#include "gui/items/text_playlist_view.h"
#include "playlist/container_item.h"
#include "playlist/playlist.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The configured region names: the instance's list without its first entry, the main region.
std::vector<std::string> ConfiguredRegionNames(const TRef<IInstanceData>& iInstance) {
  std::vector<std::string> names;
  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(iInstance);
  TRef<IStrings> regions = tarvok ? tarvok->GetRegions() : nullptr;
  if (!regions) return names;
  // Entry n of the instance's list ends up at index n - 1 here, so tab 0 stands for region 1. A
  // list that is empty or holds just the main region gives no names, and so no tabs.
  for (int i = 1; i < regions->GetCount(); ++i) names.push_back(regions->GetItem(i));
  return names;
}

// Clones through ISerializable, so the page holds a filler separate from the dragged item. An item
// without that interface gives null, which the callers store as "no filler".
TRef<IPlaylistItem> CloneOfRegionFiller(const TRef<IPlaylistItem>& iItem) {
  TRef<ISerializable> source = Supports<ISerializable>(iItem);
  return source ? Supports<IPlaylistItem>(source->Clone()) : nullptr;
}

}  // namespace

// ---- region content page -------------------------------------------------------------------------

TRegionContainerEditPlaylistItemPageForm::TRegionContainerEditPlaylistItemPageForm(QWidget* iOwner,
                                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  // The tab bar takes layout position 0 and the options box position 1. AfterConstruction later
  // inserts the content list at index 1, between the two, so a widget added above the box here
  // would also need that index changed.
  auto* layout = new QVBoxLayout(this);
  tcRegionContainer = new QTabBar(this);
  tcRegionContainer->setObjectName("tcRegionContainer");
  tcRegionContainer->setExpanding(false);
  layout->addWidget(tcRegionContainer);

  auto* options = new QGroupBox(TrQ("Options"), this);
  auto* grid = new QGridLayout(options);
  grid->addWidget(new QLabel(TrQ("Auto fill:"), options), 0, 0);
  cbAutoFillMethod = new QComboBox(options);
  cbAutoFillMethod->setObjectName("cbAutoFillMethod");
  grid->addWidget(cbAutoFillMethod, 0, 1, 1, 3);
  grid->addWidget(new QLabel(TrQ("Filler item:"), options), 1, 0);
  edFiller = new QLineEdit(options);
  edFiller->setObjectName("edFiller");
  edFiller->setReadOnly(true);
  grid->addWidget(edFiller, 1, 1);
  btnFillerEdit = new QPushButton(TrQ("Edit..."), options);
  btnFillerEdit->setObjectName("btnFillerEdit");
  grid->addWidget(btnFillerEdit, 1, 2);
  btnFillerClear = new QPushButton(TrQ("Clear"), options);
  btnFillerClear->setObjectName("btnFillerClear");
  grid->addWidget(btnFillerClear, 1, 3);
  grid->setColumnStretch(1, 1);
  layout->addWidget(options);

  connect(btnFillerEdit, &QPushButton::clicked, this, [this] { FillerEditClick(); });
  connect(btnFillerClear, &QPushButton::clicked, this, [this] { FillerClearClick(); });
}

TRegionContainerEditPlaylistItemPageForm::~TRegionContainerEditPlaylistItemPageForm() = default;

// Creates the content list, which the constructor leaves out, then fills the tabs and the fill
// methods. Until this has run fRegionContainerContent is null, a case ShowSelectedRegion checks
// for.
void TRegionContainerEditPlaylistItemPageForm::AfterConstruction() {
  TBaseEditPlaylistItemPageForm::AfterConstruction();
  using enum TTextPlaylistTreeViewColumn;
  fRegionContainerContent = MakeForm<TTextPlaylistTreeView>(this, fInstance, "RegionContainerContentPlaylist");
  fRegionContainerContent->setObjectName("fRegionContainerContent");
  // Adds poEditItem to the options the view already has; assigning it alone would drop the others.
  fRegionContainerContent->SetPlaylistOptions(fRegionContainerContent->PlaylistOptions() |
                                              TTextPlaylistTreeViewOptions{TTextPlaylistTreeViewOption::poEditItem});
  fRegionContainerContent->UseColumns({colNumber, colTitle, colArtist, colDuration});
  fRegionContainerContent->setColumnWidth(static_cast<int>(colNumber), 30);
  fRegionContainerContent->header()->setSectionResizeMode(static_cast<int>(colTitle), QHeaderView::Stretch);
  static_cast<QVBoxLayout*>(layout())->insertWidget(1, fRegionContainerContent, 1);

  // The tabs go in before currentChanged is connected, because QTabBar emits that signal when the
  // first tab becomes current. DoLoad fills the list once there is an item.
  for (const std::string& name : ConfiguredRegionNames(fInstance)) tcRegionContainer->addTab(QString::fromStdString(name));
  // Entries are added in enum order, so the combo index equals the TAutoFillMethod value. DoLoad
  // and DoSave cast between the two and depend on this; sorting or filtering the entries would
  // store the wrong method.
  for (int i = 0; i < static_cast<int>(TEnum<TAutoFillMethod>::kCount); ++i)
    cbAutoFillMethod->addItem(QString::fromStdString(TEnum<TAutoFillMethod>::ToCaption(static_cast<TAutoFillMethod>(i))));
  connect(tcRegionContainer, &QTabBar::currentChanged, this, [this](int) { ShowSelectedRegion(); });
  RefreshFiller();
}

bool TRegionContainerEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>&) {
  return Supports<IRegionContainerPlaylistItem>(iItem) != nullptr;
}

void TRegionContainerEditPlaylistItemPageForm::showEvent(QShowEvent* iEvent) {
  TBaseEditPlaylistItemPageForm::showEvent(iEvent);
  // A page can be shown many times, while the drop target and the event filter are to be set up
  // once.
  if (!fFirstShow) return;
  fFirstShow = false;
  fFillerDropTarget = std::make_unique<TPlaylistDropTarget>(fInstance, edFiller);
  fFillerDropTarget->OnCanDrop = [](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems, bool& oAccept) {
    oAccept = iItems && iItems->GetCount() == 1;
  };
  fFillerDropTarget->OnDrop = [this](TPlaylistDropTarget*, const TRef<IPlaylist>& iItems) {
    // The count is checked again at the drop itself, since GetItem(0) needs an item to be there.
    // On this path a list of two items is refused and the current filler stays.
    if (!iItems || iItems->GetCount() != 1) return;
    fFiller = CloneOfRegionFiller(iItems->GetItem(0));
    RefreshFiller();
  };
  // Installed after the drop target's filter, so drags from our own list views are seen first.
  edFiller->installEventFilter(this);
}

// Handles drags onto the filler box that come from list views offering IPersistentListDragSource.
// Qt calls the filter installed last first, so returning false passes the event on to the drop
// target, while returning true ends its handling here.
bool TRegionContainerEditPlaylistItemPageForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched != edFiller) return TBaseEditPlaylistItemPageForm::eventFilter(iWatched, iEvent);
  switch (iEvent->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so this one cast is valid
      // for all three event types.
      auto* event = static_cast<QDropEvent*>(iEvent);
      QObject* source = event->source();
      // The source is null for a drag from another application; the cast then gives null too, and
      // the drop target gets the event.
      if (dynamic_cast<IPersistentListDragSource*>(source) == nullptr) {
        fDragFromList = false;
        return false;  // the drop target's
      }
      // The source is asked once, when the drag enters, and the answer is reused for the moves and
      // the drop. A move or drop that arrives with no drag being tracked asks again instead of
      // using an old answer.
      if (iEvent->type() == QEvent::DragEnter || !fDragFromList) {
        fDragFromList = true;
        fDragFromListAccepted = CanDropFrom(source);
      }
      if (fDragFromListAccepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
      } else {
        event->ignore();
      }
      if (iEvent->type() == QEvent::Drop) {
        // A drop ends the drag without a DragLeave, so the flag has to be reset here as well.
        fDragFromList = false;
        if (fDragFromListAccepted) DropFrom(source);
      }
      return true;
    }
    case QEvent::DragLeave: {
      // A leave event carries no source, so the flag set by the earlier events tells whose drag it
      // was. It is consumed if the drag was handled here, otherwise passed on to the drop target.
      const bool ours = fDragFromList;
      fDragFromList = false;
      return ours;
    }
    default:
      return false;
  }
}

// Asks whether the source has playlist data without fetching it, so the number of items is not
// known until DropFrom gets the list.
bool TRegionContainerEditPlaylistItemPageForm::CanDropFrom(QObject* iSource) {
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  return source != nullptr && source->HasDragData(IPlaylist::IID);
}

void TRegionContainerEditPlaylistItemPageForm::DropFrom(QObject* iSource) {
  if (!CanDropFrom(iSource)) return;
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  RunGuarded(
      [&] {
        // The list is fetched before the old filler is cleared, so an exception from GetDragData
        // leaves the filler as it was. Unlike the drop target's path, a list of several items is
        // taken and its first one used; an empty or null list leaves no filler.
        TRef<IPlaylist> list = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
        fFiller = nullptr;
        if (list && list->GetCount() > 0) fFiller = CloneOfRegionFiller(list->GetItem(0));
      },
      this);
  RefreshFiller();
}

void TRegionContainerEditPlaylistItemPageForm::ShowSelectedRegion() {
  if (!fRegionContainerContent) return;
  TRef<IRegionContainerPlaylistItem> item = Supports<IRegionContainerPlaylistItem>(fItem);
  const int tab = tcRegionContainer->currentIndex();
  // The index is -1 when there are no tabs. The upper limit keeps tab + 1 within uint8_t: tab 254
  // gives region 255, but tab 255 would give 256, which wraps to 0.
  if (!item || tab < 0 || tab > 254) {
    fRegionContainerContent->AssignList(nullptr);
    return;
  }
  fRegionContainerContent->AssignList(TRef<IBaseList>(item->GetContent(static_cast<uint8_t>(tab + 1)).Get()));
}

// Brings the title text and both buttons in line with fFiller. Nothing watches that field, so code
// that changes it has to call this afterwards.
void TRegionContainerEditPlaylistItemPageForm::RefreshFiller() {
  edFiller->setText(fFiller ? QString::fromStdString(fFiller->GetTitle()) : TrQ("(Drag and drop an item here)"));
  btnFillerEdit->setEnabled(fFiller != nullptr);
  btnFillerClear->setEnabled(fFiller != nullptr);
}

void TRegionContainerEditPlaylistItemPageForm::FillerClearClick() {
  fFiller = nullptr;
  RefreshFiller();
}

void TRegionContainerEditPlaylistItemPageForm::FillerEditClick() {
  if (!fFiller) return;
  RunGuarded(
      [&] {
        // The editor is a child of this page, but the unique_ptr deletes it as soon as the dialog
        // closes or an exception leaves the block, rather than when the page goes.
        std::unique_ptr<TEditPlaylistItemForm> editor(
            MakeForm<TEditPlaylistItemForm>(this, fInstance, fFiller, nullptr, omDefault, false, false, false));
        editor->ShowModal();
      },
      this);
  // The filler's title may have changed in the editor, so the box is filled again.
  RefreshFiller();
}

void TRegionContainerEditPlaylistItemPageForm::DoLoad() {
  TBaseEditPlaylistItemPageForm::DoLoad();
  TRef<IRegionContainerPlaylistItem> item = Supports<IRegionContainerPlaylistItem>(fItem);
  // An item that is no region container gets index -1, no selection, which DoSave does not write
  // back.
  cbAutoFillMethod->setCurrentIndex(item ? static_cast<int>(item->GetAutoFillMethod()) : -1);
  fFiller = item ? item->GetFiller() : nullptr;
  ShowSelectedRegion();
  RefreshFiller();
}

void TRegionContainerEditPlaylistItemPageForm::DoSave() {
  TBaseEditPlaylistItemPageForm::DoSave();
  TRef<IRegionContainerPlaylistItem> item = Supports<IRegionContainerPlaylistItem>(fItem);
  if (!item) return;
  if (cbAutoFillMethod->currentIndex() >= 0)
    item->SetAutoFillMethod(static_cast<TAutoFillMethod>(cbAutoFillMethod->currentIndex()));
  // Written even when null, which is how a press on Clear reaches the item.
  item->SetFiller(fFiller);
}

void TRegionContainerEditPlaylistItemPageForm::DoCancel() {
  TBaseEditPlaylistItemPageForm::DoCancel();
  // Runs after the base class's cancel, so the list is taken from fItem as it stands then.
  ShowSelectedRegion();
}

// ---- regions configuration page ------------------------------------------------------------------

TRegionsConfigPageForm::TRegionsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* label = new QLabel(TrQ("Enter the names of your regions, one per line. Note that the configuration tool must "
                               "be restarted if the list of regions is changed."),
                           pnlMain);
  label->setWordWrap(true);
  lytMain->addWidget(label);
  memRegions = new QPlainTextEdit(pnlMain);
  memRegions->setObjectName("memRegions");
  lytMain->addWidget(memRegions, 1);
  QStringList lines;
  for (const std::string& name : ConfiguredRegionNames(fInstance)) lines << QString::fromStdString(name);
  memRegions->setPlainText(lines.join('\n'));
}

std::string TRegionsConfigPageForm::GetPath() { return Tr("Regionalization"); }

void TRegionsConfigPageForm::SavePermanently() {
  TBaseConfigPageForm::SavePermanently();
  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  // Without an ITarvokInstance there is no configuration to write to; the base class's part has
  // been saved by then.
  if (!tarvok) return;
  TRef<IStrings> values = NewStrings();
  // Counts the names kept, not the lines read, so blank lines leave no gaps: "North", an empty
  // line and "South" become Item1=North and Item2=South. The order of the lines sets the numbers,
  // and duplicate names are kept.
  int number = 0;
  for (const QString& line : memRegions->toPlainText().split('\n')) {
    const QString name = line.trimmed();
    if (name.isEmpty()) continue;
    values->AddValue("Item" + std::to_string(++number), name.toStdString());
  }
  tarvok->GetConfig()->WriteSectionValues(ccMain, "Regions", values);
}

// ---- registration ---------------------------------------------------------------------------------

namespace {
// Registers an adapter for each page under its interface ID, one for the configuration pages and
// one for the item editor's pages.
void RegisterRegionPages(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigPageAdapter::IID, ConfigPageAdapterOf<TRegionsConfigPageForm>(), 0);
  iFactory.RegisterClass(IEditPlaylistItemPageAdapter::IID,
                         EditPlaylistItemPageAdapterOf<TRegionContainerEditPlaylistItemPageForm>(), 0);
}
}  // namespace

// Hands the function over under the module name "Regions"; the factory entries are made when
// RegisterRegionPages is called with a factory.
void InstallRegionPages() { AddModuleRegistration("Regions", &RegisterRegionPages); }

}  // namespace tarvok::gui
