// The configuration dialogs of the encoder connections, one class per kind of connection along the
// connection classes: the base (regions, the connection's own DSP chain, a custom caption), the
// external-encoder base (server, format, bit rate, mode, metadata), the Shoutcast/Icecast base
// (password, user, delays, title updates), the Shoutcast and Icecast dialogs, the built-in server
// dialog, the aircheck dialog and the local audio dialog. Each loads its object in DoLoad and writes
// it back in DoSave, the base's part first.
//
// The dialog lookup takes the highest score: Shoutcast and Icecast connections 4, any other
// external-encoder connection 2 (the built-in server dialog), aircheck and local audio 2.
//
//   FindConfigFormAdapter(factory, connection)->ConfigureObject(instance, connection, nullptr);
#pragma once

#include <string>
#include <vector>

#include "gui/base/config_dialog.h"
#include "processing/aircheck_connection.h"
#include "processing/bassenc_connection.h"
#include "processing/internal_server_connection.h"
#include "processing/local_audio_connection.h"
#include "processing/shoutcast_connection.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace tarvok {
class IFactory;
}

namespace tarvok::gui {

class TBassDSPPluginsConfigPageForm;

class TBaseEncoderConnectionConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseEncoderConnectionConfigForm, ClassIDAttribute("BaseEncoderConnectionConfigForm"))
 public:
  TBaseEncoderConnectionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                   const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>&) { return 0; }

  QTabWidget* pcMain;
  QWidget* tsRegions;
  QListWidget* clbRegions;
  QWidget* tsSoundProcessing;
  TBassDSPPluginsConfigPageForm* fDSPPage;
  QWidget* tsAdvanced;
  QLineEdit* edCustomCaption;

 protected:
  void DoLoad() override;
  void DoSave() override;
  // A tab with a vertical layout, at iIndex (-1: at the end).
  QWidget* AddPage(const char* iCaption, int iIndex = -1);
  // A titled group with a form layout at the end of iPage.
  static QGroupBox* AddGroup(QWidget* iPage, const char* iCaption, const char* iName, QFormLayout*& oForm);
  static QLineEdit* AddEdit(QFormLayout* iForm, const char* iLabel, const char* iName);
};

class TBaseBassEncEncoderConnectionConfigForm : public TBaseEncoderConnectionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseBassEncEncoderConnectionConfigForm,
                          ClassIDAttribute("BaseBassEncEncoderConnectionConfigForm"))
 public:
  TBaseBassEncEncoderConnectionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                          const TRef<IInstanceData>& iInstance);
  // 2 for any external-encoder connection.
  static int SupportsObject(const TRef<IInterface>& iObject);

  QWidget* tsServer;
  QGroupBox* gbConnection;
  QFormLayout* lytConnection;
  QLabel* lblHostname;
  QLineEdit* edHostname;
  QLabel* lblHostnameNote;
  QLineEdit* edPort;
  QGroupBox* gbStreamFormat;
  QComboBox* cbAudioFormat;
  QComboBox* cbBitrate;
  QComboBox* cbMode;
  QLineEdit* edEncoderOptions;
  QLabel* lblMimeType;
  QLineEdit* edMimeType;
  QGroupBox* gbSettings;
  QFormLayout* lytSettings;
  QCheckBox* cbCountListeners;
  QWidget* tsMetadata;
  QGroupBox* gbMetadata;
  QFormLayout* lytMetadata;
  QLineEdit* edTitle;
  QLineEdit* edURL;
  QLineEdit* edGenre;
  QLineEdit* edDescription;
  QLineEdit* edAIM;
  QLineEdit* edIRC;
  QLineEdit* edICQ;

  // The formats of the list, in its order.
  const std::vector<TBassStreamingFormat>& Formats() const { return fFormats; }

 protected:
  void DoLoad() override;
  void DoSave() override;
  // The MIME edit shows only while "Custom" is selected.
  void UpdateMimeType();

 private:
  std::vector<TBassStreamingFormat> fFormats;
};

