// The instance's serial port manager: the list of available ports and one shared port object per
// port name, which its users observe for received data and send through.
//
//   TRef<IComPort> port = manager->GetPort("COM3");   // the same object for every user of COM3
//   port->AddObserver(myQueue->GetHandle());           // "COMPORT_DATA": [0] "COM3", [1] the bytes
//   port->Open();                                      // counted: the line closes with the last Close
//   port->SendStr("PLAY\r");                           // written on the port's own writer thread
//   port->Close();
//
// "COMn" is the device "/dev/ttyS(n-1)" unless the section "COMn" of the "serial" settings names
// another in "Device"; a device path may also be given as the port name itself. The section of the
// name as first requested also holds "BaudRate", "ByteSize", "Parity", "StopBits", "RxBuffer" and
// "TxBuffer", read once when the port object is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classes/update_object.h"
#include "instance/serial_port.h"
#include "services/serial_ports.h"

namespace tarvok {

class IConfiguration;

// One shared serial line. Freed by the manager only: references do not count.
class TComPortAdapter : public TUpdateObject, public IComPort {
  TARVOK_CLASS_ATTRIBUTES(TComPortAdapter, ClassIDAttribute("ComPortAdapter"))
 public:
  // Reads the settings of iName's section; raises EMessage "Invalid port: <name>" for a bad name.
  TComPortAdapter(const TRef<IInstanceData>& iInstance, const TRef<IConfiguration>& iConfig, const std::string& iName);
  bool IsRefCounted() const override { return false; }
  void BeforeDestruction() override;

  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  void SetParameters(int32_t iBaudRate, uint8_t iByteSize, char iParity, float iStopBits) override;
  void SetRxBuffer(int32_t) override {}
  void SetTxBuffer(int32_t) override {}
  void Open() override;
  void Close() override;
  void SendStr(const std::string& Tx) override;
  int32_t GetPort() override { return fPortNumber; }
  void SetDTR(bool iValue) override;

  // Closes the line whatever the count of users (the manager's end).
  void CloseAll();
  const std::string& PortName() const { return fPort; }
  const std::string& Device() const { return fLine->Device(); }
  // The line's settings as they stand (from the settings file, then SetParameters).
  TSerialSettings Settings();

  // The port number of "COM<n>" (n from 1), 0 for a device path; raises EMessage "Invalid port".
  static int32_t ParsePortName(const std::string& iName);
  // The device of a port name: the "Device" setting of its section, else "/dev/ttyS(n-1)" for
  // "COMn", else the name itself.
  static std::string DeviceOf(IConfiguration& iConfig, const std::string& iName);

 protected:
  void CreateMessageQueue() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  void OnData(size_t iCount);
  void OnLineError(const std::string& iText);

  const std::string fPort;
  const int32_t fPortNumber;
  TSerialSettings fSettings;  // guarded by the object's lock
  std::unique_ptr<TSerialLine> fLine;
  // Guards fOpenCount; taken before the object's lock, never inside it.
  std::mutex fOpenLock;
  int32_t fOpenCount = 0;
};

class TSerialPortManager : public TUpdateObject, public ISerialPortManager {
  TARVOK_CLASS_ATTRIBUTES(TSerialPortManager, ClassIDAttribute("SerialPortManager"))
 public:
  // Builds the port list from the "serial" settings in iConfig, which the ports read too.
  TSerialPortManager(const TRef<IInstanceData>& iInstance, const TRef<IConfiguration>& iConfig);
  // Closes every line and frees every port object.
  void BeforeDestruction() override;

  TRef<IStrings> GetPortList() override;
  TRef<IComPort> GetPort(const std::string& iName) override;

 private:
  TRef<IConfiguration> fConfig;
  TRef<IStrings> fPortList;
  // Port name as first requested, and its object; in order of first request. Guarded by the lock.
  std::vector<std::pair<std::string, TOwned<TComPortAdapter>>> fPorts;
};

}  // namespace tarvok
