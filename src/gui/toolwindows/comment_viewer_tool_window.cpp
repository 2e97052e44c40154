// The comment viewer window, its drops and its dialog.
#include "gui/toolwindows/comment_viewer_tool_window.h"

#include <QDropEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "gui/base/color_dialog.h"
#include "gui/base/list_view.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/toolwindows/text_tool_window.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// Routes drags over the comment viewer to a show callback and keeps one look for the memo and for
// the dialog's preview. Drag events reach the window through its own event filter, which asks the
// drag source for a playlist and, on a drop, passes it to ShowItems. Font, background and
// alignment live in the window, and each setter, config load and new text paints them through
// ApplyMemoLook. The dialog works on its own copies: DoLoad takes them from the window, and DoSave
// returns them through the setters.
void ApplyMemoLook(QPlainTextEdit* iMemo, const TFont& iFont, TColor iBackground, Qt::Alignment iAlignment) {
  iMemo->setFont(SkinFont(iFont));
  QPalette palette = iMemo->palette();
  palette.setColor(QPalette::Base, SkinColor(iBackground));
  palette.setColor(QPalette::Text, SkinColor(iFont.Color));
  iMemo->setPalette(palette);
  // This cursor belongs to the document, not to the memo, so selecting everything leaves the
  // user's own selection alone.
  QTextCursor cursor(iMemo->document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setAlignment(iAlignment & Qt::AlignHorizontal_Mask);
  // Merging changes only the alignment; other paragraph properties stay as they are.
  cursor.mergeBlockFormat(format);
  // New text takes the alignment too.
  QTextOption option = iMemo->document()->defaultTextOption();
  option.setAlignment(iAlignment & Qt::AlignHorizontal_Mask);
  iMemo->document()->setDefaultTextOption(option);
}

// ---- TCommentViewerToolWindowForm -----------------------------------------------------------------

TCommentViewerToolWindowForm::TCommentViewerToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(MainPanel());
  layout->setContentsMargins(0, 0, 0, 0);
  memComment = new QPlainTextEdit(MainPanel());
  memComment->setObjectName("memComment");
  memComment->setReadOnly(true);
  memComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(memComment);
  // The memo takes no drops of its own; the window decides.
  memComment->setAcceptDrops(false);
  memComment->viewport()->setAcceptDrops(false);
  // With drops off on the memo and its viewport, Qt offers a drag over them to the nearest parent
  // that accepts drops, which is this window.
  setAcceptDrops(true);
  // The window filters its own events, so drags are answered before its regular event handlers see
  // them.
  installEventFilter(this);
  ApplyLook(memComment);
}

void TCommentViewerToolWindowForm::ApplyLook(QPlainTextEdit* iMemo) const {
  ApplyMemoLook(iMemo, fFont, fBackgroundColor, fAlignment);
}

void TCommentViewerToolWindowForm::SetMemoFont(const TFont& iValue) {
  fFont = iValue;
  ApplyLook(memComment);
}

void TCommentViewerToolWindowForm::SetBackgroundColor(TColor iValue) {
  fBackgroundColor = iValue;
  ApplyLook(memComment);
}

void TCommentViewerToolWindowForm::SetAlignment(Qt::Alignment iValue) {
  fAlignment = iValue & Qt::AlignHorizontal_Mask;
  ApplyLook(memComment);
}

TBaseConfigForm* TCommentViewerToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return MakeForm<TCommentViewerToolWindowConfigForm>(iOwner, static_cast<TBaseToolWindowForm*>(this), fInstance);
}

TRef<IConfigValues> TCommentViewerToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteFont("", fFont);
  values->WriteColor("BackgroundColor", fBackgroundColor);
  values->WriteString("Alignment", AlignmentToString(fAlignment));
  return values;
}

void TCommentViewerToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  // The base class gets the config even when it is null; only the look settings below need a real
  // one.
  TBaseToolWindowForm::SetConfig(iConfig);
  if (!iConfig) return;
  ReadCheckedFont(iConfig, "", fFont);
  // The current colour and alignment go in as fallbacks. The fields are set directly, so the memo
  // is repainted once at the end and not after each value.
  fBackgroundColor = iConfig->ReadColor("BackgroundColor", fBackgroundColor);
  fAlignment = StringToAlignment(iConfig->ReadString("Alignment", ""), fAlignment);
  ApplyLook(memComment);
}

