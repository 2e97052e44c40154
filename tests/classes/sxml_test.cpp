// The XML document layer: nodes, the written layout, XPath, input encodings and hostile input.
#include "classes/sxml.h"

#include <gtest/gtest.h>

#include <sstream>

#include "run_tool.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::ReadFile;
using test::RunTool;
using test::TempDir;
using test::WriteFile;

// Builds or parses small documents, then compares exact strings taken from nodes, from GetXML and
// from files on disk. Each test makes its own documents, and those that write files use a
// temporary folder, so the tests can run in any order. What the layer saves is checked in two
// ways: it is loaded again through the layer, and xmllint, a separate program that must be
// installed, parses it too. A mistake shared by the layer's writer and reader would pass the first
// check, but not the second. Saved files begin with kDecl, while GetXML returns text without it.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

void ExpectXmllintAccepts(const std::filesystem::path& iFile) {
  // --noout stops xmllint from printing the parsed tree, so the output shown on failure holds
  // messages only.
  test::TToolResult r = RunTool({"xmllint", "--noout", iFile.string()});
  // An ASSERT in a helper leaves the helper only. The calling test is marked as failed but goes
  // on.
  ASSERT_TRUE(r.started) << "xmllint is missing (scripts/install-deps installs libxml2-utils)";
  EXPECT_EQ(r.exit_code, 0) << iFile << ": " << r.output;
}

// One tree grows through the whole test, so the later expected texts depend on every earlier step.
TEST(SXML, BuildingNodesAndAttributes) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  // A new document has a null element and an empty text. Asking for either is no error.
  EXPECT_EQ(doc->GetDocumentElement(), nullptr);
  EXPECT_EQ(doc->GetXML(false), "");

  TRef<ISXMLNode> root = doc->CreateElement("Root");
  doc->SetDocumentElement(root);
  EXPECT_EQ(doc->GetDocumentElement()->GetNodeName(), "Root");
  EXPECT_EQ(root->GetOwnerDocument(), doc);

  root->SetAttribute("Empty", "");
  root->SetAttribute("Name", "one");
  root->SetAttribute("Name", "two");
  // GetAttribute returns an empty text both for an empty and for a missing attribute. Only
  // HasAttribute tells them apart.
  EXPECT_TRUE(root->HasAttribute("Empty"));
  EXPECT_EQ(root->GetAttribute("Empty"), "");
  EXPECT_FALSE(root->HasAttribute("Missing"));
  EXPECT_EQ(root->GetAttribute("Missing"), "");
  EXPECT_EQ(root->GetAttribute("Name"), "two");

  // Empty text creates no text node. The child count is therefore 0 and the element is written as
  // <Empty/>.
  TRef<ISXMLNode> empty = root->AddChild("Empty", "");
  EXPECT_EQ(empty->GetNodeText(), "");
  EXPECT_EQ(empty->GetChildNodes()->GetCount(), 0);
  TRef<ISXMLNode> title = root->AddChild("Title", "Hello");
  EXPECT_EQ(title->GetNodeText(), "Hello");
  title->SetNodeText("World");
  EXPECT_EQ(title->GetNodeText(), "World");
  title->SetNodeText("");
  EXPECT_EQ(title->GetChildNodes()->GetCount(), 0);

  TRef<ISXMLNode> later = doc->CreateElement("Later");
  EXPECT_EQ(root->GetXML(false), "<Root Empty=\"\" Name=\"two\"><Empty/><Title/></Root>");  // not attached yet
  root->AppendChild(later);
  TRef<ISXMLNodeList> children = root->GetChildNodes();
  // Empty, Title and Later make three children, so 2 is the last valid index. The list raises on 3
  // and on -1 instead of returning null.
  ASSERT_EQ(children->GetCount(), 3);
  EXPECT_EQ(children->GetItem(2)->GetNodeName(), "Later");
  EXPECT_THROW(children->GetItem(3), ERangeError);
  EXPECT_THROW(children->GetItem(-1), ERangeError);

  EXPECT_THROW(root->GetNodeText(), EXMLError);  // holds child elements
  root->SetNodeText("plain");                    // replaces the children
  EXPECT_EQ(root->GetNodeText(), "plain");
  // Setting the text replaces the child nodes but leaves the attributes. The root is a handle on
  // the document's own element, so the change shows in the document's text.
  EXPECT_EQ(doc->GetXML(false), "<Root Empty=\"\" Name=\"two\">plain</Root>");
}

