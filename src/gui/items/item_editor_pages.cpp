// The item editor's General, Attributes, Audio File, Cue Editor, Container Content and Stream pages,
// and the registration of all seven standard pages.
#include "gui/items/item_editor_pages.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "engine/source_control.h"
#include "gui/base/color_dialog.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_tools.h"
#include "gui/base/linked_controls.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/cueing/cue_editor.h"
#include "gui/items/edit_attributes.h"
#include "gui/items/text_playlist_view.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "playlist/container_item.h"
#include "playlist/database.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist_item.h"
#include "playlist/stream_items.h"
#include "services/default_directories.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Holds the item's read lock for a scope.
class TItemPageReadLock {
 public:
  // The lock keeps a bare pointer, so the item must not be null and must outlive the scope.
  // Releasing in the destructor means an early return or an exception still ends the read.
  explicit TItemPageReadLock(IPlaylistItem* iItem) : fItem(iItem) { fItem->BeginRead(); }
  ~TItemPageReadLock() { fItem->EndRead(); }
  TItemPageReadLock(const TItemPageReadLock&) = delete;
  TItemPageReadLock& operator=(const TItemPageReadLock&) = delete;

 private:
  IPlaylistItem* fItem;
};

// The image format Qt names for a file's extension, empty when Qt reads no such format.
QByteArray IconImageFormat(const std::string& iFilename) {
  // The extension comes with its dot and in the file's own case: "Logo.PNG" gives ".PNG", then
  // "PNG", then "png", which is how Qt lists the format. A name without an extension gives an
  // empty result.
  QByteArray suffix = QByteArray::fromStdString(std::filesystem::path(iFilename).extension().string());
  if (suffix.startsWith('.')) suffix.remove(0, 1);
  suffix = suffix.toLower();
  if (suffix.isEmpty()) return {};
  return QImageReader::supportedImageFormats().contains(suffix) ? suffix : QByteArray();
}

// Reads the picture of a file; an empty image and the reader's error when it does not decode.
QImage ReadIconFile(const std::string& iFilename, std::string& oError) {
  // oError is written only on failure, so a caller that tests it afterwards has to pass in an
  // empty string.
  QImageReader reader(QString::fromStdString(iFilename));
  QImage image = reader.read();
  if (image.isNull())
    oError = Format(Tr("Cannot load the picture \"%s\": %s"), iFilename.c_str(),
                    reader.errorString().toStdString().c_str());
  return image;
}

// Every format QImageReader reads, as one filter line and one line per format.
std::vector<std::string> IconFileFilters() {
  std::string all;
  std::vector<std::string> each;
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    const std::string f = format.toStdString();
    // The patterns are joined by blanks, as one filter takes them: bmp and png give "*.bmp *.png".
    all += (all.empty() ? "*." : " *.") + f;
    each.push_back(Format("%s (*.%s)", f.c_str(), f.c_str()));
  }
  // The combined line goes first, ahead of the single formats, so it can only be built once the
  // loop has seen every format.
  std::vector<std::string> filters{std::string(Tr("All pictures")) + " (" + all + ")"};
  filters.insert(filters.end(), each.begin(), each.end());
  return filters;
}

