/*
 * Builds a row of buttons on a host widget, one per enumeration ordinal and each inside its own
 * panel, and places them again whenever the host is resized. The constructor fetches or builds the
 * glyph lists, creates panels and buttons, applies the per-button attributes and runs a first
 * layout. After that an event filter on the host drives Layout, a paint hook gives each button its
 * look from its skin and active flag, and clicks go through ButtonClicked to a menu or the
 * handler. Controllers over the same enumeration share their glyph lists through a registry of
 * weak references.
 */
#include "gui/base/button_toolbar.h"

#include <QEvent>
#include <QMenu>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"

namespace tarvok::gui {

// Panel is a child of the host and Button a child of Panel, so deleting the panel frees both.
// PopupMenu is only borrowed and is not deleted here.
struct TButtonToolbarCore::TButtonInfo {
  int Value = 0;
  std::string Key;
  bool NoImage = false;
  bool Active = false;
  TALGraphicButton* Button = nullptr;
  QWidget* Panel = nullptr;
  TALButtonSkin Skin;
  std::string DefaultCaption;
  QMenu* PopupMenu = nullptr;
  TToolbarAlign Align = TToolbarAlign::Left;
  int MarginLeft = 0;
  int MarginRight = 0;
};

// The colour and grey glyphs of one enumeration, alive while a controller over it lives.
struct TButtonToolbarCore::TSharedImages {
  TPngImageList Normal, Disabled;
};

class TButtonToolbarCore::TResizeFilter : public QObject {
 public:
  TResizeFilter(QObject* iParent, TButtonToolbarCore& iOwner) : QObject(iParent), fOwner(iOwner) {}
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override {
    // The event is only observed: the base class result is passed on, so the host still handles
    // its own resize.
    if (iEvent->type() == QEvent::Resize) fOwner.Layout();
    return QObject::eventFilter(iWatched, iEvent);
  }

