// Tests of serializable objects: XML and value-tree forms of every field kind, load rules, filters,
// copying, comparison, field access and the declaration checks of the field table.
#include "classes/serializable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "classes/message_dispatcher.h"
#include "classes/messages.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "run_tool.h"
#include "test_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TTestInstance;
using test::UseGermanNumbers;

// The values count from 0 and serve as bit numbers in the set masks below: 0b101 holds mdNormal
// (bit 0) and mdShuffle (bit 2).
enum TMode { mdNormal, mdLoop, mdShuffle };
// The "md" prefix is dropped in stored text, so mdShuffle is saved as "Shuffle".
const TTypeInfo kModeInfo = TTypeInfo::Enumeration("TMode", "md", {"mdNormal", "mdLoop", "mdShuffle"});
const TTypeInfo kModesInfo = TTypeInfo::Set("TModes", kModeInfo);

// The example of the stored form: element E, class K, A, B as attribute, C on/off, parent's D.
class TExampleBase : public TSerializableObject {
  TARVOK_CLASS_ATTRIBUTES(TExampleBase, ClassIDAttribute("ExampleBase"))
  TARVOK_SERIALIZABLE(TExampleBase, TSerializableObject)
 public:
  using TSerializableObject::TSerializableObject;
  std::string D;
  // Not declared as a field, so it is neither saved nor copied, and a clone starts again at 0.
  int LoadedCount = 0;

 protected:
  void Loaded() override { ++LoadedCount; }

 private:
  static void DeclareFields(TFieldDeclarations<TExampleBase>& f) {
    f.NodeName("Base");
    f.String("D", &TExampleBase::D);
  }
};

class TExample : public TExampleBase {
  TARVOK_CLASS_ATTRIBUTES(TExample, ClassIDAttribute("K"))
  TARVOK_SERIALIZABLE(TExample, TExampleBase)
 public:
  using TExampleBase::TExampleBase;
  int32_t A = 0;
  bool B = false;
  // Agrees with the default declared for "C" below; a switch that is on is therefore not written.
  bool C = true;

 private:
  // The name "E" replaces the parent's "Base". A class's own fields are written before inherited
  // ones, so A comes before D in the XML.
  static void DeclareFields(TFieldDeclarations<TExample>& f) {
    f.NodeName("E");
    f.Integer("A", &TExample::A);
    f.Boolean("B", &TExample::B).XMLAttribute();
    f.OnOff("C", &TExample::C, true);
  }
};

// A sibling of TExample: they share TExampleBase's fields only.
class TSibling : public TExampleBase {
  TARVOK_CLASS_ATTRIBUTES(TSibling, ClassIDAttribute("Sibling"))
  TARVOK_SERIALIZABLE(TSibling, TExampleBase)
 public:
  using TExampleBase::TExampleBase;
  int32_t A = 0;

 private:
  // The key "A" also exists in TExample, but the two are separate declarations. Assign goes by the
  // common class and not by equal keys, so this A is left alone when a TExample is assigned.
  static void DeclareFields(TFieldDeclarations<TSibling>& f) { f.Integer("A", &TSibling::A); }
};

// No own declarations: inherits element name and fields, has its own class identifier.
class TPlainChild : public TExample {
  TARVOK_CLASS_ATTRIBUTES(TPlainChild, ClassIDAttribute("PlainChild"))
  TARVOK_SERIALIZABLE(TPlainChild, TExample)
 public:
  using TExample::TExample;
};

// Forgot its TARVOK_SERIALIZABLE line.
class TUndeclared : public TExample {
 public:
  using TExample::TExample;
};

// Declares no element name. Saved on its own it is called after the C++ class, TNested; as a
// member it takes the key of the field that holds it, such as "Inner".
class TNested : public TSerializableObject {
  TARVOK_CLASS_ATTRIBUTES(TNested, ClassIDAttribute("Nested"))
  TARVOK_SERIALIZABLE(TNested, TSerializableObject)
 public:
  using TSerializableObject::TSerializableObject;
  std::string Title;
  int32_t Value = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TNested>& f) {
    f.String("Title", &TNested::Title);
    // An attribute, which matters for nesting: an object whose only content is attributes is left
    // out of its parent's XML.
    f.Integer("Value", &TNested::Value).XMLAttribute();
  }
};

// A plain struct inside the object, whose Gain has no member pointer of TAllKinds and is reached
// through an accessor function instead.
struct TLevels {
  double Gain = 0;
};

// One field for each kind of declaration the tests cover. The member initialisers are not what a
// new object shows where a default is declared: construction puts the declared defaults in place,
// so a fresh object has Int 7 and Str "def" although they start as 0 and empty.
class TAllKinds : public TSerializableObject {
  TARVOK_CLASS_ATTRIBUTES(TAllKinds, ClassIDAttribute("AllKinds"))
  TARVOK_SERIALIZABLE(TAllKinds, TSerializableObject)
 public:
  // Bits reported to observers when the field changes. A field without a Change call reports
  // 0xFFFFFFFF, as Mode and Bool do in the field access test.
  static constexpr uint32_t cdInt = 0x01, cdStr = 0x02, cdLines = 0x04;
  // Filter bits work by exclusion: a bit passed to Save or SaveAsXML leaves the fields marked with
  // it out.
  static constexpr uint32_t sfInt = 0x01, sfLines = 0x02, sfInner = 0x04;
  using TSerializableObject::TSerializableObject;

  std::string Str, Pass, Attr;
  int32_t Int = 0;
  bool Bool = false, BoolT = false, Switch = false;
  double Float = 0, Stamp = 0, At = 0, Len = 0;
  float Single = 0;
  TColor Color = 0;
  TMode Mode = mdNormal;
  // Sets held as plain masks, one bit per TMode value; 0b111 is the full set.
  uint32_t Modes = 0, Tagged = 0, ModeList = 0;
  TRef<IStrings> Lines = NewStrings();
  TRef<IStrings> Map = NewStrings();
  // The base class is constructed before the members, so fInstance is already set when the nested
  // object is created from it.
  TRef<TNested> Inner = MakeRef<TNested>(fInstance);
  TLevels Levels;

