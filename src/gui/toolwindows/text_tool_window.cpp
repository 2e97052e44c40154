// The text panel, the text-window base and its dialog.
#include "gui/toolwindows/text_tool_window.h"

#include <QFontDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/base/button_skin.h"
#include "gui/base/color_dialog.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"

namespace tarvok::gui {

namespace {

// Draws one line of text in a panel, stores the panel's look under prefixed keys and edits it in a
// dialog. The panel's setters ignore an unchanged value and otherwise request a repaint, and the
// text is fitted to the width at the time of painting. The window adds the look to the settings of
// its base class and reads it back with the current look as fallback. In the dialog, Load copies
// the window's panel into a preview, the controls change only that preview, and Save copies it
// back.
constexpr int kMaxFontSize = 1000;

TTextFontDialogProvider& TextFontDialogProvider() {
  // Created on first use and returned by reference, so SetTextFontDialogProvider can assign to it.
  // While it is empty, RunTextFontDialog uses Qt's dialog.
  static TTextFontDialogProvider provider;
  return provider;
}

QPushButton* TextDialogButton(const QString& iText, QWidget* iParent, const char* iName) {
  auto* button = new QPushButton(iText, iParent);
  button->setObjectName(iName);
  // Otherwise Enter, pressed in another field of a dialog, could trigger this button.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// ---- TTextPanel -----------------------------------------------------------------------------------

TTextPanel::TTextPanel(QWidget* iParent) : QWidget(iParent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Qt no longer clears the background before painting, so paintEvent has to fill the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TTextPanel::SetText(const std::string& iValue) {
  if (iValue == fText) return;
  fText = iValue;
  // Only the part that can ever be laid out is converted.
  fShown = QString::fromUtf8(fText.data(), static_cast<qsizetype>(std::min<size_t>(fText.size(), kTextPanelShownChars * 4)))
               .left(kTextPanelShownChars);
  // Fewer bytes after encoding back mean that something was left out: of 5000 ASCII letters 4096
  // remain, and 4096 < 5000 sets the flag.
  fCut = static_cast<size_t>(fShown.toUtf8().size()) < fText.size();
  update();
}

void TTextPanel::SetFont(const TFont& iValue) {
  if (iValue == fFont) return;
  fFont = iValue;
  update();
}

void TTextPanel::SetBackgroundColor(TColor iValue) {
  if (iValue == fBackgroundColor) return;
  fBackgroundColor = iValue;
  update();
}

void TTextPanel::SetAlignment(Qt::Alignment iValue) {
  // Only the horizontal part is kept, since paintEvent adds the vertical centring itself.
  const Qt::Alignment horizontal = iValue & Qt::AlignHorizontal_Mask;
  if (horizontal == fAlignment) return;
  fAlignment = horizontal;
  update();
}

void TTextPanel::AssignLook(const TTextPanel& iOther) {
  SetFont(iOther.Font());
  SetBackgroundColor(iOther.BackgroundColor());
  SetAlignment(iOther.Alignment());
}

QString TTextPanel::ShownText() const {
  if (fShown.isEmpty()) return fShown;
  // Must be the font that paintEvent draws with, or the elided text would not fit the width.
  const QFontMetrics metrics(SkinFont(fFont));
  // A text cut before layout has more to it even where its first part fits.
  return metrics.elidedText(fCut ? fShown + QChar(0x2026) : fShown, Qt::ElideRight, width());
}

void TTextPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), SkinColor(fBackgroundColor));
  painter.setFont(SkinFont(fFont));
  painter.setPen(SkinColor(fFont.Color));
  // TextSingleLine is a text flag and no alignment, hence the cast to int before the two are
  // combined. It makes line breaks draw as spaces.
  painter.drawText(rect(), static_cast<int>(fAlignment | Qt::AlignVCenter) | Qt::TextSingleLine, ShownText());
}

void TTextPanel::mouseReleaseEvent(QMouseEvent* iEvent) {
  // Qt sends the release to the widget that was pressed even when the pointer has left it, so the
  // position check lets a user drag away to cancel the click.
  if (iEvent->button() == Qt::LeftButton && rect().contains(iEvent->position().toPoint())) emit clicked();
  QWidget::mouseReleaseEvent(iEvent);
}

// ---- stored look ----------------------------------------------------------------------------------

void ReadCheckedFont(const TRef<IConfigValues>& iValues, const std::string& iPrefix, TFont& ioFont) {
  // Reads into a copy, so that each field that fails its check can fall back on the value still
  // held in ioFont.
  TFont font = ioFont;
  iValues->ReadFont(iPrefix, font);
  if (font.Size <= 0 || font.Size > kMaxFontSize) font.Size = ioFont.Size;
  // The style is read again as text, with -1 marking a missing or unreadable value.
  const int32_t style = ConfigTextToInteger(iValues->ReadString(iPrefix + "FontStyle", ""), -1);
  // The sign is tested before the cast, which would turn -1 into a huge number. Then no bit
  // outside the mask may be set: 3 & ~15 is 0 and passes, 16 & ~15 is 16 and keeps the old style.
  font.Style = style >= 0 && (static_cast<uint32_t>(style) & ~kTextFontStyleBits) == 0 ? static_cast<uint32_t>(style)
                                                                                          : ioFont.Style;
  if (font.Name.empty()) font.Name = ioFont.Name;
  ioFont = font;
}

// The keys written here must stay the same as those in ReadTextPanelLook.
void WriteTextPanelLook(const TRef<IConfigValues>& iValues, const std::string& iPrefix, const TTextPanel& iPanel) {
  iValues->WriteFont(iPrefix, iPanel.Font());
  iValues->WriteColor(iPrefix + "BackgroundColor", iPanel.BackgroundColor());
  iValues->WriteString(iPrefix + "Alignment", AlignmentToString(iPanel.Alignment()));
}

void ReadTextPanelLook(const TRef<IConfigValues>& iValues, const std::string& iPrefix, TTextPanel& ioPanel) {
  TFont font = ioPanel.Font();
  ReadCheckedFont(iValues, iPrefix, font);
  ioPanel.SetFont(font);
  ioPanel.SetBackgroundColor(iValues->ReadColor(iPrefix + "BackgroundColor", ioPanel.BackgroundColor()));
  ioPanel.SetAlignment(StringToAlignment(iValues->ReadString(iPrefix + "Alignment", ""), ioPanel.Alignment()));
}

// An empty function brings back Qt's dialog.
void SetTextFontDialogProvider(TTextFontDialogProvider iProvider) { TextFontDialogProvider() = std::move(iProvider); }

std::optional<TFont> AskFontWithQtDialog(const TFont& iStart, QWidget* iParent) {
  bool ok = false;
  const QFont font = QFontDialog::getFont(&ok, SkinFont(iStart), iParent);
  if (!ok) return std::nullopt;
  // Starting from iStart keeps the colour, which the Qt font does not carry.
  TFont value = iStart;
  value.Name = font.family().toStdString();
  // pointSize() is -1 for a font whose size was set in pixels; the starting size stays then.
  value.Size = font.pointSize() > 0 ? font.pointSize() : iStart.Size;
  // Built anew from the dialog's answer, so a style switched off there loses its bit; bold with
  // underline gives 1 | 4 = 5.
  value.Style = (font.bold() ? fsBold : 0) | (font.italic() ? fsItalic : 0) | (font.underline() ? fsUnderline : 0) |
                (font.strikeOut() ? fsStrikeOut : 0);
  return value;
}

bool RunTextFontDialog(TFont& ioFont, QWidget* iParent) {
  std::optional<TFont> chosen;
  if (TextFontDialogProvider()) {
    chosen = TextFontDialogProvider()(ioFont);
  } else {
    chosen = AskFontWithQtDialog(ioFont, iParent);
  }
  // On cancel ioFont is left untouched, so callers can pass a copy and apply it only on true.
  if (!chosen) return false;
  ioFont = *chosen;
  return true;
}

// ---- TBaseTextToolWindowForm ----------------------------------------------------------------------

TBaseTextToolWindowForm::TBaseTextToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance) {
  resize(252, 72);
  auto* layout = new QVBoxLayout(MainPanel());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  fPanel = new TTextPanel(MainPanel());
  fPanel->setObjectName("MainPanel");
  layout->addWidget(fPanel);
}

