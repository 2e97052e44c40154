// The clock, LED clock and comment viewer browsers.
#include "gui/browsers/small_browsers.h"

#include <QDropEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "classes/configuration.h"
#include "gui/base/list_view.h"
#include "gui/base/skinned_button.h"
#include "gui/toolwindows/comment_viewer_tool_window.h"
#include "gui/toolwindows/led_clock.h"
#include "gui/toolwindows/time_tool_window.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Provides three browsers that each fill their area with a single control: a text clock driven by
// a timer, an LED clock widget, and a read-only memo for an item's comment. Whether made from a
// caption or from an XML element, each form builds its controls through the same BuildControls.
// The comment viewer takes its font and colours from the configuration in its create step, when
// the memo already exists. Its drags are caught by an event filter and, like direct calls to
// DropFrom, deliver their playlist to ShowItems.
constexpr const char* kCommentViewerSection = "CommentViewerBrowser";

// Constructing the layout with the form as parent installs it there and gives Qt its ownership. A
// widget holds only one layout, so this is for one call per form.
QVBoxLayout* FillingLayout(QWidget* iForm) {
  auto* layout = new QVBoxLayout(iForm);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

}  // namespace

// ---- TClockBrowserForm --------------------------------------------------------------------------

TClockBrowserForm::TClockBrowserForm(QWidget* iOwner, const std::string& iCustomCaption,
                                     const TRef<IInstanceData>& iInstance)
    : TBaseBrowserForm(iOwner, iCustomCaption, iInstance), fSettings(TFormatSettings::FromLocale("")) {
  // fSettings is already initialised at this point, which matters because BuildControls formats
  // the first time with it.
  BuildControls();
}

TClockBrowserForm::TClockBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML,
                                     const TRef<IInstanceData>& iInstance)
    : TBaseBrowserForm(iOwner, iXML, iInstance), fSettings(TFormatSettings::FromLocale("")) {
  BuildControls();
}

void TClockBrowserForm::BuildControls() {
  lblTime = new QLabel(this);
  lblTime->setObjectName("lblTime");
  lblTime->setAlignment(Qt::AlignCenter);
  QFont font(QStringLiteral("Arial"));
  // A size in pixels keeps the digits independent of the screen's DPI, unlike a point size.
  font.setPixelSize(64);
  lblTime->setFont(font);
  FillingLayout(this)->addWidget(lblTime);
  fTimer = new QTimer(this);
  // At 100 ms the time is checked about ten times a second, so a new second appears roughly a
  // tenth of a second late at worst.
  fTimer->setInterval(kIntervalMs);
  connect(fTimer, &QTimer::timeout, this, [this] { UpdateTime(); });
  fTimer->start();
  // Shows the time at once instead of leaving the label empty until the first tick.
  UpdateTime();
}

void TClockBrowserForm::UpdateTime() {
  const QString text = QString::fromStdString(FormatDateTime("tt", CorrectedNow(fInstance), fSettings));
  // When the format shows seconds, about nine ticks in ten produce the same text and leave the
  // label alone.
  if (text != lblTime->text()) lblTime->setText(text);
}

// ---- TLEDClockBrowserForm -----------------------------------------------------------------------

TLEDClockBrowserForm::TLEDClockBrowserForm(QWidget* iOwner, const std::string& iCustomCaption,
                                           const TRef<IInstanceData>& iInstance)
    : TBaseBrowserForm(iOwner, iCustomCaption, iInstance) {
  BuildControls();
}

TLEDClockBrowserForm::TLEDClockBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML,
                                           const TRef<IInstanceData>& iInstance)
    : TBaseBrowserForm(iOwner, iXML, iInstance) {
  BuildControls();
}

void TLEDClockBrowserForm::BuildControls() {
  fClock = new TLEDClock(this, fInstance);
  fClock->setObjectName("LEDClock");
  FillingLayout(this)->addWidget(fClock);
}

// ---- TCommentViewerBrowserForm ------------------------------------------------------------------

