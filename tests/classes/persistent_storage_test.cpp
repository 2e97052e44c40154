// The persistent value tree: member access, JSON text both ways and property-list conversion.
#include "classes/persistent_storage.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "classes/persistent_json.h"
#include "classes/sxml.h"
#include "run_tool.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::ReadFile;
using test::RunTool;
using test::TempDir;
using test::WriteFile;

// Gives the text of the exception, or "(no error)" if the call returns. A call that wrongly
// succeeds thus shows up as an ordinary mismatch in EXPECT_EQ.
std::string MessageOf(const std::function<void()>& iCall) {
  try {
    iCall();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Checks the file with a parser that shares no code with the tree. With -e, jq also returns a
// non-zero code when the result is null or false, so this suits documents whose root is an object
// or array. A failed ASSERT leaves only this helper, not the calling test.
void ExpectJqAccepts(const std::filesystem::path& iFile) {
  test::TToolResult r = RunTool({"jq", "-e", ".", iFile.string()});
  ASSERT_TRUE(r.started) << "jq is missing (scripts/install-deps installs it)";
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(PersistentStorage, ArrayOfScalarsRoundTrips) {
  TRef<IPersistentArray> array = PersistentFromJSON("[1, 2.5, true, null]")->AsArray();
  ASSERT_EQ(array->GetCount(), 4);
  EXPECT_EQ(array->GetItem(0)->GetType(), TPersistentType::ptNumber);
  EXPECT_EQ(array->GetItem(1)->AsNumber()->GetValue(), 2.5);
  EXPECT_TRUE(array->GetItem(2)->AsBoolean()->GetValue());
  EXPECT_EQ(array->GetItem(3)->GetType(), TPersistentType::ptNull);
  EXPECT_EQ(array->AsJSon(false, false), "[1,2.5,true,null]");
  EXPECT_THROW(array->GetItem(4), ERangeError);
  EXPECT_THROW(array->GetItem(-1), ERangeError);
  // The As... methods only cast and never convert: a number is not turned into a string.
  // FindString on an object does convert numbers.
  EXPECT_THROW(array->GetItem(1)->AsString(), EIntfCastError);
  EXPECT_THROW(array->AsObject(), EIntfCastError);
  array->Delete(0);
  EXPECT_EQ(array->AsJSon(false, false), "[2.5,true,null]");
}

TEST(PersistentStorage, NestedDocumentsRoundTripInEveryLayout) {
  const std::string canonical =
      R"({"empty":{},"list":[0,-3,1e+300,0.1,"x",[],{"deep":[[null]]}],"name":"Caf\u00e9","on":false})";
  TRef<IPersistentStorage> tree = PersistentFromJSON(canonical);
  const std::string compact = tree->AsJSon(false, false);
  for (bool indent : {false, true})
    for (bool escape : {false, true}) {
      std::string text = tree->AsJSon(indent, escape);
      // A newline may appear only as layout, since one inside a string would be written as an
      // escape. Its presence therefore tells whether the text was indented.
      EXPECT_EQ(text.find('\n') != std::string::npos, indent) << text;
      EXPECT_EQ(PersistentFromJSON(text)->AsJSon(false, false), compact);
    }
  // Compared as parsed values, because the texts differ: the compact form writes the accented
  // letter as UTF-8 bytes, the source as an escape.
  EXPECT_EQ(nlohmann::json::parse(compact), nlohmann::json::parse(canonical));
  // The conversions for code that handles JSON values itself give the same tree.
  EXPECT_EQ(JsonValueToPersistent(nlohmann::json::parse(canonical))->AsJSon(false, false), compact);
  EXPECT_EQ(PersistentToJsonValue(tree), nlohmann::json::parse(canonical));
}

TEST(PersistentStorage, EscapedOutputIsPureAscii) {
  const std::string text = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \"q\" \\ \n\t\x01\x7F end";
  auto object = MakeRef<TPersistentObject>();
  object->SetString("text", text)->SetString("n\xC3\xA4me", "v")->SetNumber("pi", 3.25);
  TempDir dir;
  for (bool indent : {false, true}) {
    std::string json = object->AsJSon(indent, true);
    // DEL (0x7F) is outside the allowed range, so it has to be escaped although it is ASCII.
    // Newlines are accepted only as indentation.
    for (char c : json)
      ASSERT_TRUE((c >= 0x20 && c < 0x7F) || (indent && c == '\n')) << "byte " << int(c) << " in " << json;
    WriteFile(dir / "out.json", json);
    ExpectJqAccepts(dir / "out.json");
    TRef<IPersistentObject> back = PersistentFromJSON(json)->AsObject();
    EXPECT_EQ(back->FindString("text", ""), text);
    EXPECT_EQ(back->FindString("n\xC3\xA4me", ""), "v");
  }
  // Save to a file gives the indented and escaped form, the same text as AsJSon(true, true).
  object->Save((dir / "saved.json").string());
  EXPECT_EQ(ReadFile(dir / "saved.json"), object->AsJSon(true, true));
  ExpectJqAccepts(dir / "saved.json");
}

// The pieces that replies write without a tree are the tree's own text, byte for byte: the copied
// characters (ASCII, valid UTF-8) and the ones handed to the tree's writer (control characters,
// DEL, sequences that are no valid UTF-8, everything outside ASCII when escaping).
TEST(PersistentStorage, JSonPiecesMatchTheTreesText) {
  // The sequences sit at the edges of valid UTF-8: F4 8F BF BF is U+10FFFF, the last code point,
  // and F4 90 80 80 is one past it. C0 80 and E0 80 80 spell NUL with too many bytes, and ED A0 80
  // is the surrogate U+D800.
  const std::string texts[] = {
      "",
      "plain ASCII ~ with / slash",
      "\"quoted\" and back\\slash",
      "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBF",
      "tab\tline\nend\x01\x1F",
      "del\x7F",
      "overlong \xC0\x80 and \xE0\x80\x80",
      "surrogate \xED\xA0\x80",
      "above U+10FFFF \xF4\x90\x80\x80",
      "cut short \xE2\x82",
      "lone continuation \x80",
  };
  for (const std::string& text : texts)
    for (bool escape : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(text) + (escape ? " escaped" : ""));
      // Starts with a character already in place, so a function that overwrote its target instead
      // of appending would be caught.
      std::string piece = "[";
      AppendJSonString(piece, text, escape);
      EXPECT_EQ(piece, "[" + MakeRef<TPersistentString>(text)->AsJSon(false, escape));
    }
  // Covers whole numbers, which are written without a fraction, negative zero, and both sides of
  // 2^53 = 9007199254740992, above which a double no longer holds every integer. NaN and infinity
  // have no JSON form, yet both writers must agree on them.
  for (double number : {0.0, -0.0, 180.0, -3.0, 180.5, 0.25, 1e-7, 9007199254740992.0, 9007199254740994.0, 1e300,
                        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(number);
    std::string piece = ":";
    AppendJSonNumber(piece, number);
    EXPECT_EQ(piece, ":" + MakeRef<TPersistentNumber>(number)->AsJSon(false, false));
  }
}

TEST(PersistentStorage, FindWithDefaults) {
  TRef<IPersistentObject> o =
      PersistentFromJSON(R"({"half":2.5,"half2":3.5,"neg":-2.5,"seven":"7","flag":true,"big":1e300,"n":7})")->AsObject();
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  EXPECT_EQ(o->FindInteger("half", -1), 2);
  EXPECT_EQ(o->FindInteger("half2", -1), 4);
  EXPECT_EQ(o->FindInteger("neg", -1), -2);
  // A string is not read as a number, so "7" gives the default, just as an absent name does.
  EXPECT_EQ(o->FindInteger("seven", -1), -1);
  EXPECT_EQ(o->FindInteger("absent", -1), -1);
  // A number too large for the result raises. The default stands in only for a value that is
  // absent or of another kind.
  EXPECT_THROW(o->FindInteger("big", 0), EIntOverflow);
  EXPECT_EQ(o->FindNumber("half", 0), 2.5);
  EXPECT_EQ(o->FindNumber("seven", 9), 9);
  // Numbers are turned into text, but the boolean below is not and gives the default.
  EXPECT_EQ(o->FindString("half", "d"), "2.5");
  EXPECT_EQ(o->FindString("n", "d"), "7");
  EXPECT_EQ(o->FindString("seven", "d"), "7");
  EXPECT_EQ(o->FindString("flag", "d"), "d");
  EXPECT_TRUE(o->FindBoolean("flag", false));
  EXPECT_TRUE(o->FindBoolean("n", true));
  TRef<IPersistentArray> array;
  TRef<IPersistentObject> object;
  EXPECT_FALSE(o->FindArray("n", array));
  EXPECT_FALSE(o->FindObject("absent", object));
  // The three lookups differ when the name is absent: GetValue raises, FindValue returns null and
  // TryGetValue returns false.
  EXPECT_EQ(MessageOf([&] { o->GetValue("absent"); }), "No such item: absent");
  EXPECT_EQ(o->FindValue("absent"), nullptr);
  TRef<IPersistentStorage> value;
  EXPECT_FALSE(o->TryGetValue("absent", value));
  EXPECT_TRUE(o->TryGetValue("n", value));
  EXPECT_EQ(value->AsNumber()->GetIntValue(), 7);
}

TEST(PersistentStorage, AddingReplacingAndMerging) {
  auto o = MakeRef<TPersistentObject>();
  o->CreateArray("list")->AddString("a");
  // The Create methods refuse a name already in use, also for a value of another kind, while the
  // Set methods replace it.
  EXPECT_EQ(MessageOf([&] { o->CreateArray("list"); }), "Duplicate item: list");
  EXPECT_THROW(o->CreateObject("list"), EMessage);
  o->SetNumber("list", 1);  // SetValue replaces
  EXPECT_EQ(o->AsJSon(false, false), R"({"list":1})");
  o->DeleteValue("list");
  // Deleting a name that is no longer there does nothing.
  o->DeleteValue("list");
  EXPECT_EQ(o->GetCount(), 0);

  auto shared = MakeRef<TPersistentArray>();
  auto left = MakeRef<TPersistentObject>();
  left->SetString("a", "x")->SetArray("list", shared);
  auto right = MakeRef<TPersistentObject>();
  right->SetBoolean("b", true)->SetNull("c");
  EXPECT_EQ(left->Merge(right)->AsJSon(false, false), R"({"a":"x","b":true,"c":null,"list":[]})");
  // Merged members are the same values, not copies.
  right->GetValue("b")->AsBoolean()->SetValue(false);
  EXPECT_FALSE(left->FindBoolean("b", true));
  // SetArray keeps a reference to the array, so a value added to it later appears in the object.
  // GetValues lists the members in name order: a, b, c, list.
  shared->AddNumber(5);
  EXPECT_EQ(left->GetValues()->AsJSon(false, false), R"(["x",false,null,[5]])");

  // A name already present stops the merge; what was added before stays.
  auto target = MakeRef<TPersistentObject>();
  target->SetNumber("b", 0);
  auto source = MakeRef<TPersistentObject>();
  source->SetNumber("a", 1)->SetNumber("b", 2)->SetNumber("c", 3);
  // The merge goes through the names in order: "a" is added, "b" is already there and raises, "c"
  // is not reached. The old value 0 of "b" stays.
  EXPECT_EQ(MessageOf([&] { target->Merge(source); }), "Duplicate item: b");
  EXPECT_EQ(target->AsJSon(false, false), R"({"a":1,"b":0})");
}

TEST(PersistentStorage, InvalidJsonIsRefused) {
  // The last entry opens 100000 arrays and closes none. It must end in the ordinary error message
  // and not use up the stack.
  const std::string bad[] = {"",  "{",       "[1,]", "nul", "'a'", "{\"a\" 1}", "[\"\xFF\"]", "{\"a\":}",
                             "]", std::string(100000, '[')};
  for (const std::string& text : bad)
    EXPECT_EQ(MessageOf([&] { PersistentFromJSON(text); }), "Not a valid JSON object") << text.substr(0, 20);
  // Text after the first complete value is ignored; repeated names keep the last value.
  EXPECT_EQ(PersistentFromJSON("{} trailing")->AsJSon(false, false), "{}");
  EXPECT_EQ(PersistentFromJSON("[1] [2]")->AsJSon(false, false), "[1]");
  EXPECT_EQ(PersistentFromJSON(R"({"a":1,"a":2})")->AsJSon(false, false), R"({"a":2})");
  // A binary value exists in the JSON library but has no JSON text form, so the conversion refuses
  // it.
  EXPECT_THROW(JsonValueToPersistent(nlohmann::json::binary({1, 2})), EMessage);

  // A stream is read from its start, whatever its position.
  std::istringstream stream("\xEF\xBB\xBF{\"k\":\"v\"}");
  // At the end of the stream a plain read would find nothing, so the value can only come from
  // rewinding. The three bytes in front are the UTF-8 byte order mark, which must be skipped.
  stream.seekg(0, std::ios::end);
  EXPECT_EQ(PersistentFromJSONStream(stream)->AsObject()->FindString("k", ""), "v");
}

TEST(PersistentStorage, PropertyListWrittenByPython) {
  TempDir dir;
  const std::string file = (dir / "library.plist").string();
  const char* script =
      "import plistlib, datetime, sys\n"
      "value = {'Name': 'Caf\\u00e9', 'Count': 42, 'Rate': 2.5, 'Negative': -7, 'On': True, 'Off': False,\n"
      "         'When': datetime.datetime(2024, 5, 6, 7, 8, 9), 'Blob': b'\\x00\\x01\\x02hello',\n"
      "         'List': [1, 'two', {'k': -3.25}], 'Empty': {}}\n"
      "with open(sys.argv[1], 'wb') as f:\n"
      "    plistlib.dump(value, f)\n";
  test::TToolResult r = RunTool({"python3", "-c", script, file});
  ASSERT_TRUE(r.started) << "python3 is missing (scripts/install-deps installs it)";
  ASSERT_EQ(r.exit_code, 0) << r.output;

  TRef<ISXMLDocument> doc = CreateXMLDocFromFile(file);  // carries a DOCTYPE line
  // The dict inside the root is handed over, because the converter does not accept the plist
  // element itself.
  TRef<IPersistentObject> tree = PersistentFromPlistXML(doc->GetDocumentElement()->SelectNode("dict"))->AsObject();
  std::string blob = tree->FindString("Blob", "");
  // plistlib puts Base64 data on indented lines of its own, and the tree keeps that white space.
  // Without it, the 8 bytes give 12 characters, the last one padding.
  std::erase_if(blob, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  EXPECT_EQ(blob, "AAECaGVsbG8=");
  tree->DeleteValue("Blob");
  // Both sides are parsed, so member order and number format do not matter. The date arrives as a
  // plain string.
  EXPECT_EQ(nlohmann::json::parse(tree->AsJSon(false, false)), nlohmann::json::parse(R"({
      "Name": "Caf\u00e9", "Count": 42, "Rate": 2.5, "Negative": -7, "On": true, "Off": false,
      "When": "2024-05-06T07:08:09Z", "List": [1, "two", {"k": -3.25}], "Empty": {}})"));
}

TEST(PersistentStorage, PropertyListErrors) {
  struct Case {
    std::string xml;
    std::string result;  // JSON text, or the error message
  };
  // Numbers may have white space around them, a plus sign or an exponent: " +12 " gives 12 and
  // "-0.5e1" gives -5. A comma or an empty text is refused. A date is passed on unchecked, so
  // "2024" stays as it is.
  const Case cases[] = {
      {"<dict><key>a</key><integer>1</integer><key>b</key></dict>", R"({"a":1})"},  // unpaired last child
      {"<dict><key>a</key><string>x</string><string>b</string><real>1</real></dict>",
       "Invalid node name in dict: string"},
      {"<array><true/><foo/></array>", "Invalid node name: foo"},
      {"<plist><dict/></plist>", "Invalid node name: plist"},
      {"<dict><key>a</key><true/><key>a</key><false/></dict>", "Duplicate item: a"},
      {"<array><integer> +12 </integer><real>-0.5e1</real><date>2024</date></array>", R"([12,-5,"2024"])"},
      {"<integer>1,5</integer>", "\"1,5\" is not a valid number"},
      {"<real></real>", "\"\" is not a valid number"},
  };
  for (const Case& c : cases) {
    // Parsed outside the try block, so an error in the XML itself cannot be taken for the
    // converter's message.
    TRef<ISXMLNode> node = CreateXMLDocFromXML(c.xml)->GetDocumentElement();
    std::string got;
    try {
      got = PersistentFromPlistXML(node)->AsJSon(false, false);
    } catch (const Exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.xml;
  }
}

}  // namespace
}  // namespace tarvok