 private:
  static void DeclareFields(TFieldDeclarations<TAllKinds>& f) {
    f.NodeName("All");
    // The third argument is the default. It fills new objects, stands in for absent or unreadable
    // text on loading, and is not written when the field equals it.
    f.String("Str", &TAllKinds::Str, "def").Change(cdStr);
    f.Integer("Int", &TAllKinds::Int, 7).Filter(sfInt).Change(cdInt);
    f.Boolean("Bool", &TAllKinds::Bool);
    f.Boolean("BoolT", &TAllKinds::BoolT, true);
    f.OnOff("Switch", &TAllKinds::Switch, true);
    f.Float("Float", &TAllKinds::Float);
    f.Float("Single", &TAllKinds::Single, 1.5);
    // With a default other than 0, a zero stamp must be written to survive a reload. It appears as
    // an empty element.
    f.DateTime("Stamp", &TAllKinds::Stamp, 1.0);
    f.Time("At", &TAllKinds::At);
    f.TimeValue("Len", &TAllKinds::Len);
    f.Color("Color", &TAllKinds::Color, 0x00FF00);
    f.Enum("Mode", &TAllKinds::Mode, kModeInfo, mdNormal);
    f.EnumSet("Modes", &TAllKinds::Modes, kModesInfo);
    // The same set type is stored in three ways: Modes as one child element per member, Tagged as
    // "Item" elements with a name, and ModeList as comma-separated text.
    f.EnumSet("Tagged", &TAllKinds::Tagged, kModesInfo, "Item");
    // The default is the full set, 0b111. An empty set differs from it and is written as "-",
    // which keeps it apart from a missing element.
    f.EnumSetList("ModeList", &TAllKinds::ModeList, kModesInfo, "All");
    f.Password("Pass", &TAllKinds::Pass);
    f.Strings("Lines", &TAllKinds::Lines, "Line").Filter(sfLines).Change(cdLines);
    // The texts name the item element and its two attributes, which gives <Item Name="Host"
    // Value="studio"/> for the line Host=studio.
    f.StringsMap("Map", &TAllKinds::Map, "Item", "Name", "Value", true);
    f.Object("Inner", &TAllKinds::Inner).Filter(sfInner);
    f.String("Attr", &TAllKinds::Attr).XMLAttribute();
    // Returning a reference lets the one function serve both reading and writing of the field.
    f.Float("Gain", [](TAllKinds& o) -> double& { return o.Levels.Gain; });
  }
};

// Saved forms without the class identifier.
class TMetadata : public TExample {
  TARVOK_CLASS_ATTRIBUTES(TMetadata, ClassIDAttribute("Metadata"))
  TARVOK_SERIALIZABLE(TMetadata, TExample)
 public:
  using TExample::TExample;

 protected:
  // Without the class identifier an object in its default state saves as a bare <Metadata/> and as
  // {} in the value tree.
  bool PersistencyUseClassName() override { return false; }

 private:
  // Only the element name changes here; fields A to D are still those of the parent classes.
  static void DeclareFields(TFieldDeclarations<TMetadata>& f) { f.NodeName("Metadata"); }
};

class TDuplicateKey : public TSerializableObject {
  TARVOK_SERIALIZABLE(TDuplicateKey, TSerializableObject)
 public:
  using TSerializableObject::TSerializableObject;
  int32_t X = 0, Y = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TDuplicateKey>& f) {
    f.Integer("X", &TDuplicateKey::X);
    // The repeated key is the fault under test: one stored name cannot tell two members apart. The
    // refusal comes as early as construction, before anything is saved.
    f.Integer("X", &TDuplicateKey::Y);
  }
};

TARVOK_ENUM(TTypedMode, "tm", (tmNormal, tmLoop, tmShuffle));
using TTypedModes = TSet<TTypedMode>;

// The same kinds as the mask fields above, declared through the compile-time enumeration tables.
class TTypedKinds : public TSerializableObject {
  TARVOK_CLASS_ATTRIBUTES(TTypedKinds, ClassIDAttribute("TypedKinds"))
  TARVOK_SERIALIZABLE(TTypedKinds, TSerializableObject)
 public:
  using TSerializableObject::TSerializableObject;
  // Replaced during construction by the declared default tmLoop.
  TTypedMode Mode = tmNormal;
  TTypedModes Modes, Tagged, List, ListAll;

 private:
  static void DeclareFields(TFieldDeclarations<TTypedKinds>& f) {
    f.NodeName("T");
    // No type information is passed, unlike the mask fields; the enumeration type itself leads to
    // its table of names.
    f.Enum("Mode", &TTypedKinds::Mode, tmLoop);
    f.EnumSet("Modes", &TTypedKinds::Modes);
    // For a set stored as elements the default fills new objects but does not suppress writing:
    // Tagged is saved even when it still equals {tmLoop, tmShuffle}.
    f.EnumSet("Tagged", &TTypedKinds::Tagged, "Item", {tmLoop, tmShuffle});
    f.EnumSetList("List", &TTypedKinds::List);
    // Next to List, whose default is the empty set, this shows both directions: the full set is
    // omitted here and the empty one is written as "-".
    f.EnumSetList("ListAll", &TTypedKinds::ListAll, TTypedModes::All());
  }
};

// GoogleTest builds a new fixture for each test, so observers and queues of one test do not reach
// the next.
struct Serializable : ::testing::Test {
  TRef<TTestInstance> Instance = MakeRef<TTestInstance>();
  template <class T>
  TRef<T> Make() {
    return MakeRef<T>(Instance);
  }
  static std::string Wrap(const std::string& iInner) {
    // An element without content is written in its short form, so an empty inner text needs a
    // different expectation from an open and close pair.
    return iInner.empty() ? "<All Class=\"AllKinds\"/>" : "<All Class=\"AllKinds\">" + iInner + "</All>";
  }
  static TRef<ISXMLNode> Parse(const std::string& iXML) { return CreateXMLDocFromXML(iXML)->GetDocumentElement(); }
};

