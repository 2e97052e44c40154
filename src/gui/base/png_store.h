// The pictures of the GUI: TPNGStore finds a PNG image by its symbolic name ("button_start",
// "other__fadeout"), scales it to a height, greys or half-fades it for a disabled look and keeps
// every variant it made for the rest of the run; image lists and buttons take their pictures from it.
//
// Look-up of a name: a file under "<folder>/images" (each "__" of the name a folder separator, so
// "other__fadeout" is images/other/fadeout.png) wins; then, for a code name of the alias table
// ("button_fadeout=other__fadeout"), the file of the alias; then the built-in picture of the alias, or
// of the name when it has no alias.
//
//   const QImage& play = PNGStore()->GetPNG("button_start", 48);        // scaled, kept by the store
//   SetPngBitBtnImage(btnStart, "button_start");
//   TPngImageList timing;
//   CreateTimingImageList(timing, 16);
//
// The store and the images it hands out belong to the GUI thread.
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QImage;
class QPixmap;
class QPushButton;
class QToolButton;

namespace tarvok::gui {

// The variant of an image: its height (-1: natural), grey and half transparent.
struct TPNGParameters {
  int Height = -1;
  bool Grayed = false;
  bool Blended = false;
  auto operator<=>(const TPNGParameters&) const = default;
};

class TPNGStore {
 public:
  // iFolder holds the "images" folder whose files replace the built-in pictures (the program's own
  // folder). The alias table is read at once.
  explicit TPNGStore(std::string iFolder);
  ~TPNGStore();
  TPNGStore(const TPNGStore&) = delete;
  TPNGStore& operator=(const TPNGStore&) = delete;

  // The store's image of the name and variant, made on first request; iHeight below 0 keeps the
  // natural size. The image stays the store's: callers copy it and never change it. A name that
  // cannot be loaded raises EMessage, and leaves nothing behind, so the next request tries again.
  const QImage& GetPNG(const std::string& iName, int iHeight = -1, bool iGrayed = false, bool iBlended = false);
  // The image name of a code name in the alias table; empty when it has none.
  std::string AliasOf(const std::string& iName) const;
  // Whether the store holds some variant of the name.
  bool Holds(const std::string& iName) const { return fImages.count(iName) != 0; }

 private:
  std::string fFolder;
  std::map<std::string, std::string> fAliases;
  std::map<std::string, std::map<TPNGParameters, std::unique_ptr<QImage>>> fImages;
};

// A square image list: Size by Size pictures, addressed by index.
struct TPngImageList {
  int Size = 16;
  std::vector<QPixmap> Images;
};

// The lists the whole GUI shares: timing icons at 16 and 22 pixels, item-type icons at 16.
struct TSharedImageLists {
  TPngImageList Timing16, Timing22, ItemType16;
};

// The process's store and shared lists: made at program start over iFolder before any form, and
// released at the end of the run. PNGStore raises EMessage while there is none.
void InitGuiImages(const std::string& iFolder);
void FinalizeGuiImages();
TPNGStore* PNGStore();
const TSharedImageLists& SharedImageLists();

// Loads one image as the store looks it up (see above) into oImage, in the format the file has.
// Raises EMessage when neither a file nor a built-in picture loads.
void LoadPNGImage(QImage& oImage, const std::string& iFolder, const std::string& iName, const std::string& iAlias);
// Resamples an RGB or RGBA image bilinearly to iWidth by iHeight; other formats (palette, grey)
// raise EMessage "Only COLOR_RGBALPHA and COLOR_RGB formats are supported". An image one pixel wide or
// high repeats its single column or row.
void SmoothResizePNG(QImage& ioImage, int iWidth, int iHeight);

// A button shows a copy of the store's image of the name at its natural size.
void SetPngBitBtnImage(QPushButton* iButton, const std::string& iName);
void SetPngSpeedButtonImage(QToolButton* iButton, const std::string& iName);

// Appends a copy of iImage to the list, centred in a square of the list's size.
void AddPngToImageList(TPngImageList& ioList, const QImage& iImage);
// A list of iSize: the pictures of iSource (when given), then the process store's image of each name
// at height iSize in the variant asked for; a name that does not load gives a transparent blank, so
// indexes stay those of the names.
TPngImageList CreatePngImageList(int iSize, const TPngImageList* iSource, const std::vector<std::string>& iNames,
                                 bool iGrayed = false, bool iBlended = false);
// The normal list and the disabled one (grey and half transparent) of the same names.
void CreatePngImageListPair(int iSize, const TPngImageList* iSource, const std::vector<std::string>& iNames,
                            TPngImageList& oNormal, TPngImageList& oDisabled);
// "timing_" and "itemtype_" with the lower-case key of each timing and item type, in ordinal order.
void CreateTimingImageList(TPngImageList& oList, int iSize);
void CreateItemTypeImageList(TPngImageList& oList, int iSize);

}  // namespace tarvok::gui
