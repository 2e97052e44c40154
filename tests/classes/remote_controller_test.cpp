// Tests of the remote controller: splitting command lines, commands from remotes and counting
// pre-fade-listening users.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/remote_controller.h"
#include "list_fixtures.h"

namespace tarvok {
namespace {

using test::TCollector;
using test::TListInstance;
using test::TLogCapture;
using test::WaitFor;

// A remote without a device: the test decides which message type and text its observers receive.
class TLineRemote : public TConfigObject, public virtual IRemote {
  TARVOK_CLASS_ATTRIBUTES(TLineRemote, ClassIDAttribute("TestRemote"))
  TARVOK_SERIALIZABLE(TLineRemote, TConfigObject)
 public:
  using TConfigObject::TConfigObject;
  // The line travels as the single data item of the notification, so an observer reads it at index
  // 0.
  void Receive(const std::string& iType, const std::string& iLine) { NotifyWithData(iType, {Variant(iLine)}); }
};

class RemoteControllerTest : public ::testing::Test {
 protected:
  // The order matters: pending messages are delivered first, then the collector stops, and the
  // controller is released while the dispatcher it was built on still runs.
  void TearDown() override {
    test::Quiesce(&instance->Dispatcher());
    collector.Stop();
    controller = nullptr;
    instance->StopDispatcher();
  }
  // Must stay the first member: the controller and the collector are both initialised from it, and
  // members are built in declaration order.
  TRef<TListInstance> instance = MakeRef<TListInstance>();
  TRef<TRemoteController> controller = MakeRef<TRemoteController>(TRef<IInstanceData>(instance.Get()));
  TCollector collector{&instance->Dispatcher()};
};

TEST_F(RemoteControllerTest, ExecuteCommandSplitsAtSemicolons) {
  controller->AddObserver(collector.Handle());
  struct Case {
    std::string line;
    std::vector<std::string> posted;
  };
  const std::vector<Case> cases = {
      {"a;b", {"EXECUTE a", "EXECUTE b"}},
      {" \t\r\n ", {}},
      {"", {}},
      {"a;;b", {"EXECUTE a", "EXECUTE b"}},
      {"x;", {"EXECUTE x"}},
      {";x", {"EXECUTE x"}},
      // blanks before a ";" stay with their command; the start of each command is trimmed
      {"  PLAYER 1 START ;  CART 2 \n", {"EXECUTE PLAYER 1 START ", "EXECUTE CART 2"}},
  };
  for (const Case& c : cases) {
    // Each row is compared with its own posts only, so Take has to leave the collector empty for
    // the next row.
    controller->ExecuteCommand(c.line);
    EXPECT_EQ(collector.Take(), c.posted) << "line: \"" << c.line << "\"";
  }
}

TEST_F(RemoteControllerTest, RemoteCommandBecomesExecute) {
  auto remote = MakeRef<TLineRemote>(TRef<IInstanceData>(instance.Get()));
  controller->Add(TRef<IInterface>(static_cast<IRemote*>(remote.Get())));
  controller->AddObserver(collector.Handle());
  // Both sides are compared as IRemote pointers, because the bases of one object can lie at
  // different addresses.
  EXPECT_EQ(controller->GetItem(0).Get(), static_cast<IRemote*>(remote.Get()));

  // Had this line been accepted, "EXECUTE IGNORED" would lead the list compared at the end.
  remote->Receive("remote_command", "IGNORED");  // the type is matched with its case
  remote->Receive("REMOTE_COMMAND", "PLAYER 1 START;PLAYER 2 STOP");
  ASSERT_TRUE(WaitFor([&] { return collector.Count() >= 2; }));
  // The wait above ends at two messages. Letting the dispatcher run dry gives a surplus third one
  // time to arrive and fail the exact comparison.
  test::Quiesce(&instance->Dispatcher());
  EXPECT_EQ(collector.Take(), (std::vector<std::string>{"EXECUTE PLAYER 1 START", "EXECUTE PLAYER 2 STOP"}));
}

TEST_F(RemoteControllerTest, PFLPostsOnFirstUserAndLastRelease) {
  TLogCapture log;
  controller->AddObserver(collector.Handle());
  controller->BeginPFL();
  controller->BeginPFL();
  // The count went from 0 to 2, yet a single post is expected: the second user finds the
  // monitoring already on.
  EXPECT_EQ(collector.Take(), std::vector<std::string>{"PFL_ON"});
  controller->EndPFL();
  EXPECT_TRUE(collector.Take().empty());
  controller->EndPFL();
  EXPECT_EQ(collector.Take(), std::vector<std::string>{"PFL_OFF"});
  EXPECT_EQ(controller->GetPFLCount(), 0);

  // A stray release is clamped with a warning, so that the next user is announced again.
  controller->EndPFL();
  // At -1 the next BeginPFL would merely return the count to 0 and post nothing.
  EXPECT_EQ(controller->GetPFLCount(), 0);
  EXPECT_TRUE(collector.Take().empty());
  // The capture began before the balanced calls, so one entry also shows that those logged
  // nothing.
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].first, lcWarning);
  controller->BeginPFL();
  EXPECT_EQ(collector.Take(), std::vector<std::string>{"PFL_ON"});
}

TEST_F(RemoteControllerTest, EmptyCopyIsAPassivePlainList) {
  TRef<IBaseList> copy = controller->CreateEmpty();
  EXPECT_TRUE(Supports<IRemoteList>(copy));
  // The copy keeps the list interface but cannot act as a controller.
  EXPECT_FALSE(Supports<IRemoteController>(copy));
  auto* list = dynamic_cast<TConfigObjectList*>(copy.Get());
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->IsPassive());
}

}  // namespace
}  // namespace tarvok
