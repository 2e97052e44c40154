// The reply of the item listings: the summaries kept flat, their texts in one buffer, written as
// JSON straight from there and made into a value tree only when someone reads or changes it.
//
//   TRef<TItemListReply> reply = MakeRef<TItemListReply>();
//   TItemSummaryTexts texts;
//   texts[TItemSummaryText::Title] = "One";            // views; the reply copies them
//   const int summary = reply->AddSummary(texts, 180);
//   reply->AddAttribute(summary, "Genre", "Rock");
//   reply->AsJSon(false, false);   // [{"Artist":"","Attributes":{"Genre":"Rock"},...,"Title":"One",...}]
//   reply->AsJSon(true, true);     // the same indented, with no tree made
//   reply->GetItem(0);              // the tree from here on: the same members, the same text
//
// As every value tree it carries no lock: one thread builds or reads it at a time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classes/persistent_storage.h"
#include "platform/block_arena.h"

namespace tarvok {

// The text members of a summary, in the byte order of their names, as the JSON text lists them.
enum class TItemSummaryText : uint8_t {
  Artist, Class, Color, ExternalID, Filename, LastUse, NextUse, Storage, Title, Type, ID, Count
};

class TItemSummaryTexts {
 public:
  std::string_view& operator[](TItemSummaryText iText) { return fTexts[static_cast<size_t>(iText)]; }
  const std::string_view& operator[](TItemSummaryText iText) const { return fTexts[static_cast<size_t>(iText)]; }

 private:
  std::array<std::string_view, static_cast<size_t>(TItemSummaryText::Count)> fTexts{};
};

class TItemListReply : public TPersistentStorage, public IPersistentArray {
 public:
  // A summary at the end of the list; its index for AddAttribute.
  int AddSummary(const TItemSummaryTexts& iTexts, double iDuration);
  // Sets a member of the summary's "Attributes": a later value of the same name replaces an earlier.
  // It leaves the summaries as they are: while one thread adds attributes, others may read the
  // summaries' texts (SummaryText), as long as no summary is added or ordered meanwhile.
  void AddAttribute(int iSummary, std::string_view iName, std::string_view iValue);
  // Takes over the attributes that another reply gathered meanwhile (on another thread, with an
  // item's id for the summary): each goes to the summary iSummaryOf(id) names, and those of an id
  // without one (-1) are left out. iFrom's texts stay with this reply. Only while this reply has no
  // attribute of its own, before Seal and before it is read as a tree (std::logic_error then).
  void AdoptAttributes(const TRef<TItemListReply>& iFrom, const std::function<int(int)>& iSummaryOf);
  // Puts the summaries in another order, iOrder[new index] = old index (each index once), in place;
  // the attributes added so far go with their summaries. Only before Seal and before the reply is
  // read as a tree (std::logic_error then, or for a wrong length).
  void OrderSummaries(const std::vector<uint32_t>& iOrder);

  // ---- A read-only view of the flat summaries, for readers that want no tree of them.
  // Sorts the attributes and indexes them by summary; after it, and while no one changes the reply
  // or reads it as a tree, the readers below may run on several threads at once.
  void Seal();
  // False once the reply was read or changed as a tree: the summaries are gone then.
  bool Flat() const { return !fTree; }
  int SummaryCount() const { return static_cast<int>(fSummaries.size()); }
  std::string_view SummaryText(int iSummary, TItemSummaryText iText) const {
    return Text(fSummaries[static_cast<size_t>(iSummary)], static_cast<size_t>(iText));
  }
  double SummaryDuration(int iSummary) const { return fSummaries[static_cast<size_t>(iSummary)].Duration; }
  // The value of a member of the summary's "Attributes" (of equal names the last); false when none.
  bool FindSummaryAttribute(int iSummary, std::string_view iName, std::string_view& oValue) const;
  // Calls iVisit(name, value) for each member of the summary's "Attributes", in name order.
  template <class F>
  void ForEachSummaryAttribute(int iSummary, F&& iVisit) const {
    const size_t end = fAttributeStart[static_cast<size_t>(iSummary) + 1];
    for (size_t a = fAttributeStart[static_cast<size_t>(iSummary)]; a < end; ++a)
      if (a + 1 == end || Name(fAttributes[a + 1]) != Name(fAttributes[a]))
        iVisit(Name(fAttributes[a]), Value(fAttributes[a]));
  }