// The label goes into column 0 and the row is not advanced; the caller does that when it places
// the control beside it.
QLabel* AddRowLabel(QGridLayout* iGrid, int iRow, const char* iCaption, QWidget* iParent) {
  auto* label = new QLabel(TrQ(iCaption), iParent);
  iGrid->addWidget(label, iRow, 0, Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

// ---- durations ---------------------------------------------------------------------------------------

std::string FormatItemDuration(double iSeconds) {
  // The test is written as a negation so that NaN, for which every comparison is false, also ends
  // up as 0, together with negative and infinite values.
  if (!(iSeconds > 0) || !std::isfinite(iSeconds)) iSeconds = 0;
  // The cap keeps the cast within int64_t, since converting a larger double is undefined. The cast
  // truncates: 3725.9 becomes 3725 and prints as "01:02:05".
  const int64_t whole = static_cast<int64_t>(std::min(iSeconds, 9.0e15));
  char text[48];
  // Only minutes and seconds wrap at 60. Hours are the plain quotient, so 90000 seconds print as
  // "25:00:00", and the width of 2 is a minimum, not a limit.
  std::snprintf(text, sizeof text, "%02lld:%02d:%02d", static_cast<long long>(whole / 3600),
                static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60));
  return text;
}

// oSeconds is set to 0 before any check and assigned again only from a successful conversion, so
// it is 0 whenever the result is false. Empty or blank text counts as a valid 0.
bool TryParseItemDuration(const std::string& iText, double& oSeconds) {
  std::string text(TrimAsciiBlanks(iText));
  oSeconds = 0;
  if (text.empty()) return true;
  std::replace(text.begin(), text.end(), ',', '.');
  // StrToDuration gives 0 for text it does not take; check the shape first so that "abc" and "0"
  // differ.
  const size_t dot = text.find('.');
  // Without a dot the position is npos, and substr then takes the entire text as the whole part.
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  // The text is split at the first dot, so a second one lands in the fraction and is refused here:
  // "1.2.3" leaves "2.3".
  if (fraction.find_first_not_of("0123456789") != std::string::npos) return false;
  // A dot needs digits after it, so "5." is refused. The check below asks for digits before it
  // too, so ".5" is refused as well.
  if (dot != std::string::npos && fraction.empty()) return false;
  // Each colon closes a field that must hold a digit. "1:02:03" counts 3 fields and passes; ":30"
  // fails at its colon, "1:" fails after the loop because the last field is empty, and "1:2:3:4"
  // fails with 4 fields. The size of a field is not checked here, so "90:00" has a valid shape.
  int fields = 1;
  bool digitSeen = false;
  for (char c : whole) {
    if (c == ':') {
      if (!digitSeen) return false;
      ++fields;
      digitSeen = false;
    } else if (c >= '0' && c <= '9') {
      digitSeen = true;
    } else {
      return false;
    }
  }
  if (!digitSeen || fields > 3) return false;
  try {
    // The shape is known to be right by now, so an exception here concerns the value itself, and
    // it is turned into a plain false for the callers.
    oSeconds = StrToDuration(text);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

// ---- General -----------------------------------------------------------------------------------------

TGeneralEditPlaylistItemPageForm::TGeneralEditPlaylistItemPageForm(QWidget* iOwner,
                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Each call uses up one row and spans columns 1 to 3, the same columns that the colour and icon
  // rows divide between a panel and two buttons.
  auto addLine = [&](const char* iCaption, const char* iName) {
    AddRowLabel(grid, row, iCaption, this);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(iName);
    grid->addWidget(edit, row++, 1, 1, 3);
    return edit;
  };
  edTitle = addLine("Title:", "edTitle");
  edArtist = addLine("Artist:", "edArtist");
  AddRowLabel(grid, row, "Type:", this);
  cbType = new QComboBox(this);
  cbType->setObjectName("cbType");
  cbType->setMaxVisibleItems(20);
  grid->addWidget(cbType, row++, 1, 1, 3);
  edDuration = addLine("Duration:", "edDuration");
  edEnding = addLine("Ending:", "edEnding");
  edInternalID = addLine("Internal ID:", "edInternalID");
  edInternalID->setReadOnly(true);
  edExternalID = addLine("External ID:", "edExternalID");
  AddRowLabel(grid, row, "Comment/Description:", this);
  memComment = new QPlainTextEdit(this);
  memComment->setObjectName("memComment");
  memComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  grid->addWidget(memComment, row++, 1, 1, 3);
  // row has already moved past the comment box, so row - 1 is the box's own row; it takes the
  // spare height.
  grid->setRowStretch(row - 1, 1);

  AddRowLabel(grid, row, "Color:", this);
  pnlColor = new QLabel(this);
  pnlColor->setObjectName("pnlColor");
  pnlColor->setFrameShape(QFrame::StyledPanel);
  pnlColor->setAlignment(Qt::AlignCenter);
  pnlColor->setMinimumHeight(24);
  // A QLabel has no clicked signal, so eventFilter turns a mouse press on the panel into
  // ColorSelectClick.
  pnlColor->installEventFilter(this);
  grid->addWidget(pnlColor, row, 1);
  btnColorSelect = new QPushButton(TrQ("Select..."), this);
  btnColorSelect->setObjectName("btnColorSelect");
  grid->addWidget(btnColorSelect, row, 2);
  btnColorClear = new QPushButton(TrQ("Clear"), this);
  btnColorClear->setObjectName("btnColorClear");
  grid->addWidget(btnColorClear, row++, 3);

  AddRowLabel(grid, row, "Icon:", this);
  pnlIcon = new QLabel(this);
  pnlIcon->setObjectName("pnlIcon");
  pnlIcon->setFrameShape(QFrame::StyledPanel);
  pnlIcon->setAlignment(Qt::AlignCenter);
  pnlIcon->setMinimumHeight(40);
  grid->addWidget(pnlIcon, row, 1);
  btnIconSelect = new QPushButton(TrQ("Select..."), this);
  btnIconSelect->setObjectName("btnIconSelect");
  // The clicked signal does not carry the keyboard modifiers, so eventFilter notes the Shift key
  // at the press that comes before it.
  btnIconSelect->installEventFilter(this);
  grid->addWidget(btnIconSelect, row, 2);
  btnIconClear = new QPushButton(TrQ("Clear"), this);
  btnIconClear->setObjectName("btnIconClear");
  grid->addWidget(btnIconClear, row++, 3);
  grid->setColumnStretch(1, 1);

  // Title and artist go into the clone with every keystroke, which is why DoSave does not write
  // them. setText also emits textChanged, so without the fLoading test DoLoad would write the
  // values it is showing back into the item and report them as edits.
  connect(edTitle, &QLineEdit::textChanged, this, [this](const QString& iText) {
    if (!fLoading && fItem) fItem->SetTitle(iText.toStdString());
  });
  connect(edArtist, &QLineEdit::textChanged, this, [this](const QString& iText) {
    if (!fLoading && fItem) fItem->SetArtist(iText.toStdString());
  });
  // editingFinished comes on Enter or when the box loses focus, not on each keystroke, so a
  // half-typed duration is not reformatted under the cursor.
  connect(edDuration, &QLineEdit::editingFinished, this, [this] { DurationExit(); });
  connect(btnColorSelect, &QPushButton::clicked, this, [this] { RunGuarded([this] { ColorSelectClick(); }, this); });
  connect(btnColorClear, &QPushButton::clicked, this, [this] { ColorClearClick(); });
  connect(btnIconSelect, &QPushButton::clicked, this, [this] { RunGuarded([this] { IconSelectClick(); }, this); });
  connect(btnIconClear, &QPushButton::clicked, this, [this] { RunGuarded([this] { IconClearClick(); }, this); });
  // This brings fColor, the panel text and the Clear button into agreement before an item is
  // loaded.
  ShowColor(clNone);
}

TGeneralEditPlaylistItemPageForm::~TGeneralEditPlaylistItemPageForm() = default;

void TGeneralEditPlaylistItemPageForm::AfterConstruction() {
  TBaseEditPlaylistItemPageForm::AfterConstruction();
  // DoLoad and DoSave use the row index as the TPlaylistItemType value, so the rows have to stand
  // in the order of that enumeration. The box must be filled before the first DoLoad, or its
  // selection would not take.
  FillItemTypeComboBox(cbType);
  if (TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance)) LoadCustomColors(tarvok->GetConfig());
  ShowIcon();
}

void TGeneralEditPlaylistItemPageForm::BeforeDestruction() {
  // The counterpart of the load in AfterConstruction: colours the user defined while the page
  // existed are kept in the configuration. It runs before the base class begins its own teardown.
  if (TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance)) SaveCustomColors(tarvok->GetConfig());
  TBaseEditPlaylistItemPageForm::BeforeDestruction();
}

bool TGeneralEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>&, const TRef<ISerializable>&) {
  return true;
}

