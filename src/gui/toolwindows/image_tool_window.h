// TImageToolWindowForm: a centred picture read from a file in any format Qt's image plug-ins read;
// and its dialog TImageToolWindowConfigForm.
//
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TImageToolWindowForm>(), 0);   // "Image"
//
// A picture that does not load (missing, damaged, a file above kMaxImageFileSize, or dimensions
// beyond Qt's allocation limit, which are refused before any pixel is allocated) keeps the picture
// shown before and writes one system-log line. Key: "Filename". GUI thread only.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/toolwindows/base_tool_window.h"
#include "gui/toolwindows/base_tool_window_config.h"

class QLabel;

namespace tarvok::gui {

inline constexpr int64_t kMaxImageFileSize = 64LL * 1024 * 1024;

// The picture of iFile, or a null image and oError saying why not.
QImage ReadToolWindowImage(const std::string& iFile, std::string& oError);
// The open dialog's filter lines: every format Qt reads, then each format, then all files.
std::vector<std::string> ImageFileFilters();

class TImageToolWindowForm : public TBaseToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TImageToolWindowForm, ClassIDAttribute("Image"), ClassDescriptionAttribute("Image"))

 public:
  TImageToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // "Image (<file name without folder>)".
  std::string GetCaption() override;
  // The picture's height.
  int GetPreferredHeight() override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

  const std::string& Filename() const { return fFilename; }
  // Stores the name and, when it is not empty, loads the picture.
  void SetFilename(const std::string& iValue);
  const QImage& Image() const { return fImage; }
  // Shows iImage as it is (the dialog hands over what it loaded).
  void SetImage(const QImage& iImage);
  QLabel* ImageLabel() const { return imgImage; }

 private:
  QLabel* imgImage;
  std::string fFilename;
  QImage fImage;
};

class TImageToolWindowConfigForm : public TBaseToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TImageToolWindowConfigForm, ClassIDAttribute("ImageToolWindowConfigForm"))

 public:
  TImageToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm, const TRef<IInstanceData>& iInstance);
  TImageToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                             const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TImageToolWindowForm>(iObject, 2);
  }

  // Asks for a picture file and shows it; the window takes it on saving.
  void LoadPicture();
  const std::string& Filename() const { return fFilename; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void BuildControls();
  void ShowPicture();

  QLabel* imgPreview;
  std::string fFilename;
  QImage fImage;
};

}  // namespace tarvok::gui
