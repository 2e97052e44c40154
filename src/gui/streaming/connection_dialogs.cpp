// The configuration dialogs of the encoder connections.
#include "gui/streaming/connection_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "classes/factory.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/processing/dsp_chain_page.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "processing/file_encoder.h"
#include "processing/streaming_module.h"
#include "services/service_lists.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Kept in ascending order: DoLoad finds the place for an unlisted rate by walking up the list
// until an entry is not smaller.
constexpr std::array<int32_t, 14> kBitrates{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

// The text as a whole decimal number (blanks around it allowed); false for anything else.
bool ParseWhole(const QString& iText, int32_t& oValue) {
  // Only the blanks at the ends go, so "80 00" still fails below.
  const std::string text = iText.trimmed().toStdString();
  if (text.empty()) return false;
  int32_t value = 0;
  // from_chars reports where it stopped: for "80a" that is the "a", not the end, so the text is
  // refused. A leading "+" and a number too big for 32 bits fail as well, while "-5" passes, which
  // is why callers check the range themselves.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // Written only on success; after a false return the caller's variable keeps the value it had.
  oValue = value;
  return true;
}

// A spin box limited to iMin..iMax. Qt pulls a value given to setValue into that range, so a
// stored value outside it shows as the nearest limit, and DoSave then writes that limit. iStep
// affects only the arrows and the wheel; values between the steps can be typed.
QSpinBox* UpDown(QWidget* iOwner, const char* iName, int iMin, int iMax, int iStep = 1) {
  auto* spin = new QSpinBox(iOwner);
  spin->setObjectName(iName);
  spin->setRange(iMin, iMax);
  spin->setSingleStep(iStep);
  return spin;
}

// An empty list; the check marks belong to the single lines, which the callers add as checkable
// items.
QListWidget* CheckList(QWidget* iOwner, const char* iName) {
  auto* list = new QListWidget(iOwner);
  list->setObjectName(iName);
  return list;
}

// False also when the instance data offers no ITarvokInstance.
bool RunsInPlayout(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance && instance->GetRunMode() == rmPlayout;
}

}  // namespace

// ---- TBaseEncoderConnectionConfigForm ------------------------------------------------------------

TBaseEncoderConnectionConfigForm::TBaseEncoderConnectionConfigForm(QWidget* iOwner, void* iData,
                                                                   const TRef<IInterface>& iObject,
                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
  // This constructor builds the three pages shared by the connection dialogs: Regions, Sound
  // Processing and Advanced. The constructors of the derived classes run afterwards and insert
  // their own pages in front, so they can rely on pcMain and these pages being there.
  setWindowTitle(TrQ("Configure Encoder Connection"));
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain);

  tsRegions = AddPage("Regions");
  tsRegions->setObjectName("tsRegions");
  auto* label = new QLabel(TrQ("Include the broadcast signal for the following regions:"), tsRegions);
  tsRegions->layout()->addWidget(label);
  clbRegions = CheckList(tsRegions, "clbRegions");
  tsRegions->layout()->addWidget(clbRegions);
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IStrings> regions = instance ? instance->GetRegions() : nullptr;
  // The row number is used as the element number in a TSetOfByte by DoLoad and DoSave, hence the
  // limit of 256 rows. Without a region list there is one row with no text, which stands for
  // region 0.
  const int regionCount = regions ? std::min(regions->GetCount(), 256) : 1;
  for (int i = 0; i < regionCount; ++i) {
    auto* line = new QListWidgetItem(regions ? QString::fromStdString(regions->GetItem(i)) : QString(), clbRegions);
    // The row must be checkable and have a state from the start, as DoSave reads checkState from
    // every row.
    line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
    line->setCheckState(Qt::Unchecked);
  }
  // With a single region there is nothing to choose, so the page is hidden. Its row still exists
  // and goes through DoLoad and DoSave, which keeps the stored state of region 0.
  pcMain->setTabVisible(pcMain->indexOf(tsRegions), regionCount > 1);

  tsSoundProcessing = AddPage("Sound Processing");
  tsSoundProcessing->setObjectName("tsSoundProcessing");
  fDSPPage = MakeForm<TBassDSPPluginsConfigPageForm>(tsSoundProcessing, RunsInPlayout(iInstance), iInstance);
  fDSPPage->setObjectName("fDSPPage");
  tsSoundProcessing->layout()->addWidget(fDSPPage);

  tsAdvanced = AddPage("Advanced");
  tsAdvanced->setObjectName("tsAdvanced");
  auto* caption = new QGroupBox(TrQ("Custom Caption"), tsAdvanced);
  caption->setObjectName("gbCustomCaption");
  auto* captionLayout = new QVBoxLayout(caption);
  edCustomCaption = new QLineEdit(caption);
  edCustomCaption->setObjectName("edCustomCaption");
  captionLayout->addWidget(edCustomCaption);
  // The cast is valid because AddPage gives each page a QVBoxLayout; addStretch is not part of
  // plain QLayout. The stretch takes the spare height, so the group stays at the top.
  static_cast<QVBoxLayout*>(tsAdvanced->layout())->addWidget(caption);
  static_cast<QVBoxLayout*>(tsAdvanced->layout())->addStretch(1);
  resize(520, 560);
}

// Inserts a page at iIndex and returns it with an empty vertical layout. Derived forms pass 0 or 1
// to come before the shared pages; for an index out of range, insertTab appends. Tab positions
// shift with each insertion, so look a page up with indexOf rather than keep its number.
QWidget* TBaseEncoderConnectionConfigForm::AddPage(const char* iCaption, int iIndex) {
  auto* page = new QWidget(pcMain);
  // The layout installs itself on the page and is owned by it. AddGroup and the casts elsewhere
  // depend on it being a QVBoxLayout.
  new QVBoxLayout(page);
  pcMain->insertTab(iIndex, page, TrQ(iCaption));
  return page;
}

