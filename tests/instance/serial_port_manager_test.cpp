// Tests of the serial port manager: port names and settings, and real lines over a pseudo-terminal
// pair made by socat (received bytes, sends from several threads, shared opening, errors).
#include "instance/serial_port_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "classes/configuration.h"
#include "classes/run_tool.h"
#include "classes/test_instance.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "serial_fixtures.h"
#include "test_util.h"

// Checks TSerialPortManager and its ports first without a device, then over a socat pair.
// SerialPortsTest writes settings into a configuration store, makes the manager on first use and
// reads back what a port made of them. SerialLineTest adds the pair and points COM3 at its near
// link, while a TFarEnd plays the device on the other link. Received bytes go from the far end
// through the port to the dispatcher, and TDataObserver gathers them there for the test thread to
// wait on. Settings must be stored before a port is first asked for, and the manager must go
// before both the pseudo-terminals and the dispatcher.
extern char** environ;

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using test::TLogCapture;
using test::TTestInstance;
using test::TFarEnd;
using test::TSocatPair;
using test::WaitFor;

// A manager over a configuration store in a temporary folder; the manager goes before the
// dispatcher that its ports' queues use.
class SerialPortsTest : public ::testing::Test {
 protected:
  // fDir is declared first, so its folder exists when the configuration is built on it and is
  // removed after every other member has gone.
  SerialPortsTest()
      : fInstance(MakeRef<TTestInstance>()), fConfig(MakeRef<TIniFileConfiguration>(fDir.Path().string())) {}
  ~SerialPortsTest() override {
    fManager = nullptr;
    fInstance->StopDispatcher();
  }
  void Set(const std::string& iSection, const std::string& iKey, const std::string& iValue) {
    fConfig->WriteString(ccSerial, iSection, iKey, iValue);
  }
  // Made on the first call and kept, so all ports of a test come from one manager until fManager
  // is set to null; a call after that would build a fresh manager with no ports.
  ISerialPortManager& Manager() {
    if (!fManager) fManager = MakeRef<TSerialPortManager>(TRef<IInstanceData>(fInstance.Get()), fConfig);
    return *fManager;
  }
  // The reference from GetPort is dropped on return, so the result stays valid only while the
  // manager itself holds the port. A port of another class makes the cast throw std::bad_cast and
  // fails the test.
  TComPortAdapter& Adapter(const std::string& iName) {
    return dynamic_cast<TComPortAdapter&>(*Manager().GetPort(iName));
  }

  test::TempDir fDir;
  TRef<TTestInstance> fInstance;
  TRef<IConfiguration> fConfig;
  TRef<ISerialPortManager> fManager;
};

// Turns the refusal into text that can be compared. A name that is accepted gives "(no error)",
// which matches no expected message; an exception of a type other than EMessage passes through and
// fails the test.
std::string InvalidPortError(ISerialPortManager& iManager, const std::string& iName) {
  try {
    iManager.GetPort(iName);
  } catch (const EMessage& e) {
    return e.what();
  }
  return "(no error)";
}

TEST_F(SerialPortsTest, PortNamesAndDevices) {
  Set("COM3", "Device", "/dev/ttyUSB7");
  TRef<IComPort> com3 = Manager().GetPort("COM3");
  EXPECT_EQ(Manager().GetPort("COM3"), com3);
  EXPECT_EQ(Manager().GetPort("com3"), com3) << "names compare without case once made";
  EXPECT_EQ(com3->GetPort(), 3);
  EXPECT_EQ(Adapter("COM3").PortName(), "COM3");
  EXPECT_EQ(Adapter("COM3").Device(), "/dev/ttyUSB7") << "the section's device setting wins";

  struct Row {
    const char* name;
    int32_t number;
    const char* device;
  };
  // Without a Device setting the terminal number is one below the port number: COM12 gives
  // /dev/ttyS11. A device path stands for itself and has port number 0.
  const Row made[] = {
      {"COM12", 12, "/dev/ttyS11"},
      {"COM51", 51, "/dev/ttyS50"},  // above the listed range, still available by name
      {"COM2x", 2, "/dev/ttyS1"},    // the pattern only anchors the start
      {"/dev/ttyACM0", 0, "/dev/ttyACM0"},
  };
  for (const Row& row : made) {
    SCOPED_TRACE(row.name);
    TComPortAdapter& port = Adapter(row.name);
    EXPECT_EQ(port.GetPort(), row.number);
    EXPECT_EQ(port.Device(), row.device);
  }
  EXPECT_NE(Manager().GetPort("/dev/ttyacm0").Get(), Manager().GetPort("/dev/ttyACM0").Get())
      << "device paths are file names: case counts";

  // "com4" was never made in capitals, and the pattern wants capitals; COM0 has no device.
  for (const char* bad : {"LPT1", "com4", "COM", "COM0", "XCOM1", "", "COM99999999999"}) {
    // Asked twice in a row, so that a refused name which had left an entry behind would show up as
    // a different answer the second time.
    EXPECT_EQ(InvalidPortError(Manager(), bad), Format("Invalid port: %s", bad));
    EXPECT_EQ(InvalidPortError(Manager(), bad), Format("Invalid port: %s", bad)) << "nothing kept, tried again";
  }
}

