// The XML document layer: reference-counted document, node and node-list interfaces that every XML
// file and XML text of the system passes through.
//
// Text is UTF-8 everywhere. Input from outside is parsed without expanding entities and without
// fetching anything a DOCTYPE names. Nodes and lists keep their document alive, so a node taken from
// a temporary document stays valid.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "classes/interfaces.h"
#include "platform/exceptions.h"

namespace tarvok {

class ISXMLDocument;
class ISXMLNode;
class ISXMLNodeList;

// Errors of the XML layer: parse errors (with the parser's message and byte offset), invalid names,
// invalid XPath expressions and misuse of nodes.
class EXMLError : public Exception {
 public:
  using Exception::Exception;
};

class ISXMLDocument : public virtual IInterface {
 public:
  // The root element, or null when the document is empty.
  virtual TRef<ISXMLNode> GetDocumentElement() = 0;
  // Makes iNode (a node of this document) the root; the previous root is detached.
  virtual void SetDocumentElement(const TRef<ISXMLNode>& iNode) = 0;
  // A new element of this document, attached nowhere.
  virtual TRef<ISXMLNode> CreateElement(const std::string& iTagName) = 0;
  // The text of the root element without an XML declaration; empty for an empty document.
  virtual std::string GetXML(bool iIndent) = 0;
  // Parses iValue and replaces the whole content; on a parse error the content is unchanged.
  virtual void SetXML(const std::string& iValue) = 0;
  // The bytes SaveToStream writes.
  virtual std::string GetXMLUTF8(bool iIndent) = 0;
  // Loads the bytes as LoadFromStream does.
  virtual void SetXMLUTF8(const std::string& iValue) = 0;
  // Parses the file; its encoding comes from its byte-order mark or its declaration.
  virtual void LoadFromFile(const std::string& iFilename) = 0;
  // Writes the save form (UTF-8 with declaration) through an atomic file replacement.
  virtual void SaveToFile(const std::string& iFilename, bool iIndent) = 0;
  // Parses the rest of the stream from its current position.
  virtual void LoadFromStream(std::istream& iStream) = 0;
  virtual void SaveToStream(std::ostream& iStream, bool iIndent) = 0;
};

class ISXMLNode : public virtual IInterface {
 public:
  virtual TRef<ISXMLDocument> GetOwnerDocument() = 0;
  // The tag name of an element; "#text", "#cdata-section", "#comment", "#document" or the target of
  // a processing instruction for other kinds.
  virtual std::string GetNodeName() = 0;
  // The text of an element that holds no child elements (empty when it holds nothing); raises
  // EXMLError for an element with child elements.
  virtual std::string GetNodeText() = 0;
  // Replaces the content by one text node (none for empty text).
  virtual void SetNodeText(const std::string& iValue) = 0;
  virtual bool HasAttribute(const std::string& iName) = 0;
  // The attribute's value, or empty text when it is absent.
  virtual std::string GetAttribute(const std::string& iName) = 0;
  virtual void SetAttribute(const std::string& iName, const std::string& iValue) = 0;
  // All child nodes in document order (a snapshot).
  virtual TRef<ISXMLNodeList> GetChildNodes() = 0;
  // Creates element iName with text iValue, appends it as the last child and returns it.
  virtual TRef<ISXMLNode> AddChild(const std::string& iName, const std::string& iValue) = 0;
  // Moves iNode (a node of the same document) to the end of this node's children.
  virtual void AppendChild(const TRef<ISXMLNode>& iNode) = 0;
  // XPath 1.0 with this node as context: the first matched node in document order, or null.
  virtual TRef<ISXMLNode> SelectNode(const std::string& iPath) = 0;
  // All matched nodes in document order; the list does not follow later changes.
  virtual TRef<ISXMLNodeList> SelectNodes(const std::string& iPath) = 0;
  // The text of this node and its subtree, never with an XML declaration.
  virtual std::string GetXML(bool iIndent) = 0;
};

class ISXMLNodeList : public virtual IInterface {
 public:
  virtual int GetCount() = 0;
  // Raises ERangeError for an index outside 0..count-1.
  virtual TRef<ISXMLNode> GetItem(int iIndex) = 0;
};

// The named children of a node (those whose GetNodeName does not start with "#": elements and
// processing instructions) in document order, looked up by name without a counted node per child:
// a loader reads a few fields of each of thousands of elements. A child's node is made only when
// asked for. Valid while the node's document is not changed.
class TXMLChildren {
 public:
  explicit TXMLChildren(const TRef<ISXMLNode>& iNode);
  // The named children of child iIndex of iOf.
  TXMLChildren(const TXMLChildren& iOf, int iIndex);
  TXMLChildren(const TXMLChildren&) = delete;
  TXMLChildren& operator=(const TXMLChildren&) = delete;