// Appends a titled group to the page and hands its form layout back in oForm, for AddEdit and
// addRow. iPage must come from AddPage. The group lands at the very end, so a stretch belongs
// after the last AddGroup, or the group has to be moved afterwards.
QGroupBox* TBaseEncoderConnectionConfigForm::AddGroup(QWidget* iPage, const char* iCaption, const char* iName,
                                                      QFormLayout*& oForm) {
  auto* group = new QGroupBox(TrQ(iCaption), iPage);
  group->setObjectName(iName);
  oForm = new QFormLayout(group);
  static_cast<QVBoxLayout*>(iPage->layout())->addWidget(group);
  return group;
}

QLineEdit* TBaseEncoderConnectionConfigForm::AddEdit(QFormLayout* iForm, const char* iLabel, const char* iName) {
  // The layout's parent widget is the group it was made for, so the group owns the edit. The form
  // must therefore already sit on a widget, as those from AddGroup do.
  auto* edit = new QLineEdit(iForm->parentWidget());
  edit->setObjectName(iName);
  iForm->addRow(TrQ(iLabel), edit);
  return edit;
}

// Fills the shared pages from the connection. Each class in the hierarchy calls its parent's
// DoLoad first and then asks fObject for the interface it needs itself; if that is not supported,
// its own controls stay as they are.
void TBaseEncoderConnectionConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IEncoderConnection> connection = Supports<IEncoderConnection>(fObject);
  if (!connection) return;
  const TSetOfByte regions = connection->GetRegions();
  for (int i = 0; i < clbRegions->count(); ++i)
    clbRegions->item(i)->setCheckState(regions.test(size_t(i)) ? Qt::Checked : Qt::Unchecked);
  // The sound processing page is given the connection's own plugin list as IBaseList, which is why
  // DoSave below has no line that writes plugins back.
  fDSPPage->SetList(TRef<IBaseList>(connection->GetDSPPlugins().Get()));
  edCustomCaption->setText(QString::fromStdString(connection->GetCustomCaption()));
}

// Writes the shared pages back, parent class first as in DoLoad.
void TBaseEncoderConnectionConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IEncoderConnection> connection = Supports<IEncoderConnection>(fObject);
  if (!connection) return;
  // Starts empty and gets one element per checked row: with rows 0 and 2 checked, the connection
  // receives the set {0, 2}.
  TSetOfByte regions;
  for (int i = 0; i < clbRegions->count(); ++i)
    if (clbRegions->item(i)->checkState() == Qt::Checked) regions.set(size_t(i));
  connection->SetRegions(regions);
  connection->SetCustomCaption(edCustomCaption->text().toStdString());
}

// ---- TBaseBassEncEncoderConnectionConfigForm -----------------------------------------------------

TBaseBassEncEncoderConnectionConfigForm::TBaseBassEncEncoderConnectionConfigForm(QWidget* iOwner, void* iData,
                                                                                 const TRef<IInterface>& iObject,
                                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseEncoderConnectionConfigForm(iOwner, iData, iObject, iInstance) {
  // Indexes 0 and 1 put these pages before the shared ones. The order becomes Server, Metadata,
  // Regions, Sound Processing, Advanced.
  tsServer = AddPage("Server", 0);
  tsServer->setObjectName("tsServer");
  tsMetadata = AddPage("Metadata", 1);
  tsMetadata->setObjectName("tsMetadata");

  gbConnection = AddGroup(tsServer, "Connection Parameters", "gbConnection", lytConnection);
  edHostname = new QLineEdit(gbConnection);
  edHostname->setObjectName("edHostname");
  lblHostname = new QLabel(TrQ("Host name or IP:"), gbConnection);
  lblHostname->setObjectName("lblHostname");
  lblHostname->setBuddy(edHostname);
  lytConnection->addRow(lblHostname, edHostname);
  lblHostnameNote = new QLabel(TrQ("(empty = all interfaces)"), gbConnection);
  lblHostnameNote->setObjectName("lblHostnameNote");
  lytConnection->addRow(QString(), lblHostnameNote);
  // Hidden for connections that go out to a server, where an empty host does not mean "all
  // interfaces". The dialog of the built-in server shows the row again.
  lytConnection->setRowVisible(lblHostnameNote, false);
  edPort = AddEdit(lytConnection, "Port:", "edPort");
  // Stands only until DoLoad replaces it with the connection's port.
  edPort->setText("8000");

  QFormLayout* format = nullptr;
  gbStreamFormat = AddGroup(tsServer, "Stream Format", "gbStreamFormat", format);
  cbAudioFormat = new QComboBox(gbStreamFormat);
  cbAudioFormat->setObjectName("cbAudioFormat");
  format->addRow(TrQ("Audio Format:"), cbAudioFormat);
  cbBitrate = new QComboBox(gbStreamFormat);
  cbBitrate->setObjectName("cbBitrate");
  for (int32_t rate : kBitrates) cbBitrate->addItem(QString::number(rate));
  format->addRow(TrQ("Bit rate:"), cbBitrate);
  cbMode = new QComboBox(gbStreamFormat);
  cbMode->setObjectName("cbMode");
  // The order matters: DoLoad and DoSave convert between the row number and TAudioMode by a cast,
  // so mono must stay 0, stereo 1 and joint stereo 2.
  for (const char* mode : {"mono", "stereo", "joint stereo"}) cbMode->addItem(TrQ(mode));
  format->addRow(TrQ("Mode:"), cbMode);
  edEncoderOptions = AddEdit(format, "Encoder options:", "edEncoderOptions");
  edMimeType = new QLineEdit(gbStreamFormat);
  edMimeType->setObjectName("edMimeType");
  lblMimeType = new QLabel(TrQ("MIME type:"), gbStreamFormat);
  lblMimeType->setBuddy(edMimeType);
  format->addRow(lblMimeType, edMimeType);

  gbSettings = AddGroup(tsServer, "Settings", "gbSettings", lytSettings);
  cbCountListeners = new QCheckBox(TrQ("Retrieve listener count"), gbSettings);
  cbCountListeners->setObjectName("cbCountListeners");
  // Spans both columns. The Shoutcast and Icecast dialogs later take the box out of this row and
  // put it beside the fetch interval.
  lytSettings->addRow(cbCountListeners);
  static_cast<QVBoxLayout*>(tsServer->layout())->addStretch(1);

  gbMetadata = AddGroup(tsMetadata, "Stream Metadata", "gbMetadata", lytMetadata);
  edTitle = AddEdit(lytMetadata, "Title:", "edTitle");
  edURL = AddEdit(lytMetadata, "URL:", "edURL");
  edGenre = AddEdit(lytMetadata, "Genre:", "edGenre");
  edDescription = AddEdit(lytMetadata, "Description:", "edDescription");
  edAIM = AddEdit(lytMetadata, "AIM:", "edAIM");
  edIRC = AddEdit(lytMetadata, "IRC:", "edIRC");
  edICQ = AddEdit(lytMetadata, "ICQ:", "edICQ");
  static_cast<QVBoxLayout*>(tsMetadata->layout())->addStretch(1);

  // Follows the user's choice of format. DoLoad blocks this signal while it rebuilds the list and
  // calls UpdateMimeType itself at its end.
  connect(cbAudioFormat, &QComboBox::currentIndexChanged, this, [this] { UpdateMimeType(); });
  // Pages inserted in front do not become the current one, so without this line the dialog would
  // open on a shared page.
  pcMain->setCurrentWidget(tsServer);
  // fFormats is still empty here, so this hides the MIME type until a connection is loaded.
  UpdateMimeType();
}

// 2 for a supported connection and 0 for others. The Shoutcast and Icecast forms answer 4 for
// their own interfaces, so the narrower match has the higher number.
int TBaseBassEncEncoderConnectionConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return Supports<IBassEncEncoderConnection>(iObject) ? 2 : 0;
}