TEST_F(SerialPortsTest, SettingsFromTheConfiguration) {
  struct Row {
    const char* section;
    std::map<std::string, std::string> values;
    TSerialSettings want;
  };
  // The defaults are the buffer sizes expected from a section without RxBuffer and TxBuffer.
  auto settings = [](int32_t baud, int bits, TSerialParity parity, bool twoStop, int32_t rx = 4096,
                     int32_t tx = 4096) { return TSerialSettings{baud, bits, parity, twoStop, rx, tx}; };
  // Stored values that do not fit are replaced, not refused: ByteSize 5 is expected to become 7
  // and 9 to become 8, StopBits "3" or "two" to give one stop bit, and an unknown parity to give
  // none. SetParameters is stricter about some of these and looser about others, see the next
  // test.
  const Row rows[] = {
      {"COM1", {}, settings(9600, 8, TSerialParity::None, false)},
      {"COM2",
       {{"BaudRate", "115200"}, {"ByteSize", "7"}, {"Parity", "Even"}, {"StopBits", "2"}, {"RxBuffer", "64"},
        {"TxBuffer", "128"}},
       settings(115200, 7, TSerialParity::Even, true, 64, 128)},
      {"COM3", {{"ByteSize", "5"}, {"StopBits", "1.5"}, {"Parity", "O"}}, settings(9600, 7, TSerialParity::Odd, true)},
      {"COM4", {{"ByteSize", "9"}, {"StopBits", "3"}, {"Parity", "M"}}, settings(9600, 8, TSerialParity::Mark, false)},
      {"COM5", {{"Parity", "S"}, {"StopBits", "1"}}, settings(9600, 8, TSerialParity::Space, false)},
      {"COM6", {{"Parity", "e"}}, settings(9600, 8, TSerialParity::None, false)},  // case counts
      {"COM7", {{"Parity", "X"}, {"StopBits", "two"}}, settings(9600, 8, TSerialParity::None, false)},
  };
  for (const Row& row : rows)
    for (const auto& [key, value] : row.values) Set(row.section, key, value);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.section);
    TComPortAdapter& port = Adapter(row.section);
    EXPECT_EQ(port.Settings(), row.want);
    port.SetRxBuffer(1);
    port.SetTxBuffer(1);
    EXPECT_EQ(port.Settings(), row.want) << "buffer sizes come only from the settings";
  }
  // The manager already exists here, but COM8 has not been asked for yet, so its section is still
  // read when the port is made.
  Set("com8", "BaudRate", "300");
  EXPECT_EQ(Adapter("COM8").Settings().BaudRate, 300) << "section names compare without case";
}

