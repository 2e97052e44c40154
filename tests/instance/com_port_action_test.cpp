// Tests of the serial-port action on a real line: a pseudo-terminal pair from socat, whose near end
// is the port's "Device", receives at its far end what the action's data stands for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "classes/configuration.h"
#include "engine/action_lists.h"
#include "engine/playout_actions.h"
#include "instance/serial_port_manager.h"
#include "platform/exceptions.h"
#include "serial_fixtures.h"
#include "services/test_tarvok_instance.h"

namespace tarvok {
namespace {

// The services' stand-in with the instance's serial-port manager over its configuration.
class TSerialInstance : public test::TServicesTestInstance {
 public:
  static TRef<TSerialInstance> Create(const std::string& iRoot) {
    return TRef<TSerialInstance>::Adopt(new TSerialInstance(iRoot));
  }
  TRef<ISerialPortManager> GetSerialPortManager() override {
    std::lock_guard lock(fPortsMutex);
    if (!fPorts) fPorts = MakeRef<TSerialPortManager>(TRef<IInstanceData>(this), GetConfig());
    return TRef<ISerialPortManager>(fPorts.Get());
  }
  void Finalize() override {
    {
      std::lock_guard lock(fPortsMutex);
      fPorts = nullptr;
    }
    TServicesTestInstance::Finalize();
  }

 private:
  explicit TSerialInstance(const std::string& iRoot) : TServicesTestInstance(iRoot, "playout") {}
  std::mutex fPortsMutex;
  TRef<TSerialPortManager> fPorts;
};

struct ComPortAction : ::testing::Test {
  test::TempDir Root;
  test::TSocatPair Pair{Root.Path()};
  TRef<TSerialInstance> Instance;
  TRef<IComPort> Port;

  void SetUp() override {
    ASSERT_TRUE(Pair.Ready()) << "socat is missing or made no pseudo-terminals (scripts/install-deps installs socat)";
    std::filesystem::create_directories(Root / "config");
    Instance = TSerialInstance::Create(Root.Path().string());
    Instance->GetFactory()->RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    Instance->GetConfig()->WriteString(ccSerial, "COM3", "Device", Pair.Near());
    // The action never opens the port: its users do.
    Port = Instance->GetSerialPortManager()->GetPort("COM3");
    Port->Open();
  }
  void TearDown() override {
    if (!Instance) return;
    if (Port) Port->Close();
    Port = nullptr;
    Instance->Finalize();
  }
  TRef<TComPortAction> Action(const std::string& iData, const std::string& iPort = "COM3") {
    TRef<TComPortAction> action = MakeRef<TComPortAction>(TRef<IInstanceData>(Instance.Get()));
    action->SetPort(iPort);
    action->SetData(iData);
    return action;
  }
};

TEST_F(ComPortAction, TheDataStandsForTheBytesSentInWindows1252) {
  test::TFarEnd far(Pair.Far());
  struct Row {
    const char* Data;
    std::string Sent;
  };
  const Row rows[] = {
      {"$0D0A", "\r\n"},
      {"$41424", "AB"},  // the odd last digit is dropped
      {"$$41", "$41"},
      {"$", ""},
      {"$ff00", std::string("\xFF\x00", 2)},
      {"PLAY 1\r", "PLAY 1\r"},
      {"Grüße", "Gr\xFC\xDF" "e"},
      {"$C4", "\xC4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Data);
    // A marker after each send shows where the send ended, also for one that sends nothing.
    Action(row.Data)->Execute(0, 0);
    Port->SendStr("|");
    EXPECT_EQ(far.Read(row.Sent.size() + 1), row.Sent + "|");
  }
}

TEST_F(ComPortAction, BadDataSendsNothingAndFailsTheAction) {
  test::TFarEnd far(Pair.Far());
  struct Row {
    const char* Data;
    const char* Port;
    const char* Error;
  };
  const Row rows[] = {
      {"$0G", "COM3",
       "Error executing action Send data to serial port (COM3, $0G): '$0G' is not a valid integer value"},
      {"$41G0", "COM3",
       "Error executing action Send data to serial port (COM3, $41G0): '$G0' is not a valid integer value"},
      {"$41", "LPT1", "Error executing action Send data to serial port (LPT1, $41): Invalid port: LPT1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Data);
    TRef<IActionList> list = CreateActionList(TRef<IInstanceData>(Instance.Get()));
    list->Add(TRef<IInterface>(static_cast<IAction*>(Action(row.Data, row.Port).Get())));
    list->Execute(0, 0);
    EXPECT_EQ(Instance->LogTexts(lcError).back(), row.Error);
  }
  // Nothing but the marker arrives.
  Port->SendStr("|");
  EXPECT_EQ(far.Read(1), "|");
  // Characters beyond the code page go as "?" and are logged.
  Action("Ж$")->Execute(0, 0);
  EXPECT_EQ(far.Read(2), "?$");
  EXPECT_TRUE(Instance->Logged(lcWarning, "Windows-1252"));
}

}  // namespace
}  // namespace tarvok