  int Count() const { return fCount; }
  std::string_view Name(int iIndex) const { return fChildren[iIndex].Name; }
  // The child as a node of its document, made on first use.
  TRef<ISXMLNode> Node(int iIndex) const;
  // What the child's GetNodeText gives: EXMLError for an element holding child elements.
  std::string Text(int iIndex) const;
  // The same text without an exception or a copy of the usual single piece of text: false for an
  // element holding child elements. oText lies in the document or in ioBuffer, valid while both
  // stay unchanged.
  bool TextView(int iIndex, std::string& ioBuffer, std::string_view& oText) const;
  // What the node's own GetAttribute gives, read in place as TextView reads; false when the node
  // has no attribute iName.
  bool Attribute(const std::string& iName, std::string& ioBuffer, std::string_view& oValue) const;
  // The first child named iName exactly; -1 when there is none.
  int IndexOf(std::string_view iName) const;
  TRef<ISXMLNode> Find(std::string_view iName) const {
    const int index = IndexOf(iName);
    return index < 0 ? nullptr : Node(index);
  }

 private:
  // Left uninitialised in place: a list is filled before it is read.
  struct TChild {
    std::string_view Name;
    void* Raw;  // the parsed node, for a node of this layer; null for a node of another implementation
  };
  void ReadForeign(const TRef<ISXMLNode>& iNode);
  void ReadParsed(void* iRaw);

  TChild& Append();

  // A node of the document, for making the children's nodes (the parent itself or an ancestor).
  TRef<ISXMLNode> fContext;
  // The node itself: parsed, or of another implementation.
  void* fRaw = nullptr;
  TRef<ISXMLNode> fNode;
  // The usual element fits in place; a longer list moves to fMore.
  static constexpr int kInPlace = 16;
  TChild fInPlace[kInPlace];
  std::vector<TChild> fMore;
  TChild* fChildren = fInPlace;
  int fCount = 0;
  // The children's nodes made so far by index, empty until one is asked for (every one for a node
  // of another implementation).
  mutable std::vector<TRef<ISXMLNode>> fNodes;
  // The names of the children of a node of another implementation.
  std::vector<std::string> fNames;
};

// iParent->AddChild(iName, iValue) for a caller that does not need the new child: a child of a
// node of this layer is added without a node made for it.
void AddTextChild(const TRef<ISXMLNode>& iParent, const std::string& iName, std::string_view iValue);
// Adds an element iName to iParent holding two named texts: as child elements iFirstName and
// iSecondName, or with iAsAttributes as attributes of those names. No node is made for the new
// element of a node of this layer.
void AddPairChild(const TRef<ISXMLNode>& iParent, const std::string& iName, const std::string& iFirstName,
                  std::string_view iFirst, const std::string& iSecondName, std::string_view iSecond, bool iAsAttributes);

// A new empty document (version "1.0", no root element).
TRef<ISXMLDocument> CreateXMLDoc();

// Marks the document of iNode as holding a stored password: SaveToFile writes it with mode 0600,
// readable by the program's account alone. The stored objects mark it as they save such a field.
void MarkHoldsSecret(const TRef<ISXMLNode>& iNode);
// A new document holding the parsed text.
TRef<ISXMLDocument> CreateXMLDocFromXML(const std::string& iXML);
// A new document holding the parsed file.
TRef<ISXMLDocument> CreateXMLDocFromFile(const std::string& iFilename);

}  // namespace tarvok