// Shows the MIME type row only for the custom format. The format is looked up in fFormats by row
// number; an empty combo box (index -1) counts as not custom. Hiding leaves the text alone, and
// DoSave stores it whatever the format.
void TBaseBassEncEncoderConnectionConfigForm::UpdateMimeType() {
  const int index = cbAudioFormat->currentIndex();
  const bool custom = index >= 0 && size_t(index) < fFormats.size() && fFormats[size_t(index)] == sfCustom;
  lblMimeType->setVisible(custom);
  edMimeType->setVisible(custom);
}

// Loads the Server page and, where the connection's class has it, the metadata. The format and bit
// rate lists are rebuilt on each call, so a second load leaves no entries from the first.
void TBaseBassEncEncoderConnectionConfigForm::DoLoad() {
  TBaseEncoderConnectionConfigForm::DoLoad();
  TRef<IBassEncEncoderConnection> connection = Supports<IBassEncEncoderConnection>(fObject);
  if (!connection) return;
  edHostname->setText(QString::fromStdString(connection->GetHostname()));
  edPort->setText(QString::number(connection->GetPort()));

  const TBassStreamingFormats allowed = connection->GetAllowedAudioFormats();
  {
    // Clearing and adding items changes the current index, which would run UpdateMimeType while
    // the combo box and fFormats are out of step.
    const QSignalBlocker block(cbAudioFormat);
    cbAudioFormat->clear();
    fFormats.clear();
    for (TBassStreamingFormat f : {sfMP3, sfOggVorbis, sfOpus, sfCustom}) {
      if (!allowed.Contains(f)) continue;
      // The list holds only allowed formats, so a row number is not the enum value. fFormats
      // records the format of each row and must grow together with the combo box.
      fFormats.push_back(f);
      cbAudioFormat->addItem(QString::fromStdString(TEnum<TBassStreamingFormat>::ToCaption(f)));
    }
    // The first allowed format is the fallback; the stored one replaces it if it is in the list.
    // With MP3 and Opus allowed and Opus stored, the position found is 1. A stored format that is
    // not allowed leaves row 0 selected, and OK then stores that one.
    cbAudioFormat->setCurrentIndex(fFormats.empty() ? -1 : 0);
    const auto at = std::find(fFormats.begin(), fFormats.end(), connection->GetAudioFormat());
    if (at != fFormats.end()) cbAudioFormat->setCurrentIndex(int(at - fFormats.begin()));
  }

  // A rate outside the list gets an entry of its own, in order, so that OK keeps it.
  const int32_t bitrate = connection->GetBitrate();
  // Also drops an extra rate that an earlier load inserted.
  cbBitrate->clear();
  for (int32_t rate : kBitrates) cbBitrate->addItem(QString::number(rate));
  int index = cbBitrate->findText(QString::number(bitrate));
  if (index < 0) {
    // Example: 144 passes the nine entries 32 to 128 and stops at 160, so it is inserted at index
    // 9. A rate above 320 runs to the end of the list and is appended.
    index = 0;
    while (index < cbBitrate->count() && cbBitrate->itemText(index).toInt() < bitrate) ++index;
    cbBitrate->insertItem(index, QString::number(bitrate));
  }
  cbBitrate->setCurrentIndex(index);
  const int mode = int(connection->GetMode());
  // A mode with no row of its own is shown as stereo (row 1).
  cbMode->setCurrentIndex(mode >= 0 && mode < cbMode->count() ? mode : 1);
  edMimeType->setText(QString::fromStdString(connection->GetMimeType()));
  edEncoderOptions->setText(QString::fromStdString(connection->GetEncoderOptions()));
  cbCountListeners->setChecked(connection->GetCountListeners());
  // The metadata is reached through the class, not the interface, so a connection that implements
  // IBassEncEncoderConnection without this base class leaves these fields untouched.
  if (auto* base = dynamic_cast<TBaseBassEncEncoderConnection*>(connection.Get())) {
    edTitle->setText(QString::fromStdString(base->GetTitle()));
    edURL->setText(QString::fromStdString(base->GetURL()));
    edGenre->setText(QString::fromStdString(base->GetGenre()));
    edDescription->setText(QString::fromStdString(base->GetDescription()));
    edAIM->setText(QString::fromStdString(base->GetAIM()));
    edIRC->setText(QString::fromStdString(base->GetIRC()));
    edICQ->setText(QString::fromStdString(base->GetICQ()));
  }
  UpdateMimeType();
}

