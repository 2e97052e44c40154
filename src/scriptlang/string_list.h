// The content of a script's TStringList. A host method declared to return TStringList returns a
// std::shared_ptr<TStringsImpl>; the script always gets its own copy of it, never the host's live
// list, which other threads may be reading.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/exceptions.h"

namespace tarvok::scriptlang {

// A string list used wrongly (an index out of range, a duplicate, an insert into a sorted list);
// scripts see it as EStringListError.
class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

namespace detail {
using tarvok::UpperAscii;
[[noreturn]] inline void ListIndexError(int32_t i) {
  throw EStringListError("List index (" + std::to_string(i) + ") out of bounds");
}
}  // namespace detail

// The state of a TStringList: its lines and its Delphi options.
struct TStringsImpl {
  std::vector<std::string> items;
  // While set, items must stay ordered by Compare, since Find relies on it; Add keeps that order
  // and Insert refuses to work.
  bool sorted = false;
  bool caseSensitive = false;
  // Add consults this on a sorted list and ignores it on an unsorted one, where duplicates are
  // simply appended.
  int32_t duplicates = 0;  // dupIgnore, dupAccept, dupError
  std::string delimiter = ",";
  std::string quoteChar = "\"";
  // Searched for as a whole string and skipped by its size, so a separator of several UTF-8 bytes
  // works too.
  std::string nameValueSeparator = "=";
  bool strictDelimiter = false;

