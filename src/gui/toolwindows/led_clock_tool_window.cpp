// The LED clock window and its dialog.
#include "gui/toolwindows/led_clock_tool_window.h"

#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "classes/configuration.h"
#include "gui/base/color_dialog.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/toolwindows/led_clock.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// ---- TLEDClockToolWindowForm ----------------------------------------------------------------------

TLEDClockToolWindowForm::TLEDClockToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(MainPanel());
  // Without margins the clock covers the whole panel.
  layout->setContentsMargins(0, 0, 0, 0);
  fClock = new TLEDClock(MainPanel(), iInstance);
  fClock->setObjectName("LEDClock");
  layout->addWidget(fClock);
}

TBaseConfigForm* TLEDClockToolWindowForm::GetConfigForm(QWidget* iOwner) {
  // The dialog receives the window as its base class and gets back to the clock with a
  // dynamic_cast in DoLoad and DoSave.
  return MakeForm<TLEDClockToolWindowConfigForm>(iOwner, static_cast<TBaseToolWindowForm*>(this), fInstance);
}

// The colours are kept only in the clock, so they are read from there and not from fields of the
// window.
TRef<IConfigValues> TLEDClockToolWindowForm::GetConfig() {
  TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
  values->WriteColor("DotColor", fClock->DotColor());
  values->WriteColor("BackgroundColor", fClock->BackgroundColor());
  return values;
}

void TLEDClockToolWindowForm::SetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseToolWindowForm::SetConfig(iConfig);
  if (!iConfig) return;
  // The clock's present colours serve as fallback.
  const TColor dot = iConfig->ReadColor("DotColor", fClock->DotColor());
  const TColor background = iConfig->ReadColor("BackgroundColor", fClock->BackgroundColor());
  // The setter draws the clock even for an equal colour, so the comparison saves a drawing when
  // the configuration changes nothing.
  if (dot != fClock->DotColor()) fClock->SetDotColor(dot);
  if (background != fClock->BackgroundColor()) fClock->SetBackgroundColor(background);
}

// ---- TLEDClockToolWindowConfigForm ----------------------------------------------------------------

TLEDClockToolWindowConfigForm::TLEDClockToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iForm, iInstance) {
  BuildControls();
}

TLEDClockToolWindowConfigForm::TLEDClockToolWindowConfigForm(QWidget* iOwner, void* iData,
                                                             const TRef<IInterface>& iObject,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseToolWindowConfigForm(iOwner, iData, iObject, iInstance) {
  BuildControls();
}

void TLEDClockToolWindowConfigForm::BuildControls() {
  resize(420, 460);
  auto* page = new QWidget(pcMain);
  page->setObjectName("tsAppearance");
  // The page goes in front of any the base has added and is then made current, as insertion alone
  // would not select it.
  pcMain->insertTab(0, page, TrQ("Appearance"));
  pcMain->setCurrentIndex(0);
  auto* layout = new QVBoxLayout(page);
  auto* group = new QGroupBox(TrQ("LED Clock"), page);
  group->setObjectName("gbLEDClock");
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->setContentsMargins(8, 8, 8, 8);
  // The preview is a full clock with its own timer, so it runs on the instance's time while the
  // dialog is open. It is drawn in the dialog's colours, not the window's.
  fPreview = new TLEDClock(group, fInstance);
  fPreview->setObjectName("LEDClockPreview");
  // At this height, and at least as wide, the clock has a radius of 50 and dots of size 3, enough
  // for the digits to appear.
  fPreview->setMinimumHeight(120);
  groupLayout->addWidget(fPreview, 1);
  auto* colors = new QFormLayout();
  // Builds one row of colour swatch and button. It stores the new swatch in oSwatch and ties the
  // button to ioColor.
  const auto swatchRow = [&](const char* iSwatchName, const char* iButtonName, QFrame*& oSwatch, TColor& ioColor) {
    auto* row = new QWidget(group);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    oSwatch = new QFrame(row);
    oSwatch->setObjectName(iSwatchName);
    oSwatch->setFrameShape(QFrame::Box);
    oSwatch->setFixedSize(40, 20);
    // Without this the frame would not paint the palette's Window colour, which ShowColors uses to
    // show the choice.
    oSwatch->setAutoFillBackground(true);
    auto* button = new QPushButton(TrQ("Select..."), row);
    button->setObjectName(iButtonName);
    button->setAutoDefault(false);
    rowLayout->addWidget(oSwatch);
    rowLayout->addWidget(button);
    rowLayout->addStretch(1);
    // The captured reference outlives this call, so ioColor must refer to a field of the dialog
    // and never to a local variable. With this as context, the connection ends when the dialog is
    // destroyed.
    connect(button, &QPushButton::clicked, this, [this, &ioColor] { SelectColor(ioColor); });
    return row;
  };
  colors->addRow(TrQ("Dot color:"), swatchRow("shpDotColor", "btnSelectDotColor", shpDotColor, fDotColor));
  colors->addRow(TrQ("Background color:"),
                 swatchRow("shpBackgroundColor", "btnSelectBackgroundColor", shpBackgroundColor, fBackgroundColor));
  groupLayout->addLayout(colors);
  layout->addWidget(group, 1);
  // Must come last, since it uses both swatches and the preview.
  ShowColors();
}

// Brings swatches and preview in line with fDotColor and fBackgroundColor. Call it after each
// change to these fields; the preview is redrawn only for a colour that differs.
void TLEDClockToolWindowConfigForm::ShowColors() {
  for (const auto& [swatch, color] : {std::pair{shpDotColor, fDotColor}, std::pair{shpBackgroundColor, fBackgroundColor}}) {
    QPalette palette = swatch->palette();
    palette.setColor(QPalette::Window, SkinColor(color));
    swatch->setPalette(palette);
  }
  if (fPreview->DotColor() != fDotColor) fPreview->SetDotColor(fDotColor);
  if (fPreview->BackgroundColor() != fBackgroundColor) fPreview->SetBackgroundColor(fBackgroundColor);
}

// ioColor is one of the dialog's two colour fields. The colour dialog works on a copy, so
// cancelling leaves the field untouched.
void TLEDClockToolWindowConfigForm::SelectColor(TColor& ioColor) {
  TColor color = ioColor;
  // Without an instance the colour dialog still runs, but custom colours are neither loaded nor
  // saved.
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (instance) LoadCustomColors(instance->GetConfig());
  const bool chosen = RunColorDialog(color, this);
  // Comes before the test of chosen, so custom colours are saved even if the dialog was cancelled.
  if (instance) SaveCustomColors(instance->GetConfig());
  if (!chosen) return;
  ioColor = color;
  ShowColors();
}

// Copies the colours from the window's clock. If fForm is of another class, the fields keep their
// values and ShowColors shows those.
void TLEDClockToolWindowConfigForm::DoLoad() {
  TBaseToolWindowConfigForm::DoLoad();
  if (auto* form = dynamic_cast<TLEDClockToolWindowForm*>(fForm)) {
    fDotColor = form->Clock()->DotColor();
    fBackgroundColor = form->Clock()->BackgroundColor();
  }
  ShowColors();
}

// Only here do the chosen colours reach the window; until then they show in the preview alone.
// Each setter redraws the window's clock at once.
void TLEDClockToolWindowConfigForm::DoSave() {
  TBaseToolWindowConfigForm::DoSave();
  if (auto* form = dynamic_cast<TLEDClockToolWindowForm*>(fForm)) {
    form->Clock()->SetDotColor(fDotColor);
    form->Clock()->SetBackgroundColor(fBackgroundColor);
  }
}

}  // namespace tarvok::gui
