// The skin of skinned buttons and the buttons it paints.
#include "gui/base/button_skin.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cctype>

#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "platform/regexpr.h"

namespace tarvok::gui {

namespace {

// The loops that load, save and run commands walk this list, so a state missing from it would keep
// its constructor values there.
constexpr TButtonState kButtonStates[] = {bsInactive, bsInactiveHover, bsActive, bsActiveHover, bsDisabled};

std::string UpperCase(std::string iText) {
  // The unsigned char parameter matters: std::toupper is undefined for a negative char other than
  // EOF.
  std::transform(iText.begin(), iText.end(), iText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return iText;
}

// "#RRGGBB" as a skin colour; iDefault for anything else.
TColor HtmlColor(const std::string& iText, TColor iDefault) {
  // Red moves to the low byte: "#A6CAF0" is read as 0xA6CAF0 and returned as 0xF0CAA6.
  if (iText.size() != 7 || iText[0] != '#') return iDefault;
  unsigned value = 0;
  for (size_t i = 1; i < 7; ++i) {
    // This check has to come before std::stoi, which throws on a character that is not a hex
    // digit.
    if (!std::isxdigit(static_cast<unsigned char>(iText[i]))) return iDefault;
    value = value * 16 + static_cast<unsigned>(std::stoi(std::string(1, iText[i]), nullptr, 16));
  }
  return static_cast<TColor>(((value >> 16) & 0xFF) | (value & 0xFF00) | ((value & 0xFF) << 16));
}

}  // namespace

// Falls back to a fixed light grey without a QGuiApplication, because there is no palette to ask
// then. The skin constructor calls this, so a skin can be built that early.
TColor ButtonFaceColor() {
  if (QCoreApplication::instance() == nullptr || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
    return 0xF0F0F0;
  const QColor c = QGuiApplication::palette().color(QPalette::Button);
  return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

// Converts points to pixels at 96 dpi; adding 36, half of 72, rounds to nearest. 14 points give
// 1380 / 72 = 19, and a size of 0 or less gives 0.
int FontPixelHeight(int iPoints) { return iPoints <= 0 ? 0 : (iPoints * 96 + 36) / 72; }

QColor SkinColor(TColor iColor) { return QColor(iColor & 0xFF, (iColor >> 8) & 0xFF, (iColor >> 16) & 0xFF); }

QFont SkinFont(const TFont& iFont) {
  QFont font(QString::fromStdString(iFont.Name));
  // Qt accepts only positive point sizes, so any other size keeps the default size of QFont.
  if (iFont.Size > 0) font.setPointSize(iFont.Size);
  font.setBold((iFont.Style & fsBold) != 0);
  font.setItalic((iFont.Style & fsItalic) != 0);
  font.setUnderline((iFont.Style & fsUnderline) != 0);
  font.setStrikeOut((iFont.Style & fsStrikeOut) != 0);
  return font;
}

// ---- TALButtonSkin ----------------------------------------------------------------------------------

TALButtonSkin::TALButtonSkin() {
  const TColor face = ButtonFaceColor();
  constexpr TColor kHighlight = 0xF0CAA6, kGreyBorder = 0xC0C0C0;
  // These lists are positional and read as fColor[state], so their order must follow the numeric
  // values of TButtonState.
  fColor = {face, kHighlight, kHighlight, kHighlight, face};
  fBorderColor = {kGreyBorder, 0, kGreyBorder, 0, kGreyBorder};
  fGradientColor.fill(face);
  for (TFont& font : fFont) font = TFont{"Tahoma", 14, 0, 0};
  // Must come after the loop, which gives every state's font colour 0.
  fFont[bsDisabled].Color = 0x808080;
}

// Every read starts from the value already held and writes its result back, so calls build on each
// other. The state's key text becomes part of the entry name.
void TALButtonSkin::LoadSkin(IConfiguration& iConfig, const std::string& iCategory, const std::string& iPrefix,
                             const TSectionNames& iSections) {
  fUseGradient = iConfig.ReadOnOffEx(iCategory, iSections, iPrefix + "UseGradient", fUseGradient);
  for (TButtonState state : kButtonStates) {
    const std::string key = TEnum<TButtonState>::ToKey(state);
    const auto color = [&](const std::string& iName, TColor& ioValue) {
      ioValue = iConfig.ReadColorEx(iCategory, iSections, iPrefix + iName, ioValue);
      // The state's own entry is read after the one shared by all states and starts from its
      // result, so the specific entry wins. Swapping the two reads would let the shared entry
      // override it.
      ioValue = iConfig.ReadColorEx(iCategory, iSections, iPrefix + key + iName, ioValue);
    };
    color("Color", fColor[state]);
    color("BorderColor", fBorderColor[state]);
    color("GradientColor", fGradientColor[state]);
    iConfig.ReadFontEx(iCategory, iSections, iPrefix, fFont[state]);
    iConfig.ReadFontEx(iCategory, iSections, iPrefix + key, fFont[state]);
  }
}

// Uses the same entry names as SetConfig, without a prefix, so the result can be handed to
// SetConfig of another skin.
TRef<IConfigValues> TALButtonSkin::GetConfig() const {
  TRef<IConfigValues> values = NewConfigValues();
  for (TButtonState state : kButtonStates) {
    const std::string key = TEnum<TButtonState>::ToKey(state);
    values->WriteColor(key + "Color", fColor[state]);
    values->WriteColor(key + "BorderColor", fBorderColor[state]);
    values->WriteFont(key, fFont[state]);
  }
  return values;
}

void TALButtonSkin::SetConfig(const TRef<IConfigValues>& iConfig) {
  for (TButtonState state : kButtonStates) {
    const std::string key = TEnum<TButtonState>::ToKey(state);
    fColor[state] = iConfig->ReadColor(key + "Color", fColor[state]);
    fBorderColor[state] = iConfig->ReadColor(key + "BorderColor", fBorderColor[state]);
    iConfig->ReadFont(key, fFont[state]);
  }
}

void TALButtonSkin::Assign(const TALButtonSkin& iValue) {
  fColor = iValue.fColor;
  fBorderColor = iValue.fBorderColor;
  fFont = iValue.fFont;
}

// Being active outranks being disabled: a disabled active button gets bsActive, and hovering does
// not change that. Hover counts only while the button is enabled.
TButtonState TALButtonSkin::StateOf(bool iEnabled, bool iActive, bool iHover) {
  if (!iEnabled) return iActive ? bsActive : bsDisabled;
  if (iActive) return iHover ? bsActiveHover : bsActive;
  return iHover ? bsInactiveHover : bsInactive;
}

// Copies the look of the current state into the button's fields without asking for a repaint. It
// suits the hook that paintEvent runs first; a caller elsewhere has to trigger the repaint.
void TALButtonSkin::HandleButton(TALGraphicButton& iButton, bool iActive, const TPngImageList* iDisabledImages,
                                        const TPngImageList* iEnabledImages) const {
  const bool enabled = iButton.isEnabled();
  const TButtonState state = StateOf(enabled, iActive, iButton.Hovered());
  // Follows StateOf: an active button uses the enabled images even when disabled. If the chosen
  // list is null the button may keep its present images. Only the pointer is stored, so the list
  // must live as long as the button paints with it.
  if ((iActive || enabled) && iEnabledImages != nullptr)
    iButton.Images = iEnabledImages;
  else if (!enabled && iDisabledImages != nullptr)
    iButton.Images = iDisabledImages;
  iButton.Color = fColor[state];
  iButton.BorderColor = fBorderColor[state];
  iButton.GradientColor = fGradientColor[state];
  iButton.UseGradient = fUseGradient;
  iButton.Font = fFont[state];
}

int TALButtonSkin::GetMaxFontHeight() const {
  int height = 0;
  for (const TFont& font : fFont) height = std::max(height, FontPixelHeight(font.Size));
  return height;
}

// Changes only the skin; a button shows the new font after the next HandleButton.
void TALButtonSkin::ExecuteCommand(const std::string& iCommand, const std::string& iPrefix) {
  TTarvokRegExpr expr;
  for (TButtonState state : kButtonStates) {
    // \Q and \E make the prefix match literally, whatever regex characters it holds. Only the
    // state key is upper-cased; the prefix goes in as given.
    const std::string head = "^\\Q" + iPrefix + UpperCase(TEnum<TButtonState>::ToKey(state)) + "\\E";
    TFont& font = fFont[state];
    if (expr.Matches(head + "FONTNAME\\s+(.*)", iCommand)) {
      font.Name = expr.GetMatch(1);
    } else if (expr.Matches(head + "FONTSIZE\\s+(\\d+)", iCommand)) {
      font.Size = ConfigTextToInteger(expr.GetMatch(1), font.Size);
    } else if (expr.Matches(head + "FONTSTYLE\\s+(\\d+)", iCommand)) {
      // The mask drops every bit that is not one of the four known styles.
      font.Style = static_cast<uint32_t>(ConfigTextToInteger(expr.GetMatch(1), static_cast<int32_t>(font.Style))) &
                   (fsBold | fsItalic | fsUnderline | fsStrikeOut);
    } else if (expr.Matches(head + "FONTCOLOR\\s+(#[0-9a-fA-F]{6})", iCommand)) {
      font.Color = HtmlColor(expr.GetMatch(1), font.Color);
    }
  }
}

// ---- TALGraphicButton ---------------------------------------------------------------------------

TALGraphicButton::TALGraphicButton(QWidget* iParent) : QAbstractButton(iParent) {
  // Clicking the button leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

QSize TALGraphicButton::sizeHint() const { return QSize(38, 38); }

void TALGraphicButton::enterEvent(QEnterEvent* iEvent) {
  fHover = true;
  update();
  QAbstractButton::enterEvent(iEvent);
}

void TALGraphicButton::leaveEvent(QEvent* iEvent) {
  fHover = false;
  update();
  QAbstractButton::leaveEvent(iEvent);
}

void TALGraphicButton::paintEvent(QPaintEvent*) {
  // Runs before any look field is read, so what the hook sets already counts in this paint.
  if (fOnBeforePaint) fOnBeforePaint(*this);
  QPainter p(this);
  const QRect r = rect();
  if (!Transparent) {
    if (UseGradient) {
      QLinearGradient gradient(r.topLeft(), r.bottomLeft());
      gradient.setColorAt(0, SkinColor(Color));
      gradient.setColorAt(1, SkinColor(GradientColor));
      p.fillRect(r, gradient);
    } else {
      p.fillRect(r, SkinColor(Color));
    }
  }
  p.setPen(QPen(SkinColor(BorderColor), 0));
  p.setBrush(Qt::NoBrush);
  // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so without the
  // shrink the right and bottom edges would fall outside the widget.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  const QString caption = text();
  // An index outside the list means no glyph, and the caption then gets the whole area.
  const bool glyph = Images != nullptr && GlyphIndex >= 0 && GlyphIndex < static_cast<int>(Images->Images.size());
  QRect textRect = r.adjusted(2, 2, -2, -2);
  int textAlign = int(Qt::AlignHCenter) | int(Qt::AlignVCenter);
  if (glyph) {
    const QPixmap& pixmap = Images->Images[GlyphIndex];
    // Layout works in logical units: a 64-pixel pixmap with a device ratio of 2 takes up 32.
    const QSize size = pixmap.deviceIndependentSize().toSize();
    QPoint at((r.width() - size.width()) / 2, (r.height() - size.height()) / 2);
    if (!caption.isEmpty()) {
      // The glyph and the caption together are centred; the glyph stands on the layout's side.
      const QFontMetrics metrics(SkinFont(Font));
      const int spacing = 4;
      switch (GlyphLayout) {
        case TGlyphLayout::Top:
        case TGlyphLayout::Bottom: {
          const int block = size.height() + metrics.height();
          // With height 38, glyph 16 and text 14, the block is 30 and starts at 4. On top, the
          // glyph sits at 4 and the text starts at 20; at the bottom, the glyph sits at 18 and the
          // text ends at 17. The minimum of 2 keeps an oversized block off the border.
          const int top = std::max(2, (r.height() - block) / 2);
          if (GlyphLayout == TGlyphLayout::Top) {
            at.setY(top);
            textRect.setTop(top + size.height());
            textAlign = int(Qt::AlignHCenter) | int(Qt::AlignTop);
          } else {
            at.setY(std::min(r.height() - 2 - size.height(), top + metrics.height()));
            textRect.setBottom(at.y() - 1);
            textAlign = int(Qt::AlignHCenter) | int(Qt::AlignBottom);
          }
          break;
        }
        case TGlyphLayout::Left:
        case TGlyphLayout::Right: {
          const int block = size.width() + spacing + metrics.horizontalAdvance(caption);
          const int left = std::max(2, (r.width() - block) / 2);
          if (GlyphLayout == TGlyphLayout::Left) {
            at.setX(left);
            textRect.setLeft(left + size.width() + spacing);
            textAlign = int(Qt::AlignLeft) | int(Qt::AlignVCenter);
          } else {
            // With width 100, glyph 16 and caption 40, the block is 60 and left is 20, so the
            // glyph goes to 64. The other bound, here 82, keeps the glyph inside the right margin
            // when the caption is too long.
            at.setX(std::min(r.width() - 2 - size.width(), left + block - size.width()));
            textRect.setRight(at.x() - spacing);
            textAlign = int(Qt::AlignRight) | int(Qt::AlignVCenter);
          }
          break;
        }
      }
    }
    p.drawPixmap(at, pixmap);
  }
  // A font size of 0 or less hides the caption; SkinFont alone would draw it in the default size.
  if (!caption.isEmpty() && Font.Size > 0) {
    p.setFont(SkinFont(Font));
    p.setPen(SkinColor(Font.Color));
    p.drawText(textRect, textAlign, caption);
  }
}

}  // namespace tarvok::gui
