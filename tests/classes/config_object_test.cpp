// Tests of configuration objects and lists: the Enabled/Active states with their activation calls,
// failing activations, restarts on restart-critical changes, the value-list forms and rebuilding a
// list from value sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/config_object.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "list_fixtures.h"

namespace tarvok {
namespace {

using test::Lines;
using test::TCollector;
using test::TListInstance;
using test::TLogCapture;
using test::Values;

// The prefix "tm" is left out of the text form, so tmRead appears as "Mode=Read" in the value
// lists below.
TARVOK_ENUM(TTestMode, "tm", (tmOff, tmRead, tmWrite));

// The fixture registers classes in the factory under this IID, and the list class names the same
// IID for its items. That is how a list finds the classes it may create.
class ITestRemote : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B9E4F61-7A3C-4D18-B5E0-9C6F1A2D8E47}");
};
class ITestRemoteList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D7A1C3E5-4F28-4B96-8E0A-3B5C7D9F1E62}");
};

// Counts its activations and can be told to fail. The class ID is the text a value set carries
// under Type, and the description is the name that appears in the error messages.
class TTestRemote : public TConfigObject, public virtual ITestRemote {
  TARVOK_CLASS_ATTRIBUTES(TTestRemote, ClassIDAttribute("TestRemote"), ClassDescriptionAttribute("Test remote"))
  TARVOK_SERIALIZABLE(TTestRemote, TConfigObject)
 public:
  using TConfigObject::TConfigObject;
  // The restart bit makes a new port stop and start a running object; SetSpeed leaves the bit out,
  // so a new speed does not.
  void SetPort(const std::string& iValue) { SetValueDetails(Port, iValue, cdCOGeneral | cdCORestartCritical); }
  void SetSpeed(int32_t iValue) { SetValueDetails(Speed, iValue, cdCOGeneral); }
  // Looks at the two flags, not at the counters. The flags can change without a DoActivate or
  // DoDeactivate call, as SetConfig shows, so tests check both.
  bool IsRunning() { return GetValue(fEnabled) && GetValue(fActive); }

  std::string Port;
  // The declared default replaces this 0 during construction: a new object already reports
  // Speed=9600.
  int32_t Speed = 0;
  TTestMode Mode = tmRead;
  double Gain = 0;
  int Activations = 0, Deactivations = 0;
  bool FailActivate = false;

 protected:
  void DoActivate() override {
    // Throws before counting, so Activations holds successful starts only.
    if (FailActivate) throw EMessage("port busy");
    ++Activations;
  }
  void DoDeactivate() override { ++Deactivations; }

 private:
  static void DeclareFields(TFieldDeclarations<TTestRemote>& f) {
    // The order of these declarations is the order of the lines in GetConfig. The change bits
    // given here take effect when a field is set by name through SetField, which does not go
    // through SetPort.
    f.String("Port", &TTestRemote::Port, "COM1").Change(cdCOGeneral | cdCORestartCritical);
    f.Integer("Speed", &TTestRemote::Speed, 9600).Change(cdCOGeneral);
    f.Enum("Mode", &TTestRemote::Mode, tmRead).Change(cdCOGeneral);
    f.Float("Gain", &TTestRemote::Gain, 0.5).Change(cdCOGeneral);
  }
};

// A second class for the same IID. Registering it makes a value set without Type ambiguous.
class TOtherRemote : public TTestRemote {
  TARVOK_CLASS_ATTRIBUTES(TOtherRemote, ClassIDAttribute("OtherRemote"))
  TARVOK_SERIALIZABLE(TOtherRemote, TTestRemote)
 public:
  using TTestRemote::TTestRemote;
};

class TTestRemoteList : public TConfigObjectList, public virtual ITestRemoteList {
  TARVOK_CLASS_ATTRIBUTES(TTestRemoteList, ClassIDAttribute("TestRemoteList"))
  TARVOK_SERIALIZABLE(TTestRemoteList, TConfigObjectList)
  TARVOK_PERSISTENT_LIST_GUIDS(ITestRemoteList::IID, ITestRemote::IID)
 public:
  using TConfigObjectList::TConfigObjectList;
};