TEST_F(Serializable, ExampleClassSavesAsShown) {
  TRef<TExample> e = Make<TExample>();
  // A is 0, B is false and C is true, all equal to their defaults, so nothing but the class
  // identifier remains.
  EXPECT_EQ(e->GetXML(false), "<E Class=\"K\"/>");
  e->A = 5;
  e->B = true;
  EXPECT_EQ(e->GetXML(false), "<E Class=\"K\" B=\"true\"><A>5</A></E>");
  e->D = "x";
  EXPECT_EQ(e->GetXML(false), "<E Class=\"K\" B=\"true\"><A>5</A><D>x</D></E>");
  // The element name is inherited, the class identifier is the class's own.
  EXPECT_EQ(Make<TPlainChild>()->GetXML(false), "<E Class=\"PlainChild\"/>");
  EXPECT_EQ(Make<TNested>()->GetXML(false), "<TNested Class=\"Nested\"/>");
  TRef<TMetadata> meta = Make<TMetadata>();
  EXPECT_EQ(meta->GetXML(false), "<Metadata/>");
  EXPECT_EQ(meta->Save(0)->AsJSon(false, false), "{}");
  meta->A = 1;
  EXPECT_EQ(meta->GetXML(false), "<Metadata><A>1</A></Metadata>");
  EXPECT_EQ(meta->Save(0)->AsJSon(false, false), R"({"A":1})");

  TRef<TExample> back = Make<TExample>();
  // Moved away from its default on purpose. The saved form has no C element, so the load must
  // bring back true rather than leave the old value.
  back->C = false;
  back->LoadFromXML(e->GetXMLDoc()->GetDocumentElement());
  EXPECT_EQ(back->A, 5);
  EXPECT_TRUE(back->B);
  EXPECT_TRUE(back->C);
  EXPECT_EQ(back->D, "x");
}

TEST_F(Serializable, TypedEnumerationAndSetMembers) {
  TRef<TTypedKinds> t = Make<TTypedKinds>();
  // Declared defaults are taken at construction; scalars and set lists equal to them are not
  // written, a non-empty member set always is.
  EXPECT_EQ(t->Mode, tmLoop);
  EXPECT_EQ(t->Tagged, (TTypedModes{tmLoop, tmShuffle}));
  EXPECT_EQ(t->ListAll, TTypedModes::All());
  EXPECT_EQ(t->Save(0)->AsJSon(false, false), R"({"Class":"TypedKinds","Tagged":["Loop","Shuffle"]})");

  t->Mode = tmShuffle;
  t->Modes = {tmNormal, tmShuffle};
  t->Tagged = {tmNormal};
  t->List = {tmLoop};
  t->ListAll = {};
  // Every member now differs from its default, so each one appears in the text.
  const std::string xml =
      "<T Class=\"TypedKinds\"><Mode>Shuffle</Mode><Modes><Normal/><Shuffle/></Modes>"
      "<Tagged><Item Name=\"Normal\" Value=\"on\"/></Tagged><List>Loop</List><ListAll>-</ListAll></T>";
  EXPECT_EQ(t->GetXML(false), xml);
  // tmNormal is bit 0 and tmShuffle is bit 2, hence 1 + 4 = 5.
  EXPECT_EQ(t->GetField("Modes").AsUInt32(), 5u);

  TRef<TTypedKinds> back = Make<TTypedKinds>();
  back->LoadFromXML(Parse(xml));
  // The new object began with Tagged as {tmLoop, tmShuffle}. Equality shows that loading replaces
  // a default set and does not merge into it.
  EXPECT_TRUE(back->Equals(TRef<ISerializable>(t.Get())));
  back = Make<TTypedKinds>();
  back->Load(t->Save(0));
  EXPECT_EQ(back->GetXML(false), xml);
  // The mask 2 has only bit 1 set, which is tmLoop.
  back->SetField("Modes", Variant(uint32_t{2}));
  EXPECT_EQ(back->Modes, TTypedModes{tmLoop});
}