void TGeneralEditPlaylistItemPageForm::DoLoad() {
  TBaseEditPlaylistItemPageForm::DoLoad();
  if (!fItem) return;
  // While this is set, the textChanged handlers of title and artist write nothing. It has to be
  // cleared on the exception path too, otherwise later typing would no longer reach the clone.
  fLoading = true;
  try {
    edTitle->setText(QString::fromStdString(fItem->GetTitle()));
    edArtist->setText(QString::fromStdString(fItem->GetArtist()));
    cbType->setCurrentIndex(static_cast<int>(fItem->GetItemType()));
    // The text as shown is kept so that DoSave can tell an untouched box from an edited one. A
    // duration of 185.7 shows as "00:03:05"; if that text is still there on saving, the item keeps
    // 185.7 instead of receiving 185.
    fOriginalDurationText = FormatItemDuration(fItem->GetDuration());
    edDuration->setText(QString::fromStdString(fOriginalDurationText));
    // DoSave tests the same capability again and ignores the box when the item does not have it.
    edDuration->setEnabled(fItem->GetCapabilities().Contains(picEditDuration));
    edEnding->setText(QString::fromStdString(fItem->GetEndType()));
    edInternalID->setText(QString::fromStdString(fItem->GetDatabaseID()));
    edExternalID->setText(QString::fromStdString(fItem->GetExternalID()));
    memComment->setPlainText(QString::fromStdString(fItem->GetComment()));
    ShowColor(fItem->GetColor());
  } catch (...) {
    fLoading = false;
    throw;
  }
  fLoading = false;
  ShowIcon();
}

