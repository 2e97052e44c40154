// TBaseBrowserForm: the base of the browsers, the panes of the browser host that offer playlist items
// by drag and through OnInsert; TBaseBrowserAdapter, the factory class of a browser form class; and
// TBaseVTBrowserForm, a browser whose content is one item view with the browser skin.
//
// A concrete browser gives its picture and its selection and is registered under IBrowser::IID:
//
//   class TNotesBrowserForm : public TBaseBrowserForm {
//     TARVOK_CLASS_ATTRIBUTES(TNotesBrowserForm, ClassIDAttribute("NotesBrowser"), ClassDescriptionAttribute("Notes"))
//    public:
//     using TBaseBrowserForm::TBaseBrowserForm;
//     TBrowserImage GetImage() override { return BI_FILE; }
//   };
//   factory->RegisterClass(IBrowser::IID, CreateAdapter<TNotesBrowserForm>(), 0);
//
// Forms are made through the adapter (or MakeForm with one of the constructors); their create step
// (AfterConstruction) reads the options. GUI thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <typeinfo>

#include "classes/class_attributes.h"
#include "classes/sxml.h"
#include "gui/base/gui_types.h"
#include "gui/base/instance_form.h"
#include "gui/browsers/browser.h"
#include "playlist/playlist.h"

class QAbstractItemView;

namespace tarvok::gui {

class TBaseBrowserForm;

// The factory class of a browser form class: the three ways to make a browser, each giving a form
// without owner.
class TBaseBrowserAdapter : public TBaseInstanceFormAdapter, public virtual IBrowserClass {
 public:
  using TCreateDefault = TBaseBrowserForm* (*)(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  using TCreateXML = TBaseBrowserForm* (*)(QWidget* iOwner, const TRef<ISXMLNode>& iXML,
                                           const TRef<IInstanceData>& iInstance);
  struct TCreators {
    TCreateDefault Default = nullptr;
    TCreateDefault Interactive = nullptr;
    TCreateXML XML = nullptr;
  };
  TBaseBrowserAdapter(const std::type_info& iType, const TClassAttributes& (*iAttributes)(),
                      const TCreators& iCreators);

  QWidget* CreateInstanceDefault(const TRef<IInstanceData>& iInstance) override;
  QWidget* CreateInstanceInteractive(const TRef<IInstanceData>& iInstance) override;
  QWidget* CreateInstanceXML(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iXML) override;

 private:
  TCreators fCreators;
};

class TBaseBrowserForm : public TBaseInstanceForm, public TSemiInterfacedObject, public virtual IBrowser {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseBrowserForm, ClassIDAttribute("BaseBrowser"), ClassDescriptionAttribute("Browser"))

 public:
  using TBrowserInsertEvent =
      std::function<void(TBaseBrowserForm* iSender, const TRef<IPlaylist>& iItems, TInsertPosition iPosition)>;

  // A browser with the caption (empty: the default caption).
  TBaseBrowserForm(QWidget* iOwner, const std::string& iCustomCaption, const TRef<IInstanceData>& iInstance);
  // The caption from the element's "Caption".
  TBaseBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML, const TRef<IInstanceData>& iInstance);
  ~TBaseBrowserForm() override;

  // The create step: the inherited one, then the options from "gui"/"Browser".
  void AfterConstruction() override;

  // The creators the adapter calls; a class with its own creators hides these by name.
  template <class T>
  static TBaseBrowserForm* CreateInstanceDefault(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
    return MakeForm<T>(iOwner, std::string(), iInstance);
  }
  template <class T>
  static TBaseBrowserForm* CreateInstanceInteractive(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
    return T::template CreateInstanceDefault<T>(iOwner, iInstance);
  }
  template <class T>
  static TBaseBrowserForm* CreateFromXML(QWidget* iOwner, const TRef<ISXMLNode>& iXML,
                                         const TRef<IInstanceData>& iInstance) {
    return MakeForm<T>(iOwner, iXML, iInstance);
  }
  // The factory class of form class T (what CreateAdapter<T>() returns for browsers).
  template <class T>
  static TRef<IFactoryClass> CreateClassAdapter() {
    return TRef<IFactoryClass>(MakeRef<TBaseBrowserAdapter>(typeid(T), &ClassAttributesOf<T>, CreatorsOf<T>()).Get());
  }
  // The three creators of form class T.
  template <class T>
  static TBaseBrowserAdapter::TCreators CreatorsOf() {
    TBaseBrowserAdapter::TCreators creators;
    creators.Default = &T::template CreateInstanceDefault<T>;
    creators.Interactive = &T::template CreateInstanceInteractive<T>;
    creators.XML = &T::template CreateFromXML<T>;
    return creators;
  }

  const std::string& CustomCaption() const { return fCustomCaption; }
  void SetCustomCaption(const std::string& iValue) { fCustomCaption = iValue; }
  const TBrowserOptions& Options() const { return fOptions; }
  void SetOnInsert(TBrowserInsertEvent iHandler) { fOnInsert = std::move(iHandler); }

  // CustomCaption, else the class description.
  virtual std::string GetCaption();
  // What the host shows as the browser's hint; the base gives GetCaption.
  virtual std::string GetHintCaption();
  virtual TBrowserImage GetImage() = 0;
  // The selected items as a new playlist; the base gives a new empty one.
  virtual TRef<IPlaylist> GetSelection();
  // Reads the browser's source again; the base does nothing.
  virtual void Reload() {}
  // A "BROWSER" command for this browser; the base does nothing.
  virtual void ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) {}
  // A new element named after the class ID, with "Caption" only when CustomCaption is set.
  virtual TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument);

  // When OnInsert is set and the selection holds an item, raises it with the selection.
  void DoInsert(TInsertPosition iPosition);
  // The attributes of the object's own class.
  const TClassAttributes& FormClassAttributes() const;

 protected:
  // Raises OnInsert, when set, with iItems.
  void RaiseInsert(const TRef<IPlaylist>& iItems, TInsertPosition iPosition) {
    if (fOnInsert) fOnInsert(this, iItems, iPosition);
  }

  TBrowserOptions fOptions;

 private:
  std::string fCustomCaption;
  TBrowserInsertEvent fOnInsert;
};

// A browser whose content is one item view (made by the subclass and handed to SetTree).
class TBaseVTBrowserForm : public TBaseBrowserForm {
  Q_OBJECT

 public:
  using TBaseBrowserForm::TBaseBrowserForm;

  QAbstractItemView* Tree() const { return fTree; }
  // Focus, the four cursor keys (sent as key presses) and toggling the selection of the current row.
  void ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) override;

 protected:
  // Places the view to fill the form; the form owns it.
  void SetTree(QAbstractItemView* iTree);
  // "skin"/"Browser": "BackgroundColor", the tree colours, the font and "NodeHeight" (default the
  // font's height + 7, the uniform row height).
  void LoadSkin();

 private:
  QAbstractItemView* fTree = nullptr;
};

}  // namespace tarvok::gui
