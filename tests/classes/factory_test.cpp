// Tests of the class factory: registration order by priority, creation by index and identifier,
// failing class initialisation and constructors that use the factory again.
#include "classes/factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "classes/configuration.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "classes/sxml.h"
#include "list_fixtures.h"
#include "test_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TTestInstance;

// The interface that the test classes share. Name tells which class the factory really created,
// which the class identifier alone cannot do when two classes use the same one.
class ITestThing : public virtual IInterface {
 public:
  // The identifier has two uses: classes are registered in the factory under it, and Supports asks
  // an object for the interface by it.
  static constexpr TGUID IID = TGUID::Parse("{0B0C6E8A-2F49-4D1B-9C55-6A1E43C1D001}");
  virtual std::string Name() = 0;
};

// A second key for registrations that no interface here carries. Classes that implement ITestThing
// are registered under it as well, so the factory treats the GUID as a mere key.
constexpr TGUID kOtherGUID = TGUID::Parse("{0B0C6E8A-2F49-4D1B-9C55-6A1E43C1D002}");

// Each class derived from this one gets its letter as a template argument, and Name returns it.
template <char N>
class TThing : public TInstanceObject, public ITestThing {
 public:
  using TInstanceObject::TInstanceObject;
  std::string Name() override { return std::string(1, N); }
};

// Class identifier and Name agree for A to D, so the results of Order and Created can be compared
// letter by letter.
class TThingA : public TThing<'A'> {
  TARVOK_CLASS_ATTRIBUTES(TThingA, ClassIDAttribute("A"))
  using TThing::TThing;
};
class TThingB : public TThing<'B'> {
  TARVOK_CLASS_ATTRIBUTES(TThingB, ClassIDAttribute("B"))
  using TThing::TThing;
};
class TThingC : public TThing<'C'> {
  TARVOK_CLASS_ATTRIBUTES(TThingC, ClassIDAttribute("C"))
  using TThing::TThing;
};
class TThingD : public TThing<'D'> {
  TARVOK_CLASS_ATTRIBUTES(TThingD, ClassIDAttribute("D"))
  using TThing::TThing;
};
// Registered twice under one identifier: the first in list order is created.
class TThingB2 : public TThing<'b'> {
  // Shares its identifier with TThingB but answers "b", which shows which of the two was created.
  TARVOK_CLASS_ATTRIBUTES(TThingB2, ClassIDAttribute("B"))
  using TThing::TThing;
};

// Counts the class initialisations of TRefusing and TCounted together, so a test has to reset it
// before it relies on the number.
std::atomic<int> gInitializeCalls{0};
// Serves for comparing addresses and holds no reference, so it must not be dereferenced after the
// test's instance is gone.
IInstanceData* gInitializedWith = nullptr;

// Its class initialisation fails. The call and its argument are recorded before the exception, so
// a test can see that the attempt was made.
class TRefusing : public TThing<'R'> {
  TARVOK_CLASS_ATTRIBUTES(TRefusing, ClassIDAttribute("Refusing"))
 public:
  using TThing::TThing;
  static void InitializeClass(const TRef<IInstanceData>& iInstance) {
    ++gInitializeCalls;
    gInitializedWith = iInstance.Get();
    throw EMessage("Cannot initialize");
  }
};

// The counterpart whose initialisation succeeds; it records the same things.
class TCounted : public TThing<'K'> {
  TARVOK_CLASS_ATTRIBUTES(TCounted, ClassIDAttribute("Counted"))
 public:
  using TThing::TThing;
  static void InitializeClass(const TRef<IInstanceData>& iInstance) {
    ++gInitializeCalls;
    gInitializedWith = iInstance.Get();
  }
};

// Its constructor asks the factory for another class (the factory lock is already held).
IFactory* gFactory = nullptr;
class TNesting : public TThing<'N'> {
  TARVOK_CLASS_ATTRIBUTES(TNesting, ClassIDAttribute("Nesting"))
 public:
  // gFactory must point to a living factory with a class under kOtherGUID before an object of this
  // class is created. The inner call runs on the thread that is already inside CreateObject, so a
  // lock that is not recursive would block here for good.
  explicit TNesting(const TRef<IInstanceData>& iInstance) : TThing(iInstance) {
    fInner = Supports<ITestThing>(gFactory->CreateObject(kOtherGUID, 0));
  }
  // The letter of the inner object follows the N, so the result names both classes: "NC" for an
  // inner TThingC.
  std::string Name() override { return "N" + fInner->Name(); }

