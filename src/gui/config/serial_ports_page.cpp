// The serial ports page: one tab per port, the line settings of the selected one.
#include "gui/config/serial_ports_page.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QTabBar>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

#include "classes/configuration.h"
#include "gui/base/translated_text.h"
#include "platform/translate.h"
#include "services/serial_ports.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Edits the line settings of serial ports in a working copy and stores them on request.
// AfterConstruction reads the port names and their settings into two parallel vectors, and the tab
// index selects the same position in both. An edit goes straight into the record that Selected
// returns; choosing another tab loads that port's record into the controls. While the code itself
// fills tabs or controls, fFilling makes Selected return null, so those changes are not taken for
// edits. SavePermanently writes from the records, not from the controls.
std::string Trimmed(const std::string& iText) {
  const size_t first = iText.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = iText.find_last_not_of(" \t");
  return iText.substr(first, last - first + 1);
}

// Succeeds when the whole trimmed text is one number that fits: " 9600 " gives 9600, while "96x",
// an empty text and 99999999999 fail. Callers use oValue after success alone, since "96x" has
// already put 96 into it.
bool ParseInt(const std::string& iText, int32_t& oValue) {
  const std::string text = Trimmed(iText);
  if (text.empty()) return false;
  const char* first = text.data();
  // from_chars accepts a minus sign but no plus sign.
  if (*first == '+') ++first;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), oValue);
  return error == std::errc() && end == text.data() + text.size();
}

QComboBox* NewList(const char* iName, const QStringList& iItems, bool iEditable, QWidget* iParent) {
  auto* box = new QComboBox(iParent);
  box->setObjectName(iName);
  box->setEditable(iEditable);
  box->addItems(iItems);
  return box;
}

// The item whose text is iText, else the first.
void SelectText(QComboBox* iBox, const QString& iText) {
  const int index = iBox->findText(iText);
  iBox->setCurrentIndex(index >= 0 ? index : 0);
}

}  // namespace

// Returns the exact constants 1.0, 1.5 or 2.0, which lets tcComPortsChange compare with ==. "
// 1.50" is trimmed and gives 1.5; "1.7" is a number but no known count, so it gives 1.0, as "2x"
// does.
double ParseStopBits(const std::string& iText) {
  const std::string text = Trimmed(iText);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 1.0;
  if (std::fabs(value - 1.5) < 1e-9) return 1.5;
  if (std::fabs(value - 2.0) < 1e-9) return 2.0;
  return 1.0;
}

// What this writes, ParseStopBits reads back as the same count.
std::string StopBitsText(double iValue) {
  if (std::fabs(iValue - 1.5) < 1e-9) return "1.5";
  if (std::fabs(iValue - 2.0) < 1e-9) return "2";
  return "1";
}

TSerialPortsConfigPageForm::TSerialPortsConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                       const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  pnlPorts = new QWidget(pnlMain);
  pnlPorts->setObjectName("pnlPorts");
  auto* layout = new QVBoxLayout(pnlPorts);
  tcComPorts = new QTabBar(pnlPorts);
  tcComPorts->setObjectName("tcComPorts");
  tcComPorts->setExpanding(false);
  layout->addWidget(tcComPorts);
  gbSettings = new QGroupBox(TrQ("Settings"), pnlPorts);
  gbSettings->setObjectName("gbSettings");
  auto* form = new QFormLayout(gbSettings);
  // This list is editable, so rates beyond the offered ones can be typed; the handler below
  // therefore has to cope with text that is not a number.
  cbBaudRate =
      NewList("cbBaudRate", {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}, true, gbSettings);
  cbByteSize = NewList("cbByteSize", {"7", "8"}, false, gbSettings);
  cbParity = NewList("cbParity", {"N", "E", "O", "M", "S"}, false, gbSettings);
  cbStopBits = NewList("cbStopBits", {"1", "1.5", "2"}, false, gbSettings);
  edRxBuffer = new QLineEdit(gbSettings);
  edRxBuffer->setObjectName("edRxBuffer");
  edTxBuffer = new QLineEdit(gbSettings);
  edTxBuffer->setObjectName("edTxBuffer");
  form->addRow(TrQ("Baud Rate:"), cbBaudRate);
  form->addRow(TrQ("Byte Size:"), cbByteSize);
  form->addRow(TrQ("Parity:"), cbParity);
  form->addRow(TrQ("Stop Bits:"), cbStopBits);
  form->addRow(TrQ("Receive Buffer:"), edRxBuffer);
  form->addRow(TrQ("Transmit Buffer:"), edTxBuffer);
  layout->addWidget(gbSettings);
  layout->addStretch(1);
  lytMain->addWidget(pnlPorts);

  connect(tcComPorts, &QTabBar::currentChanged, this, [this] { tcComPortsChange(); });
  connect(cbBaudRate, &QComboBox::currentTextChanged, this, [this](const QString& iText) {
    if (TComPortConfig* c = Selected()) {
      int32_t value = 0;
      // An emptied or half-typed text that is no number puts 9600 into the record at once; the
      // next valid keystroke replaces it.
      c->BaudRate = ParseInt(iText.toStdString(), value) ? value : kDefaultBaudRate;
    }
  });
  connect(cbByteSize, &QComboBox::currentTextChanged, this, [this](const QString& iText) {
    int32_t value = 0;
    if (TComPortConfig* c = Selected(); c && ParseInt(iText.toStdString(), value))
      c->ByteSize = static_cast<uint8_t>(value);
  });
  connect(cbParity, &QComboBox::currentTextChanged, this, [this](const QString& iText) {
    if (TComPortConfig* c = Selected(); c && !iText.isEmpty()) c->Parity = iText.toStdString()[0];
  });
  connect(cbStopBits, &QComboBox::currentIndexChanged, this, [this](int iIndex) {
    // The order must match the items of cbStopBits, since the index is the link between them.
    static constexpr double kValues[] = {1.0, 1.5, 2.0};
    if (TComPortConfig* c = Selected(); c && iIndex >= 0 && iIndex < 3) c->StopBits = kValues[iIndex];
  });
  connect(edRxBuffer, &QLineEdit::textChanged, this, [this](const QString& iText) {
    if (TComPortConfig* c = Selected()) BufferChange(iText, c->RxBuffer);
  });
  connect(edTxBuffer, &QLineEdit::textChanged, this, [this](const QString& iText) {
    if (TComPortConfig* c = Selected()) BufferChange(iText, c->TxBuffer);
  });
}