TEST_F(SerialPortsTest, SetParametersOnAClosedLine) {
  TComPortAdapter& port = Adapter("COM9");
  struct Row {
    int32_t baud;
    uint8_t bits;
    char parity;
    float stop;
    bool twoStop;
    TSerialParity wantParity;
  };
  // Only 1.0 means one stop bit here; 1.5, 2.0, 3.0 and even 0.0 give two. Five and six data bits
  // are taken as they are, unlike in the stored settings, and a small 'o' means no parity.
  const Row rows[] = {
      {19200, 7, 'E', 2.0f, true, TSerialParity::Even},  {4800, 8, 'O', 3.0f, true, TSerialParity::Odd},
      {4800, 8, 'M', 1.0f, false, TSerialParity::Mark},  {4800, 6, 'S', 1.5f, true, TSerialParity::Space},
      {57600, 5, 'o', 0.0f, true, TSerialParity::None},
  };
  for (const Row& row : rows) {
    port.SetParameters(row.baud, row.bits, row.parity, row.stop);
    TSerialSettings got = port.Settings();
    EXPECT_EQ(got.BaudRate, row.baud);
    EXPECT_EQ(got.ByteSize, row.bits);
    EXPECT_EQ(got.Parity, row.wantParity);
    EXPECT_EQ(got.TwoStopBits, row.twoStop) << "stop bits " << row.stop;
  }
  // Holds the last accepted row, 57600 baud with 5 bits, which both refused calls below must leave
  // in place.
  const TSerialSettings before = port.Settings();
  EXPECT_THROW(
      {
        try {
          // The inner try checks the text, then throws again so that EXPECT_THROW still sees the
          // exception and its type.
          port.SetParameters(12345, 8, 'N', 1.0f);
        } catch (const EMessage& e) {
          EXPECT_STREQ(e.what(), "Unsupported baud rate: 12345");
          throw;
        }
      },
      EMessage);
  EXPECT_THROW(port.SetParameters(9600, 9, 'N', 1.0f), EMessage);
  EXPECT_EQ(port.Settings(), before) << "a refused change changes nothing";
  EXPECT_FALSE(fConfig->SectionExists(ccSerial, "COM9")) << "the stored settings are not changed";
}

// Collects "COMPORT_DATA" on the dispatch thread.
class TDataObserver {
 public:
  // The handler runs on the dispatch thread and captures this, so the observer must outlive its
  // queue: the destructor's body deletes the queue while fMutex and fMessages still exist.
  explicit TDataObserver(TTestInstance& iInstance) : fDispatcher(iInstance.GetMessageDispatcher()) {
    fHandle = fDispatcher->CreateQueue(
        [this](const TRef<IBaseMessage>& iMessage) {
          if (iMessage->GetMessageType() != "COMPORT_DATA") return;
          std::lock_guard lock(fMutex);
          fMessages.push_back(iMessage);
        },
        false);
  }
  ~TDataObserver() { fDispatcher->DeleteQueue(fHandle); }
  TMessageHandle Handle() const { return fHandle; }
  // Returns a copy taken under the lock, so callers can walk it while the dispatch thread goes on
  // adding messages.
  std::vector<TRef<IBaseMessage>> Messages() {
    std::lock_guard lock(fMutex);
    return fMessages;
  }
  // Item 1 of a message holds the received bytes and item 0 the port's name; joining the items in
  // order of arrival gives the stream back.
  std::string Bytes() {
    std::string all;
    for (const auto& m : Messages()) all += m->GetData(1).AsString();
    return all;
  }
  // Counts all bytes since the observer was made, not since the last wait: after "ping", waiting
  // for "again" needs 4 + 5 = 9.
  bool WaitForBytes(size_t iCount) {
    return WaitFor([&] { return Bytes().size() >= iCount; });
  }

 private:
  TRef<IMessageDispatcher> fDispatcher;
  TMessageHandle fHandle;
  std::mutex fMutex;
  std::vector<TRef<IBaseMessage>> fMessages;
};

