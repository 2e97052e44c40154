// Tests of the instance form base: class attributes, creation through the factory adapter, the
// create step (translation, then the queue) and the form's GUI-thread queue up to its destruction.
#include "gui/base/instance_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classes/german_catalogue.h"
#include "classes/list_fixtures.h"
#include "classes/test_instance.h"
#include "gui/base/config_dialog.h"
#include "gui_fixture.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"

namespace tarvok {
namespace {

using gui::TBaseInstanceDialog;
using gui::TBaseInstanceForm;

// What the create step of the probe forms saw.
struct TCreateRecord {
  // Read before the base class runs its create step, so true means that the instance was already
  // there when that step began.
  bool instanceSet = false;
  bool queueMade = false;
  // Written by each constructor in turn, so the most derived class leaves its name last.
  std::string madeBy;
};
// Global because the forms are built inside the adapter, which gives the test no object to pass
// in. It keeps its values between tests, so a test that reads it resets it first.
TCreateRecord gCreateRecord;

// Has no attributes at all and shows the fallbacks: the class name as identifier and description,
// an empty category, priority 0 and clNone.
class TPlainForm : public TBaseInstanceForm {
 public:
  using TBaseInstanceForm::TBaseInstanceForm;
};

// Sets all five attributes to values unlike the fallbacks, so an attribute that was ignored, or
// one that leaked into the derived class, becomes visible.
class TIdentifiedForm : public TBaseInstanceForm {
  TARVOK_CLASS_ATTRIBUTES(TIdentifiedForm, ClassIDAttribute("Identified"), ClassDescriptionAttribute("Identified form"),
                          ClassCategoryAttribute("Tools"), ClassPriorityAttribute(7), ClassColorAttribute(0x00FF00))
 public:
  TIdentifiedForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TBaseInstanceForm(iOwner, iInstance) {
    gCreateRecord.madeBy = "TIdentifiedForm";
  }
  // The order is the point: the instance is looked at before the base step and the queue after it.
  // Moving either line to the other side of the base call would record something else.
  void AfterConstruction() override {
    gCreateRecord.instanceSet = fInstance != nullptr;
    TBaseInstanceForm::AfterConstruction();
    gCreateRecord.queueMade = fMessageQueue != nullptr;
  }
};

// Declares nothing of its own: its parent's identifier is not its own.
class TDerivedForm : public TIdentifiedForm {
 public:
  TDerivedForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TIdentifiedForm(iOwner, iInstance) {
    gCreateRecord.madeBy = "TDerivedForm";
    // Title and button text are set in the constructor, before the create step, since that step
    // translates the texts it finds. Both have an entry in the German catalogue.
    setWindowTitle("(none)");
    new QPushButton("Fade In", this);
  }
};

// Records the notifications it receives, by sender, with the thread they arrive on; "FAIL" raises.
class TReceiverDialog : public TBaseInstanceDialog {
 public:
  using TBaseInstanceDialog::TBaseInstanceDialog;
  // Keyed by the first data item of a message, the sender's number, with the second item appended
  // in order of arrival.
  std::map<int32_t, std::vector<int32_t>> bySender;
  std::vector<uint32_t> threads;
  // Shared so that a test can keep the counter and read it after the form has been destroyed.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // Counts recorded values only. A "FAIL" message raises before it is stored and therefore never
  // adds to this number.
  size_t Count() const {
    size_t n = 0;
    for (const auto& [sender, values] : bySender) n += values.size();
    return n;
  }
  TMessageHandle Handle() const { return MessageQueue()->GetHandle(); }

 protected:
  // The call and its thread are noted before the type is looked at, so a refused notification
  // leaves a trace in calls and threads but none in bySender.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    ++*calls;
    threads.push_back(CurrentThreadID());
    if (iMessage->GetMessageType() == "FAIL") throw EMessage("The receiver refused a notification");
    bySender[iMessage->GetData(0).AsInt32()].push_back(iMessage->GetData(1).AsInt32());
  }
};

class InstanceForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // Forms made in a test body are gone by now, being locals or children of locals. The dispatcher
  // is brought to rest while it still runs and is stopped only after that.
  void TearDown() override {
    test::Quiesce(&instance->Dispatcher());
    instance->StopDispatcher();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(instance.Get()); }

