// The dialogs of the logging targets: the item-type and region filters every target has, the file
// name of the file targets and the line formats of the text-file target.
//
//   InstallLogConfigForms();    // before the instance loads its modules: CoreLogging registers them
//   FindConfigFormAdapter(factory, fileLog)->ConfigureObject(instance, fileLog, nullptr);
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include "gui/base/config_dialog.h"
#include "instance/text_file_log.h"

namespace tarvok::gui {

// The item types and, when the instance has more than one region, the regions to log.
class TBaseLogInterfaceConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseLogInterfaceConfigForm, ClassIDAttribute("BaseLogInterfaceConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, ILogInterface)

 public:
  TBaseLogInterfaceConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                              const TRef<IInstanceData>& iInstance);

  QTabWidget* pcMain;
  QWidget* tsItemTypes;
  QListWidget* clbItemTypes;
  QWidget* tsRegions;
  QListWidget* clbRegions;

 protected:
  void DoLoad() override;
  void DoSave() override;
  // A page with a caption and a layout of its own, added at iIndex (-1: at the end).
  QWidget* AddPage(const char* iCaption, int iIndex = -1);
  // A titled group with a vertical layout at the end of iPage's layout.
  static QGroupBox* AddGroup(QWidget* iPage, const char* iCaption, const char* iName);
  // An edit bound to the field iKey, at the end of iParent's layout.
  static QLineEdit* AddLinkedEdit(QWidget* iParent, const char* iName, const char* iKey);
};

class TBaseFileLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseFileLogInterfaceConfigForm, ClassIDAttribute("BaseFileLogInterfaceConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseLogInterfaceConfigForm, IBaseFileLogInterface)

 public:
  TBaseFileLogInterfaceConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                  const TRef<IInstanceData>& iInstance);

  QWidget* tsGeneral;
  QGroupBox* gbFilename;
  QLineEdit* edtFilename;
  QPushButton* btnBrowse;
  QCheckBox* cbOverwrite;

 private:
  void BrowseClick();
};

class TFileLogInterfaceConfigForm : public TBaseFileLogInterfaceConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TFileLogInterfaceConfigForm, ClassIDAttribute("FileLogInterfaceConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseFileLogInterfaceConfigForm, IFileLogInterface)

 public:
  TFileLogInterfaceConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                              const TRef<IInstanceData>& iInstance);

  QGroupBox* gbStartFormat;
  QLineEdit* edtStartFormat;
  QGroupBox* gbStopFormat;
  QLineEdit* edtStopFormat;
};

// Has the modules register the logging dialogs under IConfigFormAdapter: CoreLogging the file
// dialog, SQLDatabases the database dialog, HTTP the HTTP and stream title dialogs.
void InstallLogConfigForms();

}  // namespace tarvok::gui