// Writes the Server page and the metadata back. Fields that hold a number or a selection are
// checked one by one, and an unusable one leaves the stored value in place without stopping the
// rest.
void TBaseBassEncEncoderConnectionConfigForm::DoSave() {
  TBaseEncoderConnectionConfigForm::DoSave();
  TRef<IBassEncEncoderConnection> connection = Supports<IBassEncEncoderConnection>(fObject);
  if (!connection) return;
  connection->SetHostname(edHostname->text().trimmed().toStdString());
  // A port that is no whole number from 1 to 65535 keeps the stored one.
  int32_t port = 0;
  if (ParseWhole(edPort->text(), port) && port >= 1 && port <= 65535) connection->SetPort(port);
  const int format = cbAudioFormat->currentIndex();
  // With no allowed format the index is -1 and the stored format is kept.
  if (format >= 0 && size_t(format) < fFormats.size()) connection->SetAudioFormat(fFormats[size_t(format)]);
  int32_t bitrate = 0;
  // The rate is read from the text of the entry, not its position, because DoLoad may have
  // inserted an extra one. A stored rate of 0 or less is shown but not written back.
  if (ParseWhole(cbBitrate->currentText(), bitrate) && bitrate > 0) connection->SetBitrate(bitrate);
  const int mode = cbMode->currentIndex();
  if (mode >= 0) connection->SetMode(TAudioMode(mode));
  connection->SetMimeType(edMimeType->text().trimmed().toStdString());
  connection->SetEncoderOptions(edEncoderOptions->text().toStdString());
  connection->SetCountListeners(cbCountListeners->isChecked());
  // The metadata belongs to every external-encoder connection; the built-in server hides it.
  if (auto* base = dynamic_cast<TBaseBassEncEncoderConnection*>(connection.Get())) {
    base->SetTitle(edTitle->text().toStdString());
    base->SetURL(edURL->text().toStdString());
    base->SetGenre(edGenre->text().toStdString());
    base->SetDescription(edDescription->text().toStdString());
    base->SetAIM(edAIM->text().toStdString());
    base->SetIRC(edIRC->text().toStdString());
    base->SetICQ(edICQ->text().toStdString());
  }
}

// ---- TBaseShoutcastEncoderConnectionConfigForm ---------------------------------------------------

TBaseShoutcastEncoderConnectionConfigForm::TBaseShoutcastEncoderConnectionConfigForm(
    QWidget* iOwner, void* iData, const TRef<IInterface>& iObject, const TRef<IInstanceData>& iInstance)
    : TBaseBassEncEncoderConnectionConfigForm(iOwner, iData, iObject, iInstance) {
  // A password is typed, never shown.
  edPassword = AddEdit(lytConnection, "Password:", "edPassword");
  // DoLoad fills in the stored password, masked, so pressing OK without touching the field writes
  // the same password back.
  edPassword->setEchoMode(QLineEdit::Password);
  edUser = AddEdit(lytConnection, "User (optional):", "edUser");

  udConnectDelay = UpDown(gbSettings, "udConnectDelay", 1, 60);
  lytSettings->addRow(TrQ("Seconds between connect attempts and checks:"), udConnectDelay);
  udReconnectDelay = UpDown(gbSettings, "udReconnectDelay", 0, 240);
  lytSettings->addRow(TrQ("Seconds before trying to re-establish a lost connection:"), udReconnectDelay);
  cbNoStreaming = new QCheckBox(TrQ("Do not stream, only count listeners"), gbSettings);
  cbNoStreaming->setObjectName("cbNoStreaming");
  lytSettings->addRow(cbNoStreaming);
  // The fetch interval goes with the listener count: beside its box.
  udFetchInterval = UpDown(gbSettings, "udFetchInterval", 5, 600, 5);
  udFetchInterval->setSuffix(TrQ(" s"));
  // Only takes the box out of the layout; the widget itself lives on and is placed in the new row.
  // QFormLayout::removeRow would delete it.
  lytSettings->removeWidget(cbCountListeners);
  auto* countRow = new QWidget(gbSettings);
  auto* countLayout = new QHBoxLayout(countRow);
  countLayout->setContentsMargins(0, 0, 0, 0);
  // The new row widget now owns the box. Its pointer and signal connections stay valid, so the
  // base class keeps loading and saving it as before.
  cbCountListeners->setParent(countRow);
  countLayout->addWidget(cbCountListeners);
  countLayout->addWidget(udFetchInterval);
  countLayout->addStretch(1);
  // Row 0 puts the listener count above the delays added before.
  lytSettings->insertRow(0, countRow);
  // toggled fires only on a change, so the starting state has to be set by hand.
  udFetchInterval->setEnabled(cbCountListeners->isChecked());
  connect(cbCountListeners, &QCheckBox::toggled, udFetchInterval, &QWidget::setEnabled);

  cbPublic = new QCheckBox(TrQ("Stream is public (list in directories)"), gbMetadata);
  cbPublic->setObjectName("cbPublic");
  lytMetadata->addRow(cbPublic);
  QFormLayout* title = nullptr;
  gbTitleUpdate = AddGroup(tsMetadata, "Title Update", "gbTitleUpdate", title);
  // The metadata page's stretch stays last.
  auto* metadataLayout = static_cast<QVBoxLayout*>(tsMetadata->layout());
  // AddGroup appended the group behind the stretch. Once it is taken out, the layout holds the
  // metadata group and the stretch (count 2), so inserting at index 1 puts it between them.
  metadataLayout->removeWidget(gbTitleUpdate);
  metadataLayout->insertWidget(metadataLayout->count() - 1, gbTitleUpdate);
  edLogFormat = AddEdit(title, "Log Format:", "edLogFormat");
  auto* note = new QLabel(TrQ("(leave empty to disable title update)"), gbTitleUpdate);
  title->addRow(QString(), note);
  clbItemTypes = CheckList(gbTitleUpdate, "clbItemTypes");
  clbItemTypes->setMaximumHeight(110);
  title->addRow(TrQ("Item Type Filter:"), clbItemTypes);
  // Starts the filter with the full set of item types; DoLoad replaces it with the connection's
  // own selection.
  TGUIEnumSet<TPlaylistItemTypes>::ToCheckListBox(clbItemTypes, TPlaylistItemTypes::All());
  udTitleDelay = UpDown(gbTitleUpdate, "udTitleDelay", 0, 3600);
  // The spin box's inner editor, which the spin box owns. DoLoad and DoSave go through
  // udTitleDelay.
  edTitleDelay = udTitleDelay->findChild<QLineEdit*>();
  title->addRow(TrQ("Delay (seconds):"), udTitleDelay);
}

