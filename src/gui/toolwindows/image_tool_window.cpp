// The picture window and its dialog.
#include "gui/toolwindows/image_tool_window.h"

#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "gui/base/file_dialogs.h"
#include "gui/base/translated_text.h"
#include "platform/strformat.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// Reads picture files within set limits and shows them in a tool window and in the preview of its
// dialog. Window and dialog share this reader, so both accept and refuse the same files. In the
// window, SetConfig leads to SetFilename, which reads the file and passes the result to SetImage.
// The dialog copies name and picture in DoLoad, may replace both in LoadPicture and hands back
// only the name in DoSave, so the window reads the file again. A null image marks failure, and
// both callers then log a warning and keep what they had.
QImage ReadToolWindowImage(const std::string& iFile, std::string& oError) {
  std::error_code error;
  // The overload with an error code reports a missing or unreadable file through it instead of
  // throwing.
  const std::uintmax_t size = std::filesystem::file_size(iFile, error);
  if (error) {
    oError = error.message();
    return QImage();
  }
  // The limit itself still passes: 67108864 bytes are read, 67108865 are refused.
  if (size > static_cast<std::uintmax_t>(kMaxImageFileSize)) {
    oError = Format("the file is larger than %d MB", static_cast<int>(kMaxImageFileSize / (1024 * 1024)));
    return QImage();
  }
  QImageReader reader(QString::fromStdString(iFile));
  // Turns or mirrors the picture in read() as its metadata asks. A quarter turn swaps width and
  // height but not their product, so the check below holds either way.
  reader.setAutoTransform(true);
  // The declared dimensions are checked before any pixel is allocated.
  const QSize declared = reader.size();
  // Qt gives the limit in megabytes, and 0 means no limit. The cast comes first so that the
  // product is computed in 64 bits.
  const int64_t limit = static_cast<int64_t>(QImageReader::allocationLimit()) * 1024 * 1024;
  // Counts four bytes per pixel. With a limit of 256 MB, 8192 x 8192 pixels come to exactly
  // 268435456 bytes and pass, while one more column is refused. If the format does not tell its
  // size up front, the decision is left to read().
  if (declared.isValid() && limit > 0 &&
      static_cast<int64_t>(declared.width()) * declared.height() * 4 > limit) {
    oError = Format("the picture of %d x %d pixels is larger than allowed", declared.width(), declared.height());
    return QImage();
  }
  QImage image = reader.read();
  // oError is written only on failure, so callers must test the image and not the text.
  if (image.isNull()) oError = reader.errorString().toStdString();
  return image;
}

// Builds one line for all formats together and one for each. With only png and jpg supported the
// result is "All pictures (*.png *.jpg)", "PNG (*.png)", "JPG (*.jpg)", "All files (*)", apart
// from translation.
std::vector<std::string> ImageFileFilters() {
  std::string all;
  std::vector<std::string> each;
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    const std::string pattern = "*." + format.toLower().toStdString();
    all += (all.empty() ? "" : " ") + pattern;
    each.push_back(format.toUpper().toStdString() + " (" + pattern + ")");
  }
  std::vector<std::string> filters{std::string(Tr("All pictures")) + " (" + all + ")"};
  filters.insert(filters.end(), each.begin(), each.end());
  filters.push_back(std::string(Tr("All files")) + " (*)");
  return filters;
}

// ---- TImageToolWindowForm -------------------------------------------------------------------------

TImageToolWindowForm::TImageToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(MainPanel());
  layout->setContentsMargins(0, 0, 0, 0);
  imgImage = new QLabel(MainPanel());
  imgImage->setObjectName("imgImage");
  imgImage->setAlignment(Qt::AlignCenter);
  layout->addWidget(imgImage);
}

// Only the last part of the path is shown; without a file name the brackets stay empty. The
// temporary strings behind c_str() live until Format has returned.
std::string TImageToolWindowForm::GetCaption() {
  return Format("%s (%s)", FormClassAttributes().Description.c_str(),
                std::filesystem::path(fFilename).filename().string().c_str());
}

// A null image has height 0, so this returns 0 until a picture has been set.
int TImageToolWindowForm::GetPreferredHeight() { return fImage.height(); }

TBaseConfigForm* TImageToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return MakeForm<TImageToolWindowConfigForm>(iOwner, static_cast<TBaseToolWindowForm*>(this), fInstance);
}

TRef<IConfigValues> TImageToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  // Stores the path and not the pixels, so the file must still exist when SetConfig reads it back.
  values->WriteString("Filename", fFilename);
  return values;
}

void TImageToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseToolWindowForm::SetConfig(iConfig);
  // The current name is the fallback. SetFilename does not compare names, so the file is read
  // again even when the name stays the same.
  if (iConfig) SetFilename(iConfig->ReadString("Filename", fFilename));
}

// The name is stored before loading and stays even if loading fails: the caption and GetConfig
// then use the new name while fImage still holds the earlier picture.
void TImageToolWindowForm::SetFilename(const std::string& iValue) {
  fFilename = iValue;
  if (fFilename.empty()) return;
  std::string error;
  QImage image = ReadToolWindowImage(fFilename, error);
  if (image.isNull()) {
    InstanceSystemLog(fInstance, lcWarning,
                      Format(Tr("The picture \"%s\" cannot be loaded: %s"), fFilename.c_str(), error.c_str()));
    return;
  }
  SetImage(image);
}

// Keeps the image beside the label's pixmap because GetPreferredHeight and the dialog read it from
// fImage.
void TImageToolWindowForm::SetImage(const QImage& iImage) {
  fImage = iImage;
  imgImage->setPixmap(QPixmap::fromImage(fImage));
}

// ---- TImageToolWindowConfigForm -------------------------------------------------------------------

TImageToolWindowConfigForm::TImageToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                                       const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iForm, iInstance) {
  BuildControls();
}

TImageToolWindowConfigForm::TImageToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                       const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

void TImageToolWindowConfigForm::BuildControls() {
  resize(460, 420);
  auto* page = new QWidget(pcMain);
  page->setObjectName("tsImage");
  pcMain->insertTab(0, page, TrQ("Image"));
  auto* pageLayout = new QVBoxLayout(page);
  auto* group = new QGroupBox(TrQ("Appearance"), page);
  group->setObjectName("gbAppearance");
  pageLayout->addWidget(group);
  auto* layout = new QVBoxLayout(group);
  imgPreview = new QLabel(group);
  imgPreview->setObjectName("imgPreview");
  imgPreview->setAlignment(Qt::AlignCenter);
  // ShowPicture scales to the label's size, so this also sets the smallest box a preview is fitted
  // into.
  imgPreview->setMinimumSize(200, 150);
  layout->addWidget(imgPreview, 1);
  auto* load = new QPushButton(TrQ("Load..."), group);
  load->setObjectName("btnLoad");
  load->setAutoDefault(false);
  layout->addWidget(load, 0, Qt::AlignLeft);
  connect(load, &QPushButton::clicked, this, [this] { LoadPicture(); });
  // Inserting a page in front of an existing one leaves the older page current, so the new one is
  // selected explicitly.
  pcMain->setCurrentIndex(0);
}

// Fits the picture into the label and keeps its proportions: 1600 x 900 pixels in a label of 400 x
// 300 become 400 x 225. Smaller pictures are enlarged. fImage itself stays unscaled.
void TImageToolWindowConfigForm::ShowPicture() {
  if (fImage.isNull()) {
    imgPreview->clear();
    return;
  }
  imgPreview->setPixmap(QPixmap::fromImage(fImage).scaled(imgPreview->size(), Qt::KeepAspectRatio,
                                                           Qt::SmoothTransformation));
}

// Name and picture change together and only after a successful read, so cancelling or choosing an
// unreadable file leaves the dialog as it was.
void TImageToolWindowConfigForm::LoadPicture() {
  TFileDialogRequest request;
  request.Title = Tr("Load Picture");
  request.Filters = ImageFileFilters();
  const TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return;
  std::string error;
  QImage image = ReadToolWindowImage(answer.Files.front(), error);
  if (image.isNull()) {
    InstanceSystemLog(fInstance, lcWarning,
                      Format(Tr("The picture \"%s\" cannot be loaded: %s"), answer.Files.front().c_str(), error.c_str()));
    return;
  }
  fFilename = answer.Files.front();
  fImage = image;
  ShowPicture();
}

// Takes the window's picture from memory without reading the file. If fForm is not an image
// window, name and picture stay unchanged.
void TImageToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  auto* form = dynamic_cast<TImageToolWindowForm*>(fForm);
  if (!form) return;
  fFilename = form->Filename();
  fImage = form->Image();
  ShowPicture();
}

void TImageToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  auto* form = dynamic_cast<TImageToolWindowForm*>(fForm);
  // Compares names only, so saving with the same name does not read the file again.
  if (form && fFilename != form->Filename()) form->SetFilename(fFilename);
}

}  // namespace tarvok::gui