  TRef<test::TTestInstance> instance = MakeRef<test::TTestInstance>();
};

// The last row is the telling one: TDerivedForm inherits from a class with a full set of
// attributes and must still report the fallbacks.
TEST_F(InstanceForm, ClassAttributesAreTheClassesOwn) {
  struct TCase {
    TRef<IFactoryClass> adapter;
    std::string id, description, category;
    int32_t priority;
    TColor color;
  } cases[] = {
      {gui::InstanceFormAdapterOf<TPlainForm>(), "TPlainForm", "TPlainForm", "", 0, clNone},
      {gui::InstanceFormAdapterOf<TIdentifiedForm>(), "Identified", "Identified form", "Tools", 7, 0x00FF00},
      {gui::InstanceFormAdapterOf<TDerivedForm>(), "TDerivedForm", "TDerivedForm", "", 0, 0x1FFFFFFF},
  };
  for (TCase& c : cases) {
    EXPECT_EQ(c.adapter->GetClassID(), c.id);
    EXPECT_EQ(c.adapter->GetClassDescription(), c.description) << c.id;
    EXPECT_EQ(c.adapter->GetClassCategory(), c.category) << c.id;
    EXPECT_EQ(c.adapter->GetClassPriority(), c.priority) << c.id;
    EXPECT_EQ(c.adapter->GetClassColor(), c.color) << c.id;
  }
  EXPECT_EQ(cases[2].adapter->GetClassTypeDescription(), "Unknown (TDerivedForm)");
}

TEST_F(InstanceForm, TheAdapterCreatesTheMostDerivedFormAndNeverAnInstance) {
  // Clears what forms of earlier tests left behind, which could otherwise satisfy the checks
  // below.
  gCreateRecord = TCreateRecord();
  TRef<IFactoryClass> registered = gui::InstanceFormAdapterOf<TDerivedForm>();
  TRef<gui::IInstanceFormAdapter> adapter = Supports<gui::IInstanceFormAdapter>(registered);
  ASSERT_TRUE(adapter);
  QWidget owner;
  // The owner becomes the Qt parent and deletes the form at the end of the test, so nothing is
  // deleted here.
  QWidget* form = adapter->CreateForm(&owner, Data());
  ASSERT_NE(dynamic_cast<TDerivedForm*>(form), nullptr);
  EXPECT_EQ(form->parent(), &owner);
  EXPECT_EQ(gCreateRecord.madeBy, "TDerivedForm");
  EXPECT_TRUE(gCreateRecord.instanceSet) << "the instance is there when the create step runs";
  EXPECT_TRUE(gCreateRecord.queueMade);
  EXPECT_FALSE(form->isVisible()) << "the caller shows the form";

  // The unary plus turns both lambdas into function pointers of one type. Without it their types
  // differ and the braced list could not be deduced.
  for (auto create : {+[](gui::IInstanceFormAdapter& a, const TRef<IInstanceData>& i) { a.CreateInstance(i); },
                      +[](gui::IInstanceFormAdapter& a, const TRef<IInstanceData>& i) {
                        a.CreateInstanceWithParameters(i, {});
                      }}) {
    // Caught by hand instead of with EXPECT_THROW because the message is part of what is checked.
    try {
      create(*adapter, Data());
      ADD_FAILURE() << "a form class made an instance";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Use CreateForm.");
    }
  }
  // A configuration page needs its own arguments: only its family's adapter makes it.
  TRef<gui::IConfigPageAdapter> page = gui::ConfigPageAdapterOf<gui::TBaseConfigPageForm>();
  EXPECT_THROW(Supports<gui::IInstanceFormAdapter>(page)->CreateForm(&owner, Data()), EMessage);
}

// Built on the catalogue fixture and not on InstanceForm, so the test makes its own instance and
// has to stop the dispatcher itself.
class InstanceFormTranslation : public test::TGermanCatalogue {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
};