// Loads what the Shoutcast and Icecast dialogs share. The metadata is read here through the
// interface, after the base class may have read it through its own class; this later read is the
// one that stays.
void TBaseShoutcastEncoderConnectionConfigForm::DoLoad() {
  TBaseBassEncEncoderConnectionConfigForm::DoLoad();
  TRef<IBaseShoutcastEncoderConnection> connection = Supports<IBaseShoutcastEncoderConnection>(fObject);
  if (!connection) return;
  edUser->setText(QString::fromStdString(connection->GetUser()));
  edPassword->setText(QString::fromStdString(connection->GetPassword()));
  edTitle->setText(QString::fromStdString(connection->GetTitle()));
  edURL->setText(QString::fromStdString(connection->GetURL()));
  edGenre->setText(QString::fromStdString(connection->GetGenre()));
  edAIM->setText(QString::fromStdString(connection->GetAIM()));
  edIRC->setText(QString::fromStdString(connection->GetIRC()));
  edICQ->setText(QString::fromStdString(connection->GetICQ()));
  edDescription->setText(QString::fromStdString(connection->GetDescription()));
  cbPublic->setChecked(connection->GetPublic());
  cbNoStreaming->setChecked(connection->GetNoStreaming());
  edLogFormat->setText(QString::fromStdString(connection->GetLogFormat()));
  udTitleDelay->setValue(connection->GetTitleUpdateDelay());
  TGUIEnumSet<TPlaylistItemTypes>::ToCheckListBox(clbItemTypes, connection->GetIncludeItemTypes());
  // The spin boxes limit what they are given: a stored connect delay of 0 appears as 1, and a
  // fetch interval of 2 as 5.
  udConnectDelay->setValue(connection->GetConnectDelay());
  udReconnectDelay->setValue(connection->GetReconnectDelay());
  udFetchInterval->setValue(connection->GetFetchListenersInterval());
  // The base class has set the box by now; this brings the interval in line even if the box did
  // not change and toggled was never sent.
  udFetchInterval->setEnabled(cbCountListeners->isChecked());
}

// Mirror of DoLoad. The metadata fields are written after the base class, from the same edits, so
// both writes carry the same text.
void TBaseShoutcastEncoderConnectionConfigForm::DoSave() {
  TBaseBassEncEncoderConnectionConfigForm::DoSave();
  TRef<IBaseShoutcastEncoderConnection> connection = Supports<IBaseShoutcastEncoderConnection>(fObject);
  if (!connection) return;
  connection->SetUser(edUser->text().toStdString());
  connection->SetPassword(edPassword->text().toStdString());
  connection->SetTitle(edTitle->text().toStdString());
  connection->SetURL(edURL->text().toStdString());
  connection->SetGenre(edGenre->text().toStdString());
  connection->SetAIM(edAIM->text().toStdString());
  connection->SetIRC(edIRC->text().toStdString());
  connection->SetICQ(edICQ->text().toStdString());
  connection->SetDescription(edDescription->text().toStdString());
  connection->SetPublic(cbPublic->isChecked());
  connection->SetNoStreaming(cbNoStreaming->isChecked());
  connection->SetLogFormat(edLogFormat->text().toStdString());
  connection->SetTitleUpdateDelay(udTitleDelay->value());
  connection->SetIncludeItemTypes(TGUIEnumSet<TPlaylistItemTypes>::FromCheckListBox(clbItemTypes));
  connection->SetConnectDelay(udConnectDelay->value());
  connection->SetReconnectDelay(udReconnectDelay->value());
  connection->SetFetchListenersInterval(udFetchInterval->value());
}

// ---- Shoutcast, Icecast, built-in server ---------------------------------------------------------