// The cast has to be dynamic, because the interfaces are virtual bases and static_cast cannot go
// down from those. An object of another class gives an empty reference.
TRef<TTestRemote> Remote(const TRef<IInterface>& iObject) { return TRef<TTestRemote>(dynamic_cast<TTestRemote*>(iObject.Get())); }

class ConfigObjectTest : public ::testing::Test {
 protected:
  // Exactly one class is registered at the start of each test; sets without Type can be loaded
  // only as long as that holds.
  ConfigObjectTest() { instance->Factory().RegisterClass(ITestRemote::IID, CreateAdapter<TTestRemote>(), 0); }
  ~ConfigObjectTest() override {
    // A list may go on the dispatch thread, in a delivery still under way.
    test::Quiesce(instance->GetMessageDispatcher().Get());
    // Comes after the wait for pending deliveries and before the members go, so the instance still
    // exists while its dispatcher stops.
    instance->StopDispatcher();
  }

  // The log is not emptied by reading it, so the result grows during a test. Later checks in a
  // test therefore compare the count or the last text.
  std::vector<std::string> ErrorTexts() {
    std::vector<std::string> texts;
    for (const auto& [category, text] : log.Entries())
      if (category == lcError) texts.push_back(text);
    return texts;
  }

  // Declared before the instance, so it is built first and destroyed last, and is in place for the
  // instance's whole life.
  TLogCapture log;
  TRef<TListInstance> instance = MakeRef<TListInstance>();
};

TEST_F(ConfigObjectTest, EnabledAndActiveCallActivateAndDeactivateOnTheTransitionsOnly) {
  // The steps run one after another on the same object, so the counts are running totals and each
  // row depends on the rows above it.
  struct TStep {
    const char* Call;
    bool Value;
    bool Running;
    int Activations, Deactivations;
    bool StatusChanged;
  };
  const TStep steps[] = {
      {"active", true, true, 1, 0, true},    {"active", true, true, 1, 0, false},
      {"enabled", false, false, 1, 1, true}, {"active", false, false, 1, 1, true},
      {"active", true, false, 1, 1, true},   // disabled: the flag changes, nothing starts
      {"enabled", true, true, 2, 1, true},   {"enabled", true, true, 2, 1, false},
  };
  TCollector collector(instance->GetMessageDispatcher().Get());
  TRef<TTestRemote> remote = MakeRef<TTestRemote>(instance);
  remote->AddObserver(collector.Handle());
  // A new object is enabled but not active, so SetActive alone is enough to start it in the first
  // step.
  EXPECT_TRUE(remote->GetEnabled());
  EXPECT_FALSE(remote->GetActive());
  for (const TStep& step : steps) {
    SCOPED_TRACE(std::string(step.Call) + (step.Value ? " on" : " off"));
    if (std::string(step.Call) == "active")
      remote->SetActive(step.Value);
    else
      remote->SetEnabled(step.Value);
    EXPECT_EQ(remote->IsRunning(), step.Running);
    EXPECT_EQ(remote->Activations, step.Activations);
    EXPECT_EQ(remote->Deactivations, step.Deactivations);
    // Take also empties the collector, so each step sees only its own notices.
    const std::vector<std::string> notices = collector.Take();
    if (step.StatusChanged)
      EXPECT_EQ(notices, std::vector<std::string>{"CHANGE " + std::to_string(cdCOStatus)});
    else
      EXPECT_TRUE(notices.empty());
  }
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(ConfigObjectTest, RunningObjectIsStoppedWhenItGoes) {
  struct TCounts {
    // Kept outside the object, because the object is already gone when the count is checked.
    int Deactivations = 0;
  };
  class TCounted : public TTestRemote {
    TARVOK_SERIALIZABLE(TCounted, TTestRemote)
   public:
    TCounted(const TRef<IInstanceData>& iInstance, TCounts* iCounts) : TTestRemote(iInstance), fCounts(iCounts) {}

   protected:
    // Being counted here means that the stop happens while this class is still intact. A virtual
    // call made from a base class destructor would reach the version in TTestRemote, and the count
    // would stay 0.
    void DoDeactivate() override { ++fCounts->Deactivations; }

   private:
    TCounts* fCounts;
  };
  TCounts counts;
  {
    TRef<TCounted> remote = MakeRef<TCounted>(instance, &counts);
    remote->SetActive(true);
  }
  EXPECT_EQ(counts.Deactivations, 1);
}

TEST_F(ConfigObjectTest, FailingActivationRestoresTheFlagAndLogsOneError) {
  TCollector collector(instance->GetMessageDispatcher().Get());
  TRef<TTestRemote> remote = MakeRef<TTestRemote>(instance);
  remote->AddObserver(collector.Handle());
  remote->FailActivate = true;
  // The error ends in the log and does not reach the caller. The flag is back at false afterwards,
  // and since nothing changed in the end, observers get no notice.
  EXPECT_NO_THROW(remote->SetActive(true));
  EXPECT_FALSE(remote->GetActive());
  EXPECT_TRUE(collector.Take().empty());
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Error (de-)activating object \"Test remote\": port busy"});

  // A failure on the way up through Enabled likewise.
  remote->SetEnabled(false);
  remote->FailActivate = false;
  // The object is disabled, so this only sets the flag and does not call DoActivate. The attempt
  // comes with SetEnabled(true), and Enabled, the flag being changed, is the one that falls back.
  remote->SetActive(true);
  remote->FailActivate = true;
  remote->SetEnabled(true);
  EXPECT_FALSE(remote->GetEnabled());
  EXPECT_EQ(ErrorTexts().size(), 2u);
}