 private:
  TRef<ITestThing> fInner;
};

class FactoryTest : public ::testing::Test {
 protected:
  // Stops the instance's dispatcher while the fixture's members still exist; they are destroyed
  // after TearDown.
  void TearDown() override { fInstance->StopDispatcher(); }

  // Joins the class identifiers in list order, so that a whole order can be compared as one string
  // such as "BCAD".
  std::string Order(const TGUID& iGUID) {
    std::string ids;
    for (const TRef<IFactoryClass>& c : fFactory.GetClasses(iGUID)) ids += c->GetClassID();
    return ids;
  }
  // Gives "(none)" when Supports finds no ITestThing, so a failed creation shows as a readable
  // difference and not as a crash.
  std::string Created(const TRef<IInterface>& iObject) {
    TRef<ITestThing> thing = Supports<ITestThing>(iObject);
    return thing ? thing->Name() : "(none)";
  }

  // Must stay declared before the factory, which gets its raw pointer: members are destroyed in
  // reverse order, so the instance outlives the factory.
  TRef<TTestInstance> fInstance = MakeRef<TTestInstance>();
  TFactory fFactory{fInstance.Get()};
};

TEST_F(FactoryTest, PriorityDecidesThePlace) {
  fFactory.RegisterClass(ITestThing::IID, CreateAdapter<TThingA>(), 0);
  fFactory.RegisterClass(ITestThing::IID, CreateAdapter<TThingB>(), 5);
  fFactory.RegisterClass(ITestThing::IID, CreateAdapter<TThingC>(), 5);
  fFactory.RegisterClass(ITestThing::IID, CreateAdapter<TThingD>(), 0);
  // The list grows as A, then BA, then BCA, then BCAD. C goes behind B, which has the same
  // priority, and D with priority 0 goes to the end.
  EXPECT_EQ(Order(ITestThing::IID), "BCAD");
  EXPECT_EQ(Created(fFactory.CreateObject(ITestThing::IID, 0)), "B");
  EXPECT_EQ(Created(fFactory.CreateObject(ITestThing::IID, 3)), "D");
  // The typed helper counts in the same order: index 2 of BCAD is A.
  EXPECT_EQ(CreateFactoryObject<ITestThing>(&fFactory, 2)->Name(), "A");
}

// The position is decided once, on insertion, and existing entries are not rearranged. The list
// therefore need not be in descending order of priority.
TEST_F(FactoryTest, MixedPrioritiesAreInsertedNotSorted) {
  struct TStep {
    TRef<IFactoryClass> Class;
    int32_t Priority;
  };
  // Priority 0 always appends; others go after every entry of equal or higher priority.
  const TStep steps[] = {{CreateAdapter<TThingA>(), -1}, {CreateAdapter<TThingB>(), 0},
                         {CreateAdapter<TThingC>(), -2}, {CreateAdapter<TThingD>(), 3}};
  for (const TStep& s : steps) fFactory.RegisterClass(kOtherGUID, s.Class, s.Priority);
  // A starts the list, B is appended because of its 0 (AB), C goes behind both (ABC), and D finds
  // no entry of 3 or more and goes to the front. Sorting by priority would give DBAC instead.
  EXPECT_EQ(Order(kOtherGUID), "DABC");
}

TEST_F(FactoryTest, CreationByClassIdentifierIsCaseSensitive) {
  fFactory.RegisterClass(ITestThing::IID, CreateAdapter<TThingA>(), 0);
  fFactory.RegisterClass(ITestThing::IID, CreateAdapter<TThingB2>(), 0);
  fFactory.RegisterClass(ITestThing::IID, CreateAdapter<TThingB>(), 0);
  // TThingB2 was registered before TThingB under the same identifier, so the search from the front
  // meets it first.
  EXPECT_EQ(Created(fFactory.CreateObjectByClassID(ITestThing::IID, "B")), "b");
  EXPECT_EQ(Created(fFactory.CreateObjectByClassID(ITestThing::IID, "A")), "A");
  try {
    // "a" differs from the registered "A" in case alone. The error must repeat the identifier as
    // it was asked for.
    fFactory.CreateObjectByClassID(ITestThing::IID, "a");
    FAIL() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Invalid class ID: a");
  }
}

