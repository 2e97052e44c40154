// The dialogs of the HTTP logging targets (base URL, parameter grid, credentials, when to call) and
// of the stream title targets (server, password, title format, delay; Icecast adds mount and user).
#pragma once

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTableWidget>

#include "gui/config/log_config_dialogs.h"
#include "instance/http_log.h"
#include "instance/stream_title_log.h"

namespace tarvok::gui {

class THTTPLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(THTTPLogInterfaceConfigForm, ClassIDAttribute("HTTPLogInterfaceConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseLogInterfaceConfigForm, IBaseHTTPLogInterface)

 public:
  THTTPLogInterfaceConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                              const TRef<IInstanceData>& iInstance);

  QWidget* tsGeneral;
  QGroupBox* gbBaseURL;
  QLineEdit* edtBaseURL;
  QGroupBox* gbParameters;
  // Name and value columns; the last row is always empty, for a new parameter.
  QTableWidget* grdParameters;
  QGroupBox* gbAuthentication;
  QLineEdit* edtUser;
  QLineEdit* edtPassword;
  QGroupBox* gbScope;
  QListWidget* clbScope;

 protected:
  void DoLoad() override;
  // Rows without a name are left out.
  void DoSave() override;

 private:
  void AddEmptyRowWhenLastIsUsed();
};

// Serves the Shoutcast target (and every stream title target without a dialog of its own).
class TBaseStreamingLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseStreamingLogInterfaceConfigForm, ClassIDAttribute("BaseStreamingLogInterfaceConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseLogInterfaceConfigForm, IBaseStreamingLogInterface)

 public:
  TBaseStreamingLogInterfaceConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                       const TRef<IInstanceData>& iInstance);

  QWidget* tsGeneral;
  QGroupBox* gbStreamParameters;
  QFormLayout* lytStreamParameters;
  QLineEdit* edtURL;
  QLineEdit* edtPassword;
  QLabel* lblURLHint;
  QGroupBox* gbLogFormat;
  QLineEdit* edtLogFormat;
  QGroupBox* gbOptions;
  // The delay in seconds; typing a number into its edit sets it, other text leaves it.
  QSpinBox* udDelay;
  QLineEdit* edtDelay;
};

class TIcecast2LogInterfaceConfigForm : public TBaseStreamingLogInterfaceConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TIcecast2LogInterfaceConfigForm, ClassIDAttribute("Icecast2LogInterfaceConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseStreamingLogInterfaceConfigForm, IIcecast2LogInterface)

 public:
  TIcecast2LogInterfaceConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                  const TRef<IInstanceData>& iInstance);

  QLineEdit* edtMount;
  QLineEdit* edtUser;
};

// Registers the stream title dialogs and the HTTP dialog under IConfigFormAdapter (the HTTP module
// runs it; see InstallLogConfigForms).
void RegisterHTTPLogForms(IFactory& iFactory);

}  // namespace tarvok::gui