TEST(SXML, SavedLayoutWithAndWithoutIndentation) {
  TempDir dir;
  TRef<ISXMLDocument> doc = CreateXMLDocFromXML("<Root><Child/></Root>");
  doc->SaveToFile((dir / "flat.xml").string(), false);
  doc->SaveToFile((dir / "indented.xml").string(), true);
  // The line break after the declaration and the one after the root are written in both layouts.
  // Indentation only adds the breaks and blanks in between.
  EXPECT_EQ(ReadFile(dir / "flat.xml"), kDecl + "<Root><Child/></Root>\r\n");
  EXPECT_EQ(ReadFile(dir / "indented.xml"), kDecl + "<Root>\r\n  <Child/>\r\n</Root>\r\n");

  // Deeper nesting, attributes, text-only and mixed content, a comment.
  TRef<ISXMLDocument> deep = CreateXMLDocFromXML(
      "<Playlist Name=\"A\">\n  <!-- kept -->\n  <Items>\n    <Item Id=\"1\"><Title>x</Title><Note>a <b>bold</b> "
      "word</Note></Item>\n  </Items>\n</Playlist>");
  // The line breaks of the source are dropped and laid out anew, two blanks for each level: Item
  // lies two levels below the root and gets four. Note mixes text and an element, so it stays on
  // one line, because added blanks there would become part of its text.
  EXPECT_EQ(deep->GetXML(true),
            "<Playlist Name=\"A\">\r\n"
            "  <!-- kept -->\r\n"
            "  <Items>\r\n"
            "    <Item Id=\"1\">\r\n"
            "      <Title>x</Title>\r\n"
            "      <Note>a <b>bold</b> word</Note>\r\n"
            "    </Item>\r\n"
            "  </Items>\r\n"
            "</Playlist>");
  EXPECT_EQ(deep->GetXML(false),
            "<Playlist Name=\"A\"><!-- kept --><Items><Item Id=\"1\"><Title>x</Title><Note>a <b>bold</b> "
            "word</Note></Item></Items></Playlist>");
  TRef<ISXMLNode> item = deep->GetDocumentElement()->SelectNode("Items/Item");
  // Indentation is counted from the node that is asked. Title has six blanks in the document's
  // text but two here.
  EXPECT_EQ(item->GetXML(true), "<Item Id=\"1\">\r\n  <Title>x</Title>\r\n  <Note>a <b>bold</b> word</Note>\r\n</Item>");

  // GetXML never carries a declaration; GetXMLUTF8 and streams are the file's bytes.
  for (bool indent : {false, true}) {
    std::string file = (dir / (indent ? "deep-i.xml" : "deep.xml")).string();
    deep->SaveToFile(file, indent);
    EXPECT_EQ(deep->GetXML(indent).find("<?xml"), std::string::npos);
    // Equality with the file means that GetXMLUTF8 includes the declaration and the final line
    // break, which GetXML leaves out.
    EXPECT_EQ(deep->GetXMLUTF8(indent), ReadFile(file));
    std::ostringstream stream;
    deep->SaveToStream(stream, indent);
    EXPECT_EQ(stream.str(), ReadFile(file));
    // Both layouts load as the same tree, so the blanks added by indentation do not come back as
    // text nodes.
    EXPECT_EQ(CreateXMLDocFromFile(file)->GetXML(false), deep->GetXML(false));
  }
  for (const char* name : {"flat.xml", "indented.xml", "deep.xml", "deep-i.xml"}) ExpectXmllintAccepts(dir / name);
}

