// The free-layout playout window: its parts placed from "layout.ini", the background picture and
// the designer's say in closing.
#include "gui/playout/layout_main_form.h"

#include <QCloseEvent>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/browsers/browser_host.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/players/base_player_form.h"
#include "gui/playlist/playback_form.h"
#include "gui/playout/layout_designer_form.h"
#include "gui/playout/progress_panel.h"
#include "gui/toolwindows/base_tool_window.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// Runs a playout window whose parts lie freely on one client widget, without a Qt layout. Create
// builds the client area and the toolbar's panel, opens the designer when asked, and then runs the
// base class's FormCreate, which calls back into the Place... overrides. Most of these only
// reparent a part; FormFirstShow hands out the rectangles through PlacePart, and the order of
// those calls sets the cascaded defaults. PlacePart fills fZOrders and fSections in step, and the
// reachability repair and the stacking work from them afterwards. On closing, the base class
// decides first and the designer may still refuse.
constexpr int kCascadeStep = 20;

// Strips spaces and tabs only. A text of nothing else comes back empty, which ParseLayoutNumber
// treats as no number.
std::string TrimLayoutText(const std::string& iText) {
  const auto first = iText.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const auto last = iText.find_last_not_of(" \t");
  return iText.substr(first, last - first + 1);
}