TShoutcastEncoderConnectionConfigForm::TShoutcastEncoderConnectionConfigForm(QWidget* iOwner, void* iData,
                                                                             const TRef<IInterface>& iObject,
                                                                             const TRef<IInstanceData>& iInstance)
    : TBaseShoutcastEncoderConnectionConfigForm(iOwner, iData, iObject, iInstance) {
  // Added after the parent constructors have filled the group, so the row comes below host, port,
  // password and user.
  edStreamID = AddEdit(lytConnection, "Stream ID (SC v2):", "edStreamID");
}

// Answers 4, above the 2 of the inherited version, so this dialog ranks higher for a Shoutcast
// connection.
int TShoutcastEncoderConnectionConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return Supports<IShoutcastEncoderConnection>(iObject) ? 4 : 0;
}

void TShoutcastEncoderConnectionConfigForm::DoLoad() {
  TBaseShoutcastEncoderConnectionConfigForm::DoLoad();
  if (TRef<IShoutcastEncoderConnection> connection = Supports<IShoutcastEncoderConnection>(fObject))
    edStreamID->setText(QString::fromStdString(connection->GetStreamID()));
}

void TShoutcastEncoderConnectionConfigForm::DoSave() {
  TBaseShoutcastEncoderConnectionConfigForm::DoSave();
  if (TRef<IShoutcastEncoderConnection> connection = Supports<IShoutcastEncoderConnection>(fObject))
    connection->SetStreamID(edStreamID->text().trimmed().toStdString());
}

TIcecastEncoderConnectionConfigForm::TIcecastEncoderConnectionConfigForm(QWidget* iOwner, void* iData,
                                                                         const TRef<IInterface>& iObject,
                                                                         const TRef<IInstanceData>& iInstance)
    : TBaseShoutcastEncoderConnectionConfigForm(iOwner, iData, iObject, iInstance) {
  // Like the stream ID of the Shoutcast dialog, this becomes the last row of the connection group.
  edMount = AddEdit(lytConnection, "Mount point:", "edMount");
}

// 4 for the same reason as in the Shoutcast dialog.
int TIcecastEncoderConnectionConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return Supports<IIcecastEncoderConnection>(iObject) ? 4 : 0;
}

void TIcecastEncoderConnectionConfigForm::DoLoad() {
  TBaseShoutcastEncoderConnectionConfigForm::DoLoad();
  if (TRef<IIcecastEncoderConnection> connection = Supports<IIcecastEncoderConnection>(fObject))
    edMount->setText(QString::fromStdString(connection->GetMount()));
}

void TIcecastEncoderConnectionConfigForm::DoSave() {
  TBaseShoutcastEncoderConnectionConfigForm::DoSave();
  // Stored as typed: the connection adds the leading "/" when it connects.
  if (TRef<IIcecastEncoderConnection> connection = Supports<IIcecastEncoderConnection>(fObject))
    connection->SetMount(edMount->text().toStdString());
}

TInternalServerEncoderConnectionConfigForm::TInternalServerEncoderConnectionConfigForm(
    QWidget* iOwner, void* iData, const TRef<IInterface>& iObject, const TRef<IInstanceData>& iInstance)
    : TBaseBassEncEncoderConnectionConfigForm(iOwner, iData, iObject, iInstance) {
  // This dialog relabels the inherited controls and adds none. Its connection listens instead of
  // connecting, so the host field takes the local address to listen on.
  gbConnection->setTitle(TrQ("Server Parameters"));
  lblHostname->setText(TrQ("Local IP:"));
  lytConnection->setRowVisible(lblHostnameNote, true);
  // Only the tab is hidden. The metadata edits still exist, so the inherited DoLoad and DoSave can
  // use them without a special case.
  pcMain->setTabVisible(pcMain->indexOf(tsMetadata), false);
}

// ---- TAircheckEncoderConnectionConfigForm --------------------------------------------------------

TAircheckEncoderConnectionConfigForm::TAircheckEncoderConnectionConfigForm(QWidget* iOwner, void* iData,
                                                                           const TRef<IInterface>& iObject,
                                                                           const TRef<IInstanceData>& iInstance)
    : TBaseEncoderConnectionConfigForm(iOwner, iData, iObject, iInstance) {
  setWindowTitle(TrQ("Configure Aircheck"));
  // Index 0 puts the page before the shared ones; it is made current further down.
  tsGeneral = AddPage("General", 0);
  tsGeneral->setObjectName("tsGeneral");

  QFormLayout* names = nullptr;
  QGroupBox* filename = AddGroup(tsGeneral, "Filename", "gbFilename", names);
  auto* folderRow = new QWidget(filename);
  auto* folderLayout = new QHBoxLayout(folderRow);
  folderLayout->setContentsMargins(0, 0, 0, 0);
  edDirectory = new QLineEdit(folderRow);
  edDirectory->setObjectName("edDirectory");
  btnDirectory = new QPushButton("...", folderRow);
  btnDirectory->setObjectName("btnDirectory");
  // In a dialog a push button can take the Enter key as its own. Turned off so that Enter in the
  // edit beside it does not open the picker.
  btnDirectory->setAutoDefault(false);
  folderLayout->addWidget(edDirectory, 1);
  folderLayout->addWidget(btnDirectory);
  names->addRow(TrQ("Output folder:"), folderRow);
  edFilenameFormat = AddEdit(names, "Filename format:", "edFilenameFormat");
  names->addRow(QString(), new QLabel(TrQ("(extension will be added automatically)"), filename));

  QFormLayout* formatForm = nullptr;
  QGroupBox* format = AddGroup(tsGeneral, "File Format", "gbFileFormat", formatForm);
  auto* formatRow = new QWidget(format);
  auto* formatLayout = new QHBoxLayout(formatRow);
  formatLayout->setContentsMargins(0, 0, 0, 0);
  lblSummary = new QLabel(formatRow);
  lblSummary->setObjectName("lblSummary");
  btnChange = new QPushButton(TrQ("Change..."), formatRow);
  btnChange->setObjectName("btnChange");
  btnChange->setAutoDefault(false);
  formatLayout->addWidget(lblSummary, 1);
  formatLayout->addWidget(btnChange);
  formatForm->addRow(formatRow);

  QFormLayout* settings = nullptr;
  QGroupBox* group = AddGroup(tsGeneral, "Settings", "gbSettings", settings);
  udSplitDuration = UpDown(group, "udSplitDuration", 0, 3600);
  // The editor inside the spin box, owned by it.
  edSplitDuration = udSplitDuration->findChild<QLineEdit*>();
  settings->addRow(TrQ("Number of minutes after which a new file is started (0=disable):"), udSplitDuration);
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);
  pcMain->setCurrentWidget(tsGeneral);

  // The handlers run inside RunGuarded because btnDirectoryClick can raise EMessage, and an
  // exception must not travel through Qt's signal delivery.
  connect(btnChange, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnChangeClick(); }, this); });
  connect(btnDirectory, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnDirectoryClick(); }, this); });
}

int TAircheckEncoderConnectionConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return Supports<IAircheckEncoderConnection>(iObject) ? 2 : 0;
}

// Loads the page and makes a private copy of the encoder settings. The format dialog changes only
// this copy; DoSave carries it over to the connection, so cancelling loses nothing but the copy.
void TAircheckEncoderConnectionConfigForm::DoLoad() {
  TBaseEncoderConnectionConfigForm::DoLoad();
  TRef<IAircheckEncoderConnection> connection = Supports<IAircheckEncoderConnection>(fObject);
  if (!connection) return;
  edDirectory->setText(QString::fromStdString(connection->GetDirectory()));
  edFilenameFormat->setText(QString::fromStdString(connection->GetFilenameFormat()));
  udSplitDuration->setValue(connection->GetSplitDuration());
  TRef<IFileEncoderSettings> source = connection->GetEncoderSettings();
  // Dropped first, so a connection without settings does not keep the copy of an earlier load.
  // With no copy the summary is blank and the Change button does nothing.
  fSettings = nullptr;
  if (source) {
    // A copy of the same class, so that the lookup finds the same dialog for it.
    fSettings = Supports<IFileEncoderSettings>(Supports<ISerializable>(source)->Clone());
    // Gives the copy the same values as the source, whatever Clone has carried over.
    if (fSettings) Supports<ISerializable>(fSettings)->Assign(Supports<ISerializable>(source));
  }
  lblSummary->setText(fSettings ? QString::fromStdString(fSettings->GetSummary()) : QString());
}

// Writes the page back. The folder is trimmed, while the filename format is stored exactly as
// typed.
void TAircheckEncoderConnectionConfigForm::DoSave() {
  TBaseEncoderConnectionConfigForm::DoSave();
  TRef<IAircheckEncoderConnection> connection = Supports<IAircheckEncoderConnection>(fObject);
  if (!connection) return;
  connection->SetDirectory(edDirectory->text().trimmed().toStdString());
  connection->SetFilenameFormat(edFilenameFormat->text().toStdString());
  connection->SetSplitDuration(udSplitDuration->value());
  // The values go into the settings object that the connection returns; the object itself is not
  // replaced by the copy. If either is missing, the encoder settings are left alone.
  TRef<IFileEncoderSettings> target = connection->GetEncoderSettings();
  if (target && fSettings) Supports<ISerializable>(target)->Assign(Supports<ISerializable>(fSettings));
}

// Opens the dialog that matches the class of the working copy and edits that copy in place. With
// no matching dialog, or when ConfigureObject returns false, the summary stays as it was.
void TAircheckEncoderConnectionConfigForm::btnChangeClick() {
  if (!fSettings) return;
  TRef<IInterface> settings(fSettings.Get());
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance->GetFactory(), settings);
  if (!adapter || !adapter->ConfigureObject(fInstance, settings, nullptr)) return;
  lblSummary->setText(QString::fromStdString(fSettings->GetSummary()));
}

// Lets the user pick the output folder and creates it if needed. The edit changes only after the
// folder is known to exist; the connection learns of it in DoSave.
void TAircheckEncoderConnectionConfigForm::btnDirectoryClick() {
  namespace fs = std::filesystem;
  const std::string typed = edDirectory->text().trimmed().toStdString();
  // The picker opens at the nearest folder that exists; a typed folder is made only once the user
  // confirms it, so a cancelled picker leaves the disk as it was.
  std::error_code error;
  fs::path start = typed.empty() ? fs::path() : fs::path(typed);
  // Climbs one level at a time: if only "/srv/air" exists, "/srv/air/new/sub" takes two steps to
  // reach it. A relative name such as "new" has an empty parent, which ends the loop with no start
  // folder. A path that cannot be examined counts as missing, since the error goes into the
  // variable instead of being thrown.
  while (!start.empty() && !fs::is_directory(start, error)) {
    const fs::path parent = start.parent_path();
    // The root is its own parent; without this test a root that does not exist would keep the loop
    // running forever.
    if (parent == start) {
      start.clear();
      break;
    }
    start = parent;
  }
  TFileDialogRequest request;
  request.Folder = true;
  request.Title = Tr("Select directory");
  request.Directory = start.string();
  TFileDialogAnswer answer = RunFileDialog(request, this);
  // After a cancel the edit keeps the typed text.
  if (!answer.Accepted || answer.Files.empty()) return;
  const std::string chosen = answer.Files.front();
  // A folder that already exists is not an error here; missing parents are created too.
  fs::create_directories(fs::path(chosen), error);
  if (error && !fs::is_directory(fs::path(chosen)))
    throw EMessage(Format(Tr("Cannot create the folder %s: %s"), chosen.c_str(), error.message().c_str()));
  edDirectory->setText(QString::fromStdString(chosen));
}

