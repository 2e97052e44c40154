// The hosted plug-ins' dialogs and the list of installed LV2 plug-ins.
#include "gui/processing/hosted_plugin_dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "classes/factory.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "platform/translate.h"
#include "processing/hosted_plugins.h"
#include "services/module.h"

namespace tarvok::gui {

namespace {

// Reads the bytes as UTF-8, as fromStdString does.
QString QHosted(const std::string& iText) { return QString::fromStdString(iText); }

// The open-file step of the stored kinds: the chosen file becomes the plug-in's.
template <class I>
bool ChooseLibrary(const TRef<IInterface>& iObject, const char* iFilter) {
  // The interface is checked before the file dialog opens, so an object of another kind returns
  // false without asking the user anything.
  TRef<I> plugin = Supports<I>(iObject);
  if (!plugin) return false;
  TFileDialogRequest request;
  // Only the caption is translated; the pattern is appended afterwards. An unchanged caption gives
  // "VST effect plugins (*.dll)".
  request.Filters = {std::string(Tr(iFilter)) + " (*.dll)"};
  const TFileDialogAnswer answer = RunFileDialog(request);
  // An accepted answer without a file counts as cancelled, which also keeps front() off an empty
  // list. The plug-in's file name is untouched in both cases.
  if (!answer.Accepted || answer.Files.empty()) return false;
  plugin->SetFilename(answer.Files.front());
  return true;
}

}  // namespace

// ---- VST -----------------------------------------------------------------------------------------

TBassVSTPluginConfigForm::TBassVSTPluginConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                   const TRef<IInstanceData>& iInstance)
    : TBaseBassDSPPluginConfigForm(iOwner, iData, iObject, iInstance) {
  // The label takes the place of an editor and carries only a message, which DoLoad sets. Its
  // stretch of 1 lets it take the spare height of the page.
  pnlVST = new QLabel(tsSettings);
  pnlVST->setObjectName("pnlVST");
  pnlVST->setAlignment(Qt::AlignCenter);
  pnlVST->setMinimumSize(360, 160);
  pnlVST->setFrameShape(QFrame::StyledPanel);
  lytSettings->addWidget(pnlVST, 1);
}

// 0 means that this dialog does not fit the object; a higher number marks a closer match, as with
// the 3 of the LV2 dialog.
int TBassVSTPluginConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return Supports<IBassVSTPlugin>(iObject) ? 2 : 0;
}

bool TBassVSTPluginConfigForm::PreConfigureObject(const TRef<IInstanceData>&, const TRef<IInterface>& iObject, void*) {
  return ChooseLibrary<IBassVSTPlugin>(iObject, "VST effect plugins");
}

// The library is never loaded on this platform, so there is no editor to embed.
void TBassVSTPluginConfigForm::DoLoad() {
  TBaseBassDSPPluginConfigForm::DoLoad();
  setWindowTitle(QHosted(Tr("VST Plugin Configuration")));
  TRef<IBassVSTPlugin> plugin = Supports<IBassVSTPlugin>(fObject);
  // A missing interface and a handle of 0 both lead to the error text. The null test comes first,
  // so GetHandle is called only on a plug-in that exists.
  pnlVST->setText(QHosted(plugin && plugin->GetHandle() != 0 ? Tr("The plugin cannot be edited.")
                                                        : Tr("Error loading VST plugin.")));
}

// ---- Winamp DSP ----------------------------------------------------------------------------------

TBassWADSPPluginConfigForm::TBassWADSPPluginConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                       const TRef<IInstanceData>& iInstance)
    : TBaseBassDSPPluginConfigForm(iOwner, iData, iObject, iInstance) {
  btnConfig = new QPushButton(QHosted(Tr("Show Plugin Configuration")), tsSettings);
  btnConfig->setObjectName("btnConfig");
  // Keeps the button from becoming the default button, so Return pressed in another control does
  // not trigger it.
  btnConfig->setAutoDefault(false);
  lytSettings->addWidget(btnConfig, 0, Qt::AlignLeft);
  lytSettings->addStretch(1);
  // The handle is read again after each click on the Enable box. The clicked signal is not sent by
  // setChecked, so DoLoad calls UpdateConfigButton itself.
  connect(cbEnabled, &QCheckBox::clicked, this, [this] { UpdateConfigButton(); });
}

int TBassWADSPPluginConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return Supports<IBassWADSPPlugin>(iObject) ? 2 : 0;
}

bool TBassWADSPPluginConfigForm::PreConfigureObject(const TRef<IInstanceData>&, const TRef<IInterface>& iObject,
                                                    void*) {
  return ChooseLibrary<IBassWADSPPlugin>(iObject, "Winamp DSP plugins");
}

void TBassWADSPPluginConfigForm::DoLoad() {
  TBaseBassDSPPluginConfigForm::DoLoad();
  UpdateConfigButton();
}