// One row per field kind: the value set, the saved XML, the saved value tree; each row reads back.
// The table runs under the C locale and under one with a decimal comma.
TEST_F(Serializable, TextFormsOfEveryKind) {
  struct Case {
    const char* Name;
    std::function<void(TAllKinds&)> Set;
    std::string XML;   // inside <All Class="AllKinds">
    std::string JSON;  // compact value tree
  };
  const double stamp = EncodeDate(2024, 3, 1) + EncodeTime(13, 5, 9, 0);
  // The colour row shows the byte order: the lowest byte is red, so 0x0000FF becomes #FF0000. A
  // time value is seconds with three decimals in XML, 90.250, but a plain number in the value
  // tree. Rows whose XML is empty although a value was set concern attributes, which are not child
  // elements.
  const std::vector<Case> cases = {
      {"defaults", [](TAllKinds&) {}, "", R"({"Class":"AllKinds"})"},
      {"string", [](TAllKinds& o) { o.Str = "a<b"; }, "<Str>a&lt;b</Str>", R"({"Class":"AllKinds","Str":"a<b"})"},
      {"string set empty against a default", [](TAllKinds& o) { o.Str = ""; }, "<Str/>",
       R"({"Class":"AllKinds","Str":""})"},
      {"integer", [](TAllKinds& o) { o.Int = -42; }, "<Int>-42</Int>", R"({"Class":"AllKinds","Int":-42})"},
      {"boolean", [](TAllKinds& o) { o.Bool = true; }, "<Bool>true</Bool>", R"({"Bool":true,"Class":"AllKinds"})"},
      {"boolean false against default true", [](TAllKinds& o) { o.BoolT = false; }, "<BoolT>false</BoolT>",
       R"({"BoolT":false,"Class":"AllKinds"})"},
      {"on/off", [](TAllKinds& o) { o.Switch = false; }, "<Switch>off</Switch>",
       R"({"Class":"AllKinds","Switch":false})"},
      {"float locale-free", [](TAllKinds& o) { o.Float = 0.5; }, "<Float>0.5</Float>",
       R"({"Class":"AllKinds","Float":0.5})"},
      {"single float", [](TAllKinds& o) { o.Single = 0.25f; }, "<Single>0.25</Single>",
       R"({"Class":"AllKinds","Single":0.25})"},
      {"date-time", [&](TAllKinds& o) { o.Stamp = stamp; }, "<Stamp>2024-03-01T13:05:09</Stamp>",
       R"({"Class":"AllKinds","Stamp":"2024-03-01T13:05:09"})"},
      {"date-time zero against a non-zero default", [](TAllKinds& o) { o.Stamp = 0; }, "<Stamp/>",
       R"({"Class":"AllKinds","Stamp":""})"},
      {"no colour against a colour default", [](TAllKinds& o) { o.Color = clNone; }, "<Color/>",
       R"({"Class":"AllKinds","Color":""})"},
      {"time of day", [](TAllKinds& o) { o.At = EncodeTime(6, 30, 0, 0); }, "<At>06:30:00</At>",
       R"({"At":"06:30:00","Class":"AllKinds"})"},
      {"time value", [](TAllKinds& o) { o.Len = 90.25; }, "<Len>90.250</Len>", R"({"Class":"AllKinds","Len":90.25})"},
      {"colour", [](TAllKinds& o) { o.Color = 0x0000FF; }, "<Color>#FF0000</Color>",
       R"({"Class":"AllKinds","Color":"#FF0000"})"},
      {"enumeration", [](TAllKinds& o) { o.Mode = mdShuffle; }, "<Mode>Shuffle</Mode>",
       R"({"Class":"AllKinds","Mode":"Shuffle"})"},
      {"set as one child per member", [](TAllKinds& o) { o.Modes = 0b101; }, "<Modes><Normal/><Shuffle/></Modes>",
       R"({"Class":"AllKinds","Modes":["Normal","Shuffle"]})"},
      {"set as item tags", [](TAllKinds& o) { o.Tagged = 0b010; },
       "<Tagged><Item Name=\"Loop\" Value=\"on\"/></Tagged>", R"({"Class":"AllKinds","Tagged":["Loop"]})"},
      {"set list", [](TAllKinds& o) { o.ModeList = 0b011; }, "<ModeList>Normal,Loop</ModeList>",
       R"({"Class":"AllKinds","ModeList":"Normal,Loop"})"},
      {"empty set list", [](TAllKinds& o) { o.ModeList = 0; }, "<ModeList>-</ModeList>",
       R"({"Class":"AllKinds","ModeList":"-"})"},
      {"password", [](TAllKinds& o) { o.Pass = "secret"; }, "<Pass>base64:c2VjcmV0</Pass>",
       R"({"Class":"AllKinds","Pass":"base64:c2VjcmV0"})"},
      {"strings", [](TAllKinds& o) { o.Lines->Add("one")->Add("two"); },
       "<Lines><Line>one</Line><Line>two</Line></Lines>", R"({"Class":"AllKinds","Lines":["one","two"]})"},
      {"string map", [](TAllKinds& o) { o.Map->SetValue("Host", "studio"); },
       "<Map><Item Name=\"Host\" Value=\"studio\"/></Map>", R"({"Class":"AllKinds","Map":{"Host":"studio"}})"},
      {"string map leaves lines without a name out of both forms",
       [](TAllKinds& o) { o.Map->Add("=nameless")->Add("Host=studio"); },
       "<Map><Item Name=\"Host\" Value=\"studio\"/></Map>", R"({"Class":"AllKinds","Map":{"Host":"studio"}})"},
      {"nested object", [](TAllKinds& o) { o.Inner->Title = "in"; },
       "<Inner Class=\"Nested\"><Title>in</Title></Inner>",
       R"({"Class":"AllKinds","Inner":{"Class":"Nested","Title":"in"}})"},
      {"nested object holding only attributes is left out of XML", [](TAllKinds& o) { o.Inner->Value = 3; }, "",
       R"({"Class":"AllKinds","Inner":{"Class":"Nested","Value":3}})"},
      {"XML attribute", [](TAllKinds& o) { o.Attr = "x"; }, "", R"({"Attr":"x","Class":"AllKinds"})"},
      {"field through an accessor", [](TAllKinds& o) { o.Levels.Gain = -6; }, "<Gain>-6</Gain>",
       R"({"Class":"AllKinds","Gain":-6})"},
  };
  // The nested object is always in the value tree; the rows without it expect it in its default form.
  auto expectedJSON = [](const std::string& iJSON) {
    // Rows that mention Inner state their full text. The others are parsed, given the default
    // nested object and written again; members come out in name order, so Inner lands in its
    // proper place.
    if (iJSON.find("\"Inner\"") != std::string::npos) return iJSON;
    TRef<IPersistentObject> o = PersistentFromJSON(iJSON)->AsObject();
    o->SetValue("Inner", PersistentFromJSON(R"({"Class":"Nested"})"));
    // The arguments match those of the Save comparison in the loop, so that both texts are
    // formatted alike.
    return o->AsJSon(false, true);
  };
  const bool german = UseGermanNumbers();
  // If the German locale cannot be used, the second pass simply repeats the C locale.
  for (const char* locale : {"C", german ? "de_DE.UTF-8" : "C"}) {
    std::setlocale(LC_ALL, locale);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + " under " + locale);
      TRef<TAllKinds> o = Make<TAllKinds>();
      c.Set(*o);
      std::string xml = o->GetXML(false);
      // The attribute sits in the start tag, outside the part that Wrap can fill, so this row
      // needs its own expectation.
      if (std::string(c.Name) == "XML attribute") {
        EXPECT_EQ(xml, "<All Class=\"AllKinds\" Attr=\"x\"/>");
      } else {
        EXPECT_EQ(xml, Wrap(c.XML));
      }
      EXPECT_EQ(o->Save(0)->AsJSon(false, true), expectedJSON(c.JSON));

      TRef<TAllKinds> fromXML = Make<TAllKinds>();
      fromXML->LoadFromXML(Parse(xml));
      // Compares the saved text and not the objects: a nested object holding only attributes is
      // not in the XML, so its Value of 3 could not come back this way.
      EXPECT_EQ(fromXML->GetXML(false), xml);
      TRef<TAllKinds> fromTree = Make<TAllKinds>();
      // Going through JSON text, and not handing over the tree itself, shows that the text alone
      // carries the values.
      fromTree->Load(PersistentFromJSON(o->Save(0)->AsJSon(false, false)));
      EXPECT_TRUE(fromTree->Equals(TRef<ISerializable>(o)));
    }
  }
  // The locale belongs to the whole process; a decimal comma left behind would affect number
  // formatting in later tests.
  std::setlocale(LC_ALL, "C");
}

