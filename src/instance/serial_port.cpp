// Serial lines over termios: opening, raw configuration, the reader thread and blocking writes.
#include "instance/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "classes/simple_thread.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// Drives a serial device through termios: each line owns a file descriptor, an eventfd and a
// reader thread. Open validates the settings, locks and configures the device, and starts the
// reader only once the descriptor is published. The reader polls the device and the eventfd,
// counts the waiting bytes and calls the data procedure, which fetches them with Read. Write runs
// on the caller's thread and polls the same eventfd while output is full. Close sets the stop
// flag, signals the eventfd and joins the reader before it takes the line lock exclusively and
// closes the descriptor.
struct TBaudRate {
  int32_t Rate;
  speed_t Constant;
};

// A speed_t constant is an encoded value that need not equal the rate, so rates are mapped by
// table. A rate missing here is refused even if the hardware could run it.
constexpr TBaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Only exact matches count; on a miss oConstant keeps the value the caller gave it.
bool FindBaudRate(int32_t iRate, speed_t& oConstant) {
  for (const TBaudRate& entry : kBaudRates)
    if (entry.Rate == iRate) {
      oConstant = entry.Constant;
      return true;
    }
  return false;
}

tcflag_t SizeFlag(int iByteSize) {
  switch (iByteSize) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// Linux gives pseudo-terminal slaves the majors 136 to 143. The test uses st_rdev, the device the
// node stands for, not st_dev, the file system holding the node.
bool IsPseudoTerminal(const struct stat& iStat) {
  unsigned int group = ::major(iStat.st_rdev);
  return S_ISCHR(iStat.st_mode) && group >= 136 && group <= 143;
}

// At least 1: a limit of 0 would announce zero bytes while the unread input kept poll returning at
// once.
size_t ReadLimit(const TSerialSettings& iSettings) {
  return static_cast<size_t>(iSettings.RxBuffer > 0 ? iSettings.RxBuffer : 1);
}

}  // namespace

TSerialParity ParityFromChar(char iParity) {
  switch (iParity) {
    case 'E': return TSerialParity::Even;
    case 'O': return TSerialParity::Odd;
    case 'M': return TSerialParity::Mark;
    case 'S': return TSerialParity::Space;
    default: return TSerialParity::None;
  }
}

void CheckSerialSettings(const TSerialSettings& iSettings) {
  speed_t speed;
  // Only the success of the lookup matters here; ApplySettings looks the constant up again.
  if (!FindBaudRate(iSettings.BaudRate, speed)) throw EMessage(Format("Unsupported baud rate: %d", iSettings.BaudRate));
  if (iSettings.ByteSize < 5 || iSettings.ByteSize > 8)
    throw EMessage(Format("Unsupported number of data bits: %d", iSettings.ByteSize));
}

TSerialLine::TSerialLine(std::string iName, std::string iDevice, TDataProc iOnData, TErrorProc iOnError)
    : fName(std::move(iName)), fDevice(std::move(iDevice)), fOnData(std::move(iOnData)), fOnError(std::move(iOnError)) {
  // Non-blocking because Open drains it by reading until a read fails.
  fWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fWakeFd < 0) RaiseOSError("eventfd", errno);
}

TSerialLine::~TSerialLine() {
  Close();
  ::close(fWakeFd);
}

bool TSerialLine::IsOpen() const {
  std::shared_lock lock(fLock);
  // A line that failed still counts as open until Close, since the reader leaves fFd alone.
  return fFd >= 0;
}