TEST_F(InstanceFormTranslation, TheCreateStepTranslatesTheTextsOfTheControls) {
  TRef<test::TTestInstance> instance = MakeRef<test::TTestInstance>();
  {
    // The inner block destroys the form, and its queue with it, before the dispatcher is stopped.
    std::unique_ptr<TDerivedForm> form(gui::MakeForm<TDerivedForm>(nullptr, TRef<IInstanceData>(instance.Get())));
    EXPECT_EQ(form->windowTitle().toStdString(), "(keine)");
    EXPECT_EQ(form->findChild<QPushButton*>()->text().toStdString(), "Einblenden");
  }
  instance->StopDispatcher();
}

// Three threads post 300 numbered messages each, and one of them slips in a message that the
// receiver refuses. Order is promised per sender only; how the senders interleave is left open.
TEST_F(InstanceForm, NotificationsOfThreeThreadsArriveOnTheGuiThreadInOrderPerSender) {
  test::TLogCapture log;
  std::unique_ptr<TReceiverDialog> form(gui::MakeForm<TReceiverDialog>(nullptr, Data()));
  // Fetched once on the GUI thread before the senders start, so they work with a copy and never
  // touch the form.
  const TMessageHandle handle = form->Handle();
  constexpr int kPerSender = 300;
  std::vector<std::thread> senders;
  for (int32_t sender = 0; sender < 3; ++sender)
    senders.emplace_back([&, sender] {
      for (int32_t i = 0; i < kPerSender; ++i) {
        // Sent once, ahead of sender 1's value 100. The values 100 to 299 must still arrive, so an
        // exception in the receiver may not end the delivery.
        if (sender == 1 && i == 100) instance->Dispatcher().PostMessage(handle, NewMessage("FAIL", 0, {}));
        instance->Dispatcher().PostMessage(handle, NewMessage("N", 0, {Variant(sender), Variant(i)}));
      }
    });
  for (std::thread& t : senders) t.join();
  // Waits for 900 values. The refused message lies before later values of the same sender, so it
  // has been handled too once the count is reached.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return form->Count() == 3 * kPerSender; })) << form->Count();
  for (int32_t sender = 0; sender < 3; ++sender) {
    const std::vector<int32_t>& values = form->bySender[sender];
    ASSERT_EQ(values.size(), size_t{kPerSender});
    for (int32_t i = 0; i < kPerSender; ++i) ASSERT_EQ(values[i], i) << "sender " << sender;
  }
  // Covers all 901 deliveries, including the refused one.
  for (uint32_t thread : form->threads) ASSERT_EQ(thread, CurrentThreadID());
  const auto entries = log.Entries();
  // The exception shows up as one error entry and nothing else; a second entry would mean that
  // another delivery had failed.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, lcError);
  EXPECT_EQ(entries[0].second, "The receiver refused a notification");
}

TEST_F(InstanceForm, NoNotificationReachesAFormOnceItsDestructionBegan) {
  std::unique_ptr<TReceiverDialog> form(gui::MakeForm<TReceiverDialog>(nullptr, Data()));
  // A second owner of the counter. Reading it through the form would not be possible after the
  // reset below.
  std::shared_ptr<std::atomic<int>> calls = form->calls;
  const TMessageHandle handle = form->Handle();
  for (int32_t i = 0; i < 50; ++i) instance->Dispatcher().PostMessage(handle, NewMessage("N", 0, {Variant(0), Variant(i)}));
  // The dispatcher has finished with the 50 posts, but this thread has not run its event loop, so
  // the form has not seen any of them when it is destroyed.
  test::Quiesce(&instance->Dispatcher());
  form.reset();
  // The wake-ups already posted find nothing to deliver; a late post goes nowhere.
  instance->Dispatcher().PostMessage(handle, NewMessage("N", 0, {Variant(0), Variant(50)}));
  QCoreApplication::processEvents();
  // Objects waiting for a deferred deletion go here, and the second round of events then runs
  // without them. Any delivery in either round would raise the counter.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  EXPECT_EQ(calls->load(), 0);
}

}  // namespace
}  // namespace tarvok
