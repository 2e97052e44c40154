// The thread-safe string list: list operations, text forms, files, value trees and XML.
#include "classes/strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "classes/comma_text.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/ini_reader.h"
#include "platform/strformat.h"

namespace tarvok {
namespace {

std::string NamePart(const std::string& iLine) {
  // The first "=" ends the name, so a value may contain more of them. A line without "=" has an
  // empty name, and so has one that starts with it.
  const size_t eq = iLine.find('=');
  return eq == std::string::npos ? std::string() : iLine.substr(0, eq);
}

bool NeedsCommaQuotes(const std::string& iLine) {
  for (char c : iLine) {
    // The cast matters where char is signed: the bytes of a non-ASCII letter would be negative
    // there and count as blanks. An empty line needs no quotes, as two neighbouring commas read
    // back as an empty item.
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') return true;
  }
  return false;
}

bool IsBlankOrControl(char c) { return c != 0 && static_cast<unsigned char>(c) <= ' '; }

}  // namespace

// Blanks separate items just as commas do unless they stand inside quotes: the text a b,"c,d"
// gives the three items a, b and c,d. This reads what GetCommaText writes.
std::vector<std::string> SplitCommaText(const std::string& iText) {
  std::vector<std::string> items;
  size_t p = 0;
  const size_t n = iText.size();
  while (p < n && IsBlankOrControl(iText[p])) ++p;
  while (p < n) {
    std::string item;
    if (iText[p] == '"') {
      ++p;
      while (p < n) {
        if (iText[p] == '"') {
          // Inside quotes a doubled quote stands for one quote and a single one ends the item, so
          // "a""b" in the text gives a"b. If the closing quote is missing, the item runs to the
          // end of the text.
          if (p + 1 < n && iText[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += iText[p++];
      }
    } else {
      const size_t start = p;
      while (p < n && static_cast<unsigned char>(iText[p]) > ' ' && iText[p] != ',') ++p;
      item = iText.substr(start, p - start);
    }
    items.push_back(std::move(item));
    while (p < n && IsBlankOrControl(iText[p])) ++p;
    if (p < n && iText[p] == ',') {
      // The outer loop ends with the text, so an empty item after a final comma has to be added
      // here: "a," gives "a" and an empty item, which is how GetCommaText writes a list that ends
      // in an empty line.
      if (p + 1 == n) items.emplace_back();
      do {
        ++p;
      } while (p < n && IsBlankOrControl(iText[p]));
    }
  }
  return items;
}

namespace {

// Accepts CR LF, a lone CR and a lone LF as line ends, also mixed. A break at the very end adds no
// empty line: "a\r\n" gives one line, "a\r\n\r\n" gives "a" and an empty one.
std::vector<std::string> SplitLines(const std::string& iText) {
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < iText.size()) {
    size_t end = iText.find_first_of("\r\n", p);
    if (end == std::string::npos) end = iText.size();
    lines.push_back(iText.substr(p, end - p));
    p = end;
    // CR is tested before LF so that the pair counts as one break; the reverse pair, LF then CR,
    // counts as two and leaves an empty line between them.
    if (p < iText.size() && iText[p] == '\r') ++p;
    if (p < iText.size() && iText[p] == '\n') ++p;
  }
  return lines;
}

std::string ReadWholeFile(const std::string& iFilename) {
  // Cleared first so that an old error is not reported for this file; when the failed open sets no
  // code, EIO stands in.
  errno = 0;
  std::ifstream in(iFilename, std::ios::binary);
  if (!in) RaiseOSError(Format("Cannot open file \"%s\"", iFilename.c_str()), errno != 0 ? errno : EIO);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) RaiseOSError(Format("Cannot read file \"%s\"", iFilename.c_str()), EIO);
  return bytes;
}

// Copies the lines and data values of any IStrings under its read lock.
std::vector<TStringItem> Snapshot(const TRef<IStrings>& iStrings) {
  std::vector<TStringItem> items;
  if (!iStrings) return items;
  // Count and lines are read under one lock, otherwise another thread could delete a line between
  // GetCount and GetItem and make the index invalid.
  iStrings->BeginRead();
  try {
    const int count = iStrings->GetCount();
    items.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) items.push_back({iStrings->GetItem(i), iStrings->GetData(i)});
  } catch (...) {
    // The lock has to be given back before the exception goes on, or the list would stay locked
    // for other threads.
    iStrings->EndRead();
    throw;
  }
  iStrings->EndRead();
  return items;
}

}  // namespace

// ---- construction --------------------------------------------------------------------------------

namespace {
// Lists are made on every thread all the time (a reply of the database server makes hundreds).
TRef<IMutex> NewStringsMutex() {
  // Named once: naming a class takes the lock-order checker's process-wide lock.
  static const TLockClass* const kClass = LockClassNamed("strings");
  TRef<TMutex> mutex = MakeRef<TMutex>();
  mutex->NameLockClass(kClass);
  return TRef<IMutex>(mutex.Get());
}
}  // namespace

TStringsAdapter::TStringsAdapter()
    : fMutex(NewStringsMutex()), fStrings(&fOwnList), fOwnsList(true) {}

// Works on a list that belongs to the caller, which must outlive the adapter. A caller that also
// touches the list directly has to pass the mutex it uses for that; a mutex made here guards just
// the calls that go through this adapter.
TStringsAdapter::TStringsAdapter(TStringList* iStrings, TRef<IMutex> iMutex)
    : fMutex(iMutex ? std::move(iMutex) : NewStringsMutex()), fStrings(iStrings), fOwnsList(false) {}

TStringsAdapter::~TStringsAdapter() = default;

TRef<IStrings> TStringsAdapter::CreateCloned(const TRef<IStrings>& iStrings) {
  TRef<TStringsAdapter> copy = MakeRef<TStringsAdapter>();
  // Filled without a lock because no other thread knows the copy yet. Lines and data values are
  // taken over, but not the sorted flag or the encoding.
  copy->fStrings->items = Snapshot(iStrings);
  return copy;
}

// Methods that change the list hold one of these for their whole body, so that several changes
// form one update and an exception still ends it.
TStringsAdapter::TWriteLock::TWriteLock(TStringsAdapter* iOwner) : fOwner(iOwner) {
  fOwner->fStrings->BeginUpdate();
  fOwner->fMutex->Lock();
}

TStringsAdapter::TWriteLock::~TWriteLock() {
  // The reverse of the constructor: the mutex is released first, so EndUpdate does not run under
  // this lock.
  fOwner->fMutex->Unlock();
  fOwner->fStrings->EndUpdate();
}

// ---- helpers (mutex held) --------------------------------------------------------------------------

void TStringsAdapter::CheckIndex(int iIndex) const {
  // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
  if (iIndex < 0 || static_cast<size_t>(iIndex) >= fStrings->items.size())
    throw ERangeError(Format("List index out of bounds (%d)", iIndex));
}

void TStringsAdapter::CheckNotSorted(const char* iOperation) const {
  // A line put at a position of the caller's choice could break the order that the binary search
  // in DoAddObject relies on.
  if (fStrings->sorted) throw EMessage(Format("%s is not allowed on a sorted list", iOperation));
}

int TStringsAdapter::DoIndexOfName(const std::string& iName) const {
  const auto& items = fStrings->items;
  for (size_t i = 0; i < items.size(); ++i) {
    const size_t eq = items[i].text.find('=');
    // Lines without "=" are passed over, so a plain line "a" is not found as the name "a". The
    // first match counts when a name occurs more than once.
    if (eq != std::string::npos && IniNamesEqual(std::string_view(items[i].text).substr(0, eq), iName))
      return static_cast<int>(i);
  }
  return -1;
}

// The index is not checked here; callers check it or take it from a search under the same lock.
// The line "a=b=c" gives "b=c".
std::string TStringsAdapter::DoGetValueFromIndex(int iIndex) const {
  const std::string& line = fStrings->items[static_cast<size_t>(iIndex)].text;
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

void TStringsAdapter::DoAddObject(std::string iValue, uint32_t iData) {
  auto& items = fStrings->items;
  if (!fStrings->sorted) {
    items.push_back({std::move(iValue), iData});
    return;
  }
  // The comparison must stay the same as the one in SetSorted, as the search works just on a list
  // in exactly this order. With "a" and "c" in the list, "B" goes in at index 1, while "C" meets
  // an equal line and is dropped, so the old text and data stay.
  auto pos = std::lower_bound(items.begin(), items.end(), iValue, [](const TStringItem& a, const std::string& b) {
    return CompareNamesIgnoreCase(a.text, b) < 0;
  });
  if (pos != items.end() && CompareNamesIgnoreCase(pos->text, iValue) == 0) return;  // duplicates are ignored
  items.insert(pos, {std::move(iValue), iData});
}

void TStringsAdapter::DoSetValue(const std::string& iKey, const std::string& iValue) {
  const int index = DoIndexOfName(iKey);
  // An empty value removes the line, so a name set to "" and a name never set look the same to
  // GetValue. Loading a map through this method drops its empty values too.
  if (iValue.empty()) {
    if (index >= 0) fStrings->items.erase(fStrings->items.begin() + index);
    return;
  }
  std::string line = iKey + "=" + iValue;
  if (index < 0) {
    DoAddObject(std::move(line), 0);
  } else if (fStrings->sorted) {
    // The new text may belong elsewhere in the order.
    const uint32_t data = fStrings->items[static_cast<size_t>(index)].data;
    // The old line must go before the new one is added: changing "a=x" to "a=X" would otherwise
    // find the old line as an equal and drop the new text. Its data value was read beforehand and
    // moves along.
    fStrings->items.erase(fStrings->items.begin() + index);
    DoAddObject(std::move(line), data);
  } else {
    // Position and data value stay as they were; just the text changes.
    fStrings->items[static_cast<size_t>(index)].text = std::move(line);
  }
}

// ---- list operations -------------------------------------------------------------------------------

int TStringsAdapter::GetCount() {
  // The number may be out of date as soon as the lock is released; a loop over the lines should
  // hold BeginRead and EndRead around count and access, as Snapshot does.
  TMutexLock lock(fMutex.Get());
  return static_cast<int>(fStrings->items.size());
}

std::string TStringsAdapter::GetItem(int iIndex) {
  TMutexLock lock(fMutex.Get());
  CheckIndex(iIndex);
  return fStrings->items[static_cast<size_t>(iIndex)].text;
}

void TStringsAdapter::SetItem(int iIndex, const std::string& iValue) {
  TWriteLock lock(this);
  // Raising here is harmless to the lock: the guard above unlocks and ends the update while the
  // exception passes.
  CheckNotSorted("Setting a line");
  CheckIndex(iIndex);
  fStrings->items[static_cast<size_t>(iIndex)].text = iValue;
}

void TStringsAdapter::Delete(int iIndex) {
  TWriteLock lock(this);
  CheckIndex(iIndex);
  fStrings->items.erase(fStrings->items.begin() + iIndex);
}

void TStringsAdapter::Clear() {
  TWriteLock lock(this);
  fStrings->items.clear();
}

void TStringsAdapter::Assign(const TRef<IStrings>& iValue) {
  TWriteLock lock(this);
  // iValue may be this list. Another adapter (copying an item copies its lists) hands over its
  // lines at once under its lock, instead of a locked call per line.
  std::vector<TStringItem> items;
  if (auto* source = InterfaceCast<TStringsAdapter>(iValue.Get())) {
    // When the source is this list or shares its mutex, the same thread takes that mutex a second
    // time, so the mutex must allow re-entry.
    TMutexLock sourceLock(source->fMutex.Get());
    // An unsorted list takes the lines as they are: copied straight into its own storage.
    if (!fStrings->sorted) {
      // The lists are compared, not the adapters, since two adapters can stand for one list. The
      // sorted flag and the encoding of the target are left alone.
      if (source->fStrings != fStrings) fStrings->items = source->fStrings->items;
      return;
    }
    items = source->fStrings->items;
  } else {
    items = Snapshot(iValue);
  }
  // Cleared after the lines were copied out, because a source that is this very list would be
  // empty by now.
  fStrings->items.clear();
  for (auto& item : items) DoAddObject(std::move(item.text), item.data);
}

TRef<IStrings> TStringsAdapter::Add(const std::string& iValue) {
  {
    TWriteLock lock(this);
    DoAddObject(iValue, 0);
  }
  // Returns the list itself so that calls can be chained; the inner block has already ended the
  // update at this point.
  return TRef<IStrings>(this);
}

TRef<IStrings> TStringsAdapter::AddValue(const std::string& iName, const std::string& iValue) {
  // Despite its name this can replace or remove: an existing line of that name is overwritten, and
  // an empty value deletes it.
  SetValue(iName, iValue);
  return TRef<IStrings>(this);
}

void TStringsAdapter::AddObject(const std::string& iValue, uint32_t iData) {
  TWriteLock lock(this);
  DoAddObject(iValue, iData);
}

void TStringsAdapter::AddStrings(const TRef<IStrings>& iValues) {
  TWriteLock lock(this);
  // The copy is complete before the first line is added, so adding an unsorted list to itself
  // doubles it once instead of chasing its own growing end.
  for (auto& item : Snapshot(iValues)) DoAddObject(std::move(item.text), item.data);
}

void TStringsAdapter::Insert(int iIndex, const std::string& iValue) {
  TWriteLock lock(this);
  CheckNotSorted("Inserting a line");
  // CheckIndex does not fit here, as an index equal to the count is valid and appends the line.
  if (iIndex < 0 || static_cast<size_t>(iIndex) > fStrings->items.size())
    throw ERangeError(Format("List index out of bounds (%d)", iIndex));
  fStrings->items.insert(fStrings->items.begin() + iIndex, {iValue, 0});
}

std::string TStringsAdapter::GetValue(const std::string& iKey) {
  TMutexLock lock(fMutex.Get());
  const int index = DoIndexOfName(iKey);
  return index < 0 ? std::string() : DoGetValueFromIndex(index);
}

void TStringsAdapter::SetValue(const std::string& iKey, const std::string& iValue) {
  TWriteLock lock(this);
  DoSetValue(iKey, iValue);
}

std::string TStringsAdapter::GetValueFromIndex(int iIndex) {
  TMutexLock lock(fMutex.Get());
  CheckIndex(iIndex);
  return DoGetValueFromIndex(iIndex);
}

std::string TStringsAdapter::GetName(int iIndex) {
  TMutexLock lock(fMutex.Get());
  CheckIndex(iIndex);
  return NamePart(fStrings->items[static_cast<size_t>(iIndex)].text);
}

int TStringsAdapter::IndexOf(const std::string& iValue) {
  TMutexLock lock(fMutex.Get());
  const auto& items = fStrings->items;
  for (size_t i = 0; i < items.size(); ++i) {
    // Compares whole lines, not names: "a" does not match "a=1", for which IndexOfName is meant.
    // The search runs from the start even on a sorted list and gives the first match.
    if (IniNamesEqual(items[i].text, iValue)) return static_cast<int>(i);
  }
  return -1;
}

int TStringsAdapter::IndexOfName(const std::string& iValue) {
  TMutexLock lock(fMutex.Get());
  return DoIndexOfName(iValue);
}

bool TStringsAdapter::GetSorted() {
  TMutexLock lock(fMutex.Get());
  // An adapter on a caller's list reports false whatever that list's own flag says, to match
  // SetSorted, which does nothing for such a list.
  return fOwnsList && fStrings->sorted;
}

void TStringsAdapter::SetSorted(bool iValue) {
  if (!fOwnsList) return;
  TWriteLock lock(this);
  if (iValue && !fStrings->sorted) {
    // Stable, so lines that differ just in case keep their order. Such duplicates stay in the
    // list; they are dropped only when added after the flag is set. Switching the flag off later
    // does not bring the old order back.
    std::stable_sort(fStrings->items.begin(), fStrings->items.end(), [](const TStringItem& a, const TStringItem& b) {
      return CompareNamesIgnoreCase(a.text, b.text) < 0;
    });
  }
  fStrings->sorted = iValue;
}

TRef<IStrings> TStringsAdapter::Clone() { return CreateCloned(TRef<IStrings>(this)); }

// ---- text forms ------------------------------------------------------------------------------------

std::string TStringsAdapter::GetText() {
  TMutexLock lock(fMutex.Get());
  std::string text;
  // The last line gets its break too, so that SetText can tell a final empty line from none. A
  // line that itself contains a break comes back as several.
  for (const auto& item : fStrings->items) {
    text += item.text;
    text += "\r\n";
  }
  return text;
}

void TStringsAdapter::SetText(const std::string& iValue) {
  TWriteLock lock(this);
  fStrings->items.clear();
  // On a sorted list the lines are put in order one by one and repeated ones are lost, so GetText
  // need not return the text given here.
  for (auto& line : SplitLines(iValue)) DoAddObject(std::move(line), 0);
}

std::string TStringsAdapter::GetCommaText() {
  TMutexLock lock(fMutex.Get());
  const auto& items = fStrings->items;
  // A single empty line would otherwise read back as no line at all.
  if (items.size() == 1 && items[0].text.empty()) return "\"\"";
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ',';
    const std::string& line = items[i].text;
    if (!NeedsCommaQuotes(line)) {
      text += line;
      continue;
    }
    text += '"';
    for (char c : line) {
      // Quotes are doubled as SplitCommaText expects: the line a "b" is written as "a ""b""".
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

void TStringsAdapter::SetCommaText(const std::string& iValue) {
  TWriteLock lock(this);
  fStrings->items.clear();
  for (auto& item : SplitCommaText(iValue)) DoAddObject(std::move(item), 0);
}

// Nothing is quoted, so the result can be split again just when no line contains the delimiter. An
// empty list and a list of one empty line both give "".
std::string TStringsAdapter::Join(const std::string& iDelimiter) {
  TMutexLock lock(fMutex.Get());
  std::string text;
  for (size_t i = 0; i < fStrings->items.size(); ++i) {
    if (i > 0) text += iDelimiter;
    text += fStrings->items[i].text;
  }
  return text;
}

uint32_t TStringsAdapter::GetData(int iIndex) {
  TMutexLock lock(fMutex.Get());
  CheckIndex(iIndex);
  return fStrings->items[static_cast<size_t>(iIndex)].data;
}

// ---- files -----------------------------------------------------------------------------------------

void TStringsAdapter::LoadFromFile(const std::string& iFilename) {
  // Reading and decoding come before the lock and the Clear: a file that cannot be read leaves the
  // list unchanged, and other threads do not wait for the disk.
  const TDecodedText decoded = DecodeText(ReadWholeFile(iFilename));
  TWriteLock lock(this);
  fStrings->items.clear();
  for (auto& line : SplitLines(decoded.text)) DoAddObject(std::move(line), 0);
  // Kept for SaveToFile, which writes the file back in the encoding it was read in where the text
  // allows it.
  fStrings->encoding = decoded.encoding;
}

void TStringsAdapter::SaveToFile(const std::string& iFilename) {
  std::string bytes;
  {
    TMutexLock lock(fMutex.Get());
    std::string text;
    for (const auto& item : fStrings->items) {
      text += item.text;
      text += "\r\n";
    }
    TTextEncoding used = fStrings->encoding;
    bytes = EncodeText(text, fStrings->encoding, &used);
    // A line the legacy code page cannot hold turned the file into UTF-8; later saves stay so.
    fStrings->encoding = used;
  }
  // Written from the finished bytes after the mutex is released, so a slow disk does not hold up
  // other users of the list.
  WriteFileAtomic(iFilename, bytes);
}

void TStringsAdapter::Shuffle() {
  TWriteLock lock(this);
  CheckNotSorted("Shuffling");
  // One generator for each thread, seeded at its first use there, so it needs no lock of its own.
  thread_local std::mt19937 generator(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device{}()));
  auto& items = fStrings->items;
  // The test uses the value before the decrement: with three lines i is 2, then 1, and with none
  // or one the body does not run. Each line swaps with one at or below its own position, itself
  // included, which makes all orders equally likely.
  for (size_t i = items.size(); i-- > 1;) {
    std::uniform_int_distribution<size_t> draw(0, i);
    std::swap(items[i], items[draw(generator)]);
  }
}

// ---- value trees -------------------------------------------------------------------------------------

void TStringsAdapter::Load(const TRef<IPersistentStorage>& iSource) {
  TWriteLock lock(this);
  fStrings->items.clear();
  // The list is already empty here, so a missing source clears it, as does a value that is neither
  // an array nor an object.
  if (!iSource) return;
  if (iSource->GetType() == TPersistentType::ptArray) {
    TRef<IPersistentArray> array = iSource->AsArray();
    for (int i = 0; i < array->GetCount(); ++i) DoAddObject(array->GetItem(i)->AsString()->GetValue(), 0);
  } else if (iSource->GetType() == TPersistentType::ptObject) {
    TRef<IPersistentObject> object = iSource->AsObject();
    for (const std::string& name : StringsToVector(object->GetNames())) {
      TRef<IPersistentStorage> member = object->GetValue(name);
      // Members of other types are skipped, whereas LoadMap makes no such test and asks each
      // member for its string.
      if (member->GetType() == TPersistentType::ptString) DoSetValue(name, member->AsString()->GetValue());
    }
  }
}

TRef<IPersistentStorage> TStringsAdapter::Save() {
  TMutexLock lock(fMutex.Get());
  TRef<TPersistentArray> array = MakeRef<TPersistentArray>();
  // Just the texts are stored, without data values or the sorted flag. Pairs are written as plain
  // "name=value" strings, which Load takes back line by line.
  for (const auto& item : fStrings->items) array->AddString(item.text);
  return array;
}

void TStringsAdapter::LoadMap(const TRef<IPersistentStorage>& iSource) {
  if (!iSource) throw EIntfCastError("No value to load a map from");
  // Fetched before the lock and the Clear, so that an exception up to here leaves the old lines in
  // place.
  TRef<IPersistentObject> object = iSource->AsObject();
  TWriteLock lock(this);
  fStrings->items.clear();
  for (const std::string& name : StringsToVector(object->GetNames()))
    DoSetValue(name, object->GetValue(name)->AsString()->GetValue());
}

TRef<IPersistentObject> TStringsAdapter::SaveMap() {
  TMutexLock lock(fMutex.Get());
  TRef<TPersistentObject> object = MakeRef<TPersistentObject>();
  for (size_t i = 0; i < fStrings->items.size(); ++i)
    object->SetString(NamePart(fStrings->items[i].text), DoGetValueFromIndex(static_cast<int>(i)));
  return object;
}

// ---- XML ---------------------------------------------------------------------------------------------

void TStringsAdapter::LoadFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag) {
  TWriteLock lock(this);
  fStrings->items.clear();
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    // An empty iItemTag accepts children of whatever name; otherwise the node name must match
    // exactly.
    if (iItemTag.empty() || child->GetNodeName() == iItemTag) DoAddObject(child->GetNodeText(), 0);
  }
}

TRef<ISXMLNode> TStringsAdapter::SaveToXML(const TRef<ISXMLDocument>& iDocument, const std::string& iElementName,
                                           const std::string& iItemTag) {
  TMutexLock lock(fMutex.Get());
  TRef<ISXMLNode> element = iDocument->CreateElement(iElementName);
  for (const auto& item : fStrings->items) element->AddChild(iItemTag, item.text);
  return element;
}

void TStringsAdapter::LoadMapFromXML(const TRef<ISXMLNode>& iXML, const std::string& iItemTag,
                                     const std::string& iNameTag, const std::string& iValueTag, bool iUseAttributes) {
  TWriteLock lock(this);
  fStrings->items.clear();
  const TXMLChildren items(iXML);
  for (int i = 0; i < items.Count(); ++i) {
    if (items.Name(i) != iItemTag) continue;
    if (iUseAttributes) {
      TRef<ISXMLNode> item = items.Node(i);
      const std::string name = item->GetAttribute(iNameTag);
      // An item without a name is left out. For a repeated name DoSetValue replaces the earlier
      // value, and an empty value removes the earlier line.
      if (!name.empty()) DoSetValue(name, item->GetAttribute(iValueTag));
      continue;
    }
    // Of several parts of one name, the last counts.
    const TXMLChildren parts(items, i);
    int nameIndex = -1, valueIndex = -1;
    for (int k = 0; k < parts.Count(); ++k) {
      // Two separate tests, not an else: if both tags are the same, one child serves as name and
      // value.
      if (parts.Name(k) == iNameTag) nameIndex = k;
      if (parts.Name(k) == iValueTag) valueIndex = k;
    }
    // An item counts only with both parts present; -1 marks one that was not found.
    if (nameIndex < 0 || valueIndex < 0) continue;
    const std::string name = parts.Text(nameIndex);
    if (!name.empty()) DoSetValue(name, parts.Text(valueIndex));
  }
}

TRef<ISXMLNode> TStringsAdapter::SaveMapAsXML(const TRef<ISXMLDocument>& iDocument, const std::string& iNodeName,
                                              const std::string& iItemTag, const std::string& iNameTag,
                                              const std::string& iValueTag, bool iUseAttributes) {
  // The element is handed back without a parent here, so placing it in the tree is up to the
  // caller; SaveMapIntoXML writes straight below an existing node instead.
  TRef<ISXMLNode> element = iDocument->CreateElement(iNodeName);
  WriteMapItems(element, iItemTag, iNameTag, iValueTag, iUseAttributes);
  return element;
}

void TStringsAdapter::SaveMapIntoXML(const TRef<ISXMLNode>& iParent, const std::string& iNodeName,
                                     const std::string& iItemTag, const std::string& iNameTag,
                                     const std::string& iValueTag, bool iUseAttributes) {
  WriteMapItems(iParent->AddChild(iNodeName, {}), iItemTag, iNameTag, iValueTag, iUseAttributes);
}

void TStringsAdapter::WriteMapItems(const TRef<ISXMLNode>& iElement, const std::string& iItemTag,
                                    const std::string& iNameTag, const std::string& iValueTag, bool iUseAttributes) {
  TMutexLock lock(fMutex.Get());
  for (const TStringItem& line : fStrings->items) {
    // The name and value are written from the line itself, each item straight into the element.
    const size_t eq = line.text.find('=');
    // Skips lines with an empty name or without "=", which LoadMapFromXML could not read back as
    // pairs.
    if (eq == 0 || eq == std::string::npos) continue;
    const std::string_view text = line.text;
    // The views point into the line and stay valid because the mutex is held. "a=b=c" is written
    // with the name "a" and the value "b=c".
    AddPairChild(iElement, iItemTag, iNameTag, text.substr(0, eq), iValueTag, text.substr(eq + 1), iUseAttributes);
  }
}

// ---- free helpers --------------------------------------------------------------------------------------

TRef<IStrings> NewStrings() { return MakeRef<TStringsAdapter>(); }

TRef<IStrings> NewStrings(const std::vector<std::string>& iLines) {
  TRef<IStrings> list = NewStrings();
  for (const std::string& line : iLines) list->Add(line);
  return list;
}

std::vector<std::string> StringsToVector(const TRef<IStrings>& iStrings) {
  std::vector<std::string> lines;
  // The texts are moved out of the copy, not out of the list, which stays as it was. A null list
  // gives an empty vector.
  for (auto& item : Snapshot(iStrings)) lines.push_back(std::move(item.text));
  return lines;
}

}  // namespace tarvok