void TGeneralEditPlaylistItemPageForm::DoSave() {
  TBaseEditPlaylistItemPageForm::DoSave();
  if (!fItem) return;
  // The duration is checked before anything is written, so a refused save leaves the clone as it was.
  const bool editDuration = fItem->GetCapabilities().Contains(picEditDuration);
  const std::string durationText = edDuration->text().toStdString();
  double duration = 0;
  // The comparison is between texts, not seconds, because the box shows whole seconds and the item
  // may hold a fraction.
  const bool durationChanged = editDuration && durationText != fOriginalDurationText;
  if (durationChanged && !TryParseItemDuration(durationText, duration)) {
    // Before refusing, the page brings itself into view: it climbs to the nearest enclosing
    // QTabWidget and selects the tab whose widget contains this page. The focus is set after that,
    // so the user lands on the box that the message names.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget())
      if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
          if (tabs->widget(i)->isAncestorOf(this)) tabs->setCurrentIndex(i);
        break;
      }
    edDuration->setFocus();
    throw EMessage(Format(Tr("Duration: \"%s\" is not a duration (hh:mm:ss)."), durationText.c_str()));
  }
  // With no row selected the index is -1; it is raised to 0 so that the cast does not yield a
  // value outside the enumeration.
  fItem->SetItemType(static_cast<TPlaylistItemType>(std::max(0, cbType->currentIndex())));
  if (durationChanged) fItem->SetDuration(duration);
  fItem->SetEndType(edEnding->text().toStdString());
  fItem->SetExternalID(edExternalID->text().toStdString());
  fItem->SetComment(memComment->toPlainText().toStdString());
  // The Attributes page saves after this one and fills the list again.
  fItem->GetAttributes()->Clear();
  fItem->SetColor(fColor);
}

void TGeneralEditPlaylistItemPageForm::ItemChange(int32_t iDetails) {
  // iDetails is a set of bits, so the duration bit is tested on its own and may arrive with
  // others. Other changes leave the box alone.
  if (!fItem || (iDetails & static_cast<int32_t>(cdPIDuration)) == 0) return;
  if (fItem->GetOptions().Contains(pioDontUpdateDuration)) return;
  // The new duration becomes the untouched text too, so that saving does not cut it to whole seconds.
  fOriginalDurationText = FormatItemDuration(fItem->GetDuration());
  edDuration->setText(QString::fromStdString(fOriginalDurationText));
}