// ---- TLocalAudioEncoderConnectionConfigForm ------------------------------------------------------

TLocalAudioEncoderConnectionConfigForm::TLocalAudioEncoderConnectionConfigForm(QWidget* iOwner, void* iData,
                                                                               const TRef<IInterface>& iObject,
                                                                               const TRef<IInstanceData>& iInstance)
    : TBaseEncoderConnectionConfigForm(iOwner, iData, iObject, iInstance) {
  // The page is built before the device list is read, since the combo box must exist to be filled.
  QWidget* general = AddPage("General", 0);
  general->setObjectName("tsGeneral");
  QFormLayout* form = nullptr;
  QGroupBox* group = AddGroup(general, "Playback Device", "gbPlaybackDevice", form);
  cbPlaybackDevice = new QComboBox(group);
  cbPlaybackDevice->setObjectName("cbPlaybackDevice");
  form->addRow(cbPlaybackDevice);
  static_cast<QVBoxLayout*>(general->layout())->addStretch(1);
  pcMain->setCurrentWidget(general);

  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IPlaybackDeviceList> devices = instance ? instance->GetPlaybackDevices() : nullptr;
  if (devices) {
    // The device list is read between BeginRead and EndRead. The catch block ends the read before
    // passing the exception on, so a failure here does not leave the list in the reading state.
    devices->BeginRead();
    try {
      for (int i = 0; i < devices->GetCount(); ++i) {
        TRef<IAudioDevice> device = devices->GetAudioDevice(i);
        // Lists devices that offer IBassMixPlaybackDevice and leaves out those that are encoder
        // playback devices themselves. Skipping happens before both additions below, which keeps
        // the two lists equally long.
        if (!device || !Supports<IBassMixPlaybackDevice>(device) || Supports<IBassEncoderPlaybackDevice>(device))
          continue;
        cbPlaybackDevice->addItem(QString::fromStdString(device->GetDisplayName()));
        // fDeviceIDs holds the ID for each row of the combo box. Every change to one needs the
        // same change to the other, as the row number is the only link.
        fDeviceIDs.push_back(device->GetID());
      }
    } catch (...) {
      devices->EndRead();
      throw;
    }
    devices->EndRead();
  }
  // The number of devices really present. Rows beyond it are "(missing)" entries added by DoLoad.
  fListedDevices = int(fDeviceIDs.size());
}

int TLocalAudioEncoderConnectionConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return Supports<ILocalAudioEncoderConnection>(iObject) ? 2 : 0;
}

// Selects the stored device by its ID, not by its name. The device list itself comes from the
// constructor and is not read again here.
void TLocalAudioEncoderConnectionConfigForm::DoLoad() {
  TBaseEncoderConnectionConfigForm::DoLoad();
  TRef<ILocalAudioEncoderConnection> connection = Supports<ILocalAudioEncoderConnection>(fObject);
  if (!connection) return;
  // Forget an entry of a missing device from an earlier load.
  while (int(fDeviceIDs.size()) > fListedDevices) {
    // Removed from the end of both lists together, so the rows stay paired.
    fDeviceIDs.pop_back();
    cbPlaybackDevice->removeItem(cbPlaybackDevice->count() - 1);
  }
  const std::string stored = connection->GetPlaybackDevice();
  const auto at = std::find(fDeviceIDs.begin(), fDeviceIDs.end(), stored);
  if (at != fDeviceIDs.end()) {
    cbPlaybackDevice->setCurrentIndex(int(at - fDeviceIDs.begin()));
  } else if (!stored.empty()) {
    // A device that is gone (unplugged, another workstation's) stays stored unless another is picked.
    cbPlaybackDevice->addItem(TrQ("(missing)") + " " + QString::fromStdString(stored));
    // The missing device gets a row with its real ID; if it stays selected, DoSave writes that
    // same ID back.
    fDeviceIDs.push_back(stored);
    cbPlaybackDevice->setCurrentIndex(cbPlaybackDevice->count() - 1);
  } else {
    // Nothing is stored yet: the first device is preselected and OK stores it. With no devices at
    // all, nothing is selected and DoSave writes nothing.
    cbPlaybackDevice->setCurrentIndex(fDeviceIDs.empty() ? -1 : 0);
  }
}

// Stores the ID of the selected row. The range check covers the empty combo box, whose index is
// -1.
void TLocalAudioEncoderConnectionConfigForm::DoSave() {
  TBaseEncoderConnectionConfigForm::DoSave();
  TRef<ILocalAudioEncoderConnection> connection = Supports<ILocalAudioEncoderConnection>(fObject);
  const int index = cbPlaybackDevice->currentIndex();
  if (connection && index >= 0 && size_t(index) < fDeviceIDs.size())
    connection->SetPlaybackDevice(fDeviceIDs[size_t(index)]);
}

// ---- registration --------------------------------------------------------------------------------

void RegisterConnectionDialogs(IFactory& iFactory) {
  // The five finished dialogs are registered, one adapter each. The three base forms they are
  // built on are not: they serve only as parents. A new connection dialog needs its own line here,
  // and btnChangeClick shows how an adapter is looked up through the factory.
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TShoutcastEncoderConnectionConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TIcecastEncoderConnectionConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TInternalServerEncoderConnectionConfigForm>(),
                         0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TAircheckEncoderConnectionConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TLocalAudioEncoderConnectionConfigForm>(), 0);
}

}  // namespace tarvok::gui
