// The about box: its layout, the credit lines with the libraries' versions, and the translation
// catalogue's header.
#include "gui/playout/about_form.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtGlobal>

#include <zlib.h>

#include <exception>
#include <memory>

#include "audio/library_versions.h"
#include "classes/library_versions.h"
#include "db/library_versions.h"
#include "gui/base/png_store.h"
#include "gui/base/translated_text.h"
#include "platform/library_versions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/library_versions.h"

namespace tarvok::gui {

namespace {

// Builds the text and the widgets of the about box. The constructor does all the layout work: it
// stacks a picture, a tab widget, a notice and a button row, and fills both list widgets once from
// the two free functions AboutCreditLines and AboutLocalizationLines. The credits gather the
// version lists of the program's layers, while the localization lines are cut from one header
// string. ShowAboutForm wraps construction, the modal run and destruction in one call.
constexpr const char* kAboutPicture = "oem__about";
constexpr int kCloseButtonWidth = 150;

// Qt and zlib report the versions they run with, not those of the headers the code was built
// against. Entries are joined without sorting or removing duplicates, so a library named by two
// layers is listed twice.
TLibraryVersions AllLibraryVersions() {
  TLibraryVersions result = {{"Qt", qVersion()}, {"zlib", zlibVersion()}};
  // The order of this array is the order of the credits after Qt and zlib. A further layer with
  // its own list has to be added here to be shown.
  for (TLibraryVersions (*layer)() : {&AudioLibraryVersions, &DatabaseLibraryVersions, &PlaylistLibraryVersions,
                                      &ClassesLibraryVersions, &PlatformLibraryVersions}) {
    // The loop keeps the list that layer() returned alive until it ends, so the strings can be
    // moved out of it instead of copied.
    for (TLibraryVersion& library : layer()) result.push_back(std::move(library));
  }
  return result;
}

}  // namespace

// The empty strings are spacing rows in the list widget. The text is put together anew on each
// call.
QStringList AboutCreditLines() {
  QStringList lines;
  lines << TrQ("Version ") + QString::fromStdString(GetVersionString(true, true));
  lines << QString();
  lines << TrQ("Design and programming: the Tarvok developers");
  lines << QString();
  lines << TrQ("Translations: the Tarvok translators");
  lines << TrQ("Testing: the stations that run Tarvok on air");
  lines << QString();
  lines << TrQ("Using code portions from the following projects:");
  lines << QString();
  for (const TLibraryVersion& library : AllLibraryVersions()) {
    QString line = "* " + QString::fromStdString(library.Name);
    // An entry without a version becomes "* name", with no space left at its end.
    if (!library.Version.empty()) line += " " + QString::fromStdString(library.Version);
    lines << line;
  }
  return lines;
}

QStringList AboutLocalizationLines() {
  const std::string header = TranslationHeader();
  if (header.empty()) return {};
  // A header "a\nb\n" splits into "a", "b" and "", and the loop below leaves two lines. Blank
  // lines between others stay, as the loop stops at the first line from the end that has text.
  QStringList lines = QString::fromUtf8(header).split('\n');
  // The header ends with a line break: no empty entry for it.
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Qt's parent chain owns every widget made here, so no destructor has to delete them.
TAboutForm::TAboutForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), fInstance(iInstance) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QString::fromStdString(Format(Tr("About %s..."), kProductName)));
  setModal(true);
  setFixedSize(kWidth, kHeight);
  // palette() gives a constant reference, so a copy is changed and set back. Child widgets inherit
  // the white Window colour from the dialog.
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  // The fixed height keeps the tabs at the same place whether or not a picture is loaded.
  Image1->setFixedHeight(kPictureHeight);
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A missing picture leaves the space empty; the window is still of use.
  try {
    // If GetPNG throws and the exception were not caught here, it would leave the constructor and
    // no window would open.
    Image1->setPixmap(QPixmap::fromImage(PNGStore()->GetPNG(kAboutPicture)));
  } catch (const std::exception&) {
  }
  layout->addWidget(Image1);

  pcAbout = new QTabWidget(this);
  pcAbout->setObjectName(QStringLiteral("pcAbout"));
  // Makes one tab with a list that fills it. iCaption is translated here, while the object names
  // stay as given. oList is a reference to the member pointer, so one call sets the list member
  // and returns the page for the other member.
  auto addPage = [this](const char* iCaption, const char* iPage, const char* iList, QListWidget*& oList) {
    auto* page = new QWidget(pcAbout);
    page->setObjectName(QString::fromLatin1(iPage));
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(2, 2, 2, 2);
    oList = new QListWidget(page);
    oList->setObjectName(QString::fromLatin1(iList));
    oList->setSelectionMode(QAbstractItemView::SingleSelection);
    pageLayout->addWidget(oList);
    pcAbout->addTab(page, TrQ(iCaption));
    return page;
  };
  tsCredits = addPage("Credits", "tsCredits", "lbCredits", lbCredits);
  tsLocalization = addPage("Localization", "tsLocalization", "lbLocalization", lbLocalization);
  lbCredits->addItems(AboutCreditLines());
  lbLocalization->addItems(AboutLocalizationLines());
  // Names the opening page outright, so that it doesn't depend on the order of the addPage calls.
  pcAbout->setCurrentWidget(tsCredits);
  // The stretch of 1 gives the tabs the height the others leave: of 414 pixels, 93 go to the
  // picture and 12 to the three gaps of 4, then the notice and the button row take theirs.
  layout->addWidget(pcAbout, 1);

  lblNotice = new QLabel(TrQ("This program comes with no warranty of any kind."), this);
  lblNotice->setObjectName(QStringLiteral("lblNotice"));
  lblNotice->setAlignment(Qt::AlignCenter);
  layout->addWidget(lblNotice);

  auto* buttons = new QWidget(this);
  buttons->setObjectName(QStringLiteral("pnlBottom"));
  auto* buttonLayout = new QHBoxLayout(buttons);
  buttonLayout->setContentsMargins(6, 4, 6, 6);
  buttonLayout->addStretch(1);
  btnClose = new QPushButton(TrQ("Close"), buttons);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setFixedWidth(kCloseButtonWidth);
  btnClose->setDefault(true);
  btnClose->setAutoDefault(true);
  buttonLayout->addWidget(btnClose);
  layout->addWidget(buttons);
  // Escape rejects the dialog; Enter presses the default button.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  // Without this the focus would start on an earlier widget of the tab order, such as the tab bar.
  btnClose->setFocus();
}

void ShowAboutForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  // exec() returns when the dialog is closed; the pointer then deletes the form, also when an
  // exception passes through.
  std::unique_ptr<TAboutForm> form(new TAboutForm(iOwner, iInstance));
  form->exec();
}

}  // namespace tarvok::gui