// Whether another opener could take the device's exclusive lock, i.e. no port holds the line open.
bool LineReleased(const std::string& iPath) {
  // A path that cannot be opened counts as not released, so a missing link gives false just like a
  // held one.
  int fd = ::open(iPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // An flock lock belongs to the open file, not to the process, so this separate open conflicts
  // with a port's lock even though both are in the test program. LOCK_NB makes a held lock fail at
  // once instead of waiting; closing the descriptor gives up a lock taken here.
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// COM3 is the near link of a socat pair, at 19200 baud with even parity.
class SerialLineTest : public SerialPortsTest {
 protected:
  SerialLineTest() : fPair(fDir.Path()) {}
  // The check stands here and not in the constructor because a fatal failure in SetUp makes gtest
  // skip the test body.
  void SetUp() override {
    ASSERT_TRUE(fPair.Ready()) << "socat is missing or made no pseudo-terminals (scripts/install-deps installs socat)";
    Set("COM3", "Device", fPair.Near());
    Set("COM3", "BaudRate", "19200");
    Set("COM3", "Parity", "E");
  }
  // fPair is destroyed right after this body and before the base destructor runs, so leaving the
  // reset to the base class would stop socat under ports that are still open.
  ~SerialLineTest() override {
    // The ports go before the pseudo-terminals.
    fManager = nullptr;
  }

  TSocatPair fPair;
};

// The words of "stty -a" output.
std::set<std::string> TerminalFlags(const std::string& iText) {
  std::set<std::string> words;
  std::string word;
  for (char c : iText + "\n") {
    if (c == ' ' || c == '\n' || c == ';') {
      if (!word.empty()) words.insert(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// A pseudo-terminal keeps speed, stop bits and the odd and stick parity flags, but its driver forces
// eight data bits and clears the parity-enable flag; so odd, mark and space parity show, even parity
// shows as neither odd nor stick.
TEST_F(SerialLineTest, SettingsReachTheTerminal) {
  // Replaces the even parity from SetUp; this works because COM3 has not been made yet.
  Set("COM3", "Parity", "O");
  TRef<IComPort> port = Manager().GetPort("COM3");
  port->SetDTR(true);  // kept for the open; a pseudo-terminal has no modem lines to take it
  port->Open();
  test::TToolResult stty = test::RunTool({"stty", "-a", "-F", fPair.Near()});
  ASSERT_EQ(stty.exit_code, 0) << stty.output;
  EXPECT_THAT(stty.output, HasSubstr("speed 19200 baud"));
  EXPECT_THAT(TerminalFlags(stty.output), ::testing::IsSupersetOf({"parodd", "-cmspar", "-cstopb", "clocal", "cread",
                                                                  "-crtscts", "-icanon", "-echo", "-isig", "-opost",
                                                                  "-ixon", "-icrnl", "-istrip"}));

  struct Row {
    int32_t baud;
    uint8_t bits;
    char parity;
    float stop;
    std::vector<std::string> flags;
  };
  // Mark parity shows as odd plus stick and space parity as stick alone. The data bits are not
  // compared, since the driver overrides them.
  const Row rows[] = {
      {115200, 7, 'E', 2.0f, {"-parodd", "-cmspar", "cstopb"}},
      {9600, 8, 'N', 1.0f, {"-parodd", "-cmspar", "-cstopb"}},
      {4800, 8, 'M', 1.5f, {"parodd", "cmspar", "cstopb"}},
      {230400, 6, 'S', 3.0f, {"-parodd", "cmspar", "cstopb"}},
      {50, 8, 'O', 1.0f, {"parodd", "-cmspar", "-cstopb"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.baud);
    // The line is open, so the change must reach the terminal at once; stty reads it back from a
    // separate process.
    port->SetParameters(row.baud, row.bits, row.parity, row.stop);
    std::string out = test::RunTool({"stty", "-a", "-F", fPair.Near()}).output;
    EXPECT_THAT(out, HasSubstr(Format("speed %d baud", row.baud)));
    EXPECT_THAT(TerminalFlags(out), ::testing::IsSupersetOf(row.flags));
  }
  try {
    // On an open line the call goes to the device and fails with ENOTTY, whereas the same call
    // before Open was only remembered.
    port->SetDTR(false);
    ADD_FAILURE() << "a pseudo-terminal has no DTR line";
  } catch (const EOSError& e) {
    EXPECT_THAT(e.what(), HasSubstr(SystemErrorText(ENOTTY)));
  }
  port->Close();
}

TEST_F(SerialLineTest, ReceivedBytesArriveInOrder) {
  Set("COM3", "RxBuffer", "100");
  TDataObserver observer(*fInstance);
  TRef<IComPort> port = Manager().GetPort("COM3");
  // Registered before Open, so that no byte can arrive without a receiver.
  port->AddObserver(observer.Handle());
  port->Open();
  TFarEnd far(fPair.Far());
  // Every byte value, line ends and flow-control characters among them, in writes of odd sizes.
  std::string sent;
  // As 7 is odd, each run of 256 bytes goes through every value once. The i / 256 term shifts each
  // run by one, so the second starts at 1 where the first started at 0, and a lost or swapped run
  // changes the text.
  for (int i = 0; i < 20000; ++i) sent += static_cast<char>((i * 7 + i / 256) & 0xFF);
  // Gives 16 writes of 1237 bytes and a last one of 208, which do not line up with the 100-byte
  // reads.
  for (size_t at = 0; at < sent.size(); at += 1237) far.Write(sent.substr(at, 1237));
  ASSERT_TRUE(observer.WaitForBytes(sent.size())) << observer.Bytes().size() << " of " << sent.size();
  EXPECT_TRUE(observer.Bytes() == sent) << "bytes lost, changed or reordered";
  for (const auto& message : observer.Messages()) {
    EXPECT_EQ(message->GetData(0).AsString(), "COM3");
    EXPECT_EQ(message->GetSender(), port->GetObjectID());
    EXPECT_LE(message->GetData(1).AsString().size(), 100u) << "one notice reads at most RxBuffer bytes";
  }
  port->Close();
}

TEST_F(SerialLineTest, SendsFromFourThreadsAreNeverInterleaved) {
  TRef<IComPort> port = Manager().GetPort("COM3");
  port->Open();
  TFarEnd far(fPair.Far());
  constexpr int kThreads = 4, kSends = 25;
  // Large enough that the kernel takes a send in several writes.
  auto text = [](int t, int i) {
    // The head names thread and send, and the length grows with i: 3008 bytes for the first send,
    // 5336 for the last. The line end occurs only at the end, so it can serve to split the stream.
    return Format("<%d:%02d:", t, i) + std::string(3000 + 97 * i, static_cast<char>('a' + t)) + ">\n";
  };
  size_t total = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kSends; ++i) total += text(t, i).size();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSends; ++i) port->SendStr(text(t, i));
    });
  // All senders finish before the far end reads anything, so the test relies on SendStr returning
  // without waiting for the other side to take the 417200 bytes.
  for (auto& thread : threads) thread.join();
  std::string got = far.Read(total);
  ASSERT_EQ(got.size(), total);
  // The number of the send expected next from each thread. Sends of different threads may mix in
  // any order, but those of one thread must keep theirs.
  std::vector<int> next(kThreads, 0);
  size_t start = 0;
  while (start < got.size()) {
    size_t end = got.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = got.substr(start, end + 1 - start);
    // A single digit is enough for the thread number while kThreads is at most 10. A line starting
    // "<2:07:" gives t = 2 and must equal text(2, 7) in full, so foreign bytes inside it would
    // show.
    int t = line.size() > 1 ? line[1] - '0' : -1;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 20);
    ASSERT_EQ(line, text(t, next[t])) << "a send was split or reordered";
    ++next[t];
    start = end + 1;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kSends));
  port->Close();
}

TEST_F(SerialLineTest, ALineStaysOpenUntilItsLastUserClosesIt) {
  TLogCapture log;
  TDataObserver observer(*fInstance);
  TRef<IComPort> first = Manager().GetPort("COM3");
  TRef<IComPort> second = Manager().GetPort("com3");
  ASSERT_EQ(first, second);
  first->AddObserver(observer.Handle());
  first->Close();  // never opened: nothing to end
  first->Open();
  second->Open();
  // Two opens and one close leave one user, so the line must still be locked.
  first->Close();
  EXPECT_FALSE(LineReleased(fPair.Near()));

  TFarEnd far(fPair.Far());
  far.Write("ping");
  EXPECT_TRUE(observer.WaitForBytes(4));
  second->SendStr("pong");
  EXPECT_EQ(far.Read(4), "pong");

  second->Close();
  EXPECT_TRUE(LineReleased(fPair.Near())) << "the last Close closes the line";
  // The call itself does not throw; the failure shows up only in the log, possibly later, hence
  // the wait.
  second->SendStr("lost");
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& [category, text] : log.Entries())
      if (category == lcError && text.find("COM3") != std::string::npos && text.find("not open") != std::string::npos)
        return true;
    return false;
  })) << "a send to a closed line is reported";

  first->Open();  // a closed line opens again
  far.Write("again");
  EXPECT_TRUE(observer.WaitForBytes(9));
  EXPECT_EQ(observer.Bytes(), "pingagain");
  // Port references do not count: they go before the manager frees the port.
  first = nullptr;
  second = nullptr;
  fManager = nullptr;
  EXPECT_TRUE(LineReleased(fPair.Near())) << "the manager's end closes every line";
}