TEST_F(ConfigObjectTest, RestartCriticalChangeRestartsARunningObjectOnce) {
  TRef<TTestRemote> remote = MakeRef<TTestRemote>(instance);
  remote->SetActive(true);
  ASSERT_EQ(remote->Activations, 1);

  // Three changes, two of them restart-critical, are gathered until EndUpdate and cause one
  // restart: one deactivation, and the second activation after the initial one.
  remote->BeginUpdate();
  remote->SetPort("COM2");
  remote->SetSpeed(19200);
  remote->SetPort("COM3");
  EXPECT_EQ(remote->Deactivations, 0);  // not before the update ends
  remote->EndUpdate();
  EXPECT_EQ(remote->Deactivations, 1);
  EXPECT_EQ(remote->Activations, 2);

  remote->SetSpeed(38400);  // not restart-critical
  remote->SetField("Port", Variant("COM4"));  // the field's change bits carry the restart
  EXPECT_EQ(remote->Deactivations, 2);
  EXPECT_EQ(remote->Activations, 3);

  // This stop is the third deactivation, after the two restarts. SetPort then adds nothing to
  // either counter.
  remote->SetActive(false);
  remote->SetPort("COM5");  // a stopped object is not started
  EXPECT_EQ(remote->Activations, 3);
  EXPECT_EQ(remote->Deactivations, 3);
}

TEST_F(ConfigObjectTest, FailedRestartLeavesTheObjectStoppedAndSaysSo) {
  TRef<TTestRemote> remote = MakeRef<TTestRemote>(instance);
  remote->SetActive(true);
  // Set after the start, so the restart gets through its stop and fails only when starting again.
  remote->FailActivate = true;
  remote->SetPort("COM2");
  EXPECT_FALSE(remote->GetActive());
  EXPECT_EQ(ErrorTexts().size(), 1u);
}

