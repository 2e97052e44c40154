// Three pages of "Miscellaneous": "File Import" (the file-import options, the central folder of item
// description files and the item type of imported files), "File Management" (the instance's file
// manager) and "Settings" (the default automation fade, End Mon, the process priority, the recycle
// bin's size and the custom text export format). Save applies them to the running instance,
// SavePermanently writes them to category "Tarvok".
//
// The number boxes take any whole number as typed: one outside the range is clamped when the edit
// ends ("99999" becomes the maximum), and text that is no number keeps the value.
#pragma once

#include <QSpinBox>

#include <string>

#include "gui/base/config_dialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tarvok::gui {

// A spin box whose edit accepts numbers outside the range and clamps them when the edit ends.
class TClampingSpinBox : public QSpinBox {
  Q_OBJECT
 public:
  using QSpinBox::QSpinBox;
  QLineEdit* Edit() const { return lineEdit(); }

 protected:
  QValidator::State validate(QString& ioText, int& ioPos) const override;
  void fixup(QString& ioText) const override;

 private:
  // The text without prefix, suffix and outer blanks.
  QString Number(const QString& iText) const;
};

class TFileImportConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TFileImportConfigPageForm, ClassIDAttribute("FileImportConfigPageForm"))

 public:
  TFileImportConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  // The instance's file-import options and item description folder := the controls.
  void Save() override;
  // "FileImport": one on/off key per option and "DefaultItemType" (the type's key); "Options":
  // "MMDFolder".
  void SavePermanently() override;

  void btnSelectMMDFolderClick();

  QListWidget* Options() const { return clbFileImportOptions; }
  QLineEdit* MMDFolder() const { return edMMDFolder; }
  QComboBox* DefaultItemType() const { return cbDefaultItemType; }

 private:
  QListWidget* clbFileImportOptions;
  QLineEdit* edMMDFolder;
  QPushButton* btnSelectMMDFolder;
  QComboBox* cbDefaultItemType;
};

class TFileManagementConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TFileManagementConfigPageForm, ClassIDAttribute("FileManagementConfigPageForm"))

 public:
  TFileManagementConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  // The file manager's enabled state, options and memory file limit := the controls.
  void Save() override;
  // "FileManagement": "Enabled", "MemoryFileLimit" and one on/off key per option, from the file manager.
  void SavePermanently() override;

  // Both groups are enabled exactly when the check box is checked.
  void cbFileManagementEnabledClick();

  QCheckBox* Enabled() const { return cbFileManagementEnabled; }
  TClampingSpinBox* MemoryFileLimit() const { return udMemoryFileLimit; }
  QListWidget* Options() const { return clbFileManagementOptions; }
  QGroupBox* SettingsGroup() const { return gbSettings; }
  QGroupBox* OptionsGroup() const { return gbOptions; }

 private:
  QCheckBox* cbFileManagementEnabled;
  QGroupBox* gbSettings;
  QGroupBox* gbOptions;
  TClampingSpinBox* udMemoryFileLimit;
  QListWidget* clbFileManagementOptions;
};

class TSettingsConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TSettingsConfigPageForm, ClassIDAttribute("SettingsConfigPageForm"))

 public:
  TSettingsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  // The instance's fade and End Mon durations, the process's priority class and the recycle bin's
  // size := the controls. A priority the system refuses is reported in a message; the other values
  // are applied all the same.
  void Save() override;
  // "Options": "FadeOutDuration" (ms), "EndMonDuration" (s), "PriorityClass" (the class the process
  // now has; left as stored when the system refused the chosen one) and "RecycleBinSize";
  // "CustomTextExport": "Format".
  void SavePermanently() override;

  TClampingSpinBox* FadeOutDuration() const { return udFadeOutDuration; }
  TClampingSpinBox* EndMonDuration() const { return udEndMonDuration; }
  QComboBox* PriorityClass() const { return cbPriorityClass; }
  TClampingSpinBox* RecycleBinSize() const { return udRecycleBinSize; }
  QLineEdit* CustomTextExportFormat() const { return edCustomTextPlaylistExportFormat; }

 private:
  TClampingSpinBox* udFadeOutDuration;
  TClampingSpinBox* udEndMonDuration;
  QComboBox* cbPriorityClass;
  TClampingSpinBox* udRecycleBinSize;
  QLineEdit* edCustomTextPlaylistExportFormat;
  bool fPriorityRefused = false;
};

}  // namespace tarvok::gui