// Returns early for a null or empty list, or when the first entry is no playlist item, so the
// previous comment stays. An item whose comment is empty does clear the memo.
void TCommentViewerToolWindowForm::ShowItems(const TRef<IPlaylist>& iItems) {
  if (!iItems || iItems->GetCount() == 0) return;
  const TRef<IPlaylistItem> first = Supports<IPlaylistItem>(iItems->GetItem(0));
  if (!first) return;
  memComment->setPlainText(QString::fromStdString(first->GetComment()));
  // setPlainText builds new paragraphs, and alignment is stored per paragraph, so the look has to
  // be applied again after it.
  ApplyLook(memComment);
}

bool CommentViewerCanDropFrom(const TRef<IInstanceData>& iInstance, QObject* iSource) {
  // A drag from another program has a null source; the cast then yields null and the drag is
  // refused.
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  if (source == nullptr) return false;
  try {
    return source->HasDragData(IPlaylist::IID);
  } catch (const std::exception& e) {
    InstanceSystemLog(iInstance, lcError, e.what());
    return false;
  }
}

bool CommentViewerDropFrom(const TRef<IInstanceData>& iInstance, QObject* iSource,
                           const std::function<void(const TRef<IPlaylist>&)>& iShow) {
  if (!CommentViewerCanDropFrom(iInstance, iSource)) return false;
  try {
    // iShow runs inside the try block, so its exceptions are logged and refuse the drop too. It
    // must accept a null list, as ShowItems does. The result says that the hand-over worked, not
    // that the text changed: an empty playlist still returns true.
    iShow(Supports<IPlaylist>(dynamic_cast<IPersistentListDragSource*>(iSource)->GetDragData(IPlaylist::IID)));
    return true;
  } catch (const std::exception& e) {
    InstanceSystemLog(iInstance, lcError, e.what());
    return false;
  }
}

bool HandleCommentViewerDragEvent(const TRef<IInstanceData>& iInstance, QEvent* iEvent,
                                  const std::function<void(const TRef<IPlaylist>&)>& iShow) {
  const QEvent::Type type = iEvent->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  // Qt's drag enter and drag move events both derive from QDropEvent, so this one cast fits all
  // three types.
  auto* event = static_cast<QDropEvent*>(iEvent);
  const bool accepted = type == QEvent::Drop ? CommentViewerDropFrom(iInstance, event->source(), iShow)
                                             : CommentViewerCanDropFrom(iInstance, event->source());
  if (accepted)
    event->acceptProposedAction();
  else
    event->ignore();
  // A refused drag counts as handled too, which keeps later handlers from accepting it after all.
  return true;
}

bool TCommentViewerToolWindowForm::DropFrom(QObject* iSource) {
  return CommentViewerDropFrom(fInstance, iSource, [this](const TRef<IPlaylist>& iItems) { ShowItems(iItems); });
}

bool TCommentViewerToolWindowForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  // Events of other watched objects, and this window's events other than those three, go on to the
  // base class.
  if (iWatched == this &&
      HandleCommentViewerDragEvent(fInstance, iEvent, [this](const TRef<IPlaylist>& iItems) { ShowItems(iItems); }))
    return true;
  return TBaseToolWindowForm::eventFilter(iWatched, iEvent);
}

// ---- TCommentViewerToolWindowConfigForm -----------------------------------------------------------

TCommentViewerToolWindowConfigForm::TCommentViewerToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iForm, iInstance) {
  BuildControls();
}