TEST_F(ConfigObjectTest, ConfigValuesHaveOneLinePerFieldAndMissingKeysFollowTheKindsRule) {
  TRef<TTestRemote> remote = MakeRef<TTestRemote>(instance);
  // Without any SetConfig the lines show the declared defaults. Enabled is part of the
  // configuration and comes last; Active is a run-time state and does not appear.
  EXPECT_EQ(Lines(remote->GetConfig()),
            (std::vector<std::string>{"Port=COM1", "Speed=9600", "Mode=Read", "Gain=0.5", "Enabled=on"}));

  // Type is not a field of the object: it is ignored here and does not come back from GetConfig.
  remote->SetConfig(Values({"Port=COM7", "Speed=115200", "Mode=Write", "Gain=0.25", "Enabled=off", "Type=X"}));
  EXPECT_EQ(Lines(remote->GetConfig()),
            (std::vector<std::string>{"Port=COM7", "Speed=115200", "Mode=Write", "Gain=0.25", "Enabled=off"}));

  // Missing keys: the enumeration takes its default, every other field keeps its value.
  remote->SetConfig(Values({"Port=COM8"}));
  EXPECT_EQ(Lines(remote->GetConfig()),
            (std::vector<std::string>{"Port=COM8", "Speed=115200", "Mode=Read", "Gain=0.25", "Enabled=off"}));

  // Bad values keep the current ones.
  remote->SetConfig(Values({"Speed=fast", "Mode=Sideways", "Gain=loud"}));
  // 115200 and 0.25 come from the first SetConfig. The declared defaults are 9600 and 0.5, so a
  // bad value visibly does not reset its field.
  EXPECT_EQ(remote->Speed, 115200);
  EXPECT_EQ(remote->Mode, tmRead);
  EXPECT_EQ(remote->Gain, 0.25);
}

TEST_F(ConfigObjectTest, SetConfigNeitherStartsNorStopsAndSendsNoChangeBits) {
  TCollector collector(instance->GetMessageDispatcher().Get());
  TRef<TTestRemote> remote = MakeRef<TTestRemote>(instance);
  remote->SetActive(true);
  // Added after SetActive, so the status notice of the start is not collected.
  remote->AddObserver(collector.Handle());
  remote->SetConfig(Values({"Enabled=off", "Port=COM2"}));
  // The flag is off, yet DoDeactivate has not run: SetConfig only fills in the values.
  EXPECT_FALSE(remote->GetEnabled());
  EXPECT_EQ(remote->Activations, 1);
  EXPECT_EQ(remote->Deactivations, 0);
  EXPECT_TRUE(collector.Take().empty());
}

TEST_F(ConfigObjectTest, XMLAndValueTreeFormsCarryTheConfigValues) {
  TRef<TTestRemote> remote = MakeRef<TTestRemote>(instance);
  // Port and Mode differ from their declared defaults, so the comparisons below would fail if a
  // form lost them.
  remote->SetConfig(Values({"Port=COM9", "Mode=Off"}));
  // The saved tree names the class under Type, although GetConfig has no such line.
  const std::string json = remote->Save(0)->AsJSon(false, false);
  EXPECT_NE(json.find("\"Type\":\"TestRemote\""), std::string::npos) << json;

  TRef<TTestRemote> fromTree = MakeRef<TTestRemote>(instance);
  fromTree->Load(remote->Save(0));
  EXPECT_EQ(Lines(fromTree->GetConfig()), Lines(remote->GetConfig()));

  TRef<TTestRemote> fromXML = MakeRef<TTestRemote>(instance);
  fromXML->LoadFromXML(remote->GetXMLDoc()->GetDocumentElement());
  EXPECT_EQ(Lines(fromXML->GetConfig()), Lines(remote->GetConfig()));

  TRef<ISerializable> clone = remote->Clone();
  EXPECT_EQ(Lines(Remote(clone)->GetConfig()), Lines(remote->GetConfig()));
}