TEST_F(FactoryTest, UnknownInterfaceOrIndex) {
  fFactory.RegisterClass(ITestThing::IID, CreateAdapter<TThingA>(), 0);
  // The plus signs turn both lambdas into plain function pointers. Without them each would have
  // its own type, and the braced list could not be deduced.
  for (auto create : {+[](TFactory& f) { f.CreateObject(kOtherGUID, 0); },
                      +[](TFactory& f) { f.CreateObjectByClassID(kOtherGUID, "A"); }}) {
    try {
      create(fFactory);
      // Records the failure without leaving the test, so the second way of creating is still
      // tried.
      ADD_FAILURE() << "no error";
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), "Don't have any classes of this kind");
    }
  }
  // TryCreateObject returns null just for an interface without classes. An index outside the list
  // raises here as well, as the last of the three range checks shows.
  EXPECT_EQ(fFactory.TryCreateObject(kOtherGUID, 0), nullptr);
  EXPECT_EQ(Created(fFactory.TryCreateObject(ITestThing::IID, 0)), "A");
  EXPECT_THROW(fFactory.CreateObject(ITestThing::IID, 1), ERangeError);
  EXPECT_THROW(fFactory.CreateObject(ITestThing::IID, -1), ERangeError);
  EXPECT_THROW(fFactory.TryCreateObject(ITestThing::IID, 1), ERangeError);
  EXPECT_TRUE(fFactory.GetClasses(kOtherGUID).empty());
}

TEST_F(FactoryTest, ClassWhoseInitializationFailsIsNotRegistered) {
  gInitializeCalls = 0;
  // The exception of the class initialisation reaches the caller of RegisterClass, and the class
  // must not stay behind in the list.
  EXPECT_THROW(fFactory.RegisterClass(ITestThing::IID, CreateAdapter<TRefusing>(), 0), EMessage);
  EXPECT_EQ(gInitializeCalls, 1);
  EXPECT_TRUE(fFactory.GetClasses(ITestThing::IID).empty());
  // After the failed registration the interface counts as one without classes: the result is null
  // and not a range error.
  EXPECT_EQ(fFactory.TryCreateObject(ITestThing::IID, 0), nullptr);

  fFactory.RegisterClass(ITestThing::IID, CreateAdapter<TCounted>(), 0);
  // One call from the refused class and one from this one: initialisation ran once for each
  // registration.
  EXPECT_EQ(gInitializeCalls, 2);
  // The class is initialised with the very instance that the factory was built for.
  EXPECT_EQ(gInitializedWith, fInstance.Get());
  EXPECT_EQ(Order(ITestThing::IID), "Counted");
}

TEST_F(FactoryTest, ConstructorsMayUseTheFactory) {
  gFactory = &fFactory;
  fFactory.RegisterClass(kOtherGUID, CreateAdapter<TThingC>(), 0);
  fFactory.RegisterClass(ITestThing::IID, CreateAdapter<TNesting>(), 0);
  // Another thread works with the factory meanwhile.
  std::thread other([&] {
    // With priority -1 each new entry goes behind TThingC, which has 0. Index 0 under kOtherGUID
    // therefore stays the same class while the list grows.
    for (int i = 0; i < 200; ++i) fFactory.RegisterClass(kOtherGUID, CreateAdapter<TThingD>(), -1);
  });
  // "NC" must come back each time: the nested creation finds TThingC at index 0 however far the
  // other thread has got.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(Created(fFactory.CreateObject(ITestThing::IID, 0)), "NC");
  other.join();
  // The one TThingC plus 200 registrations of the other thread; a lost insertion would show as a
  // smaller number. Counting is meaningful only after the join.
  EXPECT_EQ(fFactory.GetClasses(kOtherGUID).size(), 201u);
  // The fixture's factory goes away with this test, so the global pointer must not keep its
  // address.
  gFactory = nullptr;
}

TEST_F(FactoryTest, ValueAndDocumentCreators) {
  EXPECT_EQ(fFactory.CreatePersistentNumber(2.5)->GetValue(), 2.5);
  EXPECT_EQ(fFactory.CreatePersistentString("x")->GetValue(), "x");
  EXPECT_TRUE(fFactory.CreatePersistentBoolean(true)->GetValue());
  EXPECT_EQ(fFactory.CreatePersistentNull()->GetType(), TPersistentType::ptNull);
  EXPECT_EQ(fFactory.CreatePersistentObject()->GetType(), TPersistentType::ptObject);
  EXPECT_EQ(fFactory.CreatePersistentArray()->GetType(), TPersistentType::ptArray);
  // A new document has no root element yet, while one read from a string has the element of its
  // text.
  EXPECT_EQ(fFactory.CreateXMLDocument()->GetDocumentElement(), nullptr);
  EXPECT_EQ(fFactory.CreateXMLDocumentFromString("<a><b/></a>")->GetDocumentElement()->GetNodeName(), "a");
  TRef<IStrings> strings = fFactory.CreateStrings();
  EXPECT_EQ(strings->GetCount(), 0);
  // Compares the references: each call returns a list of its own, so filling one cannot change
  // another.
  EXPECT_NE(fFactory.CreateStrings(), strings);
}