TEST_F(SerialLineTest, PortListAndOpenErrors) {
  test::WriteFile(fDir / "plain", "not a terminal");
  // The near link is a real terminal and should be listed. The other three are a missing path, a
  // plain file and a character device that is no terminal.
  Set("COM7", "Device", fPair.Near());
  Set("COM8", "Device", (fDir / "missing").string());
  Set("COM9", "Device", (fDir / "plain").string());
  Set("COM10", "Device", "/dev/null");
  std::vector<std::string> list = StringsToVector(Manager().GetPortList());
  EXPECT_THAT(list, ::testing::Contains("COM7"));
  for (const char* absent : {"COM8", "COM9", "COM10", "COM51"}) EXPECT_THAT(list, Not(::testing::Contains(absent)));
  std::vector<int> numbers;
  for (const std::string& name : list) {
    ASSERT_EQ(name.substr(0, 3), "COM");
    // Compared as numbers, because as text COM10 would sort before COM7.
    numbers.push_back(std::stoi(name.substr(3)));
  }
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));

  // A second program holding the line is simulated by a second manager.
  TRef<ISerialPortManager> other = MakeRef<TSerialPortManager>(TRef<IInstanceData>(fInstance.Get()), fConfig);
  // COM3 and COM7 name the same near link, so this open is what makes COM7 fail with EBUSY below.
  other->GetPort("COM3")->Open();
  struct Row {
    const char* port;
    int error;
  };
  for (const Row& row : {Row{"COM7", EBUSY}, Row{"COM8", ENOENT}, Row{"COM9", ENOTTY}}) {
    SCOPED_TRACE(row.port);
    TRef<IComPort> port = Manager().GetPort(row.port);
    try {
      port->Open();
      ADD_FAILURE() << "opened";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), row.error);
      EXPECT_THAT(e.what(), HasSubstr(row.port));
      EXPECT_THAT(e.what(), HasSubstr(SystemErrorText(row.error)));
    }
    port->Close();  // the failed Open counted no user
  }
  // Frees the near link, which COM11 and COM7 open next.
  other = nullptr;
  Set("COM11", "Device", fPair.Near());
  Set("COM11", "BaudRate", "12345");
  try {
    // The stored rate is refused only when the line is opened, with the same text as SetParameters
    // gives.
    Manager().GetPort("COM11")->Open();
    ADD_FAILURE() << "opened at a rate termios does not know";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Unsupported baud rate: 12345");
  }
  TRef<IComPort> com7 = Manager().GetPort("COM7");
  com7->Open();
  EXPECT_FALSE(LineReleased(fPair.Near())) << "a failed Open left no count behind";
  // One Close must be enough: had the earlier EBUSY failure been counted as a user, the line would
  // still be held at the next check.
  com7->Close();
  EXPECT_TRUE(LineReleased(fPair.Near()));
}

TEST_F(SerialLineTest, AHungUpLineIsLoggedOnce) {
  TLogCapture log;
  TRef<IComPort> port = Manager().GetPort("COM3");
  port->Open();
  // Ending socat closes its side of both pseudo-terminals, which the open port sees as a hang-up.
  // The fixture's later Stop does nothing, as the process id is already cleared.
  fPair.Stop();
  auto hangUps = [&] {
    int count = 0;
    for (const auto& [category, text] : log.Entries())
      if (category == lcError && text == "Serial port COM3: the line hung up") ++count;
    return count;
  };
  EXPECT_TRUE(WaitFor([&] { return hangUps() > 0; }));
  // Leaves time for a repeated report to appear; checking right after the first one could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(hangUps(), 1);
  // Closing must still work without an exception after the hang-up.
  port->Close();
}

}  // namespace
}  // namespace tarvok