TEST_F(ConfigObjectTest, ActiveListSwitchesItsObjectsAndPassiveCopiesNever) {
  TRef<TTestRemoteList> list = MakeRef<TTestRemoteList>(instance);
  TRef<IConfigValuesList> config = NewConfigValuesList();
  config->Add(TRef<IInterface>(Values({"Type=TestRemote", "Port=COM1"}).Get()));
  config->Add(TRef<IInterface>(Values({"Type=TestRemote", "Port=COM2", "Enabled=off"}).Get()));
  list->SetConfig(config);
  ASSERT_EQ(list->GetCount(), 2);
  // These references keep the objects alive after the list drops them, so their state can still be
  // checked.
  TRef<TTestRemote> first = Remote(list->GetItem(0)), second = Remote(list->GetItem(1));

  list->SetActive(true);
  EXPECT_TRUE(first->IsRunning());
  // A disabled item takes over the Active flag as well, but does not start until it is enabled.
  EXPECT_TRUE(second->GetActive());
  EXPECT_FALSE(second->IsRunning());

  // Added items take the list's state; deleted ones are switched off.
  TRef<TTestRemote> added = MakeRef<TTestRemote>(instance);
  list->Add(TRef<IInterface>(added.Get()));
  EXPECT_TRUE(added->IsRunning());
  // After this the list holds second at 0 and added at 1, which is why the copy is checked at
  // index 1.
  list->Delete(0);
  EXPECT_FALSE(first->GetActive());
  EXPECT_EQ(first->Deactivations, 1);

  TRef<IPersistentList> copy = list->CloneList();
  auto* copied = dynamic_cast<TConfigObjectList*>(copy.Get());
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(copied->IsPassive());
  // The copy of a running item is not active; the state is not copied along with the values.
  EXPECT_FALSE(copied->GetItem(1)->GetActive());
  // Neither switching the passive copy nor deleting from it may reach the original item, which
  // goes on running.
  copied->SetActive(true);
  copied->Delete(1);
  EXPECT_TRUE(added->IsRunning());

  // Rebuilding switches the old objects off.
  list->SetConfig(NewConfigValuesList());
  EXPECT_FALSE(added->GetActive());
  EXPECT_EQ(list->GetCount(), 0);
}

TEST_F(ConfigObjectTest, SetConfigKeepsUnloadableSetsInPlaceAndLogsEach) {
  TRef<TTestRemoteList> list = MakeRef<TTestRemoteList>(instance);
  TRef<IConfigValuesList> config = NewConfigValuesList();
  config->Add(TRef<IInterface>(Values({"Type=TestRemote", "Port=COM1"}).Get()));
  config->Add(TRef<IInterface>(Values({"Type=Vanished", "Host=studio", "Secret=base64:c2VjcmV0"}).Get()));
  config->Add(TRef<IInterface>(Values({"Port=COM3"}).Get()));  // no Type: one class is registered
  list->SetConfig(config);
  // Three sets give two objects, so positions shift: object 1 comes from set 2.
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(Remote(list->GetItem(1))->Port, "COM3");
  EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Error creating object Vanished: Unknown class: Vanished"});

  // The set that could not be loaded returns at its old position 1 with its lines unchanged. The
  // loaded ones are written anew with Type first, including the last, which came without one.
  TRef<IConfigValuesList> saved = list->GetConfig();
  ASSERT_EQ(saved->GetCount(), 3);
  EXPECT_EQ(Lines(saved->GetItem(0))[0], "Type=TestRemote");
  EXPECT_EQ(Lines(saved->GetItem(1)), (std::vector<std::string>{"Type=Vanished", "Host=studio", "Secret=base64:c2VjcmV0"}));
  EXPECT_EQ(Lines(saved->GetItem(2))[0], "Type=TestRemote");

  // A copy made for editing keeps them too.
  TRef<IPersistentList> copy = list->CloneList();
  EXPECT_EQ(dynamic_cast<TConfigObjectList*>(copy.Get())->GetConfig()->GetCount(), 3);

  // With two classes a set without Type cannot be placed.
  instance->Factory().RegisterClass(ITestRemote::IID, CreateAdapter<TOtherRemote>(), 0);
  list->SetConfig(config);
  // Only the first set still gives an object. The other two stay behind as sets, so GetConfig
  // again returns three.
  EXPECT_EQ(list->GetCount(), 1);
  // The name before the colon is empty, because the set has no Type to show.
  EXPECT_EQ(ErrorTexts().back(), "Error creating object : Type is not specified.");
  EXPECT_EQ(list->GetConfig()->GetCount(), 3);
}

}  // namespace
}  // namespace tarvok