TEST_F(Serializable, FiltersLeaveFieldsOut) {
  TRef<TAllKinds> o = Make<TAllKinds>();
  o->Int = 1;
  o->Lines->Add("l");
  o->Inner->Title = "t";
  // Written together with the title: once the nested element has a child, its attributes are saved
  // too.
  o->Inner->Value = 2;
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  // The bits combine to 0x03 and remove Int and Lines. The fields still at their defaults would
  // not be written anyway, which leaves Inner alone.
  EXPECT_EQ(o->SaveAsXML(doc, TAllKinds::sfInt | TAllKinds::sfLines)->GetXML(false),
            Wrap("<Inner Class=\"Nested\" Value=\"2\"><Title>t</Title></Inner>"));
  EXPECT_EQ(o->SaveAsXML(doc, TAllKinds::sfInner)->GetXML(false),
            Wrap("<Int>1</Int><Lines><Line>l</Line></Lines>"));
  // Value tree: the filtered members are gone; the nested object is saved with filter 0.
  TRef<IPersistentObject> tree = o->Save(TAllKinds::sfInt | TAllKinds::sfLines)->AsObject();
  EXPECT_FALSE(tree->FindValue("Int"));
  EXPECT_FALSE(tree->FindValue("Lines"));
  EXPECT_EQ(tree->FindValue("Inner")->AsJSon(false, false), R"({"Class":"Nested","Title":"t","Value":2})");
}

