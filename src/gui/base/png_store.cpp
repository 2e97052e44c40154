// The image store, its look-up and resampling, and the image lists and buttons built on it.
#include "gui/base/png_store.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "playlist/playlist_item.h"

// The built-in pictures live in this library's resources, which a static library must register.
static void InitImageResources() { Q_INIT_RESOURCE(tarvok_images); }

namespace tarvok::gui {

namespace {

// Serves named PNG pictures in a requested height and look, and builds icon lists and button
// images from them. GetPNG loads a picture from the folder or the built-in resources, resizes it,
// greys or fades it, and caches the result per name and variant. InitGuiImages must run before the
// other users of the store, and FinalizeGuiImages ends its life; in between, the two globals here
// are the shared state. The cache has no lock, so GetPNG insists on the GUI thread.
std::unique_ptr<TPNGStore> gStore;
std::unique_ptr<TSharedImageLists> gSharedLists;

void CheckGuiThread() {
  // Without an application object there is no GUI thread to compare with, so the check passes.
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() != app->thread())
    throw EAssertionFailed("The image store is used on the GUI thread only");
}

std::string Lower(std::string iText) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 would give where char is signed.
  std::transform(iText.begin(), iText.end(), iText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return iText;
}

// images/<name with each "__" a folder separator>.png under iFolder.
std::filesystem::path FileOf(const std::string& iFolder, const std::string& iName) {
  std::string relative = iName;
  // Searching on from at + 1 skips the slash just written: "a__b" becomes "a/b", and "a___b"
  // becomes "a/_b".
  for (size_t at = relative.find("__"); at != std::string::npos; at = relative.find("__", at + 1))
    relative.replace(at, 2, "/");
  return std::filesystem::path(iFolder) / "images" / (relative + ".png");
}

QImage ReadImage(const QString& iPath) {
  QImageReader reader(iPath, "png");
  QImage image = reader.read();
  // Turning a null image into an exception lets callers rely on having a picture with a size.
  if (image.isNull())
    throw EMessage(Format("Cannot load the image %s: %s", iPath.toStdString().c_str(),
                          reader.errorString().toStdString().c_str()));
  return image;
}

// Cuts or pads to the new size without resampling; what is added is transparent.
QImage PlainResize(const QImage& iImage, int iWidth, int iHeight) {
  QImage result(std::max(iWidth, 0), std::max(iHeight, 0), QImage::Format_ARGB32);
  // A width or height of 0 makes a null image, on which a painter cannot work.
  if (result.isNull()) return result;
  result.fill(Qt::transparent);
  QPainter painter(&result);
  // Source mode copies colour and alpha as they are instead of blending. Drawing at 0, 0 cuts or
  // pads at the right and bottom: a 10x10 picture in 16x16 gets 6 transparent columns and 6
  // transparent rows.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, iImage.convertToFormat(QImage::Format_ARGB32));
  return result;
}

// Grey: luminance at full strength. Blended: alpha at 127 of 255.
void GreyAndBlend(QImage& ioImage, bool iGrayed, bool iBlended) {
  if (!iGrayed && !iBlended) return;
  // The loop reads each pixel as a 32-bit QRgb with separate alpha. In this format alpha can be
  // lowered without rescaling the colours.
  ioImage = ioImage.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < ioImage.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(ioImage.scanLine(y));
    for (int x = 0; x < ioImage.width(); ++x) {
      const QRgb p = line[x];
      const int grey = qGray(p);
      const int red = iGrayed ? grey : qRed(p), green = iGrayed ? grey : qGreen(p), blue = iGrayed ? grey : qBlue(p);
      // Integer division rounds down: alpha 255 becomes 127, and 128 becomes 63.
      line[x] = qRgba(red, green, blue, iBlended ? qAlpha(p) * 127 / 255 : qAlpha(p));
    }
  }
}