// A whole decimal number, optionally signed; nothing when the text is something else.
std::optional<int64_t> ParseLayoutNumber(const std::string& iText) {
  std::string text = TrimLayoutText(iText);
  // std::from_chars takes a leading minus but rejects a plus, so the plus has to go first.
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves value untouched in this case, so it must not be used. The error is also
  // reported for a long run of digits with other characters behind it, hence the check of the
  // whole text.
  if (error == std::errc::result_out_of_range) {
    // Digits only, but too many: a huge number, clamped like any other out of range.
    const bool digits = std::all_of(text.begin() + (text[0] == '-' ? 1 : 0), text.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return std::nullopt;
    return text[0] == '-' ? INT64_MIN : INT64_MAX;
  }
  // The whole text must be used up: "12px" and "12.5" both parse as 12 but stop early, and so
  // count as no number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

TLayoutPartValues ReadLayoutPart(const TLayoutValueReader& iRead, const std::string& iOrigin,
                                 const std::string& iSection, const TLayoutPartValues& iDefaults) {
  // Starting from the defaults means that a key skipped below, missing or unreadable, needs no
  // further handling.
  TLayoutPartValues values = iDefaults;
  struct TKey {
    const char* Name;
    int TLayoutPartValues::*Field;
    int Max;
  };
  // Each key is tied to its field by a member pointer, so one loop reads, checks and stores all of
  // them. A new key needs a row here and a field in TLayoutPartValues.
  static constexpr TKey kKeys[] = {{"Left", &TLayoutPartValues::Left, kLayoutMaxExtent},
                                   {"Top", &TLayoutPartValues::Top, kLayoutMaxExtent},
                                   {"Width", &TLayoutPartValues::Width, kLayoutMaxExtent},
                                   {"Height", &TLayoutPartValues::Height, kLayoutMaxExtent},
                                   {"ZOrder", &TLayoutPartValues::ZOrder, kLayoutMaxZOrder}};
  for (const TKey& key : kKeys) {
    const std::optional<std::string> text = iRead(iSection, key.Name);
    if (!text) continue;
    const std::optional<int64_t> number = ParseLayoutNumber(*text);
    if (!number) {
      SystemLog(lcWarning, Format(Tr("%s, section %s: %s=\"%s\" is not a number; %d is used"), iOrigin.c_str(),
                                  iSection.c_str(), key.Name, text->c_str(), iDefaults.*key.Field));
      continue;
    }
    // Clamped in 64 bits before narrowing: 4294967296 cast to int first would turn into 0, while
    // here it becomes 5000 for "Left". A stored -15 becomes 0.
    const int clamped = int(std::clamp<int64_t>(*number, 0, key.Max));
    if (clamped != *number)
      SystemLog(lcWarning, Format(Tr("%s, section %s: %s=%s is out of range (0 to %d); %d is used"), iOrigin.c_str(),
                                  iSection.c_str(), key.Name, TrimLayoutText(*text).c_str(), key.Max, clamped));
    values.*key.Field = clamped;
  }
  return values;
}

TLayoutValueReader ConfigLayoutReader(const TRef<IConfiguration>& iConfig) {
  // The reader holds its own reference to the configuration, so it may outlive the caller's. The
  // section is read anew for each key, so later changes to the configuration are seen.
  return [iConfig](const std::string& iSection, const std::string& iKey) -> std::optional<std::string> {
    TRef<IConfigValues> lines = iConfig->ReadSectionValues(ccLayout, iSection);
    // A section that gives no list is handled like a missing key, so the caller's default applies.
    const int index = lines ? lines->IndexOfName(iKey) : -1;
    if (index < 0) return std::nullopt;
    return lines->GetValueFromIndex(index);
  };
}

// ---- creation ---------------------------------------------------------------------------------------

TLayoutMainForm::TLayoutMainForm(const TRef<ITarvokInstance>& iInstance, TEngineFactory iEngineFactory,
                                 TRef<IStrings> iParameters)
    : TMainForm(iInstance, std::move(iEngineFactory), std::move(iParameters)) {}

// Creation takes two steps because FormCreate calls virtual Place... methods, which would not
// reach this class's overrides from the base constructor. Callers get a window that is built but
// not yet shown.
TLayoutMainForm* TLayoutMainForm::Create(const TRef<ITarvokInstance>& iInstance, bool iDesigner,
                                         TEngineFactory iEngineFactory, TRef<IStrings> iParameters) {
  if (!iInstance) throw EMessage(Tr("The playout window needs a running instance"));
  auto* form = new TLayoutMainForm(iInstance, std::move(iEngineFactory), std::move(iParameters));
  try {
    // The client area must exist before FormCreate, since the Place... overrides make it the
    // parent of the parts.
    form->fClient = new QWidget(form);
    form->fClient->setObjectName(QStringLiteral("pnlClient"));
    form->setCentralWidget(form->fClient);
    // The toolbar is a part like the others, placed freely and sized as stored.
    // A toolbar outside a main window's toolbar area sizes itself to its buttons: it sits at the top
    // of a panel of its own, and that panel takes the stored rectangle.
    form->fToolbarPart = new QWidget(form->fClient);
    form->fToolbarPart->setObjectName(QStringLiteral("pnlToolbar"));
    auto* toolbarLayout = new QVBoxLayout(form->fToolbarPart);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    toolbarLayout->addWidget(form->fToolbar);
    toolbarLayout->addStretch(1);
    form->fShowLayoutDesigner = iDesigner;
    if (iDesigner) {
      // Has to come before FormCreate: the progress panel is already placed in there, and
      // PlacePart passes a part to the designer only if fDesigner is set at that moment.
      form->fDesigner = new TLayoutDesignerForm(form, iInstance, form->fClient);
      form->fDesigner->show();
    }
    form->FormCreate();
    form->LoadBackground();
  } catch (...) {
    delete form;
    throw;
  }
  return form;
}

// Runs ahead of the base destructor, whose FormDestroy deletes the panels and tool windows.
// Deleting the designer here also takes it off this window's list of children, so Qt does not free
// it again.
TLayoutMainForm::~TLayoutMainForm() {
  // The designer goes before the parts whose handles it holds; it writes its preferences as it goes.
  delete fDesigner;
  fDesigner = nullptr;
}

// Reads the skin's picture; a relative path counts from the instance's root folder. No name or a
// failed load leaves fBackground null, and the window works without a picture.
void TLayoutMainForm::LoadBackground() {
  std::string file = fInstance->GetConfig()->ReadString(ccSkin, "MainWindow", "Background", "");
  if (file.empty()) return;
  std::filesystem::path path(file);
  if (path.is_relative()) path = std::filesystem::path(fInstance->GetRootFolder()) / path;
  QImageReader reader(QString::fromStdString(path.string()));
  const QImage picture = reader.read();
  if (picture.isNull()) {
    const std::string error = path.string() + ": " + reader.errorString().toStdString();
    RunGuarded([&] {
      MessageDialogEx(Format(Tr("Error loading skin: %s"), error.c_str()), TMsgDlgType::Error, Tr("Error"), 0, 0,
                      {Tr("OK")}, this);
    });
    return;
  }
  fBackground = new QLabel(fClient);
  fBackground->setObjectName(QStringLiteral("imgBackground"));
  fBackground->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  fBackground->setPixmap(QPixmap::fromImage(picture));
  fBackground->setGeometry(fClient->rect());
  // The label covers the whole client area and is made after the parts from FormCreate, so without
  // this it would lie on top of them.
  fBackground->lower();
  fBackground->show();
}

// ---- placement --------------------------------------------------------------------------------------

void TLayoutMainForm::PlacePart(const std::string& iSection, QWidget* iControl, bool iDesigner) {
  // The count before this part is its index. With two parts placed earlier n is 2, so a part
  // without a section gets Left 40, Top 40, 200 x 100 and ZOrder 2.
  const int n = fControlCount;
  const TLayoutPartValues defaults{n * kCascadeStep, n * kCascadeStep, 200, 100, n};
  const TLayoutPartValues values =
      ReadLayoutPart(ConfigLayoutReader(fInstance->GetConfig()), "layout.ini", iSection, defaults);
  iControl->setGeometry(values.Left, values.Top, values.Width, values.Height);
  ++fControlCount;
  if (iDesigner && fDesigner) fDesigner->AddControl(iSection, iControl, values.ZOrder);
  // fZOrders and fSections must grow together: KeepPartsReachable uses one index for both to name
  // the section of a part.
  fZOrders.push_back({iControl, values.ZOrder});
  fSections.push_back(iSection);
}

// Only moves the panel into the client area; its rectangle follows in FormFirstShow. Reparenting
// hides a widget, and FormCreate shows it again right after this call.
void TLayoutMainForm::PlacePlaybackForm(int iIndex) { fPlaybackForm[size_t(iIndex)]->setParent(fClient); }

void TLayoutMainForm::PlacePlayerForm(int iPlaylist, int iPlayer) {
  fPlayer[size_t(iPlaylist)][size_t(iPlayer)]->setParent(fClient);
}

// The Qt::Widget flag makes the form an embedded child instead of a window. It stays hidden until
// FormFirstShow places it.
void TLayoutMainForm::PlaceCartwallForm() { fCartWallForm->setParent(fClient, Qt::Widget); }

void TLayoutMainForm::PlaceProgressPanel() {
  fProgressPanel->setParent(fClient);
  // Its own height gives way to the stored one.
  fProgressPanel->setMinimumHeight(0);
  // setGeometry keeps a widget within its minimum and maximum size, so both limits are opened
  // before PlacePart applies the stored height.
  fProgressPanel->setMaximumHeight(QWIDGETSIZE_MAX);
  PlacePart("ProgressBar", fProgressPanel, true);
  fProgressPanel->show();
}

void TLayoutMainForm::PlaceBrowserForm() {
  // A window of its own keeps its place; otherwise the host is a part, placed at the first show.
  if (!fBrowserForm->Options().Contains(boSeparateWindow)) fBrowserForm->setParent(fClient, Qt::Widget);
  // CreateBrowserForm in the base class applies the visible-at-startup option to this control
  // after the call.
  fBrowserShowHideControl = fBrowserForm;
}

void TLayoutMainForm::PlaceToolWindow(TBaseToolWindowForm* iForm) {
  // No column here: the window takes the rectangle its section gives at the first show.
  iForm->SetAlign(Qt::Alignment());
  iForm->setParent(fClient);
  iForm->show();
}

void TLayoutMainForm::FormFirstShow() {
  // The order of the PlacePart calls is part of the behaviour: it sets the index, and with it the
  // default position and stacking value, of each part without stored values.
  if (fBrowserForm && !fBrowserForm->Options().Contains(boSeparateWindow)) PlacePart("Browser", fBrowserForm, true);
  PlacePart("Toolbar", fToolbarPart, true);
  for (TBaseToolWindowForm* form : EnabledToolWindowForms())
    PlacePart("ScreenObject" + std::to_string(form->Tag()), form, true);
  for (size_t i = 0; i < fPlaybackForm.size(); ++i) {
    fPlaybackForm[i]->show();
    PlacePart("Playlist" + std::to_string(i), fPlaybackForm[i], true);
    for (size_t j = 0; j < fPlayer[i].size(); ++j) {
      fPlayer[i][j]->show();
      PlacePart("Player" + std::to_string(i) + "_" + std::to_string(j), fPlayer[i][j], true);
    }
  }
  if (fCartWallForm && !fCartWallWindow) {
    fCartWallForm->show();
    PlacePart("Cartwall", fCartWallForm, true);
    // The form was shown above for its placement; whether it stays visible is up to the startup
    // option.
    fCartWallForm->setVisible(fCartwallWindowOptions.Contains(cwwoOpenAtStartup));
  }

  TMainForm::FormFirstShow();

  // The base step has just positioned a cartwall with its own window, so its section is applied
  // after that. The part also enters fZOrders, but KeepPartsReachable passes over it because its
  // parent is not the client area.
  if (fCartWallForm && fCartWallWindow) PlacePart("Cartwall", fCartWallForm, false);
  // Comes after the base step, which restores or maximizes the window, so that the parts are not
  // measured against the initial size.
  KeepPartsReachable();
  if (fDesigner)
    fDesigner->ZOrderChanged();
  else
    ApplyZOrder(fZOrders);
}

void TLayoutMainForm::KeepPartsReachable() {
  const QRect client = fClient->rect();
  for (size_t i = 0; i < fZOrders.size(); ++i) {
    QWidget* part = fZOrders[i].Control;
    if (!part || part->parentWidget() != fClient) continue;
    const QRect rect = part->geometry();
    // Left and Top are never stored below 0, so a part can only be lost beyond the right or bottom
    // edge. One that still shows a strip is left alone.
    if (rect.left() < client.width() && rect.top() < client.height()) continue;
    // In a client area 992 wide, a part 200 wide at left 1200 moves to 792. The inner max keeps
    // the upper bound from falling below 0 for a part larger than the area, which std::clamp does
    // not allow; such a part goes to 0.
    const QPoint inside(std::clamp(rect.left(), 0, std::max(0, client.width() - rect.width())),
                        std::clamp(rect.top(), 0, std::max(0, client.height() - rect.height())));
    part->move(inside);
    SystemLog(lcWarning, Format(Tr("layout.ini, section %s: the part lies outside the window; it is moved to %d, %d"),
                                fSections[i].c_str(), inside.x(), inside.y()));
  }
}

void TLayoutMainForm::FormResize() {
  TMainForm::FormResize();
  // The label is in no layout, so it has to follow the client area by hand.
  if (fBackground) fBackground->setGeometry(fClient->rect());
}

// ---- closing ----------------------------------------------------------------------------------------

void TLayoutMainForm::closeEvent(QCloseEvent* iEvent) {
  TMainForm::closeEvent(iEvent);
  // The designer is asked only once the base class has agreed to close, so a refusal there brings
  // up no question about the layout.
  if (!iEvent->isAccepted() || !fDesigner) return;
  // A close by signal must not wait for an answer, so layout changes that were not saved are
  // dropped.
  if (ClosingOnSignal()) {
    fDesigner->hide();
    return;
  }
  if (!fDesigner->SaveConfirmation()) {
    iEvent->ignore();
    return;
  }
  // The designer cannot be closed on its own, so it is hidden here and freed in the destructor.
  fDesigner->hide();
}

}  // namespace tarvok::gui
