// Fixtures of the list view and list page tests: an instance with a class factory, a view of the
// test playlist that shows titles, configurable test devices of several classes and categories,
// and a device dialog that answers as a test scripts it.
#pragma once

#include <QAbstractItemModel>
#include <QItemSelectionModel>

#include <string>
#include <typeinfo>
#include <vector>

#include "classes/config_object.h"
#include "classes/list_fixtures.h"
#include "gui/base/config_dialog.h"
#include "gui/base/list_view.h"
#include "gui_fixture.h"

namespace tarvok::test {

// Shows each item's title in one column.
class TTitleView : public gui::TPersistentListTreeView {
 public:
  explicit TTitleView(const TRef<IInstanceData>& iInstance, QWidget* iOwner = nullptr)
      : TPersistentListTreeView(iOwner, iInstance) {
    AddColumn("Title", 200);
  }

 protected:
  QVariant ItemData(const TRef<IInterface>& iItem, int, int iRole) const override {
    if (iRole != Qt::DisplayRole) return QVariant();
    return QString::fromStdString(TitleOf(iItem));
  }
};

// The rows of a view or the items of a list, as text; configuration objects by caption.
inline std::vector<std::string> RowTexts(const QAbstractItemView& iView) {
  std::vector<std::string> rows;
  for (int row = 0; row < iView.model()->rowCount(); ++row)
    rows.push_back(iView.model()->index(row, 0).data().toString().toStdString());
  return rows;
}

inline std::vector<std::string> Titles(const TRef<IBaseList>& iList) {
  std::vector<std::string> titles;
  for (int i = 0; i < iList->GetCount(); ++i) {
    if (auto object = Supports<IConfigObject>(iList->GetListItem(i)))
      titles.push_back(object->GetCaption());
    else
      titles.push_back(TitleOf(iList->GetListItem(i)));
  }
  return titles;
}

// Selects exactly the given rows; the first of them gets the focus.
inline void SelectRows(QAbstractItemView& iView, const std::vector<int>& iRows) {
  iView.selectionModel()->clearSelection();
  for (int row : iRows)
    iView.selectionModel()->select(iView.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  if (!iRows.empty()) iView.selectionModel()->setCurrentIndex(iView.model()->index(iRows[0], 0), QItemSelectionModel::NoUpdate);
}

class ITestDevice : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5F0A7C21-9B3E-4D86-A1F4-2E6C8B0D7A39}");
};
class ITestDeviceList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A46D0B83-2C7F-4E19-9D5A-71B3E8F0C264}");
};

// A configurable object that counts its starts and stops; its caption is its name.
class TTestDevice : public TConfigObject, public virtual ITestDevice {
  TARVOK_CLASS_ATTRIBUTES(TTestDevice, ClassIDAttribute("TestDevice"), ClassDescriptionAttribute("Test device"))
  TARVOK_SERIALIZABLE(TTestDevice, TConfigObject)
 public:
  using TConfigObject::TConfigObject;
  void SetName(const std::string& iValue) { SetValueDetails(Name, iValue, cdCOGeneral); }
  std::string Name;
  int Activations = 0, Deactivations = 0;

 protected:
  void DoActivate() override { ++Activations; }
  void DoDeactivate() override { ++Deactivations; }
  std::string DoGetCaption() override { return Name.empty() ? TConfigObject::DoGetCaption() : Name; }

 private:
  static void DeclareFields(TFieldDeclarations<TTestDevice>& f) {
    f.NodeName("Device");
    f.String("Name", &TTestDevice::Name).Change(cdCOGeneral);
  }
};

#define TARVOK_TEST_DEVICE_KIND(Class, ID, Description, Category)                                          \
  class Class : public TTestDevice {                                                                      \
    TARVOK_CLASS_ATTRIBUTES(Class, ClassIDAttribute(ID), ClassDescriptionAttribute(Description),           \
                            ClassCategoryAttribute(Category))                                             \
    TARVOK_SERIALIZABLE(Class, TTestDevice)                                                               \
   public:                                                                                                \
    using TTestDevice::TTestDevice;                                                                       \
  };
TARVOK_TEST_DEVICE_KIND(TSerialDevice, "SerialDevice", "Serial & USB", "Ports & Lines")
TARVOK_TEST_DEVICE_KIND(TMidiDevice, "MidiDevice", "MIDI", "Music")
TARVOK_TEST_DEVICE_KIND(TUsbBoard, "UsbBoard", "USB board", "Ports & Lines")
TARVOK_TEST_DEVICE_KIND(TNetDevice, "NetDevice", "Network & Web", "")
TARVOK_TEST_DEVICE_KIND(TPlainDevice, "PlainDevice", "Plain", "")
#undef TARVOK_TEST_DEVICE_KIND

class TTestDeviceList : public TConfigObjectList, public virtual ITestDeviceList {
  TARVOK_CLASS_ATTRIBUTES(TTestDeviceList, ClassIDAttribute("TestDeviceList"))
  TARVOK_SERIALIZABLE(TTestDeviceList, TConfigObjectList)
  TARVOK_PERSISTENT_LIST_GUIDS(ITestDeviceList::IID, ITestDevice::IID)
 public:
  using TConfigObjectList::TConfigObjectList;

 private:
  static void DeclareFields(TFieldDeclarations<TTestDeviceList>& f) { f.NodeName("Devices"); }
};

inline TRef<TTestDevice> Device(const TRef<IInterface>& iObject) {
  return TRef<TTestDevice>(dynamic_cast<TTestDevice*>(iObject.Get()));
}

// The dialog class the device dialog stands for: it edits every test device.
class TDeviceDialog : public gui::TBaseConfigForm {
  TARVOK_CLASS_ATTRIBUTES(TDeviceDialog, ClassIDAttribute("DeviceDialog"))
  TARVOK_SUPPORTS_OBJECTS(gui::TBaseConfigForm, ITestDevice)
 public:
  using TBaseConfigForm::TBaseConfigForm;
};

// Answers the questions of a list page about a device without showing a window, and records them.
class TScriptedDeviceDialog : public gui::TConfigFormAdapter {
 public:
  TScriptedDeviceDialog()
      : TConfigFormAdapter(typeid(TDeviceDialog), &ClassAttributesOf<TDeviceDialog>,
                           {&TDeviceDialog::SupportsObject, &TDeviceDialog::PreConfigureObject, nullptr}) {}

  bool PreConfigureObject(const TRef<IInstanceData>&, const TRef<IInterface>&, void* iData) override {
    Calls.push_back("pre");
    Data.push_back(iData);
    return AcceptNew;
  }
  bool ConfigureObject(const TRef<IInstanceData>&, const TRef<IInterface>& iObject, void* iData) override {
    Calls.push_back("configure");
    Data.push_back(iData);
    Configured = iObject;
    InListDuringDialog = List && List->IndexOf(iObject) >= 0;
    return Confirm;
  }

  bool AcceptNew = true;  // PreConfigureObject's answer
  bool Confirm = true;    // OK (true) or Cancel (false)
  TRef<IBaseList> List;   // the list whose content the dialog notes
  std::vector<std::string> Calls;
  std::vector<void*> Data;
  TRef<IInterface> Configured;
  bool InListDuringDialog = false;
};

}  // namespace tarvok::test
