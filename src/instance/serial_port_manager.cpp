// The serial port manager and its shared port objects over termios lines.
#include "instance/serial_port_manager.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "classes/configuration.h"
#include "classes/instance_data.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// Shares serial lines among many users by handing out one port object per name. The manager probes
// for available ports when it is built, and GetPort creates an object on first request and keeps
// it until the manager ends. Each port counts its opens, queues outgoing text for its writer
// thread and turns the bytes its line's reader reports into "COMPORT_DATA" notices for observers.
// The open lock is taken before the object's lock, and the line is closed without the object's
// lock, because closing waits for the reader, which needs that lock to deliver data.
constexpr int32_t kListedPorts = 50;

bool IsDevicePath(const std::string& iName) { return !iName.empty() && iName[0] == '/'; }

// Port names compare without case; device paths are file names and compare exactly.
bool SamePortName(const std::string& a, const std::string& b) {
  // A path never equals a COM name, so "COM3" and "/dev/ttyS2" become two port objects even when
  // both mean the same device; the lock on the device lets only one of them be open.
  if (IsDevicePath(a) || IsDevicePath(b)) return a == b;
  // The sizes are compared first because std::equal reads as many characters of b as a has. The
  // unsigned parameters keep toupper within its valid range.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::toupper(x) == std::toupper(y);
         });
}

TSerialSettings ReadSettings(IConfiguration& iConfig, const std::string& iSection) {
  TSerialSettings settings;
  // The rate is not checked here, so a port with an unsupported rate can be created and raises
  // only when it is opened.
  settings.BaudRate = iConfig.ReadInteger(ccSerial, iSection, "BaudRate", 9600);
  // Narrower than the line's own 5 to 8: a configured 5 becomes 7, and 5 or 6 can be set only
  // through SetParameters.
  settings.ByteSize = std::clamp(iConfig.ReadInteger(ccSerial, iSection, "ByteSize", 8), 7, 8);
  std::string parity = iConfig.ReadString(ccSerial, iSection, "Parity", "N");
  settings.Parity = ParityFromChar(parity.empty() ? 'N' : parity[0]);
  std::string stopBits = iConfig.ReadString(ccSerial, iSection, "StopBits", "1");
  // termios has a single flag for more than one stop bit, so "1.5" is treated like "2"; any other
  // text means one.
  settings.TwoStopBits = stopBits == "2" || stopBits == "1.5";
  settings.RxBuffer = iConfig.ReadInteger(ccSerial, iSection, "RxBuffer", 4096);
  settings.TxBuffer = iConfig.ReadInteger(ccSerial, iSection, "TxBuffer", 4096);
  return settings;
}

}  // namespace

// ---- TComPortAdapter

int32_t TComPortAdapter::ParsePortName(const std::string& iName) {
  if (IsDevicePath(iName)) return 0;
  TTarvokRegExpr expression("^COM(\\d+)");
  int32_t number = 0;
  if (expression.Exec(iName)) {
    std::string digits = expression.GetMatch(1);
    // Digits too large for int32_t set an error, so such a name is refused like COM0.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // COM0 would be the device before the first one.
    if (error == std::errc() && number >= 1) return number;
  }
  throw EMessage(Format("Invalid port: %s", iName.c_str()));
}

std::string TComPortAdapter::DeviceOf(IConfiguration& iConfig, const std::string& iName) {
  // A configured device wins before the name is parsed, so this lookup raises for a bad name only
  // when no device is set.
  std::string device = iConfig.ReadString(ccSerial, iName, "Device", "");
  if (!device.empty()) return device;
  int32_t number = ParsePortName(iName);
  // COM3 gives /dev/ttyS2; 0 marks a path, which is its own device.
  return number > 0 ? Format("/dev/ttyS%d", number - 1) : iName;
}

TComPortAdapter::TComPortAdapter(const TRef<IInstanceData>& iInstance, const TRef<IConfiguration>& iConfig,
                                 const std::string& iName)
    : TUpdateObject(iInstance), fPort(iName), fPortNumber(ParsePortName(iName)) {
  fSettings = ReadSettings(*iConfig, iName);
  fLine = std::make_unique<TSerialLine>(
      iName, DeviceOf(*iConfig, iName), [this](size_t iCount) { OnData(iCount); },
      [this](const std::string& iText) { OnLineError(iText); });
}

void TComPortAdapter::CreateMessageQueue() {
  // The writer thread: one send at a time, in the order posted, never on the GUI thread.
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, TThreadPriority::tpNormal, this);
}

void TComPortAdapter::BeforeDestruction() {
  // Marked first, so that a receive notice waiting for the lock gives up and a send cut short by
  // the closing raises nothing.
  MarkDeleting();
  // Closing first wakes a send that waits for the line, so freeing the queue does not wait for it.
  fLine->Close();
  TUpdateObject::BeforeDestruction();
}

TSerialSettings TComPortAdapter::Settings() {
  BeginRead();
  TSerialSettings settings = fSettings;
  EndRead();
  return settings;
}