void TGeneralEditPlaylistItemPageForm::DurationExit() {
  // A disabled box shows a duration the user cannot edit, so its text is left as DoLoad or
  // ItemChange set it.
  if (!edDuration->isEnabled()) return;
  double seconds = 0;
  // Text that is no duration stays as typed, so that saving can name it.
  if (TryParseItemDuration(edDuration->text().toStdString(), seconds))
    edDuration->setText(QString::fromStdString(FormatItemDuration(seconds)));
}

void TGeneralEditPlaylistItemPageForm::ShowColor(TColor iColor) {
  // ShowColor is the one place that assigns fColor, so panel and field stay in step. The clone
  // does not change here; DoSave hands fColor over, including clNone after Clear.
  fColor = iColor;
  if (iColor == clNone) {
    pnlColor->setAutoFillBackground(false);
    pnlColor->setPalette(QPalette());
    pnlColor->setText(TrQ("(not set)"));
    btnColorClear->setEnabled(false);
  } else {
    QPalette palette = pnlColor->palette();
    // Palette and auto fill belong together: the palette only holds the colour, and the label
    // paints it over its parent's background only when auto fill is on. The clNone branch undoes
    // both.
    palette.setColor(QPalette::Window, SkinColor(iColor));
    pnlColor->setPalette(palette);
    pnlColor->setAutoFillBackground(true);
    pnlColor->setText(QString());
    btnColorClear->setEnabled(true);
  }
}

void TGeneralEditPlaylistItemPageForm::ColorSelectClick() {
  // The dialog works on a copy, so fColor and the panel keep their colour unless it reports
  // acceptance.
  TColor color = fColor;
  if (RunColorDialog(color, this)) ShowColor(color);
}

void TGeneralEditPlaylistItemPageForm::ColorClearClick() { ShowColor(clNone); }

bool TGeneralEditPlaylistItemPageForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iEvent->type() == QEvent::MouseButtonPress) {
    if (iWatched == btnIconSelect)
      fLastShiftState = (static_cast<QMouseEvent*>(iEvent)->modifiers() & Qt::ShiftModifier) != 0;
    else if (iWatched == pnlColor)
      RunGuarded([this] { ColorSelectClick(); }, this);
  }
  // Both cases fall through to the base class, so the press is noted but not swallowed here and
  // the button can still turn it into a click.
  return TBaseEditPlaylistItemPageForm::eventFilter(iWatched, iEvent);
}

void TGeneralEditPlaylistItemPageForm::IconSelectClick() {
  if (!fItem) return;
  TFileDialogRequest request;
  request.Title = Tr("Select Icon");
  request.Filters = IconFileFilters();
  if (TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance))
    request.Directory = GetDefaultDirectory(tarvok, ddSelectIcon);
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // Only the first file is used, since an item has one icon.
  if (!answer.Accepted || answer.Files.empty()) return;
  const std::string filename = answer.Files.front();
  // A file that does not decode is refused before the item changes.
  std::string error;
  if (ReadIconFile(filename, error).isNull()) {
    MessageDialogEx(error, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
    return;
  }
  // With Shift held at the press, the picture's bytes are stored in the item; otherwise only the
  // path is, and ShowIcon reads the file each time.
  const bool embed = fLastShiftState;
  // Picture data and file name describe one icon, so they change inside one update. Each
  // BeginUpdate needs its EndUpdate, which is why the catch block ends the update before
  // rethrowing.
  fItem->BeginUpdate();
  try {
    if (embed) {
      fItem->GetIconData()->LoadFromFile(filename);
      // The folder is dropped because the bytes are now in the item, but the name must stay:
      // ShowIcon takes the picture format from its extension. "/art/logo.png" is kept as
      // "logo.png".
      fItem->SetIconFilename(std::filesystem::path(filename).filename().string());
    } else {
      // ShowIcon prefers embedded data to the file, so bytes left from an earlier embedded icon
      // would hide the newly chosen one.
      fItem->GetIconData()->Clear();
      fItem->SetIconFilename(filename);
    }
  } catch (...) {
    fItem->EndUpdate();
    throw;
  }
  fItem->EndUpdate();
  ShowIcon();
}