TCommentViewerToolWindowConfigForm::TCommentViewerToolWindowConfigForm(QWidget* iOwner, void* iData,
                                                                       const TRef<IInterface>& iObject,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

// Needs pcMain from the base class, so both constructors call it from their bodies. The controls
// hold no window settings until DoLoad.
void TCommentViewerToolWindowConfigForm::BuildControls() {
  resize(460, 420);
  auto* page = new QWidget(pcMain);
  page->setObjectName("tsAppearance");
  pcMain->insertTab(0, page, TrQ("Appearance"));
  auto* pageLayout = new QVBoxLayout(page);
  auto* group = new QGroupBox(TrQ("Text Properties"), page);
  group->setObjectName("gbText");
  pageLayout->addWidget(group);
  auto* layout = new QVBoxLayout(group);
  memPreview = new QPlainTextEdit(group);
  memPreview->setObjectName("memPreview");
  memPreview->setReadOnly(true);
  memPreview->setPlainText(TrQ("This is a demo comment."));
  layout->addWidget(memPreview, 1);
  auto* form = new QFormLayout();
  auto* alignment = new QHBoxLayout();
  // The three buttons share the group box as parent, which makes Qt treat them as mutually
  // exclusive.
  rbLeft = new QRadioButton(TrQ("Left"), group);
  rbCenter = new QRadioButton(TrQ("Center"), group);
  rbRight = new QRadioButton(TrQ("Right"), group);
  const std::pair<QRadioButton*, Qt::Alignment> buttons[] = {
      {rbLeft, Qt::AlignLeft}, {rbCenter, Qt::AlignHCenter}, {rbRight, Qt::AlignRight}};
  for (const auto& [button, align] : buttons) {
    alignment->addWidget(button);
    connect(button, &QRadioButton::toggled, this, [this, align](bool iOn) {
      // A change from Left to Right fires toggled twice, off for Left and on for Right; only the
      // second sets the alignment.
      if (!iOn) return;
      fAlignment = align;
      ShowPreview();
    });
  }
  form->addRow(TrQ("Alignment:"), alignment);
  layout->addLayout(form);
  auto* row = new QHBoxLayout();
  auto* changeFont = new QPushButton(TrQ("Change Font..."), group);
  changeFont->setObjectName("btnChangeFont");
  // Otherwise Qt could let the Enter key press this button in a dialog.
  changeFont->setAutoDefault(false);
  auto* changeColor = new QPushButton(TrQ("Change Background Color..."), group);
  changeColor->setObjectName("btnChangeBackgroundColor");
  changeColor->setAutoDefault(false);
  row->addWidget(changeFont);
  row->addWidget(changeColor);
  layout->addLayout(row);
  connect(changeFont, &QPushButton::clicked, this, [this] {
    // Only the dialog's copy and the preview change here; the window follows in DoSave.
    if (RunTextFontDialog(fFont, this)) ShowPreview();
  });
  connect(changeColor, &QPushButton::clicked, this, [this] {
    if (RunColorDialog(fBackgroundColor, this)) ShowPreview();
  });
  // Inserting a tab at the front leaves the previously current tab selected, so the new page is
  // chosen explicitly.
  pcMain->setCurrentIndex(0);
}

void TCommentViewerToolWindowConfigForm::ShowPreview() { ApplyMemoLook(memPreview, fFont, fBackgroundColor, fAlignment); }

void TCommentViewerToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  auto* form = dynamic_cast<TCommentViewerToolWindowForm*>(fForm);
  if (!form) return;
  // The copies are filled before a radio button is checked, because checking one can repaint the
  // preview from them at once.
  fFont = form->MemoFont();
  fBackgroundColor = form->BackgroundColor();
  fAlignment = form->Alignment();
  (fAlignment & Qt::AlignRight ? rbRight : fAlignment & Qt::AlignHCenter ? rbCenter : rbLeft)->setChecked(true);
  // Needed even after the check above: a button that was already checked emits no signal and so
  // paints nothing.
  ShowPreview();
}

void TCommentViewerToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  // If the dialog's form is not a comment viewer, only the base class's settings are saved.
  auto* form = dynamic_cast<TCommentViewerToolWindowForm*>(fForm);
  if (!form) return;
  form->SetMemoFont(fFont);
  form->SetBackgroundColor(fBackgroundColor);
  form->SetAlignment(fAlignment);
}

}  // namespace tarvok::gui
