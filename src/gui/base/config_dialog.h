// Configuration dialogs and pages: TBaseConfigForm edits one object (modal with OK, Cancel and Apply,
// or embedded without buttons), TBaseConfigPageForm is one page of the control panel; both are
// registered with the factory through their adapters.
//
// A new dialog: derive from TBaseConfigForm, build its controls into pnlMain (lytMain), bind each with
// LinkTo(control, "FieldKey"), name the edited interfaces with TARVOK_SUPPORTS_OBJECTS and register
// ConfigFormAdapterOf<T>() under IConfigFormAdapter::IID. A new page: derive from TBaseConfigPageForm, add
// a static GetPath(), override Save and SavePermanently, register ConfigPageAdapterOf<T>() under
// kControlPanelPageGUID. Texts go through Tr; forms are made with MakeForm, never with new.
//
//   class TSerialRemoteConfigForm : public TBaseConfigForm {
//     TARVOK_CLASS_ATTRIBUTES(TSerialRemoteConfigForm, ClassIDAttribute("SerialRemote"))
//     TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, ISerialRemote)
//    public:
//     TSerialRemoteConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
//                             const TRef<IInstanceData>& iInstance)
//         : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
//       setWindowTitle(QString::fromUtf8(Tr("Serial Remote")));
//       auto* port = new QLineEdit(pnlMain);
//       LinkTo(port, "Port");
//       lytMain->addWidget(port);
//     }
//   };
//   factory->RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TSerialRemoteConfigForm>(), 0);
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

#include "classes/factory_class.h"
#include "classes/instance_data.h"
#include "classes/interfaces.h"
#include "gui/base/instance_form.h"
#include "gui/base/linked_controls.h"

namespace tarvok {
class IFactory;
}

namespace tarvok::gui {

class TBaseConfigForm;
class TBaseConfigPageForm;

// Pages shown by the control panel are registered under this GUID.
inline constexpr TGUID kControlPanelPageGUID = TGUID::Parse("{68B41B3E-5643-45AB-B19F-68E96FC8EABF}");
// The page the control panel selects first: the first page that has this interface.
inline constexpr TGUID kDefaultControlPanelPageGUID = TGUID::Parse("{811215E8-8853-4434-A686-08AF62DA605E}");

class IConfigForm : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5C0E7A43-2B9D-4F61-8A37-D1E49B6C2F08}");
  virtual bool GetEmbedded() = 0;
  virtual void SetEmbedded(bool iValue) = 0;
  // Writes the controls to the object, inside one update when it is an update object.
  virtual void Save() = 0;
};

// A dialog class as the factory holds it.
class IConfigFormAdapter : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TGUID::Parse("{13D2D4D6-1681-4179-BFF6-A5AE1C0BAEF7}");
  // 0: cannot edit the object; higher: a better fit (see TARVOK_SUPPORTS_OBJECTS).
  virtual int SupportsObject(const TRef<IInterface>& iObject) = 0;
  // False refuses a new object before its first dialog.
  virtual bool PreConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject,
                                  void* iData) = 0;
  // Shows the dialog modally; true when it closed with OK.
  virtual bool ConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData) = 0;
  // A dialog without buttons inside iOwner; the owner frees it.
  virtual TBaseConfigForm* CreateEmbeddedConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                    void* iData, const TRef<IInterface>& iObject) = 0;
};

class IConfigPage : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A8D3F61E-7C25-4B90-9E14-36F0B2C7D5A9}");
  // Applies the page to the running system.
  virtual void Save() = 0;
  // Writes the page's settings to the configuration store (its memory copy; Flush writes the files).
  virtual void SavePermanently() = 0;
};

// A page class as the factory holds it.
class IConfigPageAdapter : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TGUID::Parse("{71FD2D00-FE00-4AAD-BE2D-C061AB61F5F8}");
  // A new page inside iOwner; iRuntime: shown inside the running program.
  virtual TBaseConfigPageForm* CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, bool iRuntime) = 0;
  // The page's place in the tree, parts separated by "\".
  virtual std::string GetPath() = 0;
};

class TBaseConfigForm : public TBaseInstanceDialog, public TSemiInterfacedObject, public IConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseConfigForm, ClassIDAttribute("BaseConfigForm"))

 public:
  // iData: caller data handed through (for instance the configuration data of the opening page).
  TBaseConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject, const TRef<IInstanceData>& iInstance);
  ~TBaseConfigForm() override;
  // Run by MakeForm once the controls exist: the create step, then DoLoad.
  void AfterConstruction() override;

  bool GetEmbedded() override { return fEmbedded; }
  // Embedded: no buttons, no border; keys the dialog does not use go to the window around it.
  void SetEmbedded(bool iValue) override;
  void Save() override;

  // Class-level hooks, found through the class (a class without its own uses its parent's).
  // The score: see TARVOK_SUPPORTS_OBJECTS.
  static int SupportsObject(const TRef<IInterface>&) { return 0; }
  static bool PreConfigureObject(const TRef<IInstanceData>&, const TRef<IInterface>&, void*) { return true; }

  const TRef<IInterface>& Object() const { return fObject; }
  void* Data() const { return fData; }

 protected:
  // Fills the linked controls from the object's fields.
  virtual void DoLoad();
  // Writes the linked controls to the object's fields.
  virtual void DoSave();
  virtual void DoCancel() {}
  // Set ioAllowed false to refuse OK and Apply.
  virtual void CanSave(bool& ioAllowed) {}

  // Cancel, Escape and the window's close box: DoCancel, then close with the Cancel result.
  void reject() override;
  void keyPressEvent(QKeyEvent* iEvent) override;

  TRef<IInterface> fObject;
  void* fData;
  bool fEmbedded = false;

  QWidget* pnlMain;
  QVBoxLayout* lytMain;
  QWidget* pnlButtons;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QPushButton* btnApply;

 private:
  void OkClick();
  void ApplyClick();
};