int TBaseTextToolWindowForm::GetPreferredHeight() {
  return FontPixelHeight(fPanel->Font().Size) + 2 * BorderWidth();
}

TBaseConfigForm* TBaseTextToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return MakeForm<TBaseTextToolWindowConfigForm>(iOwner, static_cast<TBaseToolWindowForm*>(this), fInstance);
}

TRef<IConfigValues> TBaseTextToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  // The prefix is taken at the time of the call, so it has to be set before settings are read or
  // written, and be the same for both.
  WriteTextPanelLook(values, fKeyPrefix, *fPanel);
  return values;
}

void TBaseTextToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseToolWindowForm::SetConfig(iConfig);
  if (iConfig) ReadTextPanelLook(iConfig, fKeyPrefix, *fPanel);
}

// ---- TTextPropertiesGroup -------------------------------------------------------------------------

TTextPropertiesGroup::TTextPropertiesGroup(QWidget* iParent, const QString& iTitle, bool iWithText)
    : QObject(iParent) {
  // The group box is a child of iParent, as this object is, and not of this object. Deleting only
  // one of the two leaves the other behind.
  fGroup = new QGroupBox(iTitle, iParent);
  auto* layout = new QVBoxLayout(fGroup);
  fPreview = new TTextPanel(fGroup);
  fPreview->setObjectName("pnlPreview");
  fPreview->setMinimumHeight(48);
  layout->addWidget(fPreview, 1);
  auto* form = new QFormLayout();
  layout->addLayout(form);
  // Without a text box fTextEdit stays null, which Load and Save test for.
  if (iWithText) {
    fTextEdit = new QLineEdit(fGroup);
    fTextEdit->setObjectName("edText");
    form->addRow(TrQ("Text:"), fTextEdit);
    connect(fTextEdit, &QLineEdit::textChanged, this,
            [this](const QString& iText) { fPreview->SetText(iText.toStdString()); });
  }
  auto* alignment = new QHBoxLayout();
  rbLeft = new QRadioButton(TrQ("Left"), fGroup);
  rbCenter = new QRadioButton(TrQ("Center"), fGroup);
  rbRight = new QRadioButton(TrQ("Right"), fGroup);
  const std::pair<QRadioButton*, Qt::Alignment> buttons[] = {
      {rbLeft, Qt::AlignLeft}, {rbCenter, Qt::AlignHCenter}, {rbRight, Qt::AlignRight}};
  for (const auto& [button, align] : buttons) {
    alignment->addWidget(button);
    // Switching the alignment toggles two buttons, the old one off and the new one on; only the
    // one going on may set the alignment.
    connect(button, &QRadioButton::toggled, this, [this, align](bool iOn) {
      if (iOn) fPreview->SetAlignment(align);
    });
  }
  form->addRow(TrQ("Alignment:"), alignment);
  auto* buttonRow = new QHBoxLayout();
  QPushButton* changeFont = TextDialogButton(TrQ("Change Font..."), fGroup, "btnChangeFont");
  QPushButton* changeColor = TextDialogButton(TrQ("Change Background Color..."), fGroup, "btnChangeBackgroundColor");
  buttonRow->addWidget(changeFont);
  buttonRow->addWidget(changeColor);
  layout->addLayout(buttonRow);
  connect(changeFont, &QPushButton::clicked, this, [this] {
    // The dialog works on a copy, and the preview changes only when it is confirmed.
    TFont font = fPreview->Font();
    if (RunTextFontDialog(font, fGroup)) fPreview->SetFont(font);
  });
  connect(changeColor, &QPushButton::clicked, this, [this] {
    TColor color = fPreview->BackgroundColor();
    if (RunColorDialog(color, fGroup)) fPreview->SetBackgroundColor(color);
  });
}