void TSerialLine::Open(const TSerialSettings& iSettings) {
  std::lock_guard openClose(fOpenCloseLock);
  if (IsOpen()) return;
  CheckSerialSettings(iSettings);
  const std::string context = Format("Cannot open serial port %s (%s)", fName.c_str(), fDevice.c_str());
  // Non-blocking, so that opening does not wait for a carrier and writes can be interrupted by Close.
  int fd = ::open(fDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) RaiseOSError(context, errno);
  try {
    // A flock held elsewhere reports EWOULDBLOCK; EBUSY gives the clearer system text. The lock
    // belongs to this open descriptor, so closing it releases the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) RaiseOSError(context, errno == EWOULDBLOCK ? EBUSY : errno);
    struct termios probe;
    // A device that is no terminal fails here, under the "Cannot open" text instead of the "Cannot
    // configure" one.
    if (::tcgetattr(fd, &probe) != 0) RaiseOSError(context, errno);
    std::lock_guard config(fConfigLock);
    ApplySettings(fd, iSettings);
    // Empty until the first SetDTR call; until then the level is left as the driver set it.
    if (fDTR) {
      // A line without modem lines (a pseudo-terminal) simply has no DTR to set.
      int bits = TIOCM_DTR;
      ::ioctl(fd, *fDTR ? TIOCMBIS : TIOCMBIC, &bits);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  // A wake-up left from the last Close must not end the new reader's first wait.
  uint64_t stale;
  // One successful read resets the counter to zero, so the next one fails with EAGAIN and ends the
  // loop.
  while (::read(fWakeFd, &stale, sizeof stale) > 0) {
  }
  fReadLimit.store(ReadLimit(iSettings));
  fStopping.store(false);
  {
    std::unique_lock lock(fLock);
    fFd = fd;
  }
  std::string threadName = "Serial " + fName;
  fReader = std::make_unique<TSimpleThread>(true, [this](TSimpleThread& iThread) { ReaderLoop(iThread); }, threadName);
  fReader->Start();
}

void TSerialLine::Close() {
  std::lock_guard openClose(fOpenCloseLock);
  if (!fReader && !IsOpen()) return;
  // The flag is set before the wake-up, so a thread that returns from poll finds it set.
  fStopping.store(true);
  Wake();
  if (fReader) {
    // The reader uses fFd without a lock, so it must be gone before fFd changes. fLock is not held
    // yet, because a data procedure still running may need it shared.
    fReader->WaitFor();
    fReader.reset();
  }
  // Waits for a Write under way, which holds the lock shared until it has seen the stop flag or
  // finished.
  std::unique_lock lock(fLock);
  if (fFd >= 0) {
    ::close(fFd);
    fFd = -1;
  }
}

void TSerialLine::Wake() {
  uint64_t one = 1;
  // Only fails when the counter is near overflow, which still wakes every poll.
  [[maybe_unused]] ssize_t written = ::write(fWakeFd, &one, sizeof one);
}

void TSerialLine::Configure(const TSerialSettings& iSettings) {
  CheckSerialSettings(iSettings);
  // Shared is enough to keep fFd from being closed; fConfigLock then keeps two changes of the
  // settings apart.
  std::shared_lock lock(fLock);
  if (fFd < 0) return;
  std::lock_guard config(fConfigLock);
  ApplySettings(fFd, iSettings);
  fReadLimit.store(ReadLimit(iSettings));
}

void TSerialLine::ApplySettings(int iFd, const TSerialSettings& iSettings) {
  const std::string context = Format("Cannot configure serial port %s (%s)", fName.c_str(), fDevice.c_str());
  struct termios tio;
  if (::tcgetattr(iFd, &tio) != 0) RaiseOSError(context, errno);
  ::cfmakeraw(&tio);
  speed_t speed = B9600;
  FindBaudRate(iSettings.BaudRate, speed);
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  // Bits from an earlier configuration must go first: changing from seven bits with even parity to
  // eight without would otherwise leave PARENB set.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= SizeFlag(iSettings.ByteSize) | CLOCAL | CREAD;
  switch (iSettings.Parity) {
    case TSerialParity::None: break;
    case TSerialParity::Even: tio.c_cflag |= PARENB; break;
    case TSerialParity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    // CMSPAR makes the parity bit constant: with PARODD it stays 1 (mark), without it 0 (space).
    case TSerialParity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case TSerialParity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
  }
  if (iSettings.TwoStopBits) tio.c_cflag |= CSTOPB;
  // cfmakeraw clears IXON only. With all three off, the XON and XOFF bytes are ordinary data in
  // both directions.
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(iFd, TCSANOW, &tio) != 0) {
    // The C library reports EINVAL when parity or character size did not stick; a pseudo-terminal
    // always drops both (its driver forces eight bits without parity) and is no fault here.
    struct stat st;
    if (!(errno == EINVAL && ::fstat(iFd, &st) == 0 && IsPseudoTerminal(st))) RaiseOSError(context, errno);
  }
}

std::string TSerialLine::Read(size_t iCount) {
  std::string data(iCount, '\0');
  size_t got = 0;
  // Stops early when the kernel has no more bytes, so the result can be shorter than iCount, or
  // empty.
  while (got < iCount) {
    ssize_t n = ::read(fFd, data.data() + got, iCount - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n == 0 || errno == EAGAIN) {
      break;
    } else {
      RaiseOSError(Format("Cannot read from serial port %s (%s)", fName.c_str(), fDevice.c_str()), errno);
    }
  }
  data.resize(got);
  return data;
}

bool TSerialLine::Write(std::string_view iData) {
  // Held for the whole write so that the descriptor cannot be closed underneath it. Being shared,
  // it does not order concurrent writers; callers that need whole messages kept together must send
  // them one at a time.
  std::shared_lock lock(fLock);
  size_t done = 0;
  // The kernel may take part of the data: of 10 bytes it accepts 6, done becomes 6, and the next
  // round offers the last 4. Empty data returns true even on a closed line.
  while (done < iData.size()) {
    if (fFd < 0 || fStopping.load()) return false;
    ssize_t n = ::write(fFd, iData.data() + done, iData.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN)
      RaiseOSError(Format("Cannot write to serial port %s (%s)", fName.c_str(), fDevice.c_str()), errno);
    // Polling the wake descriptor too lets Close end a wait on a full output buffer; the next
    // round then sees fStopping and returns false.
    struct pollfd fds[2] = {{fFd, POLLOUT, 0}, {fWakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR)
      RaiseOSError(Format("Cannot write to serial port %s (%s)", fName.c_str(), fDevice.c_str()), errno);
  }
  return true;
}

void TSerialLine::SetDTR(bool iValue) {
  std::shared_lock lock(fLock);
  std::lock_guard config(fConfigLock);
  // Stored before the test for an open line, so a call on a closed line takes effect at the next
  // Open.
  fDTR = iValue;
  if (fFd < 0) return;
  int bits = TIOCM_DTR;
  if (::ioctl(fFd, iValue ? TIOCMBIS : TIOCMBIC, &bits) != 0)
    RaiseOSError(Format("Cannot set DTR of serial port %s (%s)", fName.c_str(), fDevice.c_str()), errno);
}

void TSerialLine::ReaderLoop(TSimpleThread& iThread) {
  bool failed = false;
  auto fail = [&](const std::string& iText) {
    failed = true;
    if (fOnError) fOnError(iText);
  };
  while (!iThread.Terminated() && !fStopping.load()) {
    struct pollfd fds[2] = {{fWakeFd, POLLIN, 0}, {fFd, POLLIN, 0}};
    // After a failure only Close can end the wait: polling the failed device would spin.
    int rc = ::poll(fds, failed ? 1 : 2, -1);
    if (rc < 0) {
      if (errno != EINTR) fail(Format("poll: %s", SystemErrorText(errno).c_str()));
      continue;
    }
    // The wake-up is left unread so that other waiting polls see it too; the loop condition
    // decides whether to stop.
    if (fds[0].revents != 0 || failed) continue;
    short events = fds[1].revents;
    int count = 0;
    int countError = 0;
    if ((events & POLLIN) != 0 && ::ioctl(fFd, FIONREAD, &count) != 0) countError = errno;
    // Waiting bytes are tested before the hang-up, so input that arrived before the far end left
    // is still delivered.
    if (count > 0) {
      size_t limit = fReadLimit.load();
      try {
        // With 10000 bytes waiting and a limit of 4096, successive notices offer 4096, 4096 and
        // 1808, provided each is read fully and nothing more arrives.
        if (fOnData) fOnData(static_cast<size_t>(count) < limit ? static_cast<size_t>(count) : limit);
      } catch (const std::exception& e) {
        // An exception from the data procedure counts as a line failure: nothing more is received
        // until the line is closed and opened again.
        fail(e.what());
      }
    } else if ((events & POLLHUP) != 0) {
      fail("the line hung up");
    } else if (countError != 0) {
      fail(SystemErrorText(countError));
    } else if ((events & (POLLERR | POLLNVAL)) != 0) {
      fail(SystemErrorText(EIO));
    } else if ((events & POLLIN) != 0) {
      // Readable with nothing counted yet; a short pause keeps this from spinning.
      struct pollfd wake = {fWakeFd, POLLIN, 0};
      ::poll(&wake, 1, 10);
    }
  }
}

bool TSerialLine::Available(const std::string& iDevice) {
  struct stat st;
  if (::stat(iDevice.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // Resolves symbolic links, because sysfs lists a terminal under its kernel name: a link to
  // /dev/ttyS2 is looked up as /sys/class/tty/ttyS2.
  char* resolved = ::realpath(iDevice.c_str(), nullptr);
  if (!resolved) return false;
  std::string path = resolved;
  std::free(resolved);
  const std::string sysfs = "/sys/class/tty/" + path.substr(path.rfind('/') + 1);
  struct stat entry;
  if (::stat(sysfs.c_str(), &entry) == 0) {
    std::ifstream type(sysfs + "/type");
    int kind = -1;
    // Only a type that reads as 0 rules the device out; a missing or unreadable type file leaves
    // it available.
    return !(type >> kind && kind == 0);
  }
  // Pseudo-terminal slaves (the virtual lines of socat and the like) have no sysfs entry.
  return IsPseudoTerminal(st);
}

}  // namespace tarvok
