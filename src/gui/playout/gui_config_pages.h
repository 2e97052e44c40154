// The user-interface pages of the configuration utility: "GUI\General" (main window placement,
// language, clock and main-window options), "GUI\Browser", "GUI\Progress Bar", "GUI\Custom Screen
// Objects" (the configured tool windows) and "GUI\Cue Editor". They write only in SavePermanently.
//
// Monitors come from QGuiApplication::screens(); SetScreenCountHook lets tests choose the count.
// On Wayland the chosen monitor is stored all the same; placing the window is the compositor's.
#pragma once

#include <QStringList>

#include <functional>
#include <string>

#include "classes/configuration.h"
#include "classes/enums.h"
#include "gui/config/list_config_page.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace tarvok::gui {

// While set, the pages take the monitor count from the hook (null: the screens Qt knows).
void SetScreenCountHook(std::function<int()> iHook);
int ConfigScreenCount();
// Where the folder dialogs of the pages start.
QString StandardDesktopFolder();
// The values of "Item0", "Item1", ... of a "gui" section up to the first missing or empty one.
QStringList ReadGUISectionItems(const TRef<IConfiguration>& iConfig, const std::string& iSection);
// Erases the "gui" section and writes the list's entries as "Item0", "Item1", ... in list order.
void WriteGUISectionItems(const TRef<IConfiguration>& iConfig, const std::string& iSection, QListWidget* iList);

class TGUIConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TGUIConfigPageForm, ClassIDAttribute("GUIConfigPageForm"))

 public:
  TGUIConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  void SavePermanently() override;

  QComboBox* Monitor() const { return cbMonitor; }
  QComboBox* Locale() const { return cbLocale; }
  QSpinBox* ProgressBarUpdateInterval() const { return udProgressBarUpdateInterval; }
  QLineEdit* ClockFormat() const { return edClockFormat; }
  QListWidget* MainFormOptions() const { return clbMainFormOptions; }

 private:
  QComboBox* cbMonitor;
  QSpinBox* udProgressBarUpdateInterval;
  QComboBox* cbLocale;
  QLineEdit* edClockFormat;
  QListWidget* clbMainFormOptions;
};

class TBrowserConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBrowserConfigPageForm, ClassIDAttribute("BrowserConfigPageForm"))

 public:
  TBrowserConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  void SavePermanently() override;

  void btnHotDirsAddClick();
  void btnHotDirsDeleteClick();

  QListWidget* BrowserOptions() const { return clbBrowserOptions; }
  QLineEdit* ExtraFileExtensions() const { return edExtraFileExtensions; }
  QListWidget* HotDirs() const { return lbHotDirs; }

 private:
  QListWidget* clbBrowserOptions;
  QLineEdit* edExtraFileExtensions;
  QListWidget* lbHotDirs;
};

class TGlobalProgressBarConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TGlobalProgressBarConfigPageForm, ClassIDAttribute("GlobalProgressBarConfigPageForm"))

 public:
  TGlobalProgressBarConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  void SavePermanently() override;

  QListWidget* Options() const { return clbGlobalProgressBarOptions; }

 private:
  QListWidget* clbGlobalProgressBarOptions;
};

// Edits a working list of the configured tool windows, read from "screenobjects"; its forms are
// never shown. Saving writes the list back as the sections "ScreenObject<n>", "Type" first.
class TScreenObjectsConfigPageForm : public TConfigObjectListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TScreenObjectsConfigPageForm, ClassIDAttribute("ScreenObjectsConfigPageForm"))

 public:
  using TConfigObjectListConfigPageForm::TConfigObjectListConfigPageForm;
  static std::string GetPath();
  void SavePermanently() override;

 protected:
  void FormCreate() override;
};

class TCueEditorConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TCueEditorConfigPageForm, ClassIDAttribute("CueEditorConfigPageForm"))

 public:
  TCueEditorConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  void SavePermanently() override;

  QListWidget* FavoriteMarkers() const { return clbFavoriteMarkers; }
  QListWidget* Options() const { return clbOptions; }
  QListWidget* WaveformOptions() const { return clbWaveformOptions; }

 private:
  QListWidget* clbFavoriteMarkers;
  QListWidget* clbOptions;
  QListWidget* clbWaveformOptions;
};

}  // namespace tarvok::gui