void TGeneralEditPlaylistItemPageForm::IconClearClick() {
  if (!fItem) return;
  fItem->BeginUpdate();
  try {
    // Both parts go: the name decides whether an icon counts as set, and the data would otherwise
    // remain in the item unseen.
    fItem->GetIconData()->Clear();
    fItem->SetIconFilename("");
  } catch (...) {
    fItem->EndUpdate();
    throw;
  }
  fItem->EndUpdate();
  ShowIcon();
}

void TGeneralEditPlaylistItemPageForm::ShowIcon() {
  std::string filename, error;
  QImage image;
  if (fItem) {
    // The lock covers name and data together, so they belong to the same icon. It ends with this
    // block, before any message is shown.
    TItemPageReadLock lock(fItem.Get());
    filename = fItem->GetIconFilename();
    // An extension that Qt does not read gives an empty format, and then nothing is loaded and no
    // error is raised: the panel stays blank, yet Clear is enabled because a name is set.
    const QByteArray format = filename.empty() ? QByteArray() : IconImageFormat(filename);
    if (!format.isEmpty()) {
      TRef<IInlineData> data = fItem->GetIconData();
      // Embedded bytes win over the file. They are decoded in the format the name gives, so the
      // file itself need not exist on this machine.
      if (data && data->HasData()) {
        const std::string bytes = data->AsString();
        if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()),
                                format.constData()))
          error = Format(Tr("Cannot load the embedded picture \"%s\"."), filename.c_str());
      } else {
        image = ReadIconFile(filename, error);
      }
    }
  }
  if (filename.empty()) {
    pnlIcon->setPixmap(QPixmap());
    pnlIcon->setText(TrQ("(not set)"));
    btnIconClear->setEnabled(false);
  } else {
    pnlIcon->setText(QString());
    pnlIcon->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    btnIconClear->setEnabled(true);
  }
  // The message waits until the panel is up to date and the read lock is released; a dialog opened
  // under the lock would hold it until the user answers.
  if (!error.empty()) MessageDialogEx(error, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
}

// ---- Attributes --------------------------------------------------------------------------------------

TAttributesEditPlaylistItemPageForm::TAttributesEditPlaylistItemPageForm(QWidget* iOwner,
                                                                         const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void TAttributesEditPlaylistItemPageForm::AfterConstruction() {
  TBaseEditPlaylistItemPageForm::AfterConstruction();
  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  // The form is created as a child of the page and is offered the standard attributes of the
  // running instance. It has to exist before DoLoad and DoSave, which use it without a null check.
  fEditAttributesForm = MakeForm<TEditAttributesForm>(this, GetAllStandardAttributes(tarvok), fInstance);
  fEditAttributesForm->setObjectName("fEditAttributesForm");
  // Qt::Widget turns the form from a window of its own into an embedded child. Changing window
  // flags can hide a widget, hence the explicit show() at the end.
  fEditAttributesForm->setWindowFlags(Qt::Widget);
  // The form's own OK and Cancel make no sense inside a page: the editor decides when to save,
  // through DoSave.
  fEditAttributesForm->btnOk->hide();
  fEditAttributesForm->btnCancel->hide();
  layout()->addWidget(fEditAttributesForm);
  fEditAttributesForm->show();
}

bool TAttributesEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>&, const TRef<ISerializable>&) {
  return true;
}

void TAttributesEditPlaylistItemPageForm::DoLoad() {
  TBaseEditPlaylistItemPageForm::DoLoad();
  if (fItem) fEditAttributesForm->SetValues(fItem->GetAttributes());
}

void TAttributesEditPlaylistItemPageForm::DoSave() {
  TBaseEditPlaylistItemPageForm::DoSave();
  // The list is taken from the form as a whole. The General page's DoSave clears this same list,
  // so if that ran later the values assigned here would be lost.
  if (fItem) fItem->GetAttributes()->Assign(fEditAttributesForm->GetValues());
}