void SetButtonImage(QAbstractButton* iButton, const std::string& iName) {
  const QImage& image = PNGStore()->GetPNG(iName);
  iButton->setIcon(QIcon(QPixmap::fromImage(image)));
  // Without this the button would fit the icon to its default icon size instead of the picture's
  // own.
  iButton->setIconSize(image.size());
}

QPixmap BlankOf(int iSize) {
  QPixmap blank(iSize, iSize);
  // A new QPixmap has undefined content until it is filled.
  blank.fill(Qt::transparent);
  return blank;
}

template <class T>
std::vector<std::string> NamesOf(const char* iPrefix) {
  // Names follow the enum's numeric order, so the position in the resulting image list equals the
  // enum value.
  std::vector<std::string> names;
  for (int i = 0; i < TEnum<T>::kCount; ++i) names.push_back(iPrefix + Lower(TEnum<T>::ToKey(static_cast<T>(i))));
  return names;
}

}  // namespace

// ---- the store ----------------------------------------------------------------------------------

TPNGStore::TPNGStore(std::string iFolder) : fFolder(std::move(iFolder)) {
  // Must come before the alias table is opened, as that table is itself one of the resources.
  InitImageResources();
  QFile aliases(":/pngaliases");
  if (!aliases.open(QIODevice::ReadOnly)) throw EMessage("The alias table of the built-in images is missing");
  while (!aliases.atEnd()) {
    const std::string line = aliases.readLine().trimmed().toStdString();
    // The first equals sign splits the line, so "a=b=c" maps a to "b=c". Lines without one are
    // skipped, and for a repeated name the first entry stays.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) fAliases.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
}

TPNGStore::~TPNGStore() = default;

std::string TPNGStore::AliasOf(const std::string& iName) const {
  auto alias = fAliases.find(iName);
  // An empty string stands for no alias, which LoadPNGImage checks for.
  return alias != fAliases.end() ? alias->second : std::string();
}

const QImage& TPNGStore::GetPNG(const std::string& iName, int iHeight, bool iGrayed, bool iBlended) {
  CheckGuiThread();
  // All negative heights become -1, the natural size, and so share one cache entry.
  const TPNGParameters variant{std::max(iHeight, -1), iGrayed, iBlended};
  if (auto name = fImages.find(iName); name != fImages.end())
    if (auto image = name->second.find(variant); image != name->second.end()) return *image->second;

  auto image = std::make_unique<QImage>();
  // A failed load raises before the cache is touched, so the next request tries again.
  LoadPNGImage(*image, fFolder, iName, AliasOf(iName));
  // The width keeps the proportions: 40x20 at height 16 gives 32. At height 10, a 25x20 picture
  // gives 12.5 and so 12, a 27x20 one 13.5 and so 14. Height 0 ends in a null image.
  if (variant.Height >= 0 && image->height() != variant.Height) {
    // Halves to even, as the current rounding mode does.
    const int width = image->height() > 0
                          ? static_cast<int>(std::nearbyint(static_cast<double>(image->width()) * variant.Height /
                                                            image->height()))
                          : 0;
    try {
      SmoothResizePNG(*image, width, variant.Height);
    } catch (const EMessage&) {
      // Palette and grey pictures are not resampled.
      *image = PlainResize(*image, width, variant.Height);
    }
  }
  GreyAndBlend(*image, iGrayed, iBlended);
  // Comes last because GreyAndBlend needs plain alpha; the premultiplied format is the one Qt
  // paints fastest.
  image->convertTo(QImage::Format_ARGB32_Premultiplied);
  // The slot is made once the image is complete. As the image sits behind a unique_ptr, its
  // address stays the same when more entries are added, so returned references hold while the
  // store lives.
  std::unique_ptr<QImage>& slot = fImages[iName][variant];
  slot = std::move(image);
  return *slot;
}

void InitGuiImages(const std::string& iFolder) {
  // The store has to be in place first, because the list creators fetch it through PNGStore().
  // Calling this again frees the former store and ends the references GetPNG gave out from it.
  gStore = std::make_unique<TPNGStore>(iFolder);
  auto lists = std::make_unique<TSharedImageLists>();
  CreateTimingImageList(lists->Timing16, 16);
  CreateTimingImageList(lists->Timing22, 22);
  CreateItemTypeImageList(lists->ItemType16, 16);
  // Published after the three lists are built, so SharedImageLists() does not hand out a
  // half-filled set.
  gSharedLists = std::move(lists);
}

void FinalizeGuiImages() {
  // The lists hold pixmaps, which must be released while the QGuiApplication still exists.
  gSharedLists.reset();
  gStore.reset();
}

TPNGStore* PNGStore() {
  if (!gStore) throw EMessage("The image store has not been made yet");
  return gStore.get();
}

const TSharedImageLists& SharedImageLists() {
  if (!gSharedLists) throw EMessage("The image store has not been made yet");
  return *gSharedLists;
}

// ---- loading and resampling ---------------------------------------------------------------------

void LoadPNGImage(QImage& oImage, const std::string& iFolder, const std::string& iName, const std::string& iAlias) {
  // A file in the folder wins over the built-in picture, first under the name, then under the
  // alias. A file that exists but cannot be read raises and is not passed over.
  for (const std::string& name : {iName, iAlias}) {
    if (name.empty()) continue;
    const std::filesystem::path file = FileOf(iFolder, name);
    std::error_code error;
    // With the error_code argument, a file system error counts as not found instead of raising.
    if (std::filesystem::is_regular_file(file, error)) {
      oImage = ReadImage(QString::fromStdString(file.string()));
      return;
    }
  }
  // When there is an alias, the resource is looked up under it alone. Without one, "Play" leads to
  // ":/png_play".
  const std::string resource = "png_" + Lower(iAlias.empty() ? iName : iAlias);
  const QString path = QString::fromStdString(":/" + resource);
  if (!QFile::exists(path)) throw EMessage(Format("No image \"%s\" (resource %s not found)", iName.c_str(), resource.c_str()));
  oImage = ReadImage(path);
}

void SmoothResizePNG(QImage& ioImage, int iWidth, int iHeight) {
  // Raises before ioImage is changed, which lets GetPNG fall back to PlainResize on the same
  // picture.
  switch (ioImage.format()) {
    case QImage::Format_Invalid:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Alpha8:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
      throw EMessage("Only COLOR_RGBALPHA and COLOR_RGB formats are supported");
    default:
      break;
  }
  if (iWidth <= 0 || iHeight <= 0) {
    ioImage = QImage();
    return;
  }
  // Noted before the conversion, since the ARGB32 copy has an alpha channel in either case.
  const bool alpha = ioImage.hasAlphaChannel();
  const QImage source = ioImage.convertToFormat(QImage::Format_ARGB32);
  const int sw = source.width(), sh = source.height();
  QImage result(iWidth, iHeight, QImage::Format_ARGB32);
  // A single column or row is repeated: its factor stays 0 and both samples are that column or row.
  const double sx = sw > 1 ? static_cast<double>(iWidth) / (sw - 1) : 0;
  const double sy = sh > 1 ? static_cast<double>(iHeight) / (sh - 1) : 0;
  for (int y = 0; y < iHeight; ++y) {
    const double fy = sy > 0 ? y / sy : 0;
    const int iy = std::clamp(static_cast<int>(fy), 0, sh - 1);
    const double wy[2] = {1 - (fy - iy), fy - iy};
    // At the last row the neighbour is that row again, which keeps the read inside the image.
    const QRgb* rows[2] = {reinterpret_cast<const QRgb*>(source.constScanLine(iy)),
                           reinterpret_cast<const QRgb*>(source.constScanLine(std::min(iy + 1, sh - 1)))};
    auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < iWidth; ++x) {
      // Maps the new column back to the source. With 5 source and 8 new columns sx is 2, so x = 7
      // gives fx 3.5 and ix 3, and columns 3 and 4 weigh 0.5 each.
      const double fx = sx > 0 ? x / sx : 0;
      const int ix = std::clamp(static_cast<int>(fx), 0, sw - 1);
      const double wx[2] = {1 - (fx - ix), fx - ix};
      const int columns[2] = {ix, std::min(ix + 1, sw - 1)};
      double r = 0, g = 0, b = 0, a = 0;
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          // Index i runs across and j down, matching wx[i] and wy[j]; the four weights add up to
          // 1.
          const QRgb p = rows[j][columns[i]];
          const double weight = wx[i] * wy[j];
          r += weight * qRed(p);
          g += weight * qGreen(p);
          b += weight * qBlue(p);
          a += weight * qAlpha(p);
        }
      // Rounds once, after the four samples are summed, and keeps the result within a byte.
      const auto channel = [](double v) { return std::clamp(static_cast<int>(std::nearbyint(v)), 0, 255); };
      out[x] = qRgba(channel(r), channel(g), channel(b), alpha ? channel(a) : 255);
    }
  }
  ioImage = result;
}