class TBaseShoutcastEncoderConnectionConfigForm : public TBaseBassEncEncoderConnectionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseShoutcastEncoderConnectionConfigForm,
                          ClassIDAttribute("BaseShoutcastEncoderConnectionConfigForm"))
 public:
  TBaseShoutcastEncoderConnectionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                            const TRef<IInstanceData>& iInstance);

  QLineEdit* edPassword;
  QLineEdit* edUser;
  QSpinBox* udConnectDelay;
  QSpinBox* udReconnectDelay;
  QCheckBox* cbNoStreaming;
  QSpinBox* udFetchInterval;
  QCheckBox* cbPublic;
  QGroupBox* gbTitleUpdate;
  QLineEdit* edLogFormat;
  QListWidget* clbItemTypes;
  QSpinBox* udTitleDelay;
  QLineEdit* edTitleDelay;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TShoutcastEncoderConnectionConfigForm : public TBaseShoutcastEncoderConnectionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TShoutcastEncoderConnectionConfigForm, ClassIDAttribute("ShoutcastEncoderConnectionConfigForm"))
 public:
  TShoutcastEncoderConnectionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                        const TRef<IInstanceData>& iInstance);
  // 4 for a Shoutcast connection, else 0.
  static int SupportsObject(const TRef<IInterface>& iObject);

  QLineEdit* edStreamID;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TIcecastEncoderConnectionConfigForm : public TBaseShoutcastEncoderConnectionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TIcecastEncoderConnectionConfigForm, ClassIDAttribute("IcecastEncoderConnectionConfigForm"))
 public:
  TIcecastEncoderConnectionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                      const TRef<IInstanceData>& iInstance);
  // 4 for an Icecast connection, else 0.
  static int SupportsObject(const TRef<IInterface>& iObject);

  QLineEdit* edMount;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// The external-encoder dialog with the built-in server's wording and without the metadata tab.
class TInternalServerEncoderConnectionConfigForm : public TBaseBassEncEncoderConnectionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TInternalServerEncoderConnectionConfigForm,
                          ClassIDAttribute("InternalServerEncoderConnectionConfigForm"))
 public:
  TInternalServerEncoderConnectionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                             const TRef<IInstanceData>& iInstance);
};

// Works on a copy of the connection's file encoder settings; OK copies it back.
class TAircheckEncoderConnectionConfigForm : public TBaseEncoderConnectionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TAircheckEncoderConnectionConfigForm, ClassIDAttribute("AircheckEncoderConnectionConfigForm"))
 public:
  TAircheckEncoderConnectionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                       const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject);

  QWidget* tsGeneral;
  QLineEdit* edDirectory;
  QPushButton* btnDirectory;
  QLineEdit* edFilenameFormat;
  QLabel* lblSummary;
  QPushButton* btnChange;
  QSpinBox* udSplitDuration;
  QLineEdit* edSplitDuration;

  // The working copy of the settings.
  const TRef<IFileEncoderSettings>& WorkingSettings() const { return fSettings; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void btnChangeClick();
  void btnDirectoryClick();

  TRef<IFileEncoderSettings> fSettings;
};

class TLocalAudioEncoderConnectionConfigForm : public TBaseEncoderConnectionConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TLocalAudioEncoderConnectionConfigForm, ClassIDAttribute("LocalAudioEncoderConnectionConfigForm"))
 public:
  // Lists every playback device with a mixer that is not one of the encoder's own.
  TLocalAudioEncoderConnectionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                         const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject);

  QComboBox* cbPlaybackDevice;
  // The identifiers of the list's entries.
  const std::vector<std::string>& DeviceIDs() const { return fDeviceIDs; }

 protected:
  // A stored device that is gone shows as "(missing) <ID>" and stays unless another is picked.
  void DoLoad() override;
  void DoSave() override;

 private:
  std::vector<std::string> fDeviceIDs;
  int fListedDevices = 0;
};

// The five dialogs, in the order Shoutcast, Icecast, built-in server, aircheck, local audio.
void RegisterConnectionDialogs(IFactory& iFactory);

}  // namespace tarvok::gui