TEST(SXML, TextSurvivesSaveAndLoad) {
  // Characters XML cannot carry are dropped and broken UTF-8 becomes U+FFFD so the file stays
  // well-formed; everything else comes back byte for byte.
  const std::string text = "a & b < c > d \" ' \r\n e\tf \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5 ]]> \x01g\xFFh";
  // The two texts differ in two places: \x01 is gone, and the single byte \xFF has become the
  // three bytes EF BF BD. A hex escape takes in every hex digit that follows, so the letter after
  // it must lie outside a to f, as g and h do.
  const std::string expected = "a & b < c > d \" ' \r\n e\tf \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5 ]]> g\xEF\xBF\xBDh";
  TempDir dir;
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  TRef<ISXMLNode> root = doc->CreateElement("Root");
  doc->SetDocumentElement(root);
  // The same text goes into an attribute and an element because XML treats them differently. A
  // parser turns a raw tab or line break in an attribute into a blank, and a raw CR LF in element
  // text into LF. To come back unchanged, these characters must be written as character
  // references.
  root->SetAttribute("Value", text);
  root->AddChild("Text", text);
  // A single blank is real content here and must survive, although blanks between elements are
  // dropped on loading.
  root->AddChild("Space", " ");
  for (bool indent : {false, true}) {
    std::string file = (dir / (indent ? "i.xml" : "f.xml")).string();
    doc->SaveToFile(file, indent);
    ExpectXmllintAccepts(file);
    TRef<ISXMLNode> back = CreateXMLDocFromFile(file)->GetDocumentElement();
    EXPECT_EQ(back->GetAttribute("Value"), expected);
    EXPECT_EQ(back->SelectNode("Text")->GetNodeText(), expected);
    EXPECT_EQ(back->SelectNode("Space")->GetNodeText(), " ");
  }
  // Names cannot be escaped as values can, so a blank, an empty name, a leading digit or a <
  // raises when the element or attribute is made.
  EXPECT_THROW(doc->CreateElement("two words"), EXMLError);
  EXPECT_THROW(doc->CreateElement(""), EXMLError);
  EXPECT_THROW(root->SetAttribute("1st", "x"), EXMLError);
  EXPECT_THROW(root->AddChild("a<b", ""), EXMLError);
}

TEST(SXML, RelativeXPathSelection) {
  TRef<ISXMLDocument> doc = CreateXMLDocFromXML(
      "<Playlist><Name>top</Name><Items><Item Id=\"1\"><Name>a</Name></Item>"
      "<Item Id=\"2\"><Name>b</Name></Item></Items></Playlist>");
  TRef<ISXMLNode> root = doc->GetDocumentElement();
  TRef<ISXMLNode> items = root->SelectNode("Items");
  // ASSERT stops the test here, since the next lines would otherwise use a null node.
  ASSERT_TRUE(items);
  TRef<ISXMLNodeList> list = items->SelectNodes("Item");
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(1)->GetAttribute("Id"), "2");
  EXPECT_EQ(items->SelectNode("Item/Name")->GetNodeText(), "a");       // first in document order
  EXPECT_EQ(list->GetItem(1)->SelectNode("Name")->GetNodeText(), "b");  // relative to the context node
  EXPECT_EQ(root->SelectNode("Name")->GetNodeText(), "top");
  // The path passes through both Item elements and finds one Name in each. The Name directly below
  // the root is not under Items and does not count.
  EXPECT_EQ(root->SelectNodes("Items/Item/Name")->GetCount(), 2);
  // Without a match, SelectNode returns null, but SelectNodes returns an empty list that can be
  // used at once. A malformed expression raises instead of counting as no match.
  EXPECT_EQ(root->SelectNode("Missing"), nullptr);
  EXPECT_EQ(root->SelectNodes("Missing")->GetCount(), 0);
  EXPECT_THROW(root->SelectNodes("Item["), EXMLError);

  // A selected list keeps its nodes after they are moved or removed.
  TRef<ISXMLNodeList> kept = root->SelectNodes("Items/Item");
  // This cuts the whole Items subtree off the document. The two Item elements can still be reached
  // through the kept list.
  root->SetNodeText("");
  TRef<ISXMLNode> replacement = doc->CreateElement("Other");
  // The first Item moves under the new root while the second stays detached. The checks below can
  // then tell a moved node from a removed one.
  replacement->AppendChild(kept->GetItem(0));
  doc->SetDocumentElement(replacement);
  EXPECT_EQ(kept->GetItem(0)->SelectNode("Name")->GetNodeText(), "a");
  EXPECT_EQ(kept->GetItem(1)->GetXML(false), "<Item Id=\"2\"><Name>b</Name></Item>");
  EXPECT_EQ(root->GetXML(false), "<Playlist/>");
  EXPECT_EQ(doc->GetXML(false), "<Other><Item Id=\"1\"><Name>a</Name></Item></Other>");
  // A path that starts with // searches the whole document, not just the context node. It finds
  // the moved Item with Id 1, but not the one with Id 2.
  EXPECT_EQ(replacement->SelectNodes("//Item")->GetCount(), 1);  // detached nodes are not in the document
  doc->SetXML("<New/>");  // replacing the content leaves older nodes readable
  EXPECT_EQ(kept->GetItem(1)->GetAttribute("Id"), "2");
}