  // The one ordering behind sorting, searching and name lookup. Without caseSensitive both sides
  // are folded by UpperAscii, so "Abc" equals "abc".
  int Compare(const std::string& a, const std::string& b) const {
    return caseSensitive ? a.compare(b) : detail::UpperAscii(a).compare(detail::UpperAscii(b));
  }
  void Check(int32_t i) const {
    if (i < 0 || i >= static_cast<int32_t>(items.size())) detail::ListIndexError(i);
  }
  // Binary search that needs the items in Compare order. Without a match oIndex is where s
  // belongs: looking for "d" in a, c, e gives 2, the place Add then inserts at.
  bool Find(const std::string& s, int32_t& oIndex) const {
    int32_t lo = 0, hi = static_cast<int32_t>(items.size()) - 1;
    bool found = false;
    while (lo <= hi) {
      int32_t mid = (lo + hi) / 2;
      int c = Compare(items[static_cast<size_t>(mid)], s);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        if (c == 0) {
          found = true;
          // With hi already at mid - 1, this ends the loop at the match. When duplicates are
          // accepted the search goes on to the left instead: for "b" in a, b, b, b, c it hits 2
          // first but returns 1, the first of them.
          if (duplicates != 1) lo = mid;
        }
      }
    }
    oIndex = lo;
    return found;
  }
  // Returns the index where the line now stands. On a sorted list with dupIgnore that is the index
  // of the line already there, and nothing is inserted.
  int32_t Add(const std::string& s) {
    if (!sorted) {
      items.push_back(s);
      return static_cast<int32_t>(items.size()) - 1;
    }
    int32_t at;
    if (Find(s, at)) {
      if (duplicates == 0) return at;
      if (duplicates == 2) throw EStringListError("String list does not allow duplicates");
    }
    items.insert(items.begin() + at, s);
    return at;
  }
  void Insert(int32_t i, const std::string& s) {
    if (sorted) throw EStringListError("Operation not allowed on sorted list");
    // Unlike Check, this allows an index equal to the size, which appends.
    if (i < 0 || i > static_cast<int32_t>(items.size())) detail::ListIndexError(i);
    items.insert(items.begin() + i, s);
  }
  int32_t IndexOf(const std::string& s) const {
    if (sorted) {
      int32_t at;
      return Find(s, at) ? at : -1;
    }
    for (size_t i = 0; i < items.size(); ++i)
      if (Compare(items[i], s) == 0) return static_cast<int32_t>(i);
    return -1;
  }
  std::string NameOf(const std::string& s) const {
    size_t p = s.find(nameValueSeparator);
    return p == std::string::npos ? std::string() : s.substr(0, p);
  }
  int32_t IndexOfName(const std::string& name) const {
    for (size_t i = 0; i < items.size(); ++i) {
      size_t p = items[i].find(nameValueSeparator);
      // Lines without a separator are passed over, so "abc" does not match the name "abc". The
      // search is linear even on a sorted list.
      if (p != std::string::npos && Compare(items[i].substr(0, p), name) == 0) return static_cast<int32_t>(i);
    }
    return -1;
  }
  // Returns an empty string both for a missing name and for a line such as "a=". The separator
  // search cannot fail here, because IndexOfName returns only lines that contain one.
  std::string Value(const std::string& name) const {
    int32_t i = IndexOfName(name);
    return i < 0 ? std::string() : items[static_cast<size_t>(i)].substr(items[static_cast<size_t>(i)].find(nameValueSeparator) + nameValueSeparator.size());
  }
  // An empty value deletes the first line with that name, or does nothing if there is none.
  // Otherwise that line is rewritten, taking the caller's spelling of the name, or a new one goes
  // through Add.
  void SetValue(const std::string& name, const std::string& v) {
    int32_t i = IndexOfName(name);
    if (v.empty()) {
      if (i >= 0) items.erase(items.begin() + i);
    } else if (i < 0) {
      Add(name + nameValueSeparator + v);
    } else {
      items[static_cast<size_t>(i)] = name + nameValueSeparator + v;
    }
  }
  // Stable, so lines that compare equal, such as "b" and "B" without case sensitivity, keep their
  // relative order.
  void Sort() {
    std::stable_sort(items.begin(), items.end(), [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
  }
  std::string Text() const {
    std::string r;
    // Every line gets a newline, the last one too, so a list holding one empty line gives "\n" and
    // an empty list gives "".
    for (const auto& s : items) r += s + "\n";
    return r;
  }
  // Each line goes through Add, so on a sorted list the text is reordered and the duplicate rule
  // applies, which may throw partway.
  void SetText(const std::string& t) {
    items.clear();
    size_t at = 0;
    while (at < t.size()) {
      size_t e = t.find_first_of("\r\n", at);
      if (e == std::string::npos) {
        Add(t.substr(at));
        break;
      }
      Add(t.substr(at, e - at));
      // CR followed by LF counts as one break, and either alone counts as well. "a\r\nb\n" gives a
      // and b: the final break ends b and starts no extra line, while "a\n\nb" does hold an empty
      // one.
      at = e + (t[e] == '\r' && e + 1 < t.size() && t[e + 1] == '\n' ? 2 : 1);
    }
  }
  std::string Delimited(char delim, char quote, bool strict) const {
    std::string r;
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string& s = items[i];
      bool needs = false;  // an empty item stays empty between its delimiters
      for (char c : s)
        if (c == delim || c == quote || (!strict && static_cast<unsigned char>(c) <= ' ')) needs = true;
      if (i) r += delim;
      if (needs) {
        r += quote;
        for (char c : s) {
          // Quotes inside an item are doubled, which SetDelimited turns back into one.
          if (c == quote) r += quote;
          r += c;
        }
        r += quote;
      } else {
        r += s;
      }
    }
    return r;
  }
  void SetDelimited(const std::string& t, char delim, char quote, bool strict) {
    items.clear();
    size_t i = 0;
    // The delimiter is excluded so that a space or tab used as delimiter is not skipped as
    // padding. In strict mode nothing is blank, and spaces stay part of the items.
    auto blank = [&](char c) { return !strict && static_cast<unsigned char>(c) <= ' ' && c != delim; };
    while (i < t.size() && blank(t[i])) ++i;
    bool expectMore = false;
    while (i < t.size()) {
      std::string item;
      // A quote has meaning only at the start of an item. Text between the closing quote and the
      // next delimiter or blank is joined on, so "ab"cd reads as abcd.
      if (t[i] == quote) {
        ++i;
        while (i < t.size()) {
          if (t[i] == quote) {
            if (i + 1 < t.size() && t[i + 1] == quote) {
              item += quote;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          item += t[i++];
        }
        while (i < t.size() && t[i] != delim && !blank(t[i])) item += t[i++];
      } else {
        while (i < t.size() && t[i] != delim && !blank(t[i])) item += t[i++];
      }
      Add(item);
      // Remembers whether the text ended right after a delimiter: "a," gives a and an empty item,
      // while "a" gives just one. A blank alone also separates items in non-strict mode, but
      // promises no further item.
      expectMore = false;
      while (i < t.size() && blank(t[i])) ++i;
      if (i < t.size() && t[i] == delim) {
        ++i;
        expectMore = true;
        while (i < t.size() && blank(t[i])) ++i;
      }
    }
    if (expectMore) Add("");
  }
};

// About the bytes a list holds, in constant time: its slots, and the text of its lines as eight of
// them spread over the list tell (short lines live inside their slots).
inline size_t ScriptFootprint(const TStringsImpl& iList) {
  const auto& items = iList.items;
  size_t bytes = items.capacity() * sizeof(std::string);
  if (size_t n = items.size()) {
    size_t k = std::min<size_t>(n, 8), text = 0;
    for (size_t i = 0; i < k; ++i) {
      // Spreads the samples evenly: 100 lines are read at 0, 12, 25, 37, 50, 62, 75 and 87. Up to
      // eight lines are all read.
      const std::string& s = items[i * n / k];
      if (s.capacity() > 15) text += s.capacity() + 1;
    }
    // Scales the sample to the whole list: 800 bytes found in 8 of 100 lines count as 10000.
    bytes += text * n / k;
  }
  return bytes;
}

}  // namespace tarvok::scriptlang
