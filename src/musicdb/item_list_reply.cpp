// The item listings' flat reply: its JSON text and, when it is read as a tree, that tree.
#include "musicdb/item_list_reply.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "classes/persistent_json.h"
#include "platform/parallel_work.h"

namespace tarvok {

namespace {

// The member names of the text members, in the order of TItemSummaryText.
constexpr std::string_view kSummaryTextNames[] = {"Artist",  "Class",   "Color",   "ExternalID", "Filename", "LastUse",
                                                  "NextUse", "Storage", "Title",   "Type",       "_id"};
static_assert(std::size(kSummaryTextNames) == static_cast<size_t>(TItemSummaryText::Count));

}  // namespace

char* TItemListReply::Reserve(size_t iSize) {
  if (iSize == 0) return nullptr;
  if (iSize > UINT32_MAX) throw std::length_error("A listing entry of 4 GB or more");
  char* data = static_cast<char*>(fTexts.Allocate(iSize, 1));
  fTextBytes += iSize;
  return data;
}

int TItemListReply::AddSummary(const TItemSummaryTexts& iTexts, double iDuration) {
  size_t size = 0;
  for (size_t i = 0; i < kTextCount; ++i) size += iTexts[static_cast<TItemSummaryText>(i)].size();
  char* data = Reserve(size);
  TSummary& summary = fSummaries.emplace_back();
  summary.Texts = data;
  uint32_t end = 0;
  for (size_t i = 0; i < kTextCount; ++i) {
    const std::string_view text = iTexts[static_cast<TItemSummaryText>(i)];
    if (!text.empty()) std::memcpy(data + end, text.data(), text.size());
    end += static_cast<uint32_t>(text.size());
    summary.Ends[i] = end;
  }
  summary.Duration = iDuration;
  return static_cast<int>(fSummaries.size() - 1);
}

void TItemListReply::AddAttribute(int iSummary, std::string_view iName, std::string_view iValue) {
  if (!fAttributes.empty()) {
    const TAttribute& last = fAttributes.back();
    if (last.Summary > iSummary || (last.Summary == iSummary && Name(last) >= iName)) fAttributesSorted = false;
  }
  char* data = Reserve(iName.size() + iValue.size());
  if (!iName.empty()) std::memcpy(data, iName.data(), iName.size());
  if (!iValue.empty()) std::memcpy(data + iName.size(), iValue.data(), iValue.size());
  fAttributes.push_back({data, static_cast<uint32_t>(iName.size()), static_cast<uint32_t>(iValue.size()), iSummary});
}

void TItemListReply::AdoptAttributes(const TRef<TItemListReply>& iFrom, const std::function<int(int)>& iSummaryOf) {
  if (fTree || !fAttributeStart.empty() || !fAttributes.empty() || !iFrom || iFrom.Get() == this || iFrom->fTree)
    throw std::logic_error("Attributes can only be taken over by a flat reply without attributes of its own");
  fAttributes = std::move(iFrom->fAttributes);
  iFrom->fAttributes = TRecords<TAttribute>();
  fAdopted.push_back(iFrom);
  fTextBytes += iFrom->fTextBytes;
  // Each named after its summary, in the order they came, those without one left out; whether they
  // are then in order by summary and name, as AddAttribute finds it.
  size_t kept = 0;
  bool sorted = true;
  for (size_t a = 0; a < fAttributes.size(); ++a) {
    TAttribute attribute = fAttributes[a];
    attribute.Summary = iSummaryOf(attribute.Summary);
    if (attribute.Summary < 0) continue;
    if (kept > 0) {
      const TAttribute& last = fAttributes[kept - 1];
      if (last.Summary > attribute.Summary || (last.Summary == attribute.Summary && Name(last) >= Name(attribute)))
        sorted = false;
    }
    fAttributes[kept++] = attribute;
  }
  fAttributes.resize(kept);
  fAttributesSorted = sorted;
}

void TItemListReply::OrderSummaries(const std::vector<uint32_t>& iOrder) {
  if (fTree || !fAttributeStart.empty() || iOrder.size() != fSummaries.size())
    throw std::logic_error("The summaries can only be ordered before the reply is sealed or read as a tree");
  std::vector<uint32_t> position(iOrder.size(), UINT32_MAX);
  for (size_t to = 0; to < iOrder.size(); ++to) {
    const uint32_t from = iOrder[to];
    if (from >= iOrder.size() || position[from] != UINT32_MAX)
      throw std::logic_error("The order of the summaries is no permutation");
    position[from] = static_cast<uint32_t>(to);
  }
  // Gathered into their new places by a few threads: each read is independent of the one before,
  // so the cache misses of a million summaries overlap (moving them along the permutation's cycles
  // in place would wait for each in turn). The old places go afterwards.
  TRecords<TSummary> ordered(iOrder.size(), TArenaAllocator<TSummary>());
  ParallelFor(iOrder.size(), [&](size_t iBegin, size_t iEnd) {
    auto out = ordered.begin() + static_cast<std::ptrdiff_t>(iBegin);
    for (size_t to = iBegin; to < iEnd; ++to, ++out) *out = fSummaries[iOrder[to]];
  });
  fSummaries = std::move(ordered);
  // The attributes go with their summaries.
  if (fAttributes.empty()) return;
  const size_t summaries = fSummaries.size();
  const bool known = std::all_of(fAttributes.begin(), fAttributes.end(), [&](const TAttribute& a) {
    return a.Summary >= 0 && static_cast<size_t>(a.Summary) < summaries;
  });
  if (!fAttributesSorted || !known) {
    // Those of a summary that does not exist stay so; SortAttributes puts them in order later.
    for (TAttribute& attribute : fAttributes)
      if (attribute.Summary >= 0 && static_cast<size_t>(attribute.Summary) < summaries)
        attribute.Summary = static_cast<int>(position[static_cast<size_t>(attribute.Summary)]);
    fAttributesSorted = false;
    return;
  }
  // In order by summary and name already: each summary's run is copied to its new place, which
  // keeps them so, by a few threads.
  std::vector<uint32_t> start(summaries + 1, 0);
  for (const TAttribute& a : fAttributes) ++start[static_cast<size_t>(a.Summary) + 1];
  for (size_t s = 1; s <= summaries; ++s) start[s] += start[s - 1];
  std::vector<uint32_t> newStart(summaries + 1, 0);
  for (size_t to = 0; to < summaries; ++to) newStart[to + 1] = newStart[to] + (start[iOrder[to] + 1] - start[iOrder[to]]);
  TRecords<TAttribute> moved(fAttributes.size(), TArenaAllocator<TAttribute>());
  ParallelFor(summaries, [&](size_t iBegin, size_t iEnd) {
    auto out = moved.begin() + newStart[iBegin];
    for (size_t to = iBegin; to < iEnd; ++to) {
      const uint32_t from = iOrder[to];
      auto it = fAttributes.cbegin() + start[from];
      for (uint32_t a = start[from]; a < start[from + 1]; ++a, ++it, ++out) {
        *out = *it;
        out->Summary = static_cast<int>(to);
      }
    }
  });
  fAttributes = std::move(moved);
}

void TItemListReply::SortAttributes() {
  if (fAttributesSorted) return;
  // Byte order of the names, as the tree's objects keep them.
  auto byName = [](const TAttribute& a, const TAttribute& b) { return Name(a) < Name(b); };
  const size_t summaries = fSummaries.size();
  const bool known = std::all_of(fAttributes.begin(), fAttributes.end(), [&](const TAttribute& a) {
    return a.Summary >= 0 && static_cast<size_t>(a.Summary) < summaries;
  });
  if (!known) {
    std::stable_sort(fAttributes.begin(), fAttributes.end(), [&](const TAttribute& a, const TAttribute& b) {
      return a.Summary != b.Summary ? a.Summary < b.Summary : byName(a, b);
    });
    fAttributesSorted = true;
    return;
  }
  // By summary in one counting sort, each summary's in the order they came (a listing reads them
  // by item, and so by name, but its summaries in another order); then by name where they are not.
  // A few threads share the work: each counts and places a share of the attributes, after those of
  // the shares before it with the same summary, which keeps the order they came in.
  const size_t count = fAttributes.size();
  const unsigned shares = ParallelShareCount(count);
  std::vector<std::vector<uint32_t>> next(shares, std::vector<uint32_t>(summaries, 0));
  ParallelShares(count, shares, [&](unsigned iShare, size_t iBegin, size_t iEnd) {
    std::vector<uint32_t>& counts = next[iShare];
    auto it = fAttributes.cbegin() + static_cast<std::ptrdiff_t>(iBegin);
    for (size_t a = iBegin; a < iEnd; ++a, ++it) ++counts[static_cast<size_t>(it->Summary)];
  });
  uint32_t placed = 0;
  for (size_t s = 0; s < summaries; ++s)
    for (unsigned share = 0; share < shares; ++share) {
      const uint32_t n = next[share][s];
      next[share][s] = placed;
      placed += n;
    }
  TRecords<TAttribute> sorted(count, TArenaAllocator<TAttribute>());
  ParallelShares(count, shares, [&](unsigned iShare, size_t iBegin, size_t iEnd) {
    std::vector<uint32_t>& to = next[iShare];
    auto it = fAttributes.cbegin() + static_cast<std::ptrdiff_t>(iBegin);
    for (size_t a = iBegin; a < iEnd; ++a, ++it) sorted[to[static_cast<size_t>(it->Summary)]++] = *it;
  });
  fAttributes = std::move(sorted);
  // The last share's places now end each summary's attributes.
  const std::vector<uint32_t>& ends = next[shares - 1];
  ParallelFor(summaries, [&](size_t iBegin, size_t iEnd) {
    for (size_t s = iBegin; s < iEnd; ++s) {
      const auto begin = fAttributes.begin() + (s == 0 ? 0 : ends[s - 1]), end = fAttributes.begin() + ends[s];
      if (!std::is_sorted(begin, end, byName)) std::stable_sort(begin, end, byName);
    }
  });
  fAttributesSorted = true;
}

void TItemListReply::Seal() {
  SortAttributes();
  fAttributeStart.assign(fSummaries.size() + 1, 0);
  size_t a = 0;
  auto it = fAttributes.cbegin();
  for (size_t s = 0; s <= fSummaries.size(); ++s) {
    for (; it != fAttributes.cend() && static_cast<size_t>(it->Summary) < s; ++it) ++a;
    fAttributeStart[s] = static_cast<uint32_t>(a);
  }
  fAttributeStart.back() = static_cast<uint32_t>(fAttributes.size());
}

bool TItemListReply::FindSummaryAttribute(int iSummary, std::string_view iName, std::string_view& oValue) const {
  const auto begin = fAttributes.begin() + fAttributeStart[static_cast<size_t>(iSummary)];
  const auto end = fAttributes.begin() + fAttributeStart[static_cast<size_t>(iSummary) + 1];
  auto it = std::upper_bound(begin, end, iName, [](std::string_view n, const TAttribute& a) { return n < Name(a); });
  if (it == begin || Name(*std::prev(it)) != iName) return false;
  oValue = Value(*std::prev(it));
  return true;
}

int TItemListReply::GetCount() { return fTree ? fTree->GetCount() : static_cast<int>(fSummaries.size()); }

std::string TItemListReply::AsJSon(bool iIndent, bool iEscape) {
  if (fTree) return fTree->AsJSon(iIndent, iEscape);
  const TJSonStringWriter escaped = [](std::string& ioText, std::string_view iValue) {
    AppendJSonString(ioText, iValue, true);
  };
  const TJSonStringWriter plain = [](std::string& ioText, std::string_view iValue) {
    AppendJSonString(ioText, iValue, false);
  };
  return FlatJSon(iIndent, iEscape ? escaped : plain);
}

std::string TItemListReply::FlatJSon(bool iIndent, TJSonStringWriter iWriteString) {
  if (fTree) return std::string();
  SortAttributes();
  std::string out;
  // About the texts, the member names, the punctuation and (indented) the line starts.
  out.reserve(fTextBytes + fSummaries.size() * (iIndent ? 320 : 160) + fAttributes.size() * (iIndent ? 16 : 8) + 4);
  // The layout of the tree's text: a member or element per line, two blanks per level, ": " after
  // a name; an empty object or array on one line.
  const auto newLine = [&](int iDepth) {
    if (!iIndent) return;
    out += '\n';
    out.append(static_cast<size_t>(iDepth) * 2, ' ');
  };
  const std::string_view colon = iIndent ? ": " : ":";
  const auto member = [&](std::string_view iName, bool iFirst) {
    if (!iFirst) out += ',';
    newLine(2);
    out += '"';
    out += iName;
    out += '"';
    out += colon;
  };
  const auto text = [&](const TSummary& iSummary, TItemSummaryText iText) {
    member(kSummaryTextNames[static_cast<size_t>(iText)], iText == TItemSummaryText::Artist);
    iWriteString(out, Text(iSummary, static_cast<size_t>(iText)));
  };
  out += '[';
  size_t a = 0;
  for (size_t s = 0; s < fSummaries.size(); ++s) {
    const TSummary& summary = fSummaries[s];
    if (s > 0) out += ',';
    newLine(1);
    out += '{';
    text(summary, TItemSummaryText::Artist);
    member("Attributes", false);
    out += '{';
    bool first = true;
    for (; a < fAttributes.size() && fAttributes[a].Summary == static_cast<int>(s); ++a) {
      const TAttribute& attribute = fAttributes[a];
      // Of equal names the last one counts.
      if (a + 1 < fAttributes.size() && fAttributes[a + 1].Summary == attribute.Summary &&
          Name(fAttributes[a + 1]) == Name(attribute))
        continue;
      if (!first) out += ',';
      first = false;
      newLine(3);
      iWriteString(out, Name(attribute));
      out += colon;
      iWriteString(out, Value(attribute));
    }
    if (!first) newLine(2);
    out += '}';
    text(summary, TItemSummaryText::Class);
    text(summary, TItemSummaryText::Color);
    member("Duration", false);
    AppendJSonNumber(out, summary.Duration);
    for (auto t : {TItemSummaryText::ExternalID, TItemSummaryText::Filename, TItemSummaryText::LastUse,
                   TItemSummaryText::NextUse, TItemSummaryText::Storage, TItemSummaryText::Title,
                   TItemSummaryText::Type, TItemSummaryText::ID})
      text(summary, t);
    newLine(1);
    out += '}';
  }
  if (!fSummaries.empty()) newLine(0);
  out += ']';
  return out;
}

TRef<IPersistentArray> TItemListReply::Tree() {
  if (fTree) return fTree;
  SortAttributes();
  TRef<IPersistentArray> tree = MakeRef<TPersistentArray>();
  size_t a = 0;
  for (size_t s = 0; s < fSummaries.size(); ++s) {
    const TSummary& summary = fSummaries[s];
    TRef<IPersistentObject> object = tree->AddObject();
    for (size_t t = 0; t < kTextCount; ++t)
      object->Add(std::string(kSummaryTextNames[t]), MakeRef<TPersistentString>(std::string(Text(summary, t))));
    object->SetNumber("Duration", summary.Duration);
    TRef<IPersistentObject> attributes = object->CreateObject("Attributes");
    for (; a < fAttributes.size() && fAttributes[a].Summary == static_cast<int>(s); ++a)
      attributes->SetValue(std::string(Name(fAttributes[a])),
                           MakeRef<TPersistentString>(std::string(Value(fAttributes[a]))));
  }
  fTree = tree;
  // The tree holds everything now.
  fTexts.Clear();
  std::vector<TRef<TItemListReply>>().swap(fAdopted);
  fTextBytes = 0;
  TRecords<TSummary>().swap(fSummaries);
  TRecords<TAttribute>().swap(fAttributes);
  std::vector<uint32_t>().swap(fAttributeStart);
  return fTree;
}

}  // namespace tarvok