TEST(SXML, NodesKeepTheirDocumentAlive) {
  // The document and the nodes passed on the way are temporaries that end with this statement.
  // Only the reference to b remains, and it must keep the whole tree alive, its parent included.
  TRef<ISXMLNode> node = CreateXMLDocFromXML("<a><b>x</b></a>")->GetDocumentElement()->SelectNode("b");
  EXPECT_EQ(node->GetNodeText(), "x");
  EXPECT_EQ(node->GetOwnerDocument()->GetXML(false), "<a><b>x</b></a>");
}

// Loaders find fields through TXMLChildren: it must see what GetChildNodes and GetNodeText show.
TEST(SXML, ChildrenByNameAgreeWithTheNodes) {
  // The input gathers what could upset a lookup by name: leading text, an entity, a comment, a
  // processing instruction that is also called Title, an empty element, a repeated name, a CDATA
  // section and an element with child elements.
  TRef<ISXMLDocument> doc = CreateXMLDocFromXML(
      "<Item A=\"1\">text<Title>x &amp; y</Title><!-- note --><?Title pi?><Empty/><Title>second</Title>"
      "<Mixed>a<![CDATA[<b>]]>c</Mixed><Nested><Name>n</Name><Name>m</Name></Nested></Item>");
  TRef<ISXMLNode> root = doc->GetDocumentElement();
  // A built element (not parsed) reads the same way.
  TRef<ISXMLNode> built = doc->CreateElement("Built");
  built->AddChild("Title", "made");
  for (const TRef<ISXMLNode>& node : {root, built}) {
    const TXMLChildren children(node);
    TRef<ISXMLNodeList> all = node->GetChildNodes();
    // The index i counts every child node, while named counts only those that TXMLChildren lists.
    // The leading text has i = 0, so the first Title has i = 1 but named = 0.
    int named = 0;
    for (int i = 0; i < all->GetCount(); ++i) {
      TRef<ISXMLNode> child = all->GetItem(i);
      const std::string name = child->GetNodeName();
      if (name[0] == '#') continue;
      // This guards the indexed calls below against running past the end of the children.
      ASSERT_LT(named, children.Count());
      EXPECT_EQ(children.Name(named), name);
      EXPECT_EQ(children.Node(named)->GetXML(false), child->GetXML(false));
      std::string buffer;
      std::string_view text;
      if (name == "Nested") {
        // An element that holds elements has no plain text. Text raises, as GetNodeText does,
        // while TextView reports the same case by returning false.
        EXPECT_THROW(children.Text(named), EXMLError);
        EXPECT_FALSE(children.TextView(named, buffer, text));
      } else {
        EXPECT_EQ(children.Text(named), child->GetNodeText()) << name;
        ASSERT_TRUE(children.TextView(named, buffer, text)) << name;
        EXPECT_EQ(text, child->GetNodeText()) << name;
      }
      ++named;
    }
    // The loop would not notice surplus entries at the end of TXMLChildren. Equal counts rule them
    // out.
    EXPECT_EQ(named, children.Count());
    // Only the parsed element has A and neither has B, so both the found and the missing result
    // are tested.
    for (const std::string attribute : {"A", "B"}) {
      std::string buffer;
      std::string_view value;
      EXPECT_EQ(children.Attribute(attribute, buffer, value), node->HasAttribute(attribute));
      if (node->HasAttribute(attribute)) {
        EXPECT_EQ(value, node->GetAttribute(attribute));
      }
    }
  }
  const TXMLChildren children(root);
  EXPECT_EQ(children.Text(children.IndexOf("Title")), "x & y");  // the first of the name
  // The text joins the pieces around and inside the CDATA section: a, then <b> as plain
  // characters, then c.
  EXPECT_EQ(children.Text(children.IndexOf("Mixed")), "a<b>c");
  EXPECT_EQ(children.IndexOf("Missing"), -1);
  EXPECT_EQ(children.Find("Missing"), nullptr);
  // This constructor opens the child at the given index directly, without going through a node.
  const TXMLChildren nested(children, children.IndexOf("Nested"));
  ASSERT_EQ(nested.Count(), 2);
  EXPECT_EQ(nested.Text(1), "m");
  EXPECT_EQ(nested.Node(1)->GetOwnerDocument()->GetXML(false), doc->GetXML(false));
}

