// TALGraphicButton: the large flat button of players, carts and tool bars. It paints a filled,
// bordered face (optionally a vertical gradient), a glyph from an image list and its caption, in
// the look that its skin (TALButtonSkin) gives it right before each paint. It takes no keyboard
// focus, so a click never pulls the focus from the list the presenter works in.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

#include <functional>

#include "classes/config_values.h"

namespace tarvok::gui {

struct TPngImageList;

// Where a button's glyph stands beside its caption.
enum class TGlyphLayout { Left, Right, Top, Bottom };

// The skin's colour and font forms as Qt's.
QColor SkinColor(TColor iColor);
// A size of 0 or below keeps the point size of a default font (texts of such fonts are hidden by
// their owners).
QFont SkinFont(const TFont& iFont);

class TALGraphicButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit TALGraphicButton(QWidget* iParent = nullptr);

  // Run at the start of every paint, before anything is drawn: the skin sets the look here.
  void SetOnBeforePaint(std::function<void(TALGraphicButton&)> iHandler) { fOnBeforePaint = std::move(iHandler); }

  TColor Color = 0, BorderColor = 0, GradientColor = 0;
  bool UseGradient = false;
  TFont Font;
  // Not filled: the parent shows through.
  bool Transparent = false;
  const TPngImageList* Images = nullptr;
  int GlyphIndex = -1;
  TGlyphLayout GlyphLayout = TGlyphLayout::Top;

  bool Hovered() const { return fHover; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void enterEvent(QEnterEvent* iEvent) override;
  void leaveEvent(QEvent* iEvent) override;

 private:
  std::function<void(TALGraphicButton&)> fOnBeforePaint;
  bool fHover = false;
};

}  // namespace tarvok::gui