// A config form class adapter: the class-level hooks of the dialog class as function pointers.
class TConfigFormAdapter : public TBaseInstanceFormAdapter, public virtual IConfigFormAdapter {
 public:
  struct TClassMethods {
    int (*SupportsObject)(const TRef<IInterface>&);
    bool (*PreConfigureObject)(const TRef<IInstanceData>&, const TRef<IInterface>&, void*);
    TBaseConfigForm* (*Create)(QWidget*, void*, const TRef<IInterface>&, const TRef<IInstanceData>&);
  };
  TConfigFormAdapter(const std::type_info& iType, const TClassAttributes& (*iAttributes)(),
                     const TClassMethods& iMethods)
      : TBaseInstanceFormAdapter(iType, iAttributes), fMethods(iMethods) {}

  int SupportsObject(const TRef<IInterface>& iObject) override { return fMethods.SupportsObject(iObject); }
  bool PreConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData) override {
    return fMethods.PreConfigureObject(iInstance, iObject, iData);
  }
  bool ConfigureObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData) override;
  TBaseConfigForm* CreateEmbeddedConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, void* iData,
                                            const TRef<IInterface>& iObject) override;

 private:
  TClassMethods fMethods;
};

template <class T>
TRef<IConfigFormAdapter> ConfigFormAdapterOf() {
  static const TConfigFormAdapter::TClassMethods kMethods{
      &T::SupportsObject, &T::PreConfigureObject,
      [](QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
         const TRef<IInstanceData>& iInstance) -> TBaseConfigForm* {
        return MakeForm<T>(iOwner, iData, iObject, iInstance);
      }};
  return MakeRef<TConfigFormAdapter>(typeid(T), &ClassAttributesOf<T>, kMethods);
}

// The dialog for iObject: the registered dialog class with the highest score, the first one on a
// tie; null when none scores above 0.
TRef<IConfigFormAdapter> FindConfigFormAdapter(IFactory* iFactory, const TRef<IInterface>& iObject);

class TBaseConfigPageForm : public TBaseInstanceForm, public TSemiInterfacedObject, public IConfigPage {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseConfigPageForm, ClassIDAttribute("BaseConfigPageForm"))

 public:
  // iRuntime: shown inside the running program (the control panel), which may show the live state
  // of running objects; false in the configuration utility.
  TBaseConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  ~TBaseConfigPageForm() override;

  // The page's place in the tree ("Audio Settings\General", each part translated); a page class
  // must give a non-empty one.
  static std::string GetPath() { return {}; }
  void Save() override {}
  void SavePermanently() override {}
  // Whether the page has the interface iIID; a page that should open first answers true for
  // kDefaultControlPanelPageGUID.
  virtual bool HasInterface(const TGUID& iIID) const { return iIID == IConfigPage::IID; }

  bool Runtime() const { return fRuntime; }

 protected:
  bool fRuntime;
  QWidget* pnlMain;
  QVBoxLayout* lytMain;
};

class TConfigPageFormAdapter : public TBaseInstanceFormAdapter, public virtual IConfigPageAdapter {
 public:
  struct TClassMethods {
    std::string (*GetPath)();
    TBaseConfigPageForm* (*Create)(QWidget*, bool, const TRef<IInstanceData>&);
  };
  TConfigPageFormAdapter(const std::type_info& iType, const TClassAttributes& (*iAttributes)(),
                         const TClassMethods& iMethods)
      : TBaseInstanceFormAdapter(iType, iAttributes), fMethods(iMethods) {}

  using TBaseInstanceFormAdapter::CreateForm;
  TBaseConfigPageForm* CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, bool iRuntime) override {
    return fMethods.Create(iOwner, iRuntime, iInstance);
  }
  std::string GetPath() override { return fMethods.GetPath(); }

 private:
  TClassMethods fMethods;
};

template <class T>
TRef<IConfigPageAdapter> ConfigPageAdapterOf() {
  static const TConfigPageFormAdapter::TClassMethods kMethods{
      &T::GetPath, [](QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance) -> TBaseConfigPageForm* {
        return MakeForm<T>(iOwner, iRuntime, iInstance);
      }};
  return MakeRef<TConfigPageFormAdapter>(typeid(T), &ClassAttributesOf<T>, kMethods);
}

namespace config_detail {
template <class... I>
bool SupportsAny(IInterface* iObject) {
  return iObject != nullptr && ((dynamic_cast<I*>(iObject) != nullptr) || ...);
}
}  // namespace config_detail

}  // namespace tarvok::gui

// Names the interfaces of the objects a dialog class can edit. The score of a dialog for an object
// counts the classes, from the dialog up through its ancestors, that name at least one interface
// the object has: a dialog derived from another and naming a more specific interface scores one
// more than its parent for objects of that interface.
#define TARVOK_SUPPORTS_OBJECTS(Parent, ...)                                                         \
 public:                                                                                             \
  static int SupportsObject(const ::tarvok::TRef<::tarvok::IInterface>& iObject) {                   \
    return (::tarvok::gui::config_detail::SupportsAny<__VA_ARGS__>(iObject.Get()) ? 1 : 0) +         \
           Parent::SupportsObject(iObject);                                                          \
  }
