// TSerialLine: one serial line over termios, with a reader thread that reports the bytes waiting.
//
//   TSerialLine line("COM3", "/dev/ttyS2",
//                    [&](size_t iCount) { Use(line.Read(iCount)); },          // reader thread
//                    [](const std::string& iText) { Log(iText); });           // reader thread
//   line.Open(settings);             // raises EOSError with the system's text
//   line.Write("hello");             // any thread; waits until the kernel took every byte
//   line.Close();
//
// The line is opened raw (no echo, no character translation, 8-bit clean), ignores the modem
// control lines for opening and carrier (CLOCAL), and takes an advisory exclusive lock (flock), so a
// second program that locks serial lines the same way gets "Device or resource busy".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tarvok {

class TSimpleThread;

enum class TSerialParity { None, Odd, Even, Mark, Space };

struct TSerialSettings {
  int32_t BaudRate = 9600;
  int ByteSize = 8;  // 5 to 8
  TSerialParity Parity = TSerialParity::None;
  bool TwoStopBits = false;
  // The most bytes one receive notice hands over; more waiting bytes come in the next notice.
  int32_t RxBuffer = 4096;
  // Kept for the callers' sake: the kernel's output buffer has a fixed size.
  int32_t TxBuffer = 4096;

  friend bool operator==(const TSerialSettings&, const TSerialSettings&) = default;
};

// "E" even, "O" odd, "M" mark, "S" space; any other character (lower case too) no parity.
TSerialParity ParityFromChar(char iParity);

// Raises EMessage naming the value unless termios knows the rate and 5 to 8 data bits.
void CheckSerialSettings(const TSerialSettings& iSettings);

class TSerialLine {
 public:
  // Called on the reader thread with the count of bytes waiting; it reads them with Read.
  using TDataProc = std::function<void(size_t iCount)>;
  // Called on the reader thread once when the line fails (the far end hung up, a read error); the
  // reader then waits for Close.
  using TErrorProc = std::function<void(const std::string& iText)>;

  // iName names the line in error texts; iDevice is the device path.
  TSerialLine(std::string iName, std::string iDevice, TDataProc iOnData, TErrorProc iOnError);
  // Closes the line.
  ~TSerialLine();
  TSerialLine(const TSerialLine&) = delete;
  TSerialLine& operator=(const TSerialLine&) = delete;

  const std::string& Device() const { return fDevice; }

  // Opens and configures the line and starts the reader; nothing when already open. Raises
  // EMessage for settings termios cannot take and EOSError "Cannot open serial port <name>
  // (<device>): <system text>" when the device is missing, in use or no terminal.
  void Open(const TSerialSettings& iSettings);
  // Stops the reader (waiting for a receive notice under way), wakes a waiting Write and closes the
  // device. Must not be called from the data or error procedure.
  void Close();
  bool IsOpen() const;
  // Applies the settings to the open line at once; nothing when closed. Raises as Open does.
  void Configure(const TSerialSettings& iSettings);

  // Only from inside the data procedure: reads up to iCount bytes without waiting.
  std::string Read(size_t iCount);
  // Writes every byte, waiting while the kernel's output buffer is full. False when the line is
  // closed or is closed meanwhile; raises EOSError on a write error.
  bool Write(std::string_view iData);
  // Raises or drops DTR on the open line (raises EOSError when the device has no modem lines) and
  // remembers the level for the next Open, where a device without modem lines keeps none.
  void SetDTR(bool iValue);
  // Whether the reader was asked to stop: a data procedure waiting for a lock gives up then.
  bool Stopping() const { return fStopping.load(); }

  // Whether the path is a terminal device: one the kernel lists in /sys/class/tty, unless it is a
  // placeholder of the serial driver for a port without hardware (sysfs "type" 0), or a
  // pseudo-terminal slave.
  static bool Available(const std::string& iDevice);

 private:
  void ReaderLoop(TSimpleThread& iThread);
  void ApplySettings(int iFd, const TSerialSettings& iSettings);
  void Wake();

  const std::string fName;
  const std::string fDevice;
  TDataProc fOnData;
  TErrorProc fOnError;
  // Serializes Open and Close; guards fReader.
  std::mutex fOpenCloseLock;
  // Writers and configuration hold it shared; Open and Close hold it exclusively to change fFd.
  mutable std::shared_mutex fLock;
  // Serializes the changes of the terminal's settings and modem lines; guards fDTR.
  std::mutex fConfigLock;
  int fFd = -1;
  int fWakeFd = -1;  // eventfd: signalled by Close so that every waiting poll returns
  std::atomic<size_t> fReadLimit{4096};
  std::optional<bool> fDTR;
  std::atomic<bool> fStopping{false};
  std::unique_ptr<TSimpleThread> fReader;
};

}  // namespace tarvok