std::string TSerialPortsConfigPageForm::GetPath() {
  return std::string(Tr("Miscellaneous")) + "\\" + Tr("Serial Ports");
}

void TSerialPortsConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  TRef<ISerialPortManager> manager = instance ? instance->GetSerialPortManager() : nullptr;
  // Any missing link in this chain gives null and thus no ports, and the page ends up hidden.
  TRef<IStrings> ports = manager ? manager->GetPortList() : nullptr;
  for (int i = 0; ports && i < ports->GetCount(); ++i) {
    const std::string name = ports->GetItem(i);
    TComPortConfig c;
    if (config) {
      c.BaudRate = config->ReadInteger(ccSerial, name, "BaudRate", kDefaultBaudRate);
      c.ByteSize = static_cast<uint8_t>(config->ReadInteger(ccSerial, name, "ByteSize", 8));
      const std::string parity = config->ReadString(ccSerial, name, "Parity", "N");
      // The first character alone counts, so "Even" reads as 'E'.
      c.Parity = parity.empty() ? 'N' : parity[0];
      c.StopBits = ParseStopBits(config->ReadString(ccSerial, name, "StopBits", "1"));
      // An absent key gives 4096, whereas BufferChange puts kDefaultBuffer, 10240, in place of
      // typed text that is no number.
      c.RxBuffer = config->ReadInteger(ccSerial, name, "RxBuffer", 4096);
      c.TxBuffer = config->ReadInteger(ccSerial, name, "TxBuffer", 4096);
    }
    // Name and record are appended together, which keeps the two vectors and the tabs at the same
    // index.
    fPorts.push_back(name);
    fConfig.push_back(c);
  }
  // The first addTab makes that tab current and fires currentChanged. With the flag set, Selected
  // gives null and the handler merely hides the panel.
  fFilling = true;
  for (const std::string& name : fPorts) tcComPorts->addTab(QString::fromStdString(name));
  fFilling = false;
  if (!fPorts.empty()) tcComPorts->setCurrentIndex(0);
  // Needed although the index was just set: tab 0 is current already, so setCurrentIndex(0) emits
  // nothing, and the panel would stay hidden.
  tcComPortsChange();
}

// The pointer leads into fConfig and holds until that vector grows, so callers use it at once and
// do not keep it.
TComPortConfig* TSerialPortsConfigPageForm::Selected() {
  const int index = tcComPorts->currentIndex();
  if (fFilling || index < 0 || index >= static_cast<int>(fConfig.size())) return nullptr;
  return &fConfig[static_cast<size_t>(index)];
}

void TSerialPortsConfigPageForm::tcComPortsChange() {
  TComPortConfig* c = Selected();
  pnlPorts->setVisible(c != nullptr);
  if (!c) return;
  const TComPortConfig shown = *c;
  // Without the flag the fills would write back. A stored byte size of 5 is not in the list, so
  // the box falls back to "7", and its handler would put 7 into the record.
  fFilling = true;
  cbBaudRate->setCurrentText(QString::number(shown.BaudRate));
  SelectText(cbByteSize, QString::number(shown.ByteSize));
  SelectText(cbParity, QString(QChar(shown.Parity)));
  cbStopBits->setCurrentIndex(shown.StopBits == 1.5 ? 1 : shown.StopBits == 2.0 ? 2 : 0);
  edRxBuffer->setText(QString::number(shown.RxBuffer));
  edTxBuffer->setText(QString::number(shown.TxBuffer));
  fFilling = false;
}

// Trace: "8192" stores 8192, "0" and "-5" leave the old value, and an empty text or one too large
// for 32 bits stores 10240.
void TSerialPortsConfigPageForm::BufferChange(const QString& iText, int32_t& ioValue) {
  int32_t value = 0;
  if (!ParseInt(iText.toStdString(), value))
    ioValue = kDefaultBuffer;
  else if (value > 0)
    ioValue = value;
}

void TSerialPortsConfigPageForm::SavePermanently() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  if (!config) return;
  // Ports that were never edited are written too, so defaults taken for absent keys become stored
  // values.
  for (size_t i = 0; i < fPorts.size(); ++i) {
    const std::string& name = fPorts[i];
    const TComPortConfig& c = fConfig[i];
    config->WriteInteger(ccSerial, name, "BaudRate", c.BaudRate);
    config->WriteInteger(ccSerial, name, "ByteSize", c.ByteSize);
    config->WriteString(ccSerial, name, "Parity", std::string(1, c.Parity));
    config->WriteString(ccSerial, name, "StopBits", StopBitsText(c.StopBits));
    config->WriteInteger(ccSerial, name, "RxBuffer", c.RxBuffer);
    config->WriteInteger(ccSerial, name, "TxBuffer", c.TxBuffer);
  }
}

}  // namespace tarvok::gui
