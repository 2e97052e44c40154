// IStrings: the thread-safe list of text lines (plain or name=value, each with a 32-bit data value)
// that crosses every border of the system, and its implementation TStringsAdapter.
//
// How to use it:
//
//   TRef<IStrings> list = NewStrings();
//   list->Add("one")->Add("two");        // Add returns the list for chaining
//   list->SetValue("Host", "studio1");   // name=value lines; names compare without case
//   list->GetValue("host");              // "studio1"; empty when absent
//   list->SetValue("Host", "");          // an empty value deletes the line
//
// Every operation takes the list's recursive mutex; a caller that needs several operations to see
// one consistent list brackets them in BeginRead/EndRead or BeginWrite/EndWrite.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes/interfaces.h"
#include "classes/mutex.h"
#include "platform/text_encoding.h"

namespace tarvok {

class IPersistentStorage;
class IPersistentObject;
class ISXMLDocument;
class ISXMLNode;

// Objects that load themselves from and save themselves to a value tree.
class IPersistent : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DD106CBF-029C-40A5-A2AE-F512A31C1878}");
  virtual void Load(const TRef<IPersistentStorage>& iSource) = 0;
  virtual TRef<IPersistentStorage> Save() = 0;
};

class IStrings : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A6212977-E9D0-4D30-BB9F-A4EDDD956125}");
  // Indexes outside 0..count-1 raise ERangeError.
  virtual int GetCount() = 0;
  virtual std::string GetItem(int iIndex) = 0;
  // Raises EMessage on a sorted list.
  virtual void SetItem(int iIndex, const std::string& iValue) = 0;
  virtual void Delete(int iIndex) = 0;
  virtual void Clear() = 0;
  // Clear, then AddStrings.
  virtual void Assign(const TRef<IStrings>& iValue) = 0;
  // Appends; a sorted list inserts in order and ignores a line equal (ignoring case) to one present.
  virtual TRef<IStrings> Add(const std::string& iValue) = 0;
  // SetValue, then returns the list.
  virtual TRef<IStrings> AddValue(const std::string& iName, const std::string& iValue) = 0;
  virtual void AddObject(const std::string& iValue, uint32_t iData) = 0;
  // Appends every line of iValues with its data value (this list's lock first, then iValues').
  virtual void AddStrings(const TRef<IStrings>& iValues) = 0;
  // iIndex may be the count; raises EMessage on a sorted list.
  virtual void Insert(int iIndex, const std::string& iValue) = 0;
  // The value of the first line named iKey (ignoring case); empty when none.
  virtual std::string GetValue(const std::string& iKey) = 0;
  // A non-empty value replaces the first line named iKey or appends "iKey=iValue"; an empty value
  // deletes that line.
  virtual void SetValue(const std::string& iKey, const std::string& iValue) = 0;
  // Value and name parts of a line; empty when the line holds no "=".
  virtual std::string GetValueFromIndex(int iIndex) = 0;
  virtual std::string GetName(int iIndex) = 0;
  // First line equal to iValue (ignoring case), -1 when none.
  virtual int IndexOf(const std::string& iValue) = 0;
  // First line whose name equals iValue (ignoring case), -1 when none.
  virtual int IndexOfName(const std::string& iValue) = 0;
  // A wrapped list is never sorted; SetSorted is ignored for it.
  virtual bool GetSorted() = 0;
  virtual void SetSorted(bool iValue) = 0;
  // An independent copy (lines and data values) with its own mutex.
  virtual TRef<IStrings> Clone() = 0;
  // Every line followed by CR LF.
  virtual std::string GetText() = 0;
  // Splits at CR LF, CR or LF.
  virtual void SetText(const std::string& iValue) = 0;
  // Lines separated by ","; a line with a blank, comma, double quote or control character is quoted
  // with inner quotes doubled.
  virtual std::string GetCommaText() = 0;
  // Items of such text; unquoted items also end at blanks.
  virtual void SetCommaText(const std::string& iValue) = 0;
  // The lines with iDelimiter between them, without quoting.
  virtual std::string Join(const std::string& iDelimiter) = 0;
  virtual uint32_t GetData(int iIndex) = 0;
  // Encoding from the byte-order mark, else UTF-8 when valid, else Windows-1252; raises EOSError.
  virtual void LoadFromFile(const std::string& iFilename) = 0;
  // Every line followed by CR LF in the encoding the lines were loaded with (UTF-8 when never
  // loaded), BOM included; written atomically, raises EOSError.
  virtual void SaveToFile(const std::string& iFilename) = 0;
  // Random order; raises EMessage on a sorted list.
  virtual void Shuffle() = 0;
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  // Always true.
  virtual bool BeginWrite() = 0;
  virtual void EndWrite() = 0;
  // Value tree: an array of strings, or an object whose string members become name=value lines.
  virtual void Load(const TRef<IPersistentStorage>& iSource) = 0;
  virtual TRef<IPersistentStorage> Save() = 0;
  // Value tree object: one string member per line (name and value).
  virtual void LoadMap(const TRef<IPersistentStorage>& iSource) = 0;
  virtual TRef<IPersistentObject> SaveMap() = 0;
  // XML: the text of every child of iXML named iItemTag (every child when iItemTag is empty).
  virtual void LoadFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag) = 0;
  // A new element iElementName (not attached) with one child iItemTag per line.
  virtual TRef<ISXMLNode> SaveToXML(const TRef<ISXMLDocument>& iDocument, const std::string& iElementName,
                                    const std::string& iItemTag) = 0;
  // XML name/value pairs: items iItemTag holding iNameTag and iValueTag as attributes or children.
  virtual void LoadMapFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag, const std::string& iNameTag,
                              const std::string& iValueTag, bool iUseAttributes) = 0;
  virtual TRef<ISXMLNode> SaveMapAsXML(const TRef<ISXMLDocument>& iDocument, const std::string& iNodeName,
                                       const std::string& iItemTag, const std::string& iNameTag,
                                       const std::string& iValueTag, bool iUseAttributes) = 0;
  // The same element added as the last child of iParent.
  virtual void SaveMapIntoXML(const TRef<ISXMLNode>& iParent, const std::string& iNodeName, const std::string& iItemTag,
                              const std::string& iNameTag, const std::string& iValueTag, bool iUseAttributes) = 0;
};

