// The serial ports as the instance hands them out: one shared port object per port name, which its
// users observe for received data and send through, and the manager that keeps them.
//
//   TRef<IComPort> port = instance->GetSerialPortManager()->GetPort("COM3");
//   port->SendStr("PLAY\r");   // queued for the port's own writer thread
//
// The instance's manager (instance/serial_port_manager.h) implements them.
#pragma once

#include <cstdint>
#include <string>

#include "classes/messages.h"
#include "classes/strings.h"

namespace tarvok {

class IComPort : public virtual IObservable {
 public:
  static constexpr TGUID IID = TGUID::Parse("{72F8999B-B070-4279-B7BB-69B2810420F2}");
  // Speed and data bits as given; parity by its character ("E", "O", "M", "S", else none); stop
  // bits 1.0 one, 1.5 or 2.0 two, others unchanged. An open line takes them at once; the stored
  // settings stay as they are. Raises EMessage for a rate or data-bit count the line cannot take.
  virtual void SetParameters(int32_t iBaudRate, uint8_t iByteSize, char iParity, float iStopBits) = 0;
  // Do nothing: the buffer sizes come only from the settings.
  virtual void SetRxBuffer(int32_t iSize) = 0;
  virtual void SetTxBuffer(int32_t iSize) = 0;
  // Opens the line for one more user; the system's error (device missing, in use) reaches the caller.
  virtual void Open() = 0;
  // Ends one user's share; the line closes when the last user closed it.
  virtual void Close() = 0;
  // Queues the bytes for the port's writer thread and returns at once; the bytes of one call reach
  // the line together, the calls in the order they were made. A send the line cannot take goes to
  // the system log.
  virtual void SendStr(const std::string& Tx) = 0;
  // The number of "COMn"; 0 for a port named by its device path.
  virtual int32_t GetPort() = 0;
  // Raises or drops DTR (applied when the line opens if it is closed now).
  virtual void SetDTR(bool iValue) = 0;
};

class ISerialPortManager : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D6196318-B2E9-4391-BC95-28913FB2B1C3}");
  // A copy of the names of the available ports, COM1 to COM50 in ascending order.
  virtual TRef<IStrings> GetPortList() = 0;
  // The port object made for the name (compared without case), else a new one kept from now on.
  // Raises EMessage "Invalid port: <name>" for a name that is neither "COM" and a number from 1 nor
  // a device path; nothing is kept then.
  virtual TRef<IComPort> GetPort(const std::string& iName) = 0;
};

}  // namespace tarvok