// Each row: the element read into a fresh object, and what a field then holds.
TEST_F(Serializable, XMLLoadRules) {
  struct Case {
    const char* Name;
    std::string XML;  // inside <All>
    std::function<void(TAllKinds&)> Check;
  };
  // Unreadable text gives the declared default and does not stop the load: 4294967296 is 2^32,
  // beyond 32 bits, so Int becomes 7 and not a truncated 0. Sets differ in that unknown members
  // are skipped and the known ones kept. A time value of 1:30 is one minute and thirty seconds,
  // 90.
  const std::vector<Case> cases = {
      {"absent fields take their defaults", "",
       [](TAllKinds& o) {
         EXPECT_EQ(o.Str, "def");
         EXPECT_EQ(o.Int, 7);
         EXPECT_TRUE(o.BoolT);
         // The declared "All" covers the three members, bits 0 to 2.
         EXPECT_EQ(o.ModeList, 0b111u);
         EXPECT_EQ(o.Color, 0x00FF00);
         EXPECT_EQ(o.Stamp, 1.0);
       }},
      {"empty string element is empty text", "<Str/>", [](TAllKinds& o) { EXPECT_EQ(o.Str, ""); }},
      {"empty Boolean element reads true", "<Bool/>", [](TAllKinds& o) { EXPECT_TRUE(o.Bool); }},
      {"empty on/off element reads its default", "<Switch/>", [](TAllKinds& o) { EXPECT_TRUE(o.Switch); }},
      {"Boolean other text is the default", "<BoolT>maybe</BoolT>", [](TAllKinds& o) { EXPECT_TRUE(o.BoolT); }},
      {"integer that is no number", "<Int>12abc</Int>", [](TAllKinds& o) { EXPECT_EQ(o.Int, 7); }},
      {"integer beyond 32 bits", "<Int>4294967296</Int>", [](TAllKinds& o) { EXPECT_EQ(o.Int, 7); }},
      {"float with a comma", "<Float>0,5</Float>", [](TAllKinds& o) { EXPECT_EQ(o.Float, 0.5); }},
      {"float with a point", "<Float>0.5</Float>", [](TAllKinds& o) { EXPECT_EQ(o.Float, 0.5); }},
      {"bad float", "<Float>half</Float>", [](TAllKinds& o) { EXPECT_EQ(o.Float, 0); }},
      {"bad date-time", "<Stamp>yesterday</Stamp>", [](TAllKinds& o) { EXPECT_EQ(o.Stamp, 1.0); }},
      {"time value as h:mm:ss", "<Len>1:30</Len>", [](TAllKinds& o) { EXPECT_EQ(o.Len, 90); }},
      {"bad time value", "<Len>soon</Len>", [](TAllKinds& o) { EXPECT_EQ(o.Len, 0); }},
      {"bad colour", "<Color>#XYZ</Color>", [](TAllKinds& o) { EXPECT_EQ(o.Color, 0x00FF00); }},
      {"unknown enumeration key", "<Mode>Sideways</Mode>", [](TAllKinds& o) { EXPECT_EQ(o.Mode, mdNormal); }},
      {"enumeration key ignores case", "<Mode>loop</Mode>", [](TAllKinds& o) { EXPECT_EQ(o.Mode, mdLoop); }},
      {"set ignores unknown keys", "<Modes><Loop/><Bogus/></Modes>", [](TAllKinds& o) { EXPECT_EQ(o.Modes, 0b010u); }},
      {"set item tags need a name", "<Tagged><Item Name=\"Shuffle\"/><Item Value=\"on\"/><Other Name=\"Loop\"/></Tagged>",
       [](TAllKinds& o) { EXPECT_EQ(o.Tagged, 0b100u); }},
      {"password typed in plain", "<Pass>plain</Pass>", [](TAllKinds& o) { EXPECT_EQ(o.Pass, "plain"); }},
      {"duplicated element read from its first occurrence", "<Int>1</Int><Int>2</Int>",
       [](TAllKinds& o) { EXPECT_EQ(o.Int, 1); }},
      {"unknown children and attributes ignored", "<Whatever>1</Whatever><Int>3</Int>",
       [](TAllKinds& o) { EXPECT_EQ(o.Int, 3); }},
      {"names are case-sensitive", "<int>3</int>", [](TAllKinds& o) { EXPECT_EQ(o.Int, 7); }},
      {"element holding elements where text belongs", "<Int><x/></Int><Str><y/></Str>",
       [](TAllKinds& o) {
         EXPECT_EQ(o.Int, 7);
         // An element with child elements is not the same as an empty one: <Str/> gives empty
         // text, while this one falls back to "def".
         EXPECT_EQ(o.Str, "def");
       }},
      {"missing XML attribute is empty text for a string", "", [](TAllKinds& o) { EXPECT_EQ(o.Attr, ""); }},
      {"lines holding elements are unreadable", "<Lines><Line>a</Line><Line><x/></Line></Lines><Int>2</Int>",
       [](TAllKinds& o) { EXPECT_EQ(o.Int, 2); }},
      {"map items", "<Map><Item Name=\"A\" Value=\"1\"/><Item Name=\"B\" Value=\"2\"/></Map>",
       [](TAllKinds& o) { EXPECT_EQ(o.Map->GetValue("B"), "2"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TAllKinds> o = Make<TAllKinds>();
    // Values that a load must replace or clear.
    o->Str = "before";
    o->Int = 99;
    o->Attr = "before";
    o->Lines->Add("old");
    // Starts with all members set, so the row expecting 0b010 fails if a load only adds members.
    o->Modes = 0b111;
    // Neither the foreign class identifier nor the unknown attribute prevents loading; the fields
    // are matched by name alone.
    o->LoadFromXML(Parse("<All Class=\"Anything\" Extra=\"1\">" + c.XML + "</All>"));
    c.Check(*o);
    // Holds for each row, whether Lines is absent or unreadable: the line "old" must be gone.
    EXPECT_EQ(o->Lines->GetCount(), 0);
  }
}

TEST_F(Serializable, AbsentNestedObjectIsClearedNotReset) {
  TRef<TAllKinds> o = Make<TAllKinds>();
  o->Inner->Title = "kept";
  o->LoadFromXML(Parse("<All/>"));
  // Nested objects are the exception to the rule that absent fields take their defaults: without
  // an Inner element the existing title stays.
  EXPECT_EQ(o->Inner->Title, "kept");
  // The nested element carries no class identifier and is read into the object that is already
  // there.
  o->LoadFromXML(Parse("<All><Inner Value=\"4\"><Title>new</Title></Inner></All>"));
  EXPECT_EQ(o->Inner->Title, "new");
  EXPECT_EQ(o->Inner->Value, 4);
}

TEST_F(Serializable, ValueTreeLoadRules) {
  struct Case {
    const char* Name;
    std::string JSON;
    std::function<void(TAllKinds&)> Check;
  };
  // As with XML, a value of the wrong type or range gives the default: 1e12 does not fit 32 bits,
  // so Int is 7. Collections instead drop just the unusable items, so of "Shuffle", "nope" and 3
  // only bit 2 is set. A map is held as Name=Value lines, hence "X=1".
  const std::vector<Case> cases = {
      {"empty object gives the defaults", "{}",
       [](TAllKinds& o) {
         EXPECT_EQ(o.Str, "def");
         EXPECT_EQ(o.Int, 7);
         // The list held "old" before the load, so an absent list is emptied and not kept.
         EXPECT_EQ(o.Lines->GetCount(), 0);
       }},
      {"time value from a number", R"({"Len":12.5})", [](TAllKinds& o) { EXPECT_EQ(o.Len, 12.5); }},
      {"time value from text", R"({"Len":"1:30"})", [](TAllKinds& o) { EXPECT_EQ(o.Len, 90); }},
      {"Boolean false against default true", R"({"BoolT":false})", [](TAllKinds& o) { EXPECT_FALSE(o.BoolT); }},
      {"integer of the wrong type", R"({"Int":[1]})", [](TAllKinds& o) { EXPECT_EQ(o.Int, 7); }},
      {"integer beyond 32 bits", R"({"Int":1e12})", [](TAllKinds& o) { EXPECT_EQ(o.Int, 7); }},
      {"number where a string belongs", R"({"Str":5})", [](TAllKinds& o) { EXPECT_EQ(o.Str, "def"); }},
      {"bad colour", R"({"Color":"red"})", [](TAllKinds& o) { EXPECT_EQ(o.Color, 0x00FF00); }},
      {"set from keys", R"({"Modes":["Shuffle","nope",3]})", [](TAllKinds& o) { EXPECT_EQ(o.Modes, 0b100u); }},
      {"strings skip items that are no text", R"({"Lines":["a",1,"b"]})",
       [](TAllKinds& o) { EXPECT_EQ(StringsToVector(o.Lines), (std::vector<std::string>{"a", "b"})); }},
      {"map", R"({"Map":{"X":"1"}})", [](TAllKinds& o) { EXPECT_EQ(o.Map->GetValue("X"), "1"); }},
      {"map drops a member without a name", R"({"Map":{"":"x","X":"1"}})",
       [](TAllKinds& o) { EXPECT_EQ(StringsToVector(o.Map), (std::vector<std::string>{"X=1"})); }},
      {"map keeps text members in name order", R"({"Map":{"B":"2","A":true,"C":{},"0":"z"}})",
       [](TAllKinds& o) { EXPECT_EQ(StringsToVector(o.Map), (std::vector<std::string>{"0=z", "B=2"})); }},
      {"nested object", R"({"Inner":{"Title":"t"}})", [](TAllKinds& o) { EXPECT_EQ(o.Inner->Title, "t"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TAllKinds> o = Make<TAllKinds>();
    o->Str = "before";
    o->Int = 99;
    o->Lines->Add("old");
    o->Load(PersistentFromJSON(c.JSON));
    c.Check(*o);
  }
}

TEST_F(Serializable, CloneEqualsAndClassIdentity) {
  TRef<TAllKinds> o = Make<TAllKinds>();
  o->Str = "s";
  o->Int = 3;
  o->Modes = 0b011;
  o->Lines->Add("x");
  o->Map->SetValue("k", "v");
  o->Inner->Title = "deep";
  TRef<ISerializable> clone = o->Clone();
  EXPECT_TRUE(clone->Equals(TRef<ISerializable>(o)));
  // The clone owns its lists and nested objects.
  auto* copy = dynamic_cast<TAllKinds*>(clone->GetImplementor());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->Lines.Get(), o->Lines.Get());
  EXPECT_NE(copy->Inner.Get(), o->Inner.Get());
  // Changes nothing but the nested title, so the inequality below also shows that Equals looks
  // into nested objects.
  o->Inner->Title = "changed";
  EXPECT_EQ(copy->Inner->Title, "deep");
  EXPECT_FALSE(clone->Equals(TRef<ISerializable>(o)));

  // Same fields, different class identifiers: never equal.
  TRef<TExample> e = Make<TExample>();
  TRef<TPlainChild> p = Make<TPlainChild>();
  EXPECT_FALSE(e->Equals(TRef<ISerializable>(p)));
  EXPECT_FALSE(e->Equals(nullptr));

  // Construction still succeeds. Clone is refused because the inherited declaration describes
  // TExample, and a copy made from it would be of the wrong class.
  EXPECT_THROW(Make<TUndeclared>()->Clone(), EAssertionFailed);
}

TEST_F(Serializable, AssignCopiesTheNearestCommonClass) {
  TRef<TExample> e = Make<TExample>();
  e->A = 5;
  e->D = "shared";
  TRef<TSibling> s = Make<TSibling>();
  s->A = 9;
  // The nearest class both objects share is TExampleBase, whose only field is D.
  s->Assign(TRef<ISerializable>(e));
  EXPECT_EQ(s->D, "shared");
  EXPECT_EQ(s->A, 9);  // TSibling's own A is no field of TExampleBase

  // A descendant source fills all fields of the target's class.
  TRef<TExample> target = Make<TExample>();
  TRef<TPlainChild> child = Make<TPlainChild>();
  child->A = 4;
  child->B = true;
  target->Assign(TRef<ISerializable>(child));
  EXPECT_EQ(target->A, 4);
  EXPECT_TRUE(target->B);

  // Lists are copied, not shared; self-assignment keeps the content.
  TRef<TAllKinds> a = Make<TAllKinds>(), b = Make<TAllKinds>();
  a->Lines->Add("line");
  b->Assign(TRef<ISerializable>(a));
  // Emptied after the copy: a shared list would now show 0 lines in b as well.
  a->Lines->Clear();
  EXPECT_EQ(b->Lines->GetCount(), 1);
  // An Assign that cleared its target before reading the source would lose the line here.
  b->Assign(TRef<ISerializable>(b));
  EXPECT_EQ(b->Lines->GetCount(), 1);

  // A null source is an error for Assign, whereas Load treats null as nothing to do and Equals
  // answers false.
  EXPECT_THROW(b->Assign(nullptr), EIntfCastError);
}

TEST_F(Serializable, LoadedRunsForLoadAndAssignButNotForCopies) {
  TRef<TExample> e = Make<TExample>();
  TRef<TExample> source = Make<TExample>();
  e->LoadFromXML(Parse("<E/>"));
  EXPECT_EQ(e->LoadedCount, 1);
  e->Load(PersistentFromJSON("{}"));
  EXPECT_EQ(e->LoadedCount, 2);
  e->Load(nullptr);
  // Loading null returns without touching the object, so the hook does not run and the count stays
  // at 2.
  EXPECT_EQ(e->LoadedCount, 2);
  e->Assign(TRef<ISerializable>(source));
  EXPECT_EQ(e->LoadedCount, 3);
  // Copies the fields as Assign does but leaves out the Loaded call.
  e->AssignCopy(TRef<ISerializable>(source));
  EXPECT_EQ(e->LoadedCount, 3);
  TRef<ISerializable> clone = e->Clone();
  // The source stands at 3, so 0 shows both that the counter is not copied and that cloning does
  // not run the hook.
  EXPECT_EQ(dynamic_cast<TExample*>(clone->GetImplementor())->LoadedCount, 0);
}

TEST_F(Serializable, LoadNotifiesOnceWithAllBits) {
  TRef<TAllKinds> o = Make<TAllKinds>();
  std::vector<uint32_t> bits;
  TMessageHandle handle = Instance->Dispatcher().CreateQueue(
      [&](const TRef<IBaseMessage>& m) { bits.push_back(m->GetData(0).AsUInt32()); }, true);
  o->AddObserver(handle);
  o->LoadFromXML(Parse("<All><Int>1</Int><Str>x</Str><Lines><Line>a</Line></Lines></All>"));
  // Int, Str and Lines have change bits of their own, yet a load reports one message with every
  // bit set, not three messages and not 0x07.
  EXPECT_EQ(bits, std::vector<uint32_t>{0xFFFFFFFF});
  // The observer goes before its queue, so that the object does not keep a handle to a deleted
  // queue.
  o->RemoveObserver(handle);
  Instance->Dispatcher().DeleteQueue(handle);
}

TEST_F(Serializable, FieldAccessByKey) {
  TRef<TAllKinds> o = Make<TAllKinds>();
  o->Mode = mdLoop;
  o->Stamp = 45000.5;
  EXPECT_EQ(o->GetField("Str"), Variant("def"));
  EXPECT_EQ(o->GetField("Int"), Variant(int32_t(7)));
  EXPECT_EQ(o->GetField("BoolT"), Variant(true));
  // An enumeration is handed out as its ordinal, not as its stored name.
  EXPECT_EQ(o->GetField("Mode"), Variant(int64_t(1)));
  EXPECT_EQ(o->GetField("Stamp"), Variant::DateTime(45000.5));
  // A list field yields the object's own list and not a copy, so changes made through the result
  // reach the object.
  EXPECT_EQ(o->GetField("Lines").AsInterface().Get(), static_cast<IInterface*>(o->Lines.Get()));

  struct Case {
    const char* Key;
    Variant Value;
    // The union of the bits from all notifications during one SetField; 0 means that no change was
    // reported.
    uint32_t Bits;  // change bits added
    std::function<void(TAllKinds&)> Check;
  };
  // The rows share one object and their order counts: Int is still 7 in the first row, so setting
  // 7 reports nothing, and the text "8" is then converted and reported. Bool accepts any non-zero
  // number as true.
  const std::vector<Case> cases = {
      {"Int", Variant(int64_t(7)), 0, [](TAllKinds& o) { EXPECT_EQ(o.Int, 7); }},
      {"Int", Variant("8"), TAllKinds::cdInt, [](TAllKinds& o) { EXPECT_EQ(o.Int, 8); }},
      {"Str", Variant("def"), 0, nullptr},
      {"Str", Variant("new"), TAllKinds::cdStr, [](TAllKinds& o) { EXPECT_EQ(o.Str, "new"); }},
      {"Mode", Variant(int32_t(2)), 0xFFFFFFFF, [](TAllKinds& o) { EXPECT_EQ(o.Mode, mdShuffle); }},
      {"Bool", Variant(int32_t(5)), 0xFFFFFFFF, [](TAllKinds& o) { EXPECT_TRUE(o.Bool); }},
      {"Lines", Variant(TRef<IStrings>(NewStrings({"a"}))), TAllKinds::cdLines,
       [](TAllKinds& o) { EXPECT_EQ(o.Lines->GetItem(0), "a"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    uint32_t seen = 0;
    TMessageHandle handle = Instance->Dispatcher().CreateQueue(
        [&](const TRef<IBaseMessage>& m) { seen |= m->GetData(0).AsUInt32(); }, true);
    o->AddObserver(handle);
    o->SetField(c.Key, c.Value);
    o->RemoveObserver(handle);
    Instance->Dispatcher().DeleteQueue(handle);
    EXPECT_EQ(seen, c.Bits);
    if (c.Check) c.Check(*o);
  }

  const std::string before = o->GetXML(false);
  try {
    o->SetField("Nope", Variant(1));
    FAIL() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Unknown field: Nope");
  }
  EXPECT_THROW(o->GetField("Nope"), EMessage);
  // The last member, mdShuffle, is 2, so 3 is the first ordinal out of range.
  EXPECT_THROW(o->SetField("Mode", Variant(int32_t(3))), ERangeError);
  // Setting a field is stricter than loading, where unreadable text quietly becomes the default.
  EXPECT_THROW(o->SetField("Int", Variant("many")), EConvertError);
  // The rejected calls must leave the object as it was, with no partial change.
  EXPECT_EQ(o->GetXML(false), before);
}

// Used by one test only, so that its field table is first built while several threads use it.
class TThreadedItem : public TSerializableObject {
  TARVOK_CLASS_ATTRIBUTES(TThreadedItem, ClassIDAttribute("ThreadedItem"))
  TARVOK_SERIALIZABLE(TThreadedItem, TSerializableObject)
 public:
  using TSerializableObject::TSerializableObject;
  std::string Name;
  int32_t Count = 0;
  TRef<IStrings> Lines = NewStrings();

 private:
  static void DeclareFields(TFieldDeclarations<TThreadedItem>& f) {
    f.String("Name", &TThreadedItem::Name);
    // The declared default 1 is met by the second pass of each thread's loop, where the value is
    // not written and has to come back from the default.
    f.Integer("Count", &TThreadedItem::Count, 1);
    f.Strings("Lines", &TThreadedItem::Lines, "Line");
  }
};

TEST_F(Serializable, ObjectsOfOneClassSavedFromSeveralThreads) {
  std::vector<std::thread> threads;
  // The threads only count mismatches; the verdict is given after the join, in the test's own
  // thread.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop goes on changing it while the thread
    // runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The test makes no such object beforehand, so the threads may meet at the first use of
        // the class's field table.
        TRef<TThreadedItem> item = MakeRef<TThreadedItem>(Instance);
        item->SetField("Name", Variant("item " + std::to_string(t)));
        item->SetField("Count", Variant(int32_t(i)));
        item->Lines->Add("line");
        TRef<TThreadedItem> back = MakeRef<TThreadedItem>(Instance);
        back->LoadFromXML(item->GetXMLDoc()->GetDocumentElement());
        // Comparing with a clone brings Clone and Equals into the concurrent use as well.
        if (!back->Equals(item->Clone())) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Assign reads its source under the source's lock: an update of the source that changes two fields
// is copied either before or after it, never half-way. Two threads assigning each other's objects
// both finish.
TEST_F(Serializable, AssignReadsItsSourceUnderTheSourcesLock) {
  TRef<TNested> source = Make<TNested>(), target = Make<TNested>();
  std::atomic<bool> halfway{false};
  std::thread writer([&] {
    // Holds the source's lock until EndUpdate, so both assignments count as one change for other
    // threads.
    source->BeginUpdate();
    source->Title = "new";
    halfway = true;
    // Leaves time for Assign to start while Title is already "new" and Value is still 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source->Value = 2;
    source->EndUpdate();
  });
  while (!halfway) std::this_thread::yield();
  // Has to wait until the writer ends its update. Reading at once would copy "new" together with
  // 0.
  target->Assign(TRef<ISerializable>(source));
  writer.join();
  EXPECT_EQ(target->Title, "new");
  EXPECT_EQ(target->Value, 2);

  // The two loops copy in opposite directions. If each side held its own lock while waiting for
  // the other's, both would stop and the join below would not return.
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) source->Assign(TRef<ISerializable>(target));
  });
  for (int i = 0; i < 200; ++i) target->AssignCopy(TRef<ISerializable>(source));
  other.join();
}

TEST_F(Serializable, FaultyDeclarationsAreRefused) {
  // The exception comes from building the object, so a faulty class cannot be used even once.
  EXPECT_THROW(Make<TDuplicateKey>(), EAssertionFailed);
}

// External readers: xmllint reads the saved file, jq the value-tree JSON.
TEST_F(Serializable, ExternalReaders) {
  test::TempDir dir;
  TRef<TAllKinds> o = Make<TAllKinds>();
  // Holds letters outside ASCII and the characters that XML must escape, so the encoding and the
  // escaping are both checked by a foreign parser.
  o->Str = "Grüße & <more>";
  o->Float = 2.5;
  // Bits 1 and 2 stand for Loop and Shuffle: two items in the XML, and jq's index 1, counted from
  // 0, is Shuffle.
  o->Tagged = 0b110;
  o->Inner->Title = "in";
  const std::string xmlFile = (dir / "all.xml").string();
  o->GetXMLDoc()->SaveToFile(xmlFile, true);
  auto xpath = [&](const std::string& iPath) {
    // The tool's error output is merged into its result, so a failed query shows up as wrong text
    // in the comparison.
    test::TToolResult r = test::RunTool({"xmllint", "--xpath", iPath, xmlFile});
    // The line end belongs to the tool's printing and not to the value, so it is removed before
    // comparing.
    if (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r;
  };
  test::TToolResult r = xpath("string(/All/@Class)");
  ASSERT_TRUE(r.started) << "xmllint is missing (scripts/install-deps installs libxml2-utils)";
  EXPECT_EQ(r.output, "AllKinds");
  EXPECT_EQ(xpath("string(/All/Str)").output, "Grüße & <more>");
  EXPECT_EQ(xpath("string(/All/Float)").output, "2.5");
  EXPECT_EQ(xpath("count(/All/Tagged/Item[@Value='on'])").output, "2");
  EXPECT_EQ(xpath("string(/All/Inner/@Class)").output, "Nested");

  const std::string jsonFile = (dir / "all.json").string();
  o->Save(0)->Save(jsonFile);
  // With -r jq prints strings without quotes, one result per line, which gives the plain text
  // expected below.
  test::TToolResult j = test::RunTool({"jq", "-r", ".Str, .Float, .Tagged[1], .Inner.Title, .Class", jsonFile});
  ASSERT_TRUE(j.started) << "jq is missing (scripts/install-deps installs it)";
  EXPECT_EQ(j.output, "Grüße & <more>\n2.5\nShuffle\nin\nAllKinds\n");

  // And back from the file.
  TRef<TAllKinds> back = Make<TAllKinds>();
  back->LoadFromXML(CreateXMLDocFromFile(xmlFile)->GetDocumentElement());
  EXPECT_TRUE(back->Equals(TRef<ISerializable>(o)));
}

}  // namespace
}  // namespace tarvok