// One line of a string list.
struct TStringItem {
  std::string text;
  uint32_t data = 0;
};

// A plain list of lines without a lock: what TStringsAdapter guards. A list bound to a display
// overrides BeginUpdate/EndUpdate to refresh once per change.
class TStringList {
 public:
  virtual ~TStringList() = default;
  virtual void BeginUpdate() {}
  virtual void EndUpdate() {}

  std::vector<TStringItem> items;
  bool sorted = false;
  // The encoding of the file the lines were last loaded from.
  TTextEncoding encoding = TTextEncoding::Utf8;
};

class TStringsAdapter : public TInterfacedObject, public virtual IStrings, public IPersistent {
 public:
  // Owns a new empty list and a new mutex.
  TStringsAdapter();
  // Wraps iStrings, which the caller keeps alive and frees; iMutex, when given, is shared with its
  // owner, else a new one is made.
  TStringsAdapter(TStringList* iStrings, TRef<IMutex> iMutex);
  ~TStringsAdapter() override;

  // A new owned list holding a copy of iStrings' lines and data values, with a new mutex.
  static TRef<IStrings> CreateCloned(const TRef<IStrings>& iStrings);

  int GetCount() override;
  std::string GetItem(int iIndex) override;
  void SetItem(int iIndex, const std::string& iValue) override;
  void Delete(int iIndex) override;
  void Clear() override;
  void Assign(const TRef<IStrings>& iValue) override;
  TRef<IStrings> Add(const std::string& iValue) override;
  TRef<IStrings> AddValue(const std::string& iName, const std::string& iValue) override;
  void AddObject(const std::string& iValue, uint32_t iData) override;
  void AddStrings(const TRef<IStrings>& iValues) override;
  void Insert(int iIndex, const std::string& iValue) override;
  std::string GetValue(const std::string& iKey) override;
  void SetValue(const std::string& iKey, const std::string& iValue) override;
  std::string GetValueFromIndex(int iIndex) override;
  std::string GetName(int iIndex) override;
  int IndexOf(const std::string& iValue) override;
  int IndexOfName(const std::string& iValue) override;
  bool GetSorted() override;
  void SetSorted(bool iValue) override;
  TRef<IStrings> Clone() override;
  std::string GetText() override;
  void SetText(const std::string& iValue) override;
  std::string GetCommaText() override;
  void SetCommaText(const std::string& iValue) override;
  std::string Join(const std::string& iDelimiter) override;
  uint32_t GetData(int iIndex) override;
  void LoadFromFile(const std::string& iFilename) override;
  void SaveToFile(const std::string& iFilename) override;
  void Shuffle() override;
  void BeginRead() override { fMutex->Lock(); }
  void EndRead() override { fMutex->Unlock(); }
  bool BeginWrite() override {
    fMutex->Lock();
    return true;
  }
  void EndWrite() override { fMutex->Unlock(); }
  void Load(const TRef<IPersistentStorage>& iSource) override;
  TRef<IPersistentStorage> Save() override;
  void LoadMap(const TRef<IPersistentStorage>& iSource) override;
  TRef<IPersistentObject> SaveMap() override;
  void LoadFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag) override;
  TRef<ISXMLNode> SaveToXML(const TRef<ISXMLDocument>& iDocument, const std::string& iElementName,
                            const std::string& iItemTag) override;
  void LoadMapFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag, const std::string& iNameTag,
                      const std::string& iValueTag, bool iUseAttributes) override;
  TRef<ISXMLNode> SaveMapAsXML(const TRef<ISXMLDocument>& iDocument, const std::string& iNodeName,
                               const std::string& iItemTag, const std::string& iNameTag, const std::string& iValueTag,
                               bool iUseAttributes) override;
  void SaveMapIntoXML(const TRef<ISXMLNode>& iParent, const std::string& iNodeName, const std::string& iItemTag,
                      const std::string& iNameTag, const std::string& iValueTag, bool iUseAttributes) override;

 protected:
  // The items of a name/value map written into iElement.
  void WriteMapItems(const TRef<ISXMLNode>& iElement, const std::string& iItemTag, const std::string& iNameTag,
                     const std::string& iValueTag, bool iUseAttributes);
  // Holds the wrapped list's update bracket and the mutex for a write operation.
  class TWriteLock {
   public:
    explicit TWriteLock(TStringsAdapter* iOwner);
    ~TWriteLock();
    TWriteLock(const TWriteLock&) = delete;
    TWriteLock& operator=(const TWriteLock&) = delete;

   private:
    TStringsAdapter* fOwner;
  };

  // The unlocked operations; callers hold the mutex.
  int DoIndexOfName(const std::string& iName) const;
  std::string DoGetValueFromIndex(int iIndex) const;
  void DoSetValue(const std::string& iKey, const std::string& iValue);
  void DoAddObject(std::string iValue, uint32_t iData);
  void CheckIndex(int iIndex) const;
  void CheckNotSorted(const char* iOperation) const;

  TRef<IMutex> fMutex;
  TStringList fOwnList;  // the lines of an owned list, made with the adapter; unused when wrapping
  TStringList* fStrings;
  bool fOwnsList;
};

// A new empty owned list.
TRef<IStrings> NewStrings();
// A new owned list holding the texts.
TRef<IStrings> NewStrings(const std::vector<std::string>& iLines);
// The lines of the list, read under its lock (an empty vector for null).
std::vector<std::string> StringsToVector(const TRef<IStrings>& iStrings);

}  // namespace tarvok
