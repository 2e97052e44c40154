// The message dialog: measures, controls, keys and the clipboard copy.
#include "gui/base/message_form.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>

#include <algorithm>

#include "platform/exceptions.h"

namespace tarvok::gui {

namespace {

// Builds a modal message dialog at fixed pixel positions instead of using Qt layouts. The
// constructor normalises the request, has MeasureMessageForm compute the sizes from the font,
// texts and screen, and then places the icon, message and buttons from that result. A click stores
// its index and ends the dialog; any other way of closing leaves the cancel answer stored at
// construction.
constexpr int kIconSize = 32;
constexpr const char* kCopyDashes = "---------------------------";

// a * b / c, rounded to the nearest integer.
int MulDiv(int a, int b, int c) { return static_cast<int>((static_cast<int64_t>(a) * b * 2 + c) / (2 * c)); }

QStyle::StandardPixmap IconOf(TMsgDlgType iType) {
  switch (iType) {
    case TMsgDlgType::Warning: return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::Error: return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::Information: return QStyle::SP_MessageBoxInformation;
    case TMsgDlgType::Confirmation: return QStyle::SP_MessageBoxQuestion;
    // Custom has no icon of its own; the constructor creates no image for it and so never asks.
    case TMsgDlgType::Custom: break;
  }
  return QStyle::SP_CustomBase;
}

QRect ScreenArea(QWidget* iParent) {
  // The dialog belongs on its parent's screen. The fixed 1024 by 768 area stands in when no screen
  // is available, so the measuring still has a usable size.
  QScreen* screen = iParent != nullptr ? iParent->screen() : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

TMessageFormLayout MeasureMessageForm(const QFont& iFont, const QString& iMessage, const std::vector<QString>& iButtons,
                                      bool iHasIcon, const QRect& iScreen) {
  const QFontMetrics metrics(iFont);
  // The average width of the 52 letters, cut to whole pixels. With cx = 6 and cy = 13 the margins
  // become 12 and 13, the spacings 15 and 16, and a button 75 by 23 with a gap of 6.
  const int cx = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
  const int cy = metrics.height();
  TMessageFormLayout l;
  l.HorzMargin = MulDiv(8, cx, 4);
  l.VertMargin = MulDiv(8, cy, 8);
  l.HorzSpacing = MulDiv(10, cx, 4);
  l.VertSpacing = MulDiv(10, cy, 8);
  l.ButtonWidth = MulDiv(50, cx, 4);
  l.ButtonHeight = MulDiv(14, cy, 8);
  l.ButtonSpacing = MulDiv(4, cx, 4);
  for (const QString& caption : iButtons) {
    const int w = metrics.horizontalAdvance(caption);
    // One width serves all buttons. With a width of 75, a caption of 67 pixels still fits, while
    // one of 68 raises the width to 96. A later caption of up to 88 then keeps it, as 8 pixels
    // remain spare.
    if (w + 8 > l.ButtonWidth) l.ButtonWidth = w + 28;
  }

  // Wrapping happens between words, so a single long word can make the text wider than half the
  // screen; the width check below is there for that.
  const QRect text = metrics.boundingRect(QRect(0, 0, iScreen.width() / 2, 0),
                                          Qt::TextWordWrap | Qt::TextExpandTabs, iMessage);
  l.TextWidth = text.width();
  l.TextHeight = text.height();
  // What the screen leaves for the message: half its width, and its height less the buttons, the
  // margins and room for the window's title bar.
  const int maxWidth = std::max(iScreen.width() / 2, 1);
  // With the measures above and a screen height of 768, this leaves 768 - 23 - 16 - 26 - 26 = 677.
  // The lower bound keeps one line visible on a tiny screen.
  const int maxHeight = std::max(iScreen.height() - l.ButtonHeight - l.VertSpacing - 2 * l.VertMargin - 2 * cy, cy);
  l.BoxWidth = l.TextWidth;
  l.BoxHeight = l.TextHeight;
  if (l.TextWidth > maxWidth || l.TextHeight > maxHeight) {
    const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    l.Scrolls = true;
    // A bar for one direction takes room from the other, so each is added across. On a 1024 by 768
    // screen with 17-pixel bars, a text of 500 by 900 gets a box of 517 by 677.
    l.BoxWidth = std::min(l.TextWidth, maxWidth) + (l.TextHeight > maxHeight ? scrollBar : 0);
    l.BoxHeight = std::min(l.TextHeight + (l.TextWidth > maxWidth ? scrollBar : 0), maxHeight);
  }

  l.IconTextWidth = l.BoxWidth + (iHasIcon ? kIconSize + l.HorzSpacing : 0);
  l.IconTextHeight = iHasIcon ? std::max(l.BoxHeight, kIconSize) : l.BoxHeight;
  const int count = static_cast<int>(iButtons.size());
  l.ButtonRowWidth = count * l.ButtonWidth + std::max(count - 1, 0) * l.ButtonSpacing;
  l.ClientWidth = std::max(l.IconTextWidth, l.ButtonRowWidth) + 2 * l.HorzMargin;
  // For a text of 300 by 40 with an icon and two 75-pixel buttons, the upper part is 347 wide and
  // the button row 156, which gives a client area of 371 by 105.
  l.ClientHeight = l.IconTextHeight + l.ButtonHeight + l.VertSpacing + 2 * l.VertMargin;
  return l;
}

TMessageForm::TMessageForm(const TMessageDialogRequest& iRequest, QWidget* iParent)
    : QDialog(iParent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      fRequest(iRequest) {
  if (fRequest.Buttons.empty()) throw EMessage("A message dialog needs at least one button");
  const int count = static_cast<int>(fRequest.Buttons.size());
  auto valid = [count](int i) { return i >= 0 && i < count; };
  // Set up front, so Escape and the close box need no handling of their own: they leave this value
  // untouched.
  fResultButton = valid(fRequest.CancelButton) ? fRequest.CancelButton : -1;
  // Replaced in the stored request, not just in the title, so that CopyText gives the same
  // caption.
  if (fRequest.Type == TMsgDlgType::Custom) fRequest.Caption = QGuiApplication::applicationDisplayName().toStdString();

  // Must come before the measuring, which takes font().
  setFont(QApplication::font("QMessageBox"));
  setWindowTitle(QString::fromStdString(fRequest.Caption));
  const QString message = QString::fromStdString(fRequest.Text);
  std::vector<QString> captions;
  for (const std::string& caption : fRequest.Buttons) captions.push_back(QString::fromStdString(caption));
  const bool hasIcon = fRequest.Type != TMsgDlgType::Custom;
  const QRect screen = ScreenArea(iParent);
  fLayout = MeasureMessageForm(font(), message, captions, hasIcon, screen);
  const TMessageFormLayout& l = fLayout;
  const bool rightToLeft = QGuiApplication::isRightToLeft();

  if (hasIcon) {
    auto* image = new QLabel(this);
    image->setObjectName("Image");
    image->setPixmap(style()->standardIcon(IconOf(fRequest.Type), nullptr, this).pixmap(kIconSize, kIconSize));
    const int left = rightToLeft ? l.ClientWidth - l.HorzMargin - kIconSize : l.HorzMargin;
    image->setGeometry(left, l.VertMargin, kIconSize, kIconSize);
  }

  // The difference of the two widths is the icon with its spacing, or 0 without an icon. In the
  // example left is 47 + 12 = 59; mirrored for right-to-left it becomes 371 - 59 - 300 = 12.
  int left = l.IconTextWidth - l.BoxWidth + l.HorzMargin;
  if (rightToLeft) left = l.ClientWidth - left - l.BoxWidth;
  // Created without a parent; either the scroll area or the dialog takes ownership below.
  Message = new QLabel(message);
  Message->setObjectName("Message");
  // Markup characters in a message, such as those in an error text, appear as they are.
  Message->setTextFormat(Qt::PlainText);
  Message->setWordWrap(true);
  Message->setAlignment(rightToLeft ? Qt::AlignRight | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
  if (l.Scrolls) {
    auto* box = new QScrollArea(this);
    box->setObjectName("MessageBox");
    box->setFrameShape(QFrame::NoFrame);
    box->setGeometry(left, l.VertMargin, l.BoxWidth, l.BoxHeight);
    // The label keeps its full measured size inside the smaller box, which is what makes the area
    // scroll.
    Message->setFixedSize(l.TextWidth, l.TextHeight);
    box->setWidget(Message);
  } else {
    Message->setParent(this);
    Message->setGeometry(left, l.VertMargin, l.TextWidth, l.TextHeight);
  }

  // Without a default button no button takes Enter; with one, the focused button does, as in the
  // message boxes of the desktop.
  const bool hasDefault = valid(fRequest.DefaultButton);
  int x = (l.ClientWidth - l.ButtonRowWidth) / 2;
  const int top = l.IconTextHeight + l.VertMargin + l.VertSpacing;
  for (int i = 0; i < count; ++i) {
    // Doubled, an ampersand shows as such and marks no key.
    auto* button = new QPushButton(QString(captions[static_cast<size_t>(i)]).replace('&', QStringLiteral("&&")), this);
    button->setObjectName(QStringLiteral("Button%1").arg(i));
    button->setProperty("tag", i);
    button->setGeometry(x, top, l.ButtonWidth, l.ButtonHeight);
    button->setAutoDefault(hasDefault);
    // An index outside the row matches no button, so none becomes the default.
    if (i == fRequest.DefaultButton) {
      button->setDefault(true);
      button->setFocus();
    }
    connect(button, &QPushButton::clicked, this, [this, i] { ButtonClick(i); });
    x += l.ButtonWidth + l.ButtonSpacing;
  }

  setFixedSize(l.ClientWidth, l.ClientHeight);
  // The screen's origin is added because on a second monitor it need not be 0.
  move(screen.x() + screen.width() / 2 - l.ClientWidth / 2, screen.y() + screen.height() / 2 - l.ClientHeight / 2);
}

// Dashed lines separate the caption, the text and the button row; each button caption loses its
// ampersands and is followed by three spaces.
QString TMessageForm::CopyText() const {
  const QString dashes = QString::fromLatin1(kCopyDashes) + QStringLiteral("\r\n");
  QString buttons;
  for (const std::string& caption : fRequest.Buttons)
    buttons += QString::fromStdString(caption).remove('&') + QStringLiteral("   ");
  return dashes + QString::fromStdString(fRequest.Caption) + QStringLiteral("\r\n") + dashes +
         QString::fromStdString(fRequest.Text) + QStringLiteral("\r\n") + dashes + buttons + QStringLiteral("\r\n") +
         dashes;
}

void TMessageForm::keyPressEvent(QKeyEvent* iEvent) {
  // The modifiers must be Ctrl alone. Other keys, Escape and Enter among them, go on to QDialog.
  if (iEvent->key() == Qt::Key_C && iEvent->modifiers() == Qt::ControlModifier) {
    QApplication::beep();
    QApplication::clipboard()->setText(CopyText());
    iEvent->accept();
    return;
  }
  QDialog::keyPressEvent(iEvent);
}

void TMessageForm::ButtonClick(int iIndex) {
  // Overwrites the cancel answer before accept() ends exec(), after which MessageDialogEx reads
  // it.
  fResultButton = iIndex;
  accept();
}

}  // namespace tarvok::gui