void TComPortAdapter::SetParameters(int32_t iBaudRate, uint8_t iByteSize, char iParity, float iStopBits) {
  BeginUpdate();
  try {
    // Changes are made on a copy and stored last, so settings that are refused leave the former
    // ones in force.
    TSerialSettings settings = fSettings;
    settings.BaudRate = iBaudRate;
    settings.ByteSize = iByteSize;
    settings.Parity = ParityFromChar(iParity);
    if (iStopBits == 1.0f)
      settings.TwoStopBits = false;
    else if (iStopBits == 1.5f || iStopBits == 2.0f)
      settings.TwoStopBits = true;
    CheckSerialSettings(settings);
    // Does nothing on a closed line; the stored settings then apply at the next Open.
    fLine->Configure(settings);
    fSettings = settings;
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TComPortAdapter::Open() {
  std::lock_guard lock(fOpenLock);
  // Only the first user opens the line. When that raises, the count stays 0 and the next caller
  // tries again.
  if (fOpenCount == 0) {
    BeginUpdate();
    try {
      fLine->Open(fSettings);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }
  ++fOpenCount;
}

void TComPortAdapter::Close() {
  std::lock_guard lock(fOpenLock);
  // Surplus calls are ignored: a count of -1 would make the next Open skip opening the line.
  if (fOpenCount == 0) return;
  // Outside the object's lock: closing waits for a receive notice that may be waiting for it.
  if (--fOpenCount == 0) fLine->Close();
}

void TComPortAdapter::CloseAll() {
  std::lock_guard lock(fOpenLock);
  // With the count at zero, a user's later Close does nothing.
  fOpenCount = 0;
  fLine->Close();
}

void TComPortAdapter::SendStr(const std::string& Tx) {
  // Only queues the text, so a write error surfaces in DoProcessMessage and not at the caller.
  fInstance->GetMessageDispatcher()->PostMessage(GetMessageHandle(),
                                                 NewMessage("COMPORT_SENDDATA", fObjectID, {Variant(Tx)}));
}

void TComPortAdapter::SetDTR(bool iValue) {
  BeginUpdate();
  try {
    fLine->SetDTR(iValue);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TComPortAdapter::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "COMPORT_SENDDATA") return;
  std::string data = iMessage->GetData(0).AsString();
  bool written;
  try {
    written = fLine->Write(data);
  } catch (const EOSError& e) {
    throw EMessage(e.what());
  }
  // During deletion an unfinished send is expected and passes silently.
  if (!written && !Deleting())
    throw EMessage(Format("Cannot write to serial port %s: the port is not open (%zu bytes not sent)", fPort.c_str(),
                          data.size()));
}

void TComPortAdapter::OnData(size_t iCount) {
  // Retried like a message handler's lock, so that Close never waits on a caller holding the lock.
  while (!BeginUpdateWithTimeout(100))
    if (fLine->Stopping() || Deleting()) return;
  try {
    std::string data = fLine->Read(iCount);
    // A notice carries whatever bytes had arrived, up to the read limit, so "PLAY\r" may reach
    // observers in pieces and they must join them.
    if (!data.empty()) NotifyWithData("COMPORT_DATA", {Variant(fPort), Variant(std::move(data))});
  } catch (...) {
    EndUpdate();
    // Passed on to the reader loop, which treats a standard exception as a failure of the line.
    throw;
  }
  EndUpdate();
}

// Only logs, on the reader thread. The open count stays, so the line recovers only after every
// user has closed it and one opens it again.
void TComPortAdapter::OnLineError(const std::string& iText) {
  SystemLog(lcError, Format("Serial port %s: %s", fPort.c_str(), iText.c_str()));
}

// ---- TSerialPortManager

TSerialPortManager::TSerialPortManager(const TRef<IInstanceData>& iInstance, const TRef<IConfiguration>& iConfig)
    : TUpdateObject(iInstance), fConfig(iConfig), fPortList(NewStrings()) {
  // Probed once, so a device plugged in later is not listed. GetPort does not consult the list and
  // accepts such a port, or one above 50, all the same.
  for (int32_t n = 1; n <= kListedPorts; ++n) {
    std::string name = Format("COM%d", n);
    if (TSerialLine::Available(TComPortAdapter::DeviceOf(*fConfig, name))) fPortList->Add(name);
  }
}

void TSerialPortManager::BeforeDestruction() {
  std::vector<std::pair<std::string, TOwned<TComPortAdapter>>> ports;
  BeginUpdate();
  // Taken out under the lock but closed after it is released, since closing can wait for reader
  // threads.
  ports.swap(fPorts);
  EndUpdate();
  for (auto& [name, port] : ports) port->CloseAll();
  ports.clear();
  TUpdateObject::BeforeDestruction();
}

TRef<IStrings> TSerialPortManager::GetPortList() {
  BeginRead();
  // A copy, so callers cannot change the manager's own list.
  TRef<IStrings> list = fPortList->Clone();
  EndRead();
  return list;
}

TRef<IComPort> TSerialPortManager::GetPort(const std::string& iName) {
  BeginUpdate();
  TRef<IComPort> result;
  try {
    for (auto& [name, port] : fPorts)
      if (SamePortName(name, iName)) {
        result = TRef<IComPort>(port.get());
        break;
      }
    if (!result) {
      // Created under the lock, so two first requests for one name get the same object. A bad name
      // raises here, before anything is stored.
      TOwned<TComPortAdapter> port = MakeOwned<TComPortAdapter>(fInstance, fConfig, iName);
      // Taken before the move empties port. The reference does not keep the object alive; it is
      // valid only until the manager is destroyed.
      result = TRef<IComPort>(port.get());
      fPorts.emplace_back(iName, std::move(port));
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return result;
}

}  // namespace tarvok