// Implements the node interface without being a node that the layer made. The fixed return values
// do not matter, since the tests below only need the object to be refused.
class TForeignNode : public TInterfacedObject, public ISXMLNode {
 public:
  TRef<ISXMLDocument> GetOwnerDocument() override { return nullptr; }
  std::string GetNodeName() override { return "x"; }
  std::string GetNodeText() override { return ""; }
  void SetNodeText(const std::string&) override {}
  bool HasAttribute(const std::string&) override { return false; }
  std::string GetAttribute(const std::string&) override { return ""; }
  void SetAttribute(const std::string&, const std::string&) override {}
  TRef<ISXMLNodeList> GetChildNodes() override { return nullptr; }
  TRef<ISXMLNode> AddChild(const std::string&, const std::string&) override { return nullptr; }
  void AppendChild(const TRef<ISXMLNode>&) override {}
  TRef<ISXMLNode> SelectNode(const std::string&) override { return nullptr; }
  TRef<ISXMLNodeList> SelectNodes(const std::string&) override { return nullptr; }
  std::string GetXML(bool) override { return ""; }
};

TEST(SXML, AppendingForeignOrMisplacedNodesRaises) {
  TRef<ISXMLDocument> doc = CreateXMLDocFromXML("<a><b/></a>");
  TRef<ISXMLNode> root = doc->GetDocumentElement();
  // An object of a foreign class raises EIntfCastError. A real node in the wrong place, from
  // another document or above its new parent, raises EXMLError.
  EXPECT_THROW(root->AppendChild(MakeRef<TForeignNode>()), EIntfCastError);
  EXPECT_THROW(doc->SetDocumentElement(MakeRef<TForeignNode>()), EIntfCastError);
  EXPECT_THROW(root->AppendChild(CreateXMLDocFromXML("<c/>")->GetDocumentElement()), EXMLError);
  EXPECT_THROW(root->SelectNode("b")->AppendChild(root), EXMLError);  // into its own subtree
  // Checked after all four refusals, so none of them may have left a partial change behind.
  EXPECT_EQ(doc->GetXML(false), "<a><b/></a>");
}

TEST(SXML, InputEncodings) {
  const std::string name = "Caf\xC3\xA9 ";
  // The bytes are held in a std::string, and one made from a literal ends at the first zero byte.
  // UTF-16 text contains zero bytes, so that case has to be read from a file.
  struct Case {
    std::string what;
    std::string bytes;
    std::string attribute;
    std::string text;
  };
  // The expected values are UTF-8 throughout. Byte 80 in windows-1252 and byte A4 in ISO-8859-15
  // are both the euro sign, E2 82 AC. In the last case E9 followed by a blank is not valid UTF-8,
  // and the result is what windows-1252 gives.
  const Case cases[] = {
      {"UTF-16LE with BOM", ReadFile(std::filesystem::path(TARVOK_TEST_DATA) / "classes/utf16le_bom.xml"),
       name + "\xE2\x82\xAC", "Bj\xC3\xB6rk \xF0\x9F\x8E\xB5"},
      {"declared ISO-8859-1", ReadFile(std::filesystem::path(TARVOK_TEST_DATA) / "classes/latin1.xml"),
       name + "\xC2\xBD", "Bj\xC3\xB6rk \xC3\x97"},
      {"declared windows-1252", "<?xml version='1.0' encoding='windows-1252'?><Playlist Name='Caf\xE9 \x80'><Item>\x93q\x94</Item></Playlist>",
       name + "\xE2\x82\xAC", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"declared ISO-8859-15 (through iconv)", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><Playlist Name=\"Caf\xE9 \xA4\"><Item>x</Item></Playlist>",
       name + "\xE2\x82\xAC", "x"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF<Playlist Name=\"Caf\xC3\xA9 \xE2\x82\xAC\"><Item>x</Item></Playlist>",
       name + "\xE2\x82\xAC", "x"},
      {"undeclared, not UTF-8", "<Playlist Name=\"Caf\xE9 \x80\"><Item>x</Item></Playlist>", name + "\xE2\x82\xAC", "x"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "in.xml", c.bytes);
    TRef<ISXMLDocument> doc;
    // The document is declared outside the macro so that it can be used afterwards, and the
    // assertion ends the test before a null document is touched.
    ASSERT_NO_THROW(doc = CreateXMLDocFromFile((dir / "in.xml").string()));
    TRef<ISXMLNode> root = doc->GetDocumentElement();
    EXPECT_EQ(root->GetAttribute("Name"), c.attribute);
    EXPECT_EQ(root->SelectNode("Item")->GetNodeText(), c.text);
    // Written back, every document is UTF-8.
    doc->SaveToFile((dir / "out.xml").string(), true);
    ExpectXmllintAccepts(dir / "out.xml");
    EXPECT_EQ(CreateXMLDocFromFile((dir / "out.xml").string())->GetXML(false), doc->GetXML(false));
  }
  // An encoding name that is declared but unknown raises. It is not treated like undeclared input.
  EXPECT_THROW(CreateXMLDoc()->SetXMLUTF8("<?xml version=\"1.0\" encoding=\"no-such-code\"?><a/>"), EXMLError);

  // A stream is read from its current position.
  std::istringstream stream("garbage<a>x</a>");
  // The word garbage has seven characters, so reading starts at <a>.
  stream.seekg(7);
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  doc->LoadFromStream(stream);
  EXPECT_EQ(doc->GetXML(false), "<a>x</a>");
}