// ---- buttons and image lists --------------------------------------------------------------------

void SetPngBitBtnImage(QPushButton* iButton, const std::string& iName) { SetButtonImage(iButton, iName); }

void SetPngSpeedButtonImage(QToolButton* iButton, const std::string& iName) { SetButtonImage(iButton, iName); }

void AddPngToImageList(TPngImageList& ioList, const QImage& iImage) {
  QPixmap square = BlankOf(ioList.Size);
  QPainter painter(&square);
  // Centres the picture: in a 16 list a width of 10 starts at 3, and a width of 20 starts at -2,
  // losing 2 columns on each side.
  painter.drawImage((ioList.Size - iImage.width()) / 2, (ioList.Size - iImage.height()) / 2, iImage);
  painter.end();
  ioList.Images.push_back(square);
}

TPngImageList CreatePngImageList(int iSize, const TPngImageList* iSource, const std::vector<std::string>& iNames,
                                 bool iGrayed, bool iBlended) {
  TPngImageList list;
  list.Size = iSize;
  // The source's pictures come first and unchanged, so the first new name gets the index equal to
  // their count.
  if (iSource != nullptr) list.Images = iSource->Images;
  // Fetched outside the try block, so a store that was not made raises instead of giving a list of
  // blanks.
  TPNGStore* store = PNGStore();
  for (const std::string& name : iNames) {
    try {
      AddPngToImageList(list, store->GetPNG(name, iSize, iGrayed, iBlended));
    } catch (const EMessage&) {
      // Keeps the indexes of the names that follow.
      list.Images.push_back(BlankOf(iSize));
    }
  }
  return list;
}

// Both lists share the same indexes. Pictures from iSource enter the disabled list without being
// greyed. iSource must not point to oNormal, or the second call would start from the already
// extended list.
void CreatePngImageListPair(int iSize, const TPngImageList* iSource, const std::vector<std::string>& iNames,
                            TPngImageList& oNormal, TPngImageList& oDisabled) {
  oNormal = CreatePngImageList(iSize, iSource, iNames, false, false);
  oDisabled = CreatePngImageList(iSize, iSource, iNames, true, true);
}

// Index the list with the numeric TTiming value; a missing picture leaves a blank there and shifts
// nothing.
void CreateTimingImageList(TPngImageList& oList, int iSize) {
  oList = CreatePngImageList(iSize, nullptr, NamesOf<TTiming>("timing_"));
}

void CreateItemTypeImageList(TPngImageList& oList, int iSize) {
  oList = CreatePngImageList(iSize, nullptr, NamesOf<TPlaylistItemType>("itemtype_"));
}

}  // namespace tarvok::gui
