// The pages of the item editor: TBaseEditPlaylistItemPageForm, the base of every page, and its
// factory adapter. A module registers a page class under IEditPlaylistItemPageAdapter; the editor
// makes one page of each registered class and shows the pages whose SupportsItem accepts the item.
// A page's tab caption is its class description, its place its class priority (ascending), and its
// class identifier names it when the editor remembers the page last shown.
//
//   class TPlaybackPage : public TBaseEditPlaylistItemPageForm {
//     TARVOK_CLASS_ATTRIBUTES(TPlaybackPage, ClassIDAttribute("Playback"), ClassDescriptionAttribute("Playback"),
//                             ClassPriorityAttribute(20))
//    public:
//     using TBaseEditPlaylistItemPageForm::TBaseEditPlaylistItemPageForm;
//     bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>&) override {
//       return iItem->IsPlayable();
//     }
//   };
//   factory->RegisterClass(IEditPlaylistItemPageAdapter::IID, EditPlaylistItemPageAdapterOf<TPlaybackPage>(), 0);
//
// Pages read and write the editor's clone of the item (Item()), never the item itself.
#pragma once

#include <QWidget>

#include <functional>

#include "classes/serializable.h"
#include "gui/base/instance_form.h"

namespace tarvok {
class IPlaylistItem;
class ISourceControl;
}  // namespace tarvok

namespace tarvok::gui {

class IEditPlaylistItemPageAdapter : public virtual IInstanceFormAdapter {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A749BB09-8EC7-4C7A-BAEA-A26A44185D74}");
};

// A page that the editor shows first when it opens to play an item (the cue editor's page).
class IDefaultPlaybackEditPlaylistItemPage {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3E0C5F54-9B6B-4C1D-8F0E-7A1B6C2D9E41}");
  virtual ~IDefaultPlaybackEditPlaylistItemPage() = default;
};

class TBaseEditPlaylistItemPageForm : public TBaseInstanceForm {
  Q_OBJECT

 public:
  TBaseEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseEditPlaylistItemPageForm() override;

  // Lets go of the item held, keeps the four references, then shows the item (DoLoad).
  void LoadItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata,
                const TRef<IPlaylistItem>& iOriginalItem, const TRef<ISerializable>& iOriginalMetadata);
  // Writes the controls into the item (DoSave).
  void SaveItem();
  // Drops the item, the preview and the originals, then DoCancel.
  void ReleaseItem();

  virtual void SetSourceControl(const TRef<ISourceControl>& iValue);
  // Whether the page applies to the item; asked with the original item and metadata.
  virtual bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) = 0;
  // Closes whatever keeps the item's audio file open.
  virtual void ReleaseFile() {}
  // The edited clone reported a change with these detail bits.
  virtual void ItemChange(int32_t iDetails) {}

  const TRef<IPlaylistItem>& Item() const { return fItem; }
  const TRef<ISerializable>& Metadata() const { return fMetadata; }
  const TRef<IPlaylistItem>& OriginalItem() const { return fOriginalItem; }
  const TRef<ISerializable>& OriginalMetadata() const { return fOriginalMetadata; }
  const TRef<ISourceControl>& SourceControl() const { return fSourceControl; }

  // Asks the editor to make the preview source control.
  std::function<void()> OnWantSourceControl;
  // The editor's preview source control, made when there is none yet.
  std::function<TRef<ISourceControl>()> OnGetPFLSourceControl;

 protected:
  // Base: the linked controls from the item's fields.
  virtual void DoLoad();
  // Base: the linked controls into the item's fields.
  virtual void DoSave();
  virtual void DoCancel() {}

  TRef<IPlaylistItem> fItem;
  TRef<ISerializable> fMetadata;
  TRef<IPlaylistItem> fOriginalItem;
  TRef<ISerializable> fOriginalMetadata;
  TRef<ISourceControl> fSourceControl;
};

class TBaseEditPlaylistItemPageAdapter : public TBaseInstanceFormAdapter, public virtual IEditPlaylistItemPageAdapter {
 public:
  using TBaseInstanceFormAdapter::TBaseInstanceFormAdapter;
};

// The adapter of page class T, made with T's constructor (owner, instance).
template <class T>
TRef<IEditPlaylistItemPageAdapter> EditPlaylistItemPageAdapterOf() {
  TBaseInstanceFormAdapter::TCreateForm create = [](QWidget* iOwner,
                                                    const TRef<IInstanceData>& iInstance) -> QWidget* {
    return MakeForm<T>(iOwner, iInstance);
  };
  return MakeRef<TBaseEditPlaylistItemPageAdapter>(typeid(T), &ClassAttributesOf<T>, create);
}

}  // namespace tarvok::gui