TEST_F(FactoryTest, ItemDescriptionFolderFromTheConfiguration) {
  test::TempDir dir;
  test::WriteFile(dir / "Tarvok.ini", "[Options]\r\nMMDFolder=/srv/mmd\r\n");
  TRef<IConfiguration> config = MakeRef<TIniFileConfiguration>(dir.Path().string());
  // Unlike the fixture's factory, this one is given a configuration and takes its folder from
  // there.
  TFactory factory(fInstance.Get(), config);
  EXPECT_EQ(factory.GetMMDFolder(), "/srv/mmd");
  // Setting it does not write the configuration.
  factory.SetMMDFolder("/other");
  EXPECT_EQ(factory.GetMMDFolder(), "/other");
  // The value is read through the same configuration object, so even a change not yet written to
  // the file would be seen.
  EXPECT_EQ(config->ReadString(ccMain, "Options", "MMDFolder", ""), "/srv/mmd");
  EXPECT_EQ(fFactory.GetMMDFolder(), "");
}

// ---- lookups over the factory of an instance

class TRankedA : public TThing<'A'> {
  TARVOK_CLASS_ATTRIBUTES(TRankedA, ClassIDAttribute("Alpha"))
  using TThing::TThing;
};
class TRankedB : public TThing<'B'> {
  // This priority belongs to the class itself. It is separate from the one passed to
  // RegisterClass, which decides the place in the list.
  TARVOK_CLASS_ATTRIBUTES(TRankedB, ClassIDAttribute("Beta"), ClassPriorityAttribute(5))
  using TThing::TThing;
};
class TRankedC : public TThing<'C'> {
  TARVOK_CLASS_ATTRIBUTES(TRankedC, ClassIDAttribute("Gamma"), ClassPriorityAttribute(5))
  using TThing::TThing;
};

TEST(FactoryLookups, PreferredClassAndCreationByClassID) {
  TRef<test::TListInstance> instance = MakeRef<test::TListInstance>();
  TRef<IInstanceData> data(instance.Get());
  // Without classes of the kind the result is an empty reference, not an exception.
  EXPECT_FALSE(GetPreferredFactoryClass(data, ITestThing::IID));
  // All three are registered with priority 0 and so stay in the order Alpha, Beta, Gamma. Beta and
  // Gamma share the class priority 5, and Beta comes first, so Beta is the preferred one.
  instance->Factory().RegisterClass(ITestThing::IID, CreateAdapter<TRankedA>(), 0);
  instance->Factory().RegisterClass(ITestThing::IID, CreateAdapter<TRankedB>(), 0);
  instance->Factory().RegisterClass(ITestThing::IID, CreateAdapter<TRankedC>(), 0);
  // The highest class priority; the first in factory order among equals.
  EXPECT_EQ(GetPreferredFactoryClass(data, ITestThing::IID)->GetClassID(), "Beta");

  const auto classes = instance->Factory().GetClasses(ITestThing::IID);
  EXPECT_EQ(Supports<ITestThing>(CreateByClassID(data, classes, "Gamma"))->Name(), "C");
  // "gamma" shows that case matters in this lookup too, and "Delta" names a class that does not
  // exist. The message must quote the identifier unchanged.
  for (const char* id : {"gamma", "", "Delta"}) {
    try {
      CreateByClassID(data, classes, id);
      ADD_FAILURE() << id;
    } catch (const EMessage& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unknown class: ") + id);
    }
  }
  // A missing factory is an error, whereas a factory without matching classes gives an empty
  // reference. The instance is a temporary that lives until the end of this expression, long
  // enough for the call.
  EXPECT_THROW(GetPreferredFactoryClass(TRef<IInstanceData>(MakeRef<TTestInstance>().Get()), ITestThing::IID),
               EMessage)
      << "an instance without a factory";
}

}  // namespace
}  // namespace tarvok
