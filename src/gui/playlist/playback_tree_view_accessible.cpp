// The playlist view's accessible objects.
#include "gui/playlist/playback_tree_view_accessible.h"

#include <QAccessible>

#include "gui/base/tree_accessibility.h"
#include "gui/playlist/playback_tree_view.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playback_control.h"
#include "playlist/playlist_item.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Answers for the view as a whole, while TPlaybackTreeViewItemAccessible answers for a single row.
// PlaybackTreeViewFactory makes it on request; the row objects are made elsewhere and only looked
// up here.
class TPlaybackTreeViewAccessible : public TBaseTreeAccessible {
 public:
  explicit TPlaybackTreeViewAccessible(TPlaybackTreeView* iView) : TBaseTreeAccessible(iView), fView(iView) {}

  // Creates nothing, whatever its name says: it hands out the object held in the row's node data,
  // or null when the node has no data.
  QAccessibleInterface* CreateItemAccessible(TListTreeNode* iNode) const override {
    TPlaylistNodeData* data = fView->GetPlaylistNodeData(iNode);
    return data ? data->Accessible.Get() : nullptr;
  }
  QString text(QAccessible::Text iKind) const override {
    if (iKind != QAccessible::Name) return QString();
    // The count starts at 1, so a view without an instance or engine info is plainly "Playlist".
    // With three playlists, index 1 gives "Playlist 2".
    int playlists = 1;
    if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fView->Instance()))
      if (TRef<IEngineInfo> info = instance->GetEngineInfo()) playlists = info->GetPlaybackControlCount();
    if (playlists < 2) return QString::fromStdString(Tr("Playlist"));
    return QString::fromStdString(Format(Tr("Playlist %d"), fView->PlaybackControl()->GetIndex() + 1));
  }
  QAccessible::Role role() const override { return QAccessible::List; }

 private:
  TPlaybackTreeView* fView;
};

class TPlaybackTreeViewItemAccessible : public TBaseTreeItemAccessible {
 public:
  TPlaybackTreeViewItemAccessible(TPlaybackTreeView* iView, TListTreeNode* iNode)
      : TBaseTreeItemAccessible(iView, iNode), fView(iView) {}

  QString text(QAccessible::Text iKind) const override {
    if (iKind != QAccessible::Name || !fTree) return QString();
    TPlaylistNodeData* data = fView->GetPlaylistNodeData(fNode);
    if (!data || !data->Item) return QString();
    return QString::fromStdString(data->Item->GetTitle());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }

 private:
  TPlaybackTreeView* fView;
};

QAccessibleInterface* PlaybackTreeViewFactory(const QString&, QObject* iObject) {
  // The class name Qt passes is ignored; the cast decides, so classes derived from the view match
  // too. Null tells Qt that this factory does not serve the object.
  if (auto* view = dynamic_cast<TPlaybackTreeView*>(iObject)) return new TPlaybackTreeViewAccessible(view);
  return nullptr;
}

}  // namespace

void InstallPlaybackTreeViewAccessibility() {
  // The initialiser of a local static runs once, so a further call installs nothing.
  static const bool kInstalled = [] {
    QAccessible::installFactory(&PlaybackTreeViewFactory);
    return true;
  }();
  (void)kInstalled;
}

QAccessibleInterface* NewPlaybackTreeViewItemAccessible(TPlaybackTreeView* iView, TListTreeNode* iNode) {
  return new TPlaybackTreeViewItemAccessible(iView, iNode);
}

}  // namespace tarvok::gui