// ---- Audio File ----------------------------------------------------------------------------------------

TFileEditPlaylistItemPageForm::TFileEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  auto* gbFilename = new QGroupBox(TrQ("Filename/URL"), this);
  auto* filenameLayout = new QVBoxLayout(gbFilename);
  edFilename = new QLineEdit(gbFilename);
  edFilename->setObjectName("edFilename");
  filenameLayout->addWidget(edFilename);
  layout->addWidget(gbFilename);
  auto* gbBackup = new QGroupBox(TrQ("Backup Filename (managed automatically by database)"), this);
  auto* backupLayout = new QVBoxLayout(gbBackup);
  edBackupFilename = new QLineEdit(gbBackup);
  edBackupFilename->setObjectName("edBackupFilename");
  edBackupFilename->setReadOnly(true);
  backupLayout->addWidget(edBackupFilename);
  layout->addWidget(gbBackup);
  layout->addStretch(1);
  // The page has no DoLoad or DoSave of its own. These links name the item's fields, and the base
  // class moves the values between fields and boxes.
  LinkTo(edFilename, "Filename");
  LinkTo(edBackupFilename, "BackupFilename");
}

bool TFileEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>&) {
  return Supports<IFilePlaylistItem>(iItem) != nullptr;
}

// ---- Cue Editor --------------------------------------------------------------------------------------

TCueEditorEditPlaylistItemPageForm::TCueEditorEditPlaylistItemPageForm(QWidget* iOwner,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void TCueEditorEditPlaylistItemPageForm::AfterConstruction() {
  TBaseEditPlaylistItemPageForm::AfterConstruction();
  // Finding no class, no adapter or no form ends the setup quietly: fCueEditor stays null, the
  // page stays empty, and the methods below test the pointer before using it.
  TRef<IFactoryClass> preferred = GetPreferredFactoryClass(fInstance, ICueEditor::IID);
  TRef<IInstanceFormAdapter> adapter = Supports<IInstanceFormAdapter>(preferred);
  if (!adapter) return;
  QWidget* form = adapter->CreateForm(this, fInstance);
  if (!form) return;
  // The adapter returns a plain QWidget, so the interface is found by a cast at run time. A form
  // without it is deleted, because it is already a child of the page and would otherwise linger
  // there.
  fCueEditor = dynamic_cast<ICueEditor*>(form);
  if (!fCueEditor) {
    delete form;
    return;
  }
  form->setWindowFlags(Qt::Widget);
  layout()->addWidget(form);
  // The preview source is asked for on demand, when the cue editor needs it, instead of being made
  // for every page that opens.
  fCueEditor->SetOnGetPFLSourceControl([this] { return GetPFLSourceControl(); });
  form->show();
}

bool TCueEditorEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>&) {
  return iItem && iItem->IsCueable();
}

TRef<ISourceControl> TCueEditorEditPlaylistItemPageForm::GetPFLSourceControl() {
  if (!fSourceControl) {
    if (!OnWantSourceControl) throw EMessage("WantSourceControl not set");
    // The handler returns nothing; the source is expected to arrive through SetSourceControl. The
    // field is therefore read again afterwards, and the result is null if the handler set none.
    OnWantSourceControl();
  }
  return fSourceControl;
}

void TCueEditorEditPlaylistItemPageForm::SetSourceControl(const TRef<ISourceControl>& iValue) {
  // The base class stores the source first, so a later GetPFLSourceControl finds it and does not
  // ask again; then the hosted editor receives the same one.
  TBaseEditPlaylistItemPageForm::SetSourceControl(iValue);
  if (fCueEditor) fCueEditor->SetSourceControl(iValue);
}

void TCueEditorEditPlaylistItemPageForm::ReleaseFile() {
  if (fCueEditor) fCueEditor->ReleaseFile();
}

void TCueEditorEditPlaylistItemPageForm::DoLoad() {
  TBaseEditPlaylistItemPageForm::DoLoad();
  if (fCueEditor) fCueEditor->SetItem(fItem);
}