TEST(SXML, MalformedInputRaisesWithTheParsersMessage) {
  struct Case {
    std::string xml;
    std::string message;
  };
  // Offsets count from zero. In the first case </a> starts at 6 and the error is reported at 8, on
  // its name. In the second, 6 is the first character after the opening quote. The message about
  // two roots carries no offset.
  const Case cases[] = {
      {"<a><b></a>", "XML parse error: Start-end tags mismatch at offset 8"},
      {"<a x=\"1></a>", "XML parse error: Error parsing element attribute at offset 6"},
      {"", "XML parse error: No document element found at offset 0"},
      {"<a/><b/>", "XML parse error: more than one root element"},
  };
  // All cases load into this one document, so the check after the loop covers every failure.
  TRef<ISXMLDocument> doc = CreateXMLDocFromXML("<Old/>");
  for (const Case& c : cases) {
    // The exception is caught by hand because its exact message is compared, not just its type.
    try {
      doc->SetXML(c.xml);
      ADD_FAILURE() << "no error for " << c.xml;
    } catch (const EXMLError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.xml;
    }
  }
  EXPECT_EQ(doc->GetXML(false), "<Old/>");  // a failed load leaves the content as it was

  TempDir dir;
  // Trouble with the file itself raises EOSError, unlike bad content, which raises EXMLError.
  // Saving does not create a missing folder.
  EXPECT_THROW(CreateXMLDocFromFile((dir / "missing.xml").string()), EOSError);
  EXPECT_THROW(doc->SaveToFile((dir / "no-folder" / "x.xml").string(), false), EOSError);
}

TEST(SXML, EntitiesAreNeverExpandedNorFetched) {
  TempDir dir;
  WriteFile(dir / "secret.txt", "SECRET-CONTENT");
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  // Each entity refers ten times to the one before it, so expanding lol9 would give 10 to the
  // power of 9 copies of lol, about three billion bytes.
  for (int i = 1; i <= 9; ++i) {
    bomb += " <!ENTITY lol" + std::to_string(i) + " \"";
    // The first level refers to the plain lol, which has no number. Level 2 refers to lol1, and so
    // on.
    for (int k = 0; k < 10; ++k) bomb += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    bomb += "\">\n";
  }
  bomb += " <!ENTITY ext SYSTEM \"file://" + (dir / "secret.txt").string() + "\">\n]>\n";
  bomb += "<lolz a=\"&lol9;\"><b>&lol9;</b><c>&ext;</c></lolz>";
  WriteFile(dir / "bomb.xml", bomb);

  TRef<ISXMLNode> root = CreateXMLDocFromFile((dir / "bomb.xml").string())->GetDocumentElement();
  // References to declared entities stay in the text as they were written, in elements and
  // attributes alike. The external one does not bring in the content of the file it names.
  EXPECT_EQ(root->SelectNode("b")->GetNodeText(), "&lol9;");
  EXPECT_EQ(root->GetAttribute("a"), "&lol9;");
  EXPECT_EQ(root->SelectNode("c")->GetNodeText(), "&ext;");

  // A property list with its usual DOCTYPE line parses.
  TRef<ISXMLDocument> plist = CreateXMLDocFromXML(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict/></plist>");
  // The DOCTYPE with its external identifier does not make the load fail, and it is not part of
  // the element's own text.
  EXPECT_EQ(plist->GetDocumentElement()->GetXML(false), "<plist version=\"1.0\"><dict/></plist>");
}

}  // namespace
}  // namespace tarvok