QRadioButton* TTextPropertiesGroup::AlignmentButton(Qt::Alignment iAlignment) const {
  // Anything that is neither right nor centred falls to the left button, so the result is never
  // null and Load can use it directly.
  if (iAlignment & Qt::AlignRight) return rbRight;
  if (iAlignment & Qt::AlignHCenter) return rbCenter;
  return rbLeft;
}

void TTextPropertiesGroup::Load(const TTextPanel& iPanel) {
  fPreview->AssignLook(iPanel);
  AlignmentButton(iPanel.Alignment())->setChecked(true);
  if (fTextEdit) fTextEdit->setText(QString::fromStdString(iPanel.Text()));
  // Must follow the setText above, whose change signal also sets the preview's text. An empty
  // text, or a group without a text box, shows the sample word "Text" so that font and colours
  // remain visible.
  fPreview->SetText(iPanel.Text().empty() || !fTextEdit ? std::string("Text") : iPanel.Text());
}

void TTextPropertiesGroup::Save(TTextPanel& ioPanel) const {
  ioPanel.AssignLook(*fPreview);
  // Taken from the text box and not from the preview, so the sample word never reaches the window.
  if (fTextEdit) ioPanel.SetText(fTextEdit->text().toStdString());
}

// ---- TBaseTextToolWindowConfigForm ----------------------------------------------------------------

TBaseTextToolWindowConfigForm::TBaseTextToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iForm, iInstance) {
  BuildControls();
}

TBaseTextToolWindowConfigForm::TBaseTextToolWindowConfigForm(QWidget* iOwner, void* iData,
                                                             const TRef<IInterface>& iObject,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

void TBaseTextToolWindowConfigForm::BuildControls() {
  resize(460, 420);
  tsAppearance = new QWidget(pcMain);
  tsAppearance->setObjectName("tsAppearance");
  pcMain->insertTab(0, tsAppearance, TrQ("Appearance"));
  // Kept as a member so that derived dialogs can append their own groups below the text group.
  fAppearanceLayout = new QVBoxLayout(tsAppearance);
  fText = new TTextPropertiesGroup(tsAppearance, TrQ("Text Properties"), false);
  fText->Group()->setObjectName("gbText");
  fAppearanceLayout->addWidget(fText->Group());
  // Inserting a page in front leaves the previously current page selected, so the new one has to
  // be selected explicitly.
  pcMain->setCurrentIndex(0);
}

void TBaseTextToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  // For a form that is no text window the cast gives null, and only the base's settings are
  // loaded.
  if (auto* form = dynamic_cast<TBaseTextToolWindowForm*>(fForm)) fText->Load(*form->TextPanel());
}

void TBaseTextToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  // Save goes through the panel's setters, so the window repaints only if something really
  // changed.
  if (auto* form = dynamic_cast<TBaseTextToolWindowForm*>(fForm)) fText->Save(*form->TextPanel());
}

}  // namespace tarvok::gui
