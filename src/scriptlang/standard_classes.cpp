// The standard classes: string lists, streams, fonts, and the TRect, TPoint and TColor types.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/text_encoding.h"
#include "scriptlang/standard.h"
#include "scriptlang/string_list.h"

namespace tarvok::scriptlang {

namespace {

// A stream over bytes in memory or a file.
struct TStreamImpl {
  std::string data;
  // May lie beyond the end of data, since Seek and Position put no upper limit on it; Read then
  // returns nothing and Write fills the gap. It is kept from going below 0.
  int64_t position = 0;
  std::string fileName;  // file streams write back on every write
  // Checked by Write before anything else, so a file opened with fmOpenRead throws even when Count
  // is 0.
  bool writable = true;

  // Rewrites the whole file from data, not just the changed bytes, so each small write to a large
  // file costs its full size. An empty fileName marks a stream with no file to update.
  void Flush() {
    if (!fileName.empty()) WriteFileAtomic(fileName, data);
  }
  // Takes at most bytes.size() bytes however large count is, and returns the number taken; a count
  // of 0 or less changes nothing and skips the flush.
  int32_t Write(const std::string& bytes, int32_t count) {
    if (!writable) throw EMessage("Stream write error");
    count = std::min<int32_t>(count, static_cast<int32_t>(bytes.size()));
    if (count <= 0) return 0;
    // Pads with zero bytes up to position: with "abc" and position 5, writing "xy" gives "abc",
    // two zeros, then "xy". This has to come before the replace, whose unsigned subtraction would
    // wrap if position were past the end.
    if (position > static_cast<int64_t>(data.size())) data.resize(static_cast<size_t>(position), '\0');
    // Overwrites what exists and lets the rest extend the data. With "abcdef" and position 4,
    // writing "XYZ" replaces the 2 remaining bytes by 3, giving "abcdXYZ" and position 7.
    data.replace(static_cast<size_t>(position), std::min<size_t>(static_cast<size_t>(count), data.size() - static_cast<size_t>(position)),
                 bytes.substr(0, static_cast<size_t>(count)));
    position += count;
    Flush();
    return count;
  }
  std::string Read(int32_t count) {
    // The end test is also needed because substr throws when its start lies past the end of the
    // string.
    if (count <= 0 || position >= static_cast<int64_t>(data.size())) return {};
    std::string r = data.substr(static_cast<size_t>(position), static_cast<size_t>(count));
    // Advances by the bytes really read, which near the end of the data can be fewer than count.
    position += static_cast<int64_t>(r.size());
    return r;
  }
};

size_t ScriptFootprint(const TStreamImpl& iStream) { return iStream.data.capacity(); }

// Loads a file for string lists, passing the bytes through DecodeText; the stream classes below
// read files raw instead.
std::string ReadFileText(const std::string& iName) {
  std::ifstream in(iName, std::ios::binary);
  if (!in) throw EMessage("Cannot open file \"" + iName + "\"");
  std::ostringstream ss;
  ss << in.rdbuf();
  return DecodeText(ss.str()).text;
}

}  // namespace

// TStrings and TStringList both run on TStringsImpl, and the four stream classes all run on
// TStreamImpl. A change to one of these structs therefore reaches every script class registered
// over it.
void AddStandardClasses(TBindingRegistry& r) {
  r.AddExceptionClass<EStringListError>("EStringListError", "Exception");
  // The order matters: the values are stored as integers in TStringsImpl::duplicates, where Add
  // and Find compare them with 0, 1 and 2.
  r.AddType("TDuplicates", "(dupIgnore, dupAccept, dupError)");
  r.AddClass<TStringsImpl>("TStrings", "TObject")
      .Method("function Add(S: string): Integer;", [](TStringsImpl& l, std::string s) { return l.Add(s); })
      .Method("procedure Append(S: string);", [](TStringsImpl& l, std::string s) { l.Add(s); })
      .Method("procedure Insert(Index: Integer; S: string);", [](TStringsImpl& l, int32_t i, std::string s) { l.Insert(i, s); })
      .Method("procedure Delete(Index: Integer);", [](TStringsImpl& l, int32_t i) {
        // The index must be checked first, because erasing at an iterator outside the vector is
        // undefined behaviour.
        l.Check(i);
        l.items.erase(l.items.begin() + i);
      })
      .Method("procedure Clear;", [](TStringsImpl& l) { l.items.clear(); })
      .Method("procedure Exchange(Index1, Index2: Integer);", [](TStringsImpl& l, int32_t a, int32_t b) {
        // Both indexes are checked before the swap, so a bad second index leaves the list as it
        // was.
        l.Check(a);
        l.Check(b);
        std::swap(l.items[static_cast<size_t>(a)], l.items[static_cast<size_t>(b)]);
      })
      .Method("function IndexOf(S: string): Integer;", [](TStringsImpl& l, std::string s) { return l.IndexOf(s); })
      .Method("function IndexOfName(Name: string): Integer;", [](TStringsImpl& l, std::string s) { return l.IndexOfName(s); })
      .Method("procedure BeginUpdate;", [](TStringsImpl&) {})
      .Method("procedure EndUpdate;", [](TStringsImpl&) {})
      .Method("procedure AddStrings(Strings: TStrings);", [](TStringsImpl& l, std::shared_ptr<TStringsImpl> o) {
        if (o)
          for (const auto& s : o->items) l.Add(s);
      })
      .Method("procedure Assign(Source: TStrings);", [](TStringsImpl& l, std::shared_ptr<TStringsImpl> o) {
        // Copies the lines but not the options: the target keeps its own sorting, duplicate and
        // delimiter settings, and Add applies them to each line. A nil source leaves the list
        // empty.
        l.items.clear();
        if (o)
          for (const auto& s : o->items) l.Add(s);
      })
      .Method("procedure LoadFromFile(FileName: string);", [](TStringsImpl& l, std::string f) {
        // Works on a copy that carries the same options, because the file may fail to open or Add
        // may throw on a duplicate. The lines are moved back once everything has loaded, so a
        // failure leaves the script's list untouched.
        TStringsImpl fresh = l;
        fresh.SetText(ReadFileText(f));
        l.items = std::move(fresh.items);
      })
      .Method("procedure SaveToFile(FileName: string);", [](TStringsImpl& l, std::string f) { WriteFileAtomic(f, l.Text()); })
      .Property("Count", "Integer", [](TStringsImpl& l) { return static_cast<int32_t>(l.items.size()); })
      .Property("Text", "string", [](TStringsImpl& l) { return l.Text(); }, [](TStringsImpl& l, std::string t) { l.SetText(t); })
      .Property("CommaText", "string", [](TStringsImpl& l) { return l.Delimited(',', '"', false); },
                [](TStringsImpl& l, std::string t) { l.SetDelimited(t, ',', '"', false); })
      .Property("DelimitedText", "string",
                [](TStringsImpl& l) { return l.Delimited(l.delimiter.empty() ? ',' : l.delimiter[0], l.quoteChar.empty() ? '"' : l.quoteChar[0], l.strictDelimiter); },
                [](TStringsImpl& l, std::string t) {
                  // Uses the same fallbacks and strict flag as the getter, so both directions
                  // agree on the format.
                  l.SetDelimited(t, l.delimiter.empty() ? ',' : l.delimiter[0], l.quoteChar.empty() ? '"' : l.quoteChar[0], l.strictDelimiter);
                })
      .Property("Delimiter", "Char", [](TStringsImpl& l) -> char16_t { return l.delimiter.empty() ? u',' : static_cast<char16_t>(l.delimiter[0]); },
                [](TStringsImpl& l, char16_t c) { l.delimiter = Utf16ToUtf8(std::u16string(1, c)); })
      .Property("QuoteChar", "Char", [](TStringsImpl& l) -> char16_t { return l.quoteChar.empty() ? u'"' : static_cast<char16_t>(l.quoteChar[0]); },
                [](TStringsImpl& l, char16_t c) { l.quoteChar = Utf16ToUtf8(std::u16string(1, c)); })
      .Property("NameValueSeparator", "Char", [](TStringsImpl& l) -> char16_t { return static_cast<char16_t>(l.nameValueSeparator[0]); },
                [](TStringsImpl& l, char16_t c) { l.nameValueSeparator = Utf16ToUtf8(std::u16string(1, c)); })
      .Property("StrictDelimiter", "Boolean", [](TStringsImpl& l) { return l.strictDelimiter; },
                [](TStringsImpl& l, bool v) { l.strictDelimiter = v; })
      .IndexedProperty("Strings", "Integer", "string",
                       [](TStringsImpl& l, int32_t i) {
                         l.Check(i);
                         return l.items[static_cast<size_t>(i)];
                       },
                       [](TStringsImpl& l, int32_t i, std::string s) {
                         l.Check(i);
                         l.items[static_cast<size_t>(i)] = s;
                       },
                       true)
      .IndexedProperty("Names", "Integer", "string", [](TStringsImpl& l, int32_t i) {
        l.Check(i);
        return l.NameOf(l.items[static_cast<size_t>(i)]);
      })
      .IndexedProperty("ValueFromIndex", "Integer", "string", [](TStringsImpl& l, int32_t i) {
        l.Check(i);
        const std::string& s = l.items[static_cast<size_t>(i)];
        // Splits at the first separator, so "a=b=c" yields "b=c"; a line without one yields an
        // empty string.
        size_t p = s.find(l.nameValueSeparator);
        return p == std::string::npos ? std::string() : s.substr(p + l.nameValueSeparator.size());
      })
      .IndexedProperty("Values", "string", "string", [](TStringsImpl& l, std::string n) { return l.Value(n); },
                       [](TStringsImpl& l, std::string n, std::string v) { l.SetValue(n, v); });
  // Adds the constructor, which TStrings above does not have, and the members that deal with
  // ordering and duplicates.
  r.AddClass<TStringsImpl>("TStringList", "TStrings")
      .Constructor("function Create: TStringList;", []() { return std::make_shared<TStringsImpl>(); })
      .Method("procedure Sort;", [](TStringsImpl& l) { l.Sort(); })
      .Method("function Find(S: string; var Index: Integer): Boolean;", [](TStringsImpl& l, std::string s, int32_t& i) { return l.Find(s, i); })
      .Property("Sorted", "Boolean", [](TStringsImpl& l) { return l.sorted; },
                [](TStringsImpl& l, bool v) {
                  // Sorting happens when the flag goes from off to on, because Add, Find and
                  // IndexOf use binary search on a sorted list. Switching it off leaves the lines
                  // in their current order.
                  if (v && !l.sorted) l.Sort();
                  l.sorted = v;
                })
      .Property("CaseSensitive", "Boolean", [](TStringsImpl& l) { return l.caseSensitive; },
                [](TStringsImpl& l, bool v) { l.caseSensitive = v; })
      .Property("Duplicates", "TDuplicates", [](TStringsImpl& l) { return l.duplicates; },
                [](TStringsImpl& l, int32_t v) { l.duplicates = v; });

  // The TFileStream constructor tests these values bit by bit: fmCreate by its high byte, the open
  // modes by their lowest two bits.
  r.AddConstant("fmCreate", 0xFF00);
  r.AddConstant("fmOpenRead", 0);
  r.AddConstant("fmOpenWrite", 1);
  r.AddConstant("fmOpenReadWrite", 2);
  // Seek compares its origin with 0 and 1 and treats any other value as soFromEnd.
  r.AddConstant("soFromBeginning", 0);
  r.AddConstant("soFromCurrent", 1);
  r.AddConstant("soFromEnd", 2);
  r.AddClass<TStreamImpl>("TStream", "TObject")
      .Method("function Write(Buffer: AnsiString; Count: Integer): Integer;", [](TStreamImpl& s, std::string b, int32_t n) {
        // Script strings are UTF-8, while the stream holds one byte per character: "é" is two
        // bytes in the script and one here. Count is therefore measured against the converted
        // bytes.
        std::string bytes;
        Utf8ToWindows1252(b, bytes);
        return s.Write(bytes, n);
      })
      .Method("function Read(var Buffer: AnsiString; Count: Integer): Integer;", [](TStreamImpl& s, std::string& b, int32_t n) {
        std::string bytes = s.Read(n);
        b = Windows1252ToUtf8(bytes);
        // Returns the bytes taken from the stream, not the length of the buffer, which can be
        // longer once it is UTF-8 again.
        return static_cast<int32_t>(bytes.size());
      })
      .Method("function Seek(Offset: Int64; Origin: Word): Int64;", [](TStreamImpl& s, int64_t off, uint16_t origin) {
        int64_t base = origin == 0 ? 0 : origin == 1 ? s.position : static_cast<int64_t>(s.data.size());
        // A target before the start becomes 0: with 10 bytes, offset -3 from the end gives 7, and
        // offset -20 gives 0. A target past the end is kept.
        s.position = std::max<int64_t>(0, base + off);
        return s.position;
      })
      .Method("function CopyFrom(Source: TStream; Count: Int64): Int64;", [](TStreamImpl& s, std::shared_ptr<TStreamImpl> src, int64_t n) {
        if (!src) return int64_t(0);
        // A count of 0 means the whole source from its beginning, whatever its position was; other
        // counts start at the source's current position. Either way the source's position moves on
        // by the bytes read.
        if (n == 0) {
          src->position = 0;
          n = static_cast<int64_t>(src->data.size());
        }
        std::string bytes = src->Read(static_cast<int32_t>(n));
        return static_cast<int64_t>(s.Write(bytes, static_cast<int32_t>(bytes.size())));
      })
      .Property("Position", "Int64", [](TStreamImpl& s) { return s.position; }, [](TStreamImpl& s, int64_t p) { s.position = std::max<int64_t>(0, p); })
      .Property("Size", "Int64", [](TStreamImpl& s) { return static_cast<int64_t>(s.data.size()); },
                [](TStreamImpl& s, int64_t n) {
                  // A negative size counts as 0 and growth is filled with zero bytes. The position
                  // is not adjusted, so after shrinking it can lie past the end.
                  s.data.resize(static_cast<size_t>(std::max<int64_t>(0, n)), '\0');
                  s.Flush();
                });
  r.AddClass<TStreamImpl>("TMemoryStream", "TStream")
      .Constructor("function Create: TMemoryStream;", []() { return std::make_shared<TStreamImpl>(); })
      .Method("procedure LoadFromFile(FileName: string);", [](TStreamImpl& s, std::string f) {
        std::ifstream in(f, std::ios::binary);
        // Tested before data is touched, so a file that cannot be opened leaves the stream's
        // content and position as they were.
        if (!in) throw EMessage("Cannot open file \"" + f + "\"");
        std::ostringstream ss;
        ss << in.rdbuf();
        s.data = ss.str();
        s.position = 0;
      })
      .Method("procedure SaveToFile(FileName: string);", [](TStreamImpl& s, std::string f) { WriteFileAtomic(f, s.data); })
      .Method("procedure Clear;", [](TStreamImpl& s) {
        s.data.clear();
        s.position = 0;
      });
  r.AddClass<TStreamImpl>("TFileStream", "TStream")
      .Constructor("function Create(FileName: string; Mode: Word): TFileStream;", [](std::string f, uint16_t mode) {
        auto s = std::make_shared<TStreamImpl>();
        // Flushing the empty data at once creates the file, or empties an existing one, even if
        // the script never writes to it.
        if ((mode & 0xFF00) == 0xFF00) {
          s->fileName = f;
          s->Flush();
          return s;
        }
        std::ifstream in(f, std::ios::binary);
        // The file must already exist in the other modes, including those that write.
        if (!in) throw EMessage("Unable to open file \"" + f + "\"");
        std::ostringstream ss;
        ss << in.rdbuf();
        s->data = ss.str();
        // fmOpenRead gives 0 here and is read-only; fmOpenWrite and fmOpenReadWrite give 1 and 2,
        // and both allow reading as well.
        s->writable = (mode & 3) != 0;
        // A read-only stream gets no file name, so Flush does nothing for it, even when the script
        // sets Size.
        if (s->writable) s->fileName = f;
        return s;
      });
  r.AddClass<TStreamImpl>("TStringStream", "TStream")
      .Constructor("function Create(AString: string): TStringStream;", [](std::string t) {
        auto s = std::make_shared<TStreamImpl>();
        // The position stays at 0, so a first write overwrites the text instead of appending:
        // "abc" becomes "Xbc" after writing "X".
        s->data = t;
        return s;
      })
      .Property("DataString", "string", [](TStreamImpl& s) { return s.data; });

  r.AddType("TColor", "Integer");
  // Red sits in the lowest byte and blue in the third, so clRed is 0xFF, clBlue is 0xFF0000 and
  // clOlive, 0x8080, is half red plus half green. clNone lies above 0xFFFFFF and so equals no such
  // mix.
  for (auto [n, v] : std::initializer_list<std::pair<const char*, int64_t>>{
           {"clBlack", 0}, {"clMaroon", 0x80}, {"clGreen", 0x8000}, {"clOlive", 0x8080}, {"clNavy", 0x800000},
           {"clPurple", 0x800080}, {"clTeal", 0x808000}, {"clGray", 0x808080}, {"clSilver", 0xC0C0C0}, {"clRed", 0xFF},
           {"clLime", 0xFF00}, {"clYellow", 0xFFFF}, {"clBlue", 0xFF0000}, {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},
           {"clWhite", 0xFFFFFF}, {"clNone", 0x1FFFFFFF}})
    r.AddConstant(n, v);
  // Point and Rect below fill these records by position, so the field order here and the order of
  // their values must change together.
  r.AddType("TPoint", "record X, Y: Integer; end");
  r.AddType("TRect", "record Left, Top, Right, Bottom: Integer; end");
  r.AddFunction("function Point(X, Y: Integer): TPoint;", [](int32_t x, int32_t y) { return TScriptRecord{Variant(x), Variant(y)}; });
  r.AddFunction("function Rect(Left, Top, Right, Bottom: Integer): TRect;", [](int32_t l, int32_t t, int32_t rr, int32_t b) {
    return TScriptRecord{Variant(l), Variant(t), Variant(rr), Variant(b)};
  });
  r.AddType("TFontStyle", "(fsBold, fsItalic, fsUnderline, fsStrikeOut)");
  r.AddType("TFontStyles", "set of TFontStyle");
  // Local to this function, as nothing but the TFont registration uses it. The default color 0
  // equals clBlack.
  struct TFontImpl {
    std::string name = "Sans";
    int32_t size = 10;
    int32_t color = 0;
    TSetBits style;
  };
  r.AddClass<TFontImpl>("TFont", "TObject")
      .Constructor("function Create: TFont;", []() { return std::make_shared<TFontImpl>(); })
      .Property("Name", "string", [](TFontImpl& f) { return f.name; }, [](TFontImpl& f, std::string v) { f.name = v; })
      .Property("Size", "Integer", [](TFontImpl& f) { return f.size; }, [](TFontImpl& f, int32_t v) { f.size = v; })
      .Property("Color", "TColor", [](TFontImpl& f) { return f.color; }, [](TFontImpl& f, int32_t v) { f.color = v; })
      .Property("Style", "TFontStyles", [](TFontImpl& f) { return f.style; }, [](TFontImpl& f, TSetBits v) { f.style = v; });
}

}  // namespace tarvok::scriptlang