void TBassWADSPPluginConfigForm::UpdateConfigButton() {
  TRef<IBassWADSPPlugin> plugin = Supports<IBassWADSPPlugin>(fObject);
  btnConfig->setEnabled(plugin && plugin->GetHandle() != 0);
}

// ---- LV2 -----------------------------------------------------------------------------------------

TLV2PluginConfigForm::TLV2PluginConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                           const TRef<IInstanceData>& iInstance)
    : TBaseParameterizedDSPPluginConfigForm(iOwner, iData, iObject, iInstance) {
  lblError = new QLabel(tsSettings);
  lblError->setObjectName("lblError");
  lblError->setWordWrap(true);
  lblError->setStyleSheet("color: #B00000;");
  // Index 1 puts the error text right after the first item of the layout rather than at its end.
  // The base constructors have already run at this point.
  lytSettings->insertWidget(1, lblError);
  // The load error is fetched anew after each click, so the text shown follows the plug-in's
  // present state.
  connect(cbEnabled, &QCheckBox::clicked, this, [this] { UpdateError(); });
}

int TLV2PluginConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return Supports<ILV2Plugin>(iObject) ? 3 : 0;
}

// The plug-in's file name holds the URI of the LV2 plug-in, and the present one is offered as the
// preselected row. The list works on a local copy, so cancelling leaves the plug-in as it was.
bool TLV2PluginConfigForm::PreConfigureObject(const TRef<IInstanceData>&, const TRef<IInterface>& iObject, void*) {
  TRef<ILV2Plugin> plugin = Supports<ILV2Plugin>(iObject);
  if (!plugin) return false;
  std::string uri = plugin->GetFilename();
  if (!ChooseLV2Plugin(nullptr, uri)) return false;
  plugin->SetFilename(uri);
  return true;
}

void TLV2PluginConfigForm::DoLoad() {
  TBaseParameterizedDSPPluginConfigForm::DoLoad();
  UpdateError();
}

// Without an error, or without the LV2 interface, the text is empty and the label is hidden, so it
// takes up no room in the layout.
void TLV2PluginConfigForm::UpdateError() {
  TRef<ILV2Plugin> plugin = Supports<ILV2Plugin>(fObject);
  const std::string error = plugin ? plugin->GetLoadError() : std::string();
  lblError->setText(QHosted(error));
  lblError->setVisible(!error.empty());
}

// Runs a modal list over one snapshot of the installed plug-ins. ioURI selects the starting row
// and is written only when a row was accepted. Table row i always shows plugins[i]; turning on
// sorting would break this link, which the result depends on.
bool ChooseLV2Plugin(QWidget* iParent, std::string& ioURI) {
  const std::vector<TLV2PluginInfo> plugins = InstalledLV2Plugins();
  QDialog dialog(iParent);
  dialog.setObjectName("LV2PluginChooser");
  dialog.setWindowTitle(QHosted(Tr("LV2 Plugins")));
  auto* layout = new QVBoxLayout(&dialog);
  // The dialog lives on the stack and owns the table, so the widgets go away with it on every
  // return.
  auto* list = new QTableWidget(int(plugins.size()), 2, &dialog);
  list->setObjectName("lvPlugins");
  list->setHorizontalHeaderLabels({QHosted(Tr("Name")), QHosted(Tr("URI"))});
  list->verticalHeader()->hide();
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (size_t i = 0; i < plugins.size(); ++i) {
    list->setItem(int(i), 0, new QTableWidgetItem(QHosted(plugins[i].Name)));
    list->setItem(int(i), 1, new QTableWidgetItem(QHosted(plugins[i].URI)));
    // selectRow works only because row selection was set above. It also makes the row current, so
    // OK without a further click returns the same URI. An unknown or empty URI that matches no
    // entry selects nothing here.
    if (plugins[i].URI == ioURI) list->selectRow(int(i));
  }
  list->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  list->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // A double click acts like OK; its first press has already made the row current.
  QObject::connect(list, &QTableWidget::cellDoubleClicked, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog.resize(640, 420);
  if (dialog.exec() != QDialog::Accepted) return false;
  // The current row can still be read after exec, as the dialog is only hidden. With no plug-ins
  // installed it is -1, and OK then returns false just as Cancel does. Otherwise row 2, for
  // example, yields plugins[2].URI.
  const int row = list->currentRow();
  if (row < 0 || size_t(row) >= plugins.size()) return false;
  ioURI = plugins[size_t(row)].URI;
  return true;
}

// ---- registration --------------------------------------------------------------------------------

void RegisterHostedPluginDialogs(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TBassVSTPluginConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TBassWADSPPluginConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TLV2PluginConfigForm>(), 0);
}

// One registration function under "BassVST" covers all three kinds, the Winamp DSP and LV2 dialogs
// included.
void InstallHostedPluginDialogs() { AddModuleRegistration("BassVST", &RegisterHostedPluginDialogs); }

}  // namespace tarvok::gui
