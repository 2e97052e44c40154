// The "Miscellaneous\Serial Ports" page: the line settings of every serial port the serial manager
// lists, one tab per port, written to "serial" (section = the port name) by SavePermanently. The
// running ports read them when they are next made. Without ports the tab bar is hidden and nothing
// is written.
#pragma once

#include <string>
#include <vector>

#include "gui/base/config_dialog.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QTabBar;

namespace tarvok::gui {

struct TComPortConfig {
  uint8_t fPort = 0;
  int32_t BaudRate = 9600;
  uint8_t ByteSize = 8;
  char Parity = 'N';
  double StopBits = 1.0;
  int32_t RxBuffer = 4096;
  int32_t TxBuffer = 4096;
};

// A stored stop-bit text as a number: 1, 1.5 or 2 in any spelling ("2.0", " 1.50"); anything else 1.
double ParseStopBits(const std::string& iText);
// The stored text of a stop-bit count: "1.5", "2", else "1".
std::string StopBitsText(double iValue);

class TSerialPortsConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TSerialPortsConfigPageForm, ClassIDAttribute("SerialPortsConfigPageForm"))

 public:
  static constexpr int32_t kDefaultBaudRate = 9600;
  static constexpr int32_t kDefaultBuffer = 10240;

  TSerialPortsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;

  static std::string GetPath();
  void SavePermanently() override;

  const std::vector<std::string>& Ports() const { return fPorts; }
  const TComPortConfig& Config(int iPort) const { return fConfig.at(static_cast<size_t>(iPort)); }
  QTabBar* Tabs() const { return tcComPorts; }
  QComboBox* BaudRate() const { return cbBaudRate; }
  QComboBox* ByteSize() const { return cbByteSize; }
  QComboBox* Parity() const { return cbParity; }
  QComboBox* StopBits() const { return cbStopBits; }
  QLineEdit* RxBuffer() const { return edRxBuffer; }
  QLineEdit* TxBuffer() const { return edTxBuffer; }

 private:
  void tcComPortsChange();
  TComPortConfig* Selected();
  // A buffer edit's text: not a number gives the default, a number below 1 is refused (the record
  // keeps its value).
  static void BufferChange(const QString& iText, int32_t& ioValue);

  std::vector<std::string> fPorts;
  std::vector<TComPortConfig> fConfig;
  bool fFilling = false;

  QWidget* pnlPorts = nullptr;
  QTabBar* tcComPorts = nullptr;
  QGroupBox* gbSettings = nullptr;
  QComboBox* cbBaudRate = nullptr;
  QComboBox* cbByteSize = nullptr;
  QComboBox* cbParity = nullptr;
  QComboBox* cbStopBits = nullptr;
  QLineEdit* edRxBuffer = nullptr;
  QLineEdit* edTxBuffer = nullptr;
};

}  // namespace tarvok::gui
