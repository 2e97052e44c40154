// The merge view and its comparer table with the status images.
#include "gui/browsers/merge_playlist.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <exception>

#include "gui/base/png_store.h"
#include "gui/base/translated_text.h"
#include "classes/log_hooks.h"
#include "platform/strformat.h"

namespace tarvok::gui {

using namespace text_playlist_view;

// Compares two playlists and shows the result as a text playlist whose title column carries a
// status image per row. The form's create step builds a comparer, lets it compare the lists, and
// only then hands it to the tree view as the list to show. For a row's image the view asks the
// row's metadata for its compare status and looks up the pixmap in a table that is filled on first
// use and shared from then on.
const QPixmap& CompareStatusImage(TCompareStatus iStatus) {
  static const std::array<QPixmap, 4> images = [] {
    // The status value itself is the index, so this order must follow the numbering of
    // TCompareStatus: a status of value 2 gets the cancel image.
    const char* names[] = {"other__transparent16", "nuvola__16x16__actions__edit_add", "nuvola__16x16__actions__cancel",
                           "nuvola__16x16__actions__reload"};
    std::array<QPixmap, 4> result;
    for (size_t i = 0; i < result.size(); ++i) {
      try {
        // Caught per image, so one that fails to load does not cost the others theirs.
        result[i] = QPixmap::fromImage(PNGStore()->GetPNG(names[i], 16));
      } catch (const std::exception& e) {
        // A blank keeps the rows aligned; the unchanged rows' picture is a blank anyway.
        result[i] = QPixmap(16, 16);
        result[i].fill(Qt::transparent);
        if (i != csNormal) SystemLog(lcWarning, Format("Merge view image \"%s\" not loaded: %s", names[i], e.what()));
      }
    }
    return result;
  }();
  // A value outside 0 to 3 falls back to image 0; a negative one turns into a huge size_t and
  // fails the same test.
  return images[static_cast<size_t>(iStatus) < images.size() ? static_cast<size_t>(iStatus) : 0];
}

// ---- the comparer view -----------------------------------------------------------------------------

TPlaylistComparerTreeView::TPlaylistComparerTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                     const std::string& iColumnConfigSection)
    : TTextPlaylistTreeView(iOwner, iInstance, iColumnConfigSection) {}

void TPlaylistComparerTreeView::AfterConstruction() {
  TTextPlaylistTreeView::AfterConstruction();
  setIconSize(QSize(16, 16));
  UseColumns(GetDefaultVisibleColumns());
}

TTextPlaylistTreeViewColumns TPlaylistComparerTreeView::GetDefaultVisibleColumns() const {
  TTextPlaylistTreeViewColumns columns = TTextPlaylistTreeView::GetDefaultVisibleColumns();
  columns.Exclude(colNumber);
  columns.Exclude(colTime);
  return columns;
}

QVariant TPlaylistComparerTreeView::NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const {
  // Only the image of a title cell on an item row is decided here; everything else stays with the
  // base view.
  if (iRole != Qt::DecorationRole || iColumn != colTitle || iNode.Kind != kListItemNodeKind)
    return TTextPlaylistTreeView::NodeData(iNode, iColumn, iRole);
  TTextPlaylistNodeData* data = TextNodeData(&iNode);
  if (data == nullptr) return QVariant();
  if (TRef<IPlaylistComparerItemMetadata> metadata = Supports<IPlaylistComparerItemMetadata>(data->Metadata))
    return CompareStatusImage(metadata->GetCompareStatus());
  // Metadata that does not come from a comparer gives no image, and the base is not asked for one
  // instead.
  return QVariant();
}

// ---- the merge view --------------------------------------------------------------------------------

TMergePlaylistForm::TMergePlaylistForm(QWidget* iOwner, const TRef<IPlaylist>& iNewPlaylist,
                                       const TRef<IPlaylist>& iOldPlaylist, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance), fNewPlaylist(iNewPlaylist), fOldPlaylist(iOldPlaylist) {
  setObjectName(QStringLiteral("MergePlaylistForm"));
  setWindowTitle(TrQ("Merge Playlist"));
  resize(659, 435);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlMain = new QWidget(this);
  pnlMain->setObjectName(QStringLiteral("pnlMain"));
  auto* mainLayout = new QVBoxLayout(pnlMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
  pnlBottom->setFixedHeight(41);
  layout->addWidget(pnlMain, 1);
  layout->addWidget(pnlBottom);
  // Centre minus centre gives the top left corner: a free area of 1920 by 1040 at the origin has
  // its centre at (959, 519), the form's is (329, 217), so it moves to (630, 302).
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// Left to Qt, the view would be deleted with pnlMain in the base destructor, after the member
// fComparer had already been released.
TMergePlaylistForm::~TMergePlaylistForm() {
  // The view goes before the comparer it shows.
  delete fView;
  fView = nullptr;
  fComparer = nullptr;
}

void TMergePlaylistForm::AfterConstruction() {
  TBaseInstanceDialog::AfterConstruction();
  fComparer = CreatePlaylistComparer(fInstance);
  // The old list goes first here, the reverse of the constructor's parameter order.
  fComparer->Compare(fOldPlaylist, fNewPlaylist);
  fView = MakeForm<TPlaylistComparerTreeView>(pnlMain, fInstance, std::string("MergePlaylist"));
  fView->setObjectName(QStringLiteral("vstComparer"));
  fView->AssignList(TRef<IBaseList>(fComparer.Get()));
  pnlMain->layout()->addWidget(fView);
}

}  // namespace tarvok::gui