TCommentViewerBrowserForm::TCommentViewerBrowserForm(QWidget* iOwner, const std::string& iCustomCaption,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseBrowserForm(iOwner, iCustomCaption, iInstance) {
  BuildControls();
}

TCommentViewerBrowserForm::TCommentViewerBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseBrowserForm(iOwner, iXML, iInstance) {
  BuildControls();
}

void TCommentViewerBrowserForm::BuildControls() {
  memComment = new QPlainTextEdit(this);
  memComment->setObjectName("memComment");
  memComment->setReadOnly(true);
  memComment->setFont(QFont(QStringLiteral("Tahoma")));
  memComment->document()->setDocumentMargin(6);
  FillingLayout(this)->addWidget(memComment);
  // The memo takes no drops of its own; the form decides.
  memComment->setAcceptDrops(false);
  // The memo is a scroll area whose viewport receives the drags, so both must refuse them before
  // Qt offers a drag to the form around them.
  memComment->viewport()->setAcceptDrops(false);
  setAcceptDrops(true);
  // The form filters its own events, so its eventFilter sees a drag before the normal event
  // handlers do.
  installEventFilter(this);
}

void TCommentViewerBrowserForm::AfterConstruction() {
  TBaseBrowserForm::AfterConstruction();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // Without a configuration the memo keeps the look it was built with.
  if (!instance || !instance->GetConfig()) return;
  IConfiguration& config = *instance->GetConfig();
  const QFont current = memComment->font();
  QPalette palette = memComment->palette();
  const QColor base = palette.color(QPalette::Base);
  const QColor textColor = palette.color(QPalette::Text);
  // The colour is packed with red in the lowest byte: red 255, green 128, blue 0 gives 255 + 128 *
  // 256 = 33023. The background below is packed the same way.
  TFont font{current.family().toStdString(), current.pointSize(), 0,
             static_cast<TColor>(textColor.red() | (textColor.green() << 8) | (textColor.blue() << 16))};
  // font goes in holding the memo's present look and is used again after the call, so it must be
  // filled in first.
  config.ReadFont(ccSkin, kCommentViewerSection, "", font);
  const TColor background = config.ReadColor(
      ccSkin, kCommentViewerSection, "BackgroundColor",
      static_cast<TColor>(base.red() | (base.green() << 8) | (base.blue() << 16)));
  memComment->setFont(SkinFont(font));
  palette.setColor(QPalette::Base, SkinColor(background));
  palette.setColor(QPalette::Text, SkinColor(font.Color));
  // The palette changed above is a copy, so the colours take effect only when it is set back.
  memComment->setPalette(palette);
}

void TCommentViewerBrowserForm::ShowItems(const TRef<IPlaylist>& iItems) {
  if (!iItems || iItems->GetCount() == 0) return;
  const TRef<IPlaylistItem> first = Supports<IPlaylistItem>(iItems->GetItem(0));
  // A first item that is not an IPlaylistItem leaves the old text. Set as plain text, any markup
  // in a comment appears literally.
  if (first) memComment->setPlainText(QString::fromStdString(first->GetComment()));
}

bool TCommentViewerBrowserForm::CanDropFrom(QObject* iSource) { return CommentViewerCanDropFrom(fInstance, iSource); }

bool TCommentViewerBrowserForm::DropFrom(QObject* iSource) {
  return CommentViewerDropFrom(fInstance, iSource, [this](const TRef<IPlaylist>& iItems) { ShowItems(iItems); });
}

bool TCommentViewerBrowserForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  // Only the form's own events are tried as drags; one that is handled stops here, and the rest go
  // on to the base.
  if (iWatched == this &&
      HandleCommentViewerDragEvent(fInstance, iEvent, [this](const TRef<IPlaylist>& iItems) { ShowItems(iItems); }))
    return true;
  return TBaseBrowserForm::eventFilter(iWatched, iEvent);
}

}  // namespace tarvok::gui