  // Appends a string value as a JSON string, quotes included.
  using TJSonStringWriter = void (*)(std::string& ioText, std::string_view iValue);
  // The JSON text with the strings written by iWriteString: from the flat summaries in the tree's
  // layout (of the values' text the strings alone may differ), once the tree is made null.
  std::string FlatJSon(bool iIndent, TJSonStringWriter iWriteString);

  TPersistentType GetType() override { return TPersistentType::ptArray; }
  // Written from the flat summaries, in the tree's layout; once the tree is made, by the tree.
  std::string AsJSon(bool iIndent, bool iEscape) override;

  int GetCount() override;
  TRef<IPersistentStorage> GetItem(int iIndex) override { return Tree()->GetItem(iIndex); }
  void Add(const TRef<IPersistentStorage>& iItem) override { Tree()->Add(iItem); }
  TRef<IPersistentNumber> AddNumber(double iValue) override { return Tree()->AddNumber(iValue); }
  TRef<IPersistentString> AddString(const std::string& iValue) override { return Tree()->AddString(iValue); }
  TRef<IPersistentBoolean> AddBoolean(bool iValue) override { return Tree()->AddBoolean(iValue); }
  TRef<IPersistentObject> AddObject() override { return Tree()->AddObject(); }
  void Delete(int iIndex) override { Tree()->Delete(iIndex); }
  void Clear() override { Tree()->Clear(); }

 private:
  // A summary's texts lie one after another in the text arena, each ending where the next begins:
  // 64 bytes a summary, where a pointer and a length per text took 184 (a million summaries are
  // that many pages fewer to fault in and to move when they are ordered).
  static constexpr size_t kTextCount = static_cast<size_t>(TItemSummaryText::Count);
  struct TSummary {
    const char* Texts = nullptr;
    std::array<uint32_t, kTextCount> Ends{};
    double Duration = 0;
  };
  // The name followed by the value, in the text arena: 24 bytes an attribute.
  struct TAttribute {
    const char* Data = nullptr;
    uint32_t NameLength = 0;
    uint32_t ValueLength = 0;
    int Summary = 0;
  };

  // Room for iSize bytes of text (null for none); std::length_error from 4 GB on.
  char* Reserve(size_t iSize);
  static std::string_view Text(const TSummary& iSummary, size_t iText) {
    const uint32_t begin = iText == 0 ? 0 : iSummary.Ends[iText - 1];
    return std::string_view(iSummary.Texts + begin, iSummary.Ends[iText] - begin);
  }
  static std::string_view Name(const TAttribute& iAttribute) {
    return std::string_view(iAttribute.Data, iAttribute.NameLength);
  }
  static std::string_view Value(const TAttribute& iAttribute) {
    return std::string_view(iAttribute.Data + iAttribute.NameLength, iAttribute.ValueLength);
  }
  // The attributes by summary, each summary's by name; equal names keep the order they came in.
  void SortAttributes();
  TRef<IPersistentArray> Tree();

  // The texts, the summaries and the attributes each in an arena of their own (block_arena.h), so
  // that a listing of thousands of items copies no text twice and costs one page fault per 2 MB of
  // them, not per 4 KB; deques, so that no record array is copied to grow. A new order of the
  // summaries or attributes is made in a new arena, and the old one goes with the old records.
  template <class T>
  using TRecords = std::deque<T, TArenaAllocator<T>>;
  TBlockArena fTexts;
  size_t fTextBytes = 0;
  TRecords<TSummary> fSummaries;
  TRecords<TAttribute> fAttributes;
  // The replies whose attributes were taken over (AdoptAttributes): their texts.
  std::vector<TRef<TItemListReply>> fAdopted;
  bool fAttributesSorted = true;
  // By Seal: where each summary's attributes begin in fAttributes, and one more for the end.
  std::vector<uint32_t> fAttributeStart;
  TRef<IPersistentArray> fTree;
};

}  // namespace tarvok