void TCueEditorEditPlaylistItemPageForm::DoCancel() {
  if (!fCueEditor) return;
  // ReleaseItem has already dropped the page's references by now, but the hosted editor still has
  // what DoLoad gave it, so the item has to be taken away here as well.
  fCueEditor->SetItem(nullptr);
  // The page has let go of the preview; the editor must not keep playing the previous item with it.
  fCueEditor->SetSourceControl(nullptr);
}

// ---- Container Content -------------------------------------------------------------------------------

TContainerEditPlaylistItemPageForm::TContainerEditPlaylistItemPageForm(QWidget* iOwner,
                                                                       const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  // A layout built with the page as its parent installs itself and is owned by the page, so the
  // pointer need not be kept; AfterConstruction reaches it through layout().
  new QVBoxLayout(this);
}

void TContainerEditPlaylistItemPageForm::AfterConstruction() {
  TBaseEditPlaylistItemPageForm::AfterConstruction();
  using enum TTextPlaylistTreeViewColumn;
  fContainerContent = MakeForm<TTextPlaylistTreeView>(this, fInstance, "ContainerContentPlaylist");
  fContainerContent->setObjectName("fContainerContent");
  fContainerContent->header()->setSectionHidden(static_cast<int>(colTime), true);
  fContainerContent->setColumnWidth(static_cast<int>(colNumber), 30);
  // The title column takes the width the others leave over, so it follows the page's size.
  fContainerContent->header()->setSectionResizeMode(static_cast<int>(colTitle), QHeaderView::Stretch);
  layout()->addWidget(fContainerContent);
}

bool TContainerEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>&) {
  // A region container is turned away even when it also offers the general container interface, so
  // both tests are needed.
  return Supports<IContainerPlaylistItem>(iItem) && !Supports<IRegionContainerPlaylistItem>(iItem);
}

void TContainerEditPlaylistItemPageForm::DoLoad() {
  TBaseEditPlaylistItemPageForm::DoLoad();
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(fItem);
  // The view is given the clone's own playlist, not a copy, so there is nothing left for a DoSave
  // to write. An item that is no container empties the view.
  fContainerContent->AssignList(container ? TRef<IBaseList>(container->GetPlaylist().Get()) : nullptr);
}

void TContainerEditPlaylistItemPageForm::DoCancel() {
  // The view is made in AfterConstruction, so it may still be null here. Passing null detaches it
  // from the released item's playlist.
  if (fContainerContent) fContainerContent->AssignList(nullptr);
}

// ---- Stream ------------------------------------------------------------------------------------------

TStreamEditPlaylistItemPageForm::TStreamEditPlaylistItemPageForm(QWidget* iOwner,
                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  auto* gbURL = new QGroupBox(TrQ("Stream URL"), this);
  auto* urlLayout = new QVBoxLayout(gbURL);
  edURL = new QLineEdit(gbURL);
  edURL->setObjectName("edURL");
  urlLayout->addWidget(edURL);
  layout->addWidget(gbURL);
  layout->addStretch(1);
}

bool TStreamEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>&) {
  return Supports<IURLPlaylistItem>(iItem) != nullptr;
}

void TStreamEditPlaylistItemPageForm::DoLoad() {
  TBaseEditPlaylistItemPageForm::DoLoad();
  // The URL is reached through its interface and not through a linked field, so load and save each
  // ask for IURLPlaylistItem. An item without it leaves the box as it is.
  if (TRef<IURLPlaylistItem> stream = Supports<IURLPlaylistItem>(fItem))
    edURL->setText(QString::fromStdString(stream->GetURL()));
}

void TStreamEditPlaylistItemPageForm::DoSave() {
  TBaseEditPlaylistItemPageForm::DoSave();
  // The text is stored exactly as typed, with no check of its form, and reaches the clone only on
  // saving.
  if (TRef<IURLPlaylistItem> stream = Supports<IURLPlaylistItem>(fItem)) stream->SetURL(edURL->text().toStdString());
}

}  // namespace tarvok::gui
