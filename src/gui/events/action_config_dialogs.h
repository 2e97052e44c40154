// The configuration dialogs of the action kinds, each a TBaseActionConfigForm with a page of its own
// before "Options": nested action lists, one-text actions (with a file picker, a serial port),
// URL and stream actions, command lines and downloads. The "CoreGUI" module registers them, with the
// database dialogs (core_gui_registrations.h), so that FindConfigFormAdapter gives every action kind
// its most specific dialog; on equal scores the first registered wins, and each dialog scores one
// above the one it derives from:
//
//   FindConfigFormAdapter(factory, action)->ConfigureObject(instance, action, nullptr);
#pragma once

#include "engine/network_actions.h"
#include "engine/playout_actions.h"
#include "gui/events/action_config.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace tarvok::gui {

class TEditActionListForm;

// A nested action list, edited in a working copy that OK copies back.
class TActionListActionConfigForm : public TBaseActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TActionListActionConfigForm, ClassIDAttribute("ActionListActionConfigForm"))
  TARVOK_ACTION_FORM_SUPPORTS(TBaseActionConfigForm, IActionListAction)

 public:
  TActionListActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                              const TRef<IInstanceData>& iInstance);

  QWidget* tsActionList;
  TEditActionListForm* fForm;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// The one text of a string action under its own caption.
class TBaseStringActionConfigForm : public TBaseActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseStringActionConfigForm, ClassIDAttribute("BaseStringActionConfigForm"))
  TARVOK_ACTION_FORM_SUPPORTS(TBaseActionConfigForm, IBaseStringAction)

 public:
  TBaseStringActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                              const TRef<IInstanceData>& iInstance);

  QWidget* tsAction;
  QLabel* lblDataCaption;
  QLineEdit* edData;

 protected:
  void DoLoad() override;
  void DoSave() override;
  // The row that holds edData; descendants add their controls beside it.
  QWidget* pnlData;
};

// The file of a file action, with a "..." button that opens the file dialog at it.
class TBaseFileActionConfigForm : public TBaseStringActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseFileActionConfigForm, ClassIDAttribute("BaseFileActionConfigForm"))
  TARVOK_ACTION_FORM_SUPPORTS(TBaseStringActionConfigForm, IBaseFileAction)

 public:
  TBaseFileActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                            const TRef<IInstanceData>& iInstance);

  QPushButton* btnBrowse;

  void BrowseClick();
};

// The data and the serial port it goes to.
class TComPortActionConfigForm : public TBaseStringActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TComPortActionConfigForm, ClassIDAttribute("ComPortActionConfigForm"))
  TARVOK_ACTION_FORM_SUPPORTS(TBaseStringActionConfigForm, IComPortAction)

 public:
  TComPortActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                           const TRef<IInstanceData>& iInstance);

  QComboBox* cbPort;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TURLActionConfigForm : public TBaseActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TURLActionConfigForm, ClassIDAttribute("URLActionConfigForm"))
  TARVOK_ACTION_FORM_SUPPORTS(TBaseActionConfigForm, IURLAction)

 public:
  TURLActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                       const TRef<IInstanceData>& iInstance);

  QWidget* tsGeneral;
  QLineEdit* edURL;
  QLineEdit* edItemTitle;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// A stream's duration: "unlimited" or a time.
class TStreamActionConfigForm : public TURLActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TStreamActionConfigForm, ClassIDAttribute("StreamActionConfigForm"))
  TARVOK_ACTION_FORM_SUPPORTS(TURLActionConfigForm, IStreamAction)

 public:
  TStreamActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                          const TRef<IInstanceData>& iInstance);

  QRadioButton* rbUnlimited;
  QRadioButton* rbDuration;
  QTimeEdit* dtDuration;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// A command line, picked from the commands the modules declare or typed.
class TExecuteCommandActionConfigForm : public TBaseActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TExecuteCommandActionConfigForm, ClassIDAttribute("ExecuteCommandActionConfigForm"))

 public:
  // 3, above the string dialog, which also takes these actions.
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return config_detail::SupportsAny<IExecuteCommandAction>(iObject.Get()) ? 3 : 0;
  }

  TExecuteCommandActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                  const TRef<IInstanceData>& iInstance);

  QWidget* tsAction;
  QComboBox* cbCommand;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Source URL, login and target file of a download; the password box is masked.
class TDownloadFileActionConfigForm : public TBaseActionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDownloadFileActionConfigForm, ClassIDAttribute("DownloadFileActionConfigForm"))
  TARVOK_ACTION_FORM_SUPPORTS(TBaseActionConfigForm, IDownloadFileAction)

 public:
  TDownloadFileActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                const TRef<IInstanceData>& iInstance);

  QWidget* tsGeneral;
  QLineEdit* edURL;
  QLineEdit* edUser;
  QLineEdit* edPassword;
  QLineEdit* edLocalFilename;
  QPushButton* btnBrowse;

  void BrowseClick();

 protected:
  void DoLoad() override;
  void DoSave() override;
};

}  // namespace tarvok::gui