 private:
  TButtonToolbarCore& fOwner;
};

namespace {

// Keyed by the address of the type info. The entries are weak, so the registry keeps no glyphs
// alive, and void because the image struct is private to the controller class.
std::map<const TTypeInfo*, std::weak_ptr<void>>& ToolbarImageRegistry() {
  static std::map<const TTypeInfo*, std::weak_ptr<void>> registry;
  return registry;
}

std::string ToolbarLower(std::string iText) {
  // The unsigned char parameter matters: tolower is undefined for negative char values.
  std::transform(iText.begin(), iText.end(), iText.begin(), [](unsigned char c) { return std::tolower(c); });
  return iText;
}

}  // namespace

std::vector<int> ShareToolbarWidth(int iAvailable, int iCount) {
  // The count is tested first, which keeps the division from running with zero. A negative width
  // also ends here, as its share is below one.
  if (iCount <= 0 || iAvailable / iCount < 1) return {};
  std::vector<int> widths(static_cast<std::size_t>(iCount), iAvailable / iCount);
  // Hands out the remainder from the left: 100 pixels among 3 panels give 34, 33 and 33.
  for (int i = 0; i < iAvailable % iCount; ++i) ++widths[static_cast<std::size_t>(i)];
  return widths;
}

TButtonToolbarCore::TButtonToolbarCore(QWidget* iPanel, const TTypeInfo& iType, int iCount,
                                       const TToolbarAttributes& iAttributes)
    : fPanel(iPanel), fType(iType) {
  // The filter has no parent, so the destructor deletes it. It is also the context object of the
  // connections below, which end with it and so cannot call into a dead controller.
  fFilter = new TResizeFilter(nullptr, *this);
  // A host freed before the controller takes the button panels with it.
  QObject::connect(fPanel, &QObject::destroyed, fFilter, [this] {
    fPanel = nullptr;
    for (auto& info : fButtons) info->Panel = nullptr;
  });
  fImageSize = iAttributes.ImageSize;
  // A host 33 pixels high gives 39.6, cut to a default width of 39.
  fDefaultWidth = iAttributes.DefaultWidth >= 1 ? iAttributes.DefaultWidth : static_cast<int>(fPanel->height() * 1.2);
  fShowCaptions = iAttributes.ShowCaptions;
  fFullWidth = iAttributes.FullWidth;
  for (int s = 0; s < TALButtonSkin::kStateCount; ++s)
    fDefaultSkin.GetFont(static_cast<TButtonState>(s)).Size = iAttributes.FontSize;

  std::vector<std::string> keys;
  for (int i = 0; i < iCount; ++i) keys.push_back(enum_detail::KeyOf(fType, i));
  auto& registry = ToolbarImageRegistry();
  // When another controller over this enumeration is alive, its lists are taken as they are, and
  // the prefix and size given here load nothing.
  fImages = std::static_pointer_cast<TSharedImages>(registry[&fType].lock());
  if (!fImages) {
    fImages = std::make_shared<TSharedImages>();
    std::vector<std::string> names;
    // The names follow ordinal order, so a button's ordinal is also its index in both glyph lists.
    for (const std::string& key : keys) names.push_back("toolbar_" + iAttributes.ImagePrefix + "_" + ToolbarLower(key));
    try {
      CreatePngImageListPair(fImageSize, nullptr, names, fImages->Normal, fImages->Disabled);
    } catch (const std::exception&) {
      // Without the GUI's image store the buttons show no glyphs.
      fImages->Normal = fImages->Disabled = TPngImageList{fImageSize, {}};
    }
    registry[&fType] = fImages;
  }

  for (int i = 0; i < iCount; ++i) {
    auto info = std::make_unique<TButtonInfo>();
    info->Value = i;
    info->Key = keys[static_cast<std::size_t>(i)];
    // A copy made once: later changes to the default skin do not reach the buttons from here.
    info->Skin.Assign(fDefaultSkin);
    info->DefaultCaption = EnumValueToCaption(fType, i);
    info->Panel = new QWidget(fPanel);
    info->Panel->setGeometry(0, 0, fDefaultWidth, fPanel->height());
    info->Button = new TALGraphicButton(info->Panel);
    info->Button->setGeometry(info->Panel->rect());
    info->Button->setText(fShowCaptions ? QString::fromStdString(info->DefaultCaption) : QString());
    info->Button->setToolTip(QString::fromStdString(info->DefaultCaption));
    info->Button->GlyphIndex = i;
    info->Button->GlyphLayout = iAttributes.GlyphLayout;
    // Children made after their parent was shown stay hidden unless shown themselves.
    info->Button->show();
    info->Panel->show();
    // The hook may keep this pointer because the info lives on the heap and does not move when
    // fButtons grows.
    TButtonInfo* raw = info.get();
    info->Button->SetOnBeforePaint([this, raw](TALGraphicButton& b) {
      raw->Skin.HandleButton(b, raw->Active, &fImages->Disabled, &fImages->Normal);
    });
    QObject::connect(info->Button, &QAbstractButton::clicked, fFilter, [this, i] { ButtonClicked(i); });
    fButtons.push_back(std::move(info));
  }

  for (const auto& [ordinal, a] : iAttributes.Buttons) {
    // Entries for ordinals outside the enumeration are skipped.
    if (ordinal < 0 || ordinal >= iCount) continue;
    TButtonInfo& info = *fButtons[static_cast<std::size_t>(ordinal)];
    info.Align = a.Align;
    if (a.Width >= 1) info.Panel->resize(a.Width, info.Panel->height());
    info.MarginLeft = std::max(0, a.MarginLeft);
    info.MarginRight = std::max(0, a.MarginRight);
    info.NoImage = a.NoImage;
    if (a.NoImage) info.Button->GlyphIndex = -1;
    if (a.ShowCaption) info.Button->setText(QString::fromStdString(info.DefaultCaption));
    // Only the button is hidden. Layout looks at the panel, so the place in the row is kept.
    if (a.PanelOnly) info.Button->hide();
    // Qt paints every widget double buffered; the attribute needs nothing more here.
  }
  fPanel->installEventFilter(fFilter);
  // Places the row now, since a host that already has its size may send no resize event.
  Layout();
}

TButtonToolbarCore::~TButtonToolbarCore() {
  // fPanel is null when the host was destroyed first, and then there is no filter left to remove.
  if (fPanel != nullptr) fPanel->removeEventFilter(fFilter);
  for (auto& info : fButtons) delete info->Panel;  // null when the host went first
  delete fFilter;
  const TTypeInfo* type = &fType;
  // The own reference must go before the check below; otherwise the entry would not yet count as
  // expired when the last controller goes.
  fImages.reset();
  auto& registry = ToolbarImageRegistry();
  auto it = registry.find(type);
  if (it != registry.end() && it->second.expired()) registry.erase(it);
}

// An ordinal out of range throws std::out_of_range, a negative one too, as the cast makes it huge.
// The result is null once the host is gone.
QWidget* TButtonToolbarCore::GetButtonPanel(int iOrdinal) const { return fButtons.at(static_cast<std::size_t>(iOrdinal))->Panel; }
TALGraphicButton* TButtonToolbarCore::GetButton(int iOrdinal) const {
  return fButtons.at(static_cast<std::size_t>(iOrdinal))->Button;
}
TALButtonSkin& TButtonToolbarCore::GetSkin(int iOrdinal) const { return fButtons.at(static_cast<std::size_t>(iOrdinal))->Skin; }
void TButtonToolbarCore::SetPopupMenu(int iOrdinal, QMenu* iMenu) {
  fButtons.at(static_cast<std::size_t>(iOrdinal))->PopupMenu = iMenu;
}
bool TButtonToolbarCore::GetEnabled(int iOrdinal) const { return GetButton(iOrdinal)->isEnabled(); }
void TButtonToolbarCore::SetEnabled(int iOrdinal, bool iValue) {
  GetButton(iOrdinal)->setEnabled(iValue);
  GetButton(iOrdinal)->update();
}
void TButtonToolbarCore::SetVisible(int iOrdinal, bool iValue) { GetButtonPanel(iOrdinal)->setVisible(iValue); }
bool TButtonToolbarCore::GetActive(int iOrdinal) const { return fButtons.at(static_cast<std::size_t>(iOrdinal))->Active; }
void TButtonToolbarCore::SetActive(int iOrdinal, bool iValue) {
  // Only the flag changes here; the paint hook reads it, so the repaint below is what makes the
  // new look appear.
  fButtons.at(static_cast<std::size_t>(iOrdinal))->Active = iValue;
  GetButton(iOrdinal)->update();
}
void TButtonToolbarCore::SetFullWidth(bool iValue) {
  fFullWidth = iValue;
  Layout();
}

// Sets the widths first when the row is stretched, then places the left group forwards and the
// right group backwards. Hidden panels take no space, margins included.
void TButtonToolbarCore::Layout() {
  if (fPanel == nullptr) return;
  // isHidden, not isVisible: the row is laid out before the host is shown too.
  std::vector<TButtonInfo*> visible;
  for (auto& info : fButtons)
    if (!info->Panel->isHidden()) visible.push_back(info.get());
  const int height = fPanel->height();
  if (fFullWidth && !visible.empty()) {
    int available = fPanel->width();
    // Margins come off before sharing: a 200 pixel host with two panels and 10 pixels of margins
    // in all leaves 95 for each. If no share reaches one pixel, the panels keep their widths.
    for (TButtonInfo* info : visible) available -= info->MarginLeft + info->MarginRight;
    const std::vector<int> widths = ShareToolbarWidth(available, static_cast<int>(visible.size()));
    for (std::size_t k = 0; k < widths.size(); ++k) visible[k]->Panel->resize(widths[k], height);
  }
  int left = 0;
  for (TButtonInfo* info : visible) {
    if (info->Align != TToolbarAlign::Left) continue;
    left += info->MarginLeft;
    info->Panel->setGeometry(left, 0, info->Panel->width(), height);
    left += info->Panel->width() + info->MarginRight;
  }
  int right = fPanel->width();
  // Runs from the last ordinal so that it ends up outermost: in a 200 pixel host two right panels
  // of 40 without margins go to 160 and then 120.
  for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
    TButtonInfo* info = *it;
    if (info->Align != TToolbarAlign::Right) continue;
    right -= info->MarginRight + info->Panel->width();
    info->Panel->setGeometry(right, 0, info->Panel->width(), height);
    right -= info->MarginLeft;
  }
  // The buttons are in no Qt layout, so they must be fitted to their panels by hand.
  for (auto& info : fButtons) info->Button->setGeometry(info->Panel->rect());
}

void TButtonToolbarCore::ButtonClicked(int iOrdinal) {
  TButtonInfo& info = *fButtons.at(static_cast<std::size_t>(iOrdinal));
  if (info.PopupMenu != nullptr) {
    // Opens at the button's lower left corner. popup returns at once, without waiting for a
    // choice.
    info.PopupMenu->popup(info.Button->mapToGlobal(QPoint(0, info.Button->height())));
    return;
  }
  if (fOnButtonClick) fOnButtonClick(iOrdinal);
}

}  // namespace tarvok::gui
