// Parameter values, field-type classes and the text forms of dates and times in the SQL layer.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "db/sql_driver.h"
#include "db/sql_errors.h"
#include "platform/datetime.h"

namespace tarvok::sql {

// Unlisted types, ftUnknown among them, give Unknown, which TSQLParam::Class takes as leave to go
// by the value's Kind instead. Decimal types such as ftBCD count as Float, so their values travel
// as doubles.
TValueClass ClassOfFieldType(TFieldType iType) {
  switch (iType) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftLongWord:
    case ftShortint: case ftByte:
      return TValueClass::Integer;
    case ftBoolean: return TValueClass::Boolean;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftExtended: case ftSingle:
      return TValueClass::Float;
    case ftDate: return TValueClass::Date;
    case ftTime: return TValueClass::Time;
    case ftDateTime: case ftTimeStamp: case ftOraTimeStamp: case ftTimeStampOffset: return TValueClass::DateTime;
    case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar: case ftGuid: return TValueClass::Text;
    case ftMemo: case ftWideMemo: case ftFmtMemo: case ftOraClob: return TValueClass::Memo;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftOraBlob:
    case ftParadoxOle: case ftDBaseOle:
      return TValueClass::Bytes;
    default: return TValueClass::Unknown;
  }
}

namespace {

// The first cell and text blocks of a freed result, kept for the next result of the same thread.
struct TRowSetPool {
  static constexpr std::size_t kMostBlocks = 16;
  std::vector<std::unique_ptr<TSQLCell[]>> Cells;
  std::vector<std::unique_ptr<char[]>> Texts;
};
// One pool per thread needs no lock. Blocks go to the pool of the thread that destroys the row
// set, whichever thread filled it.
thread_local TRowSetPool tRowSetPool;

// Moves up to TRowSetPool::kMostBlocks blocks from the front of iFrom to ioPool unless it holds more.
template <class T>
void KeepBlocks(std::vector<std::unique_ptr<T[]>>& iFrom, std::vector<std::unique_ptr<T[]>>& ioPool) {
  // The pool is replaced, not added to. With 3 blocks pooled, a freed result of 20 is cut to its
  // first 16, which take the place of the 3; a freed result of 2 changes nothing and its blocks
  // die with it.
  const std::size_t kept = std::min(iFrom.size(), TRowSetPool::kMostBlocks);
  if (kept <= ioPool.size()) return;
  iFrom.resize(kept);
  ioPool = std::move(iFrom);
}

}  // namespace

// The first row set takes the whole pool, so a second one alive on the same thread starts without
// blocks. The pool is cleared because a moved-from vector is only promised to be valid, not empty.
TSQLRowSet::TSQLRowSet() : fCellBlocks(std::move(tRowSetPool.Cells)), fTextBlocks(std::move(tRowSetPool.Texts)) {
  tRowSetPool.Cells.clear();
  tRowSetPool.Texts.clear();
}

TSQLRowSet::~TSQLRowSet() {
  KeepBlocks(fCellBlocks, tRowSetPool.Cells);
  KeepBlocks(fTextBlocks, tRowSetPool.Texts);
}

// The new cells are not zeroed, and cells from the pool still hold old values, so whoever appends
// a cell must set every field that its Kind makes readers use.
void TSQLRowSet::AddCellBlock() { fCellBlocks.push_back(std::make_unique_for_overwrite<TSQLCell[]>(kCellBlockMask + 1)); }

// The bytes are copied into memory the row set owns, as the caller's view may end with the
// driver's next step. Blocks are never resized or moved, so the pointer kept in a cell stays good
// while more text is added.
void TSQLRowSet::AppendText(std::string_view iText) {
  if (iText.size() > UINT32_MAX) throw ESQLError("A text of 4 GB or more in a result");
  const char* data = fTextNext;
  // A text above a quarter of a block gets its own allocation. Smaller ones share blocks, so when
  // one does not fit, the tail left unused is shorter than a quarter of a block.
  if (iText.size() > kTextBlockSize / 4) {
    fLargeTexts.push_back(std::make_unique_for_overwrite<char[]>(iText.size()));
    data = fLargeTexts.back().get();
    std::memcpy(fLargeTexts.back().get(), iText.data(), iText.size());
  } else if (!iText.empty()) {
    if (iText.size() > fTextFree) {
      // fTextBlockCount counts the blocks in use, while fTextBlocks may hold more from the pool; a
      // new one is allocated only when those are used up.
      if (fTextBlockCount == fTextBlocks.size()) fTextBlocks.push_back(std::make_unique_for_overwrite<char[]>(kTextBlockSize));
      fTextNext = fTextBlocks[fTextBlockCount++].get();
      fTextFree = kTextBlockSize;
    }
    data = fTextNext;
    std::memcpy(fTextNext, iText.data(), iText.size());
    fTextNext += iText.size();
    fTextFree -= iText.size();
  }
  // The cell is taken after the copy, so a failed text allocation leaves no half-filled cell in
  // the row.
  TSQLCell& cell = NewCell();
  cell.Kind = TSQLCell::TKind::Text;
  cell.Data = data;
  cell.Length = static_cast<uint32_t>(iText.size());
}

void TSQLRowSet::Append(const Variant& iCell) {
  switch (iCell.Type()) {
    case TVarType::Null: AppendNull(); return;
    case TVarType::Boolean: AppendBoolean(iCell.AsBoolean()); return;
    case TVarType::Int32: AppendInt32(iCell.AsInt32()); return;
    case TVarType::UInt32: AppendNumber(TSQLCell::TKind::UInt32, iCell.AsUInt32()); return;
    case TVarType::Int64: AppendInt64(iCell.AsInt64()); return;
    case TVarType::Double: AppendDouble(iCell.AsDouble()); return;
    case TVarType::DateTime: AppendDateTime(iCell.AsDateTime()); return;
    case TVarType::String: AppendText(iCell.AsString()); return;
    case TVarType::Interface: break;
  }
  throw EConvertError("A query cell cannot be an interface");
}

// Kind says which field is valid: whole numbers and booleans sit in Int, doubles and date-times in
// Float. A Null cell gives an empty Variant.
Variant TSQLRowSet::ValueOf(const TSQLCell& iCell) const {
  switch (iCell.Kind) {
    case TSQLCell::TKind::Null: break;
    case TSQLCell::TKind::Boolean: return Variant(iCell.Int != 0);
    case TSQLCell::TKind::Int32: return Variant(static_cast<int32_t>(iCell.Int));
    case TSQLCell::TKind::UInt32: return Variant(static_cast<uint32_t>(iCell.Int));
    case TSQLCell::TKind::Int64: return Variant(iCell.Int);
    case TSQLCell::TKind::Double: return Variant(iCell.Float);
    case TSQLCell::TKind::DateTime: return Variant::DateTime(iCell.Float);
    case TSQLCell::TKind::Text: return Variant(TextOf(iCell));
  }
  return Variant();
}

// The declared type wins over the kind of value held: a Text parameter typed ftInteger is of class
// Integer, so the SQLite driver binds it through AsInt, which parses the text. A null without a
// known type stays Unknown.
TValueClass TSQLParam::Class() const {
  TValueClass c = ClassOfFieldType(Type);
  if (c != TValueClass::Unknown) return c;
  switch (Kind) {
    case TKind::Integer: return TValueClass::Integer;
    case TKind::Float: return TValueClass::Float;
    case TKind::Boolean: return TValueClass::Boolean;
    case TKind::DateTime: return TValueClass::DateTime;
    case TKind::Text: return TValueClass::Text;
    case TKind::Null: break;
  }
  return TValueClass::Unknown;
}

namespace {

[[noreturn]] void CannotConvert(const std::string& iText, const char* iTo) {
  throw EConvertError("Could not convert \"" + iText + "\" into " + iTo);
}

// A whole number or a decimal number with optional blanks around and an optional "+".
template <class T>
bool ParseNumber(std::string_view s, T& oValue) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // std::from_chars takes a leading "-" but no "+", so the plus is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), oValue);
  // The whole text must be used up: "12.5" read as an integer stops at the point and fails. Blank
  // text and numbers out of range for T fail too.
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Digits are gathered lowest first and written in reverse. iWidth is a minimum that leaves out the
// sign: 5 at width 2 gives "05", -5 gives "-05", and 12345 at width 4 keeps its five digits.
void AppendDigits(std::string& oText, int iValue, int iWidth) {
  char buf[12];
  int n = 0;
  unsigned v = static_cast<unsigned>(iValue < 0 ? -iValue : iValue);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (iValue < 0) oText += '-';
  for (int i = n; i < iWidth; ++i) oText += '0';
  while (n > 0) oText += buf[--n];
}

}  // namespace

int64_t TSQLParam::AsInt() const {
  switch (Kind) {
    case TKind::Null: return 0;
    case TKind::Integer: return Int;
    case TKind::Boolean: return Int != 0 ? 1 : 0;
    case TKind::Float:
    // Rounds to the nearest whole number, halves away from zero; a date-time of 45000.75 becomes
    // 45001, the next day.
    case TKind::DateTime: return static_cast<int64_t>(std::llround(Float));
    case TKind::Text: {
      int64_t v = 0;
      // The integer reading comes first because a double cannot hold every integer above 2^53.
      // Only a text such as "12.5" goes on to the second reading and is rounded, here to 13.
      if (ParseNumber(Text, v)) return v;
      double d = 0;
      // from_chars also reads "inf" and "nan" as doubles, and neither has an integer value.
      if (ParseNumber(Text, d) && std::isfinite(d)) return static_cast<int64_t>(std::llround(d));
      CannotConvert(Text, "an integer");
    }
  }
  return 0;
}

double TSQLParam::AsFloat() const {
  switch (Kind) {
    case TKind::Null: return 0;
    case TKind::Integer:
    case TKind::Boolean: return static_cast<double>(Int);
    case TKind::Float:
    case TKind::DateTime: return Float;
    case TKind::Text: {
      double d = 0;
      if (ParseNumber(Text, d)) return d;
      CannotConvert(Text, "a number");
    }
  }
  return 0;
}

// Texts other than "true" and "false" must be numbers: "2" is true, "0" is false and "yes" raises
// EConvertError.
bool TSQLParam::AsBoolean() const {
  if (Kind == TKind::Text) {
    if (::strcasecmp(Text.c_str(), "true") == 0) return true;
    if (::strcasecmp(Text.c_str(), "false") == 0) return false;
  }
  // A float is compared directly, since AsInt would round 0.4 to 0 and make it false.
  return Kind == TKind::Float ? Float != 0 : AsInt() != 0;
}

TDateTime TSQLParam::AsDateTime() const {
  if (Kind == TKind::Text) {
    TDateTime value = 0;
    if (ParseSQLDateTime(Text, value)) return value;
    CannotConvert(Text, "a date-time");
  }
  return AsFloat();
}

// iClass matters only for Float and DateTime values; a text is returned as it stands, whatever the
// class, and a null gives an empty string.
std::string TSQLParam::AsText(TValueClass iClass) const {
  std::string result;
  switch (Kind) {
    case TKind::Null: break;
    case TKind::Text: result = Text; break;
    case TKind::Boolean: result = Int != 0 ? "True" : "False"; break;
    case TKind::Integer: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Int);
      result.assign(buf, end);
      break;
    }
    case TKind::Float:
    case TKind::DateTime:
      // A plain float counts as days when the class is a date or time. For 25569.5, Date gives
      // "1970-01-01", Time "12:00:00.000" and DateTime both, joined by a blank.
      if (Kind == TKind::DateTime || iClass == TValueClass::Date || iClass == TValueClass::Time ||
          iClass == TValueClass::DateTime) {
        if (iClass == TValueClass::Date)
          AppendSQLDate(result, Float);
        else if (iClass == TValueClass::Time)
          AppendSQLTime(result, Float);
        else
          AppendSQLTimestamp(result, Float);
      } else {
        char buf[32];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, with a point in any locale; 32 characters are enough for it.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Float);
        result.assign(buf, end);
      }
      break;
  }
  return result;
}

void AppendSQLDate(std::string& oText, TDateTime iValue) {
  int y, m, d;
  DecodeDate(iValue, y, m, d);
  AppendDigits(oText, y, 4);
  oText += '-';
  AppendDigits(oText, m, 2);
  oText += '-';
  AppendDigits(oText, d, 2);
}

void AppendSQLTime(std::string& oText, TDateTime iValue) {
  int h, n, s, ms;
  DecodeTime(iValue, h, n, s, ms);
  AppendDigits(oText, h, 2);
  oText += ':';
  AppendDigits(oText, n, 2);
  oText += ':';
  AppendDigits(oText, s, 2);
  oText += '.';
  AppendDigits(oText, ms, 3);
}

// The fixed widths make these texts sort in time order for four-digit years, and ParseSQLDateTime
// reads the form back.
void AppendSQLTimestamp(std::string& oText, TDateTime iValue) {
  AppendSQLDate(oText, iValue);
  oText += ' ';
  AppendSQLTime(oText, iValue);
}

namespace {

// Reads exactly iCount digits at ioPos.
bool ReadDigits(std::string_view s, std::size_t& ioPos, int iCount, int& oValue) {
  // The length is checked before any character is read. On failure ioPos and oValue keep their
  // values.
  if (ioPos + static_cast<std::size_t>(iCount) > s.size()) return false;
  int v = 0;
  for (int i = 0; i < iCount; ++i) {
    char c = s[ioPos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  ioPos += static_cast<std::size_t>(iCount);
  oValue = v;
  return true;
}

// "hh:nn[:ss[.f...]]" as a fraction of a day.
bool ReadTime(std::string_view s, std::size_t& ioPos, double& oValue) {
  int h = 0, n = 0, sec = 0;
  // The hour needs two digits, so "9:30" is refused. Reading stops at the first character that is
  // not part of the time, and the caller must deal with the rest.
  if (!ReadDigits(s, ioPos, 2, h) || ioPos >= s.size() || s[ioPos] != ':') return false;
  ++ioPos;
  if (!ReadDigits(s, ioPos, 2, n)) return false;
  double fraction = 0;
  if (ioPos < s.size() && s[ioPos] == ':') {
    ++ioPos;
    if (!ReadDigits(s, ioPos, 2, sec)) return false;
    if (ioPos < s.size() && (s[ioPos] == '.' || s[ioPos] == ',')) {
      ++ioPos;
      double scale = 0.1;
      std::size_t start = ioPos;
      while (ioPos < s.size() && s[ioPos] >= '0' && s[ioPos] <= '9') {
        // Each digit weighs a tenth of the one before: ".25" adds 0.2 and 0.05.
        fraction += (s[ioPos] - '0') * scale;
        scale /= 10;
        ++ioPos;
      }
      if (ioPos == start) return false;
    }
  }
  // Hour 24 and second 60 are let through: "24:00" and "23:59:60" both give 1.0, which is midnight
  // of the next day once added to a date.
  if (h > 24 || n > 59 || sec > 60) return false;
  oValue = (h * 3600.0 + n * 60.0 + sec + fraction) / SecsPerDay;
  return true;
}

// Day 25569 is 1970-01-01. This is arithmetic alone, with no time zone applied: the result is UTC
// only after the caller subtracts the offset.
double EpochOfLocal(double iDays) { return (iDays - 25569.0) * SecsPerDay; }

TDateTime LocalOfEpoch(double iSeconds) {
  // Rounding down, not towards zero, keeps the remainder positive before 1970: -0.25 becomes
  // second -1 plus 0.75.
  double whole = std::floor(iSeconds);
  time_t t = static_cast<time_t>(whole);
  struct tm tm {};
  localtime_r(&t, &tm);
  TDateTime date = 0;
  if (!TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, date)) return 0;
  return date + (tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + (iSeconds - whole)) / SecsPerDay;
}

}  // namespace

// Reads an optional date, then a time, then an optional zone. oValue is written only on success,
// and the SQLite reader keeps the cell as text when this returns false.
bool ParseSQLDateTime(std::string_view iText, TDateTime& oValue) {
  std::string_view s = iText;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::size_t pos = 0;
  TDateTime date = 0;
  bool hasDate = false;
  // The size test guards the two index reads. A long time such as "12:30:45.123" has no dashes
  // there and goes on to the time branch.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    int y, m, d;
    if (!ReadDigits(s, pos, 4, y)) return false;
    ++pos;
    if (!ReadDigits(s, pos, 2, m)) return false;
    ++pos;
    if (!ReadDigits(s, pos, 2, d) || !TryEncodeDate(y, m, d, date)) return false;
    hasDate = true;
    if (pos == s.size()) {
      oValue = date;
      return true;
    }
    if (s[pos] != ' ' && s[pos] != 'T') return false;
    ++pos;
  }
  double time = 0;
  if (!ReadTime(s, pos, time)) return false;
  double value = hasDate ? date + time : time;
  if (pos < s.size()) {  // a time zone
    int sign = 0, zh = 0, zm = 0;
    // ReadTime has stopped at this character. "Z", "+02", "+0200" and "+02:00" are accepted, but
    // not a blank before the zone.
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
      sign = 1;
    } else if (s[pos] == '+' || s[pos] == '-') {
      sign = s[pos] == '+' ? 1 : -1;
      ++pos;
      if (!ReadDigits(s, pos, 2, zh)) return false;
      if (pos < s.size() && s[pos] == ':') ++pos;
      if (pos < s.size() && !ReadDigits(s, pos, 2, zm)) return false;
      if (pos < s.size() && s[pos] == ':') {  // seconds of historical offsets
        int zs = 0;
        ++pos;
        if (!ReadDigits(s, pos, 2, zs)) return false;
      }
      if (pos != s.size()) return false;
    } else {
      return false;
    }
    // Without a date the local offset is unknown, as it can change with the season, so "10:00+02"
    // stays 10:00.
    if (!hasDate) {
      oValue = value;  // a time of day keeps its wall-clock time
      return true;
    }
    // Zones east of Greenwich are ahead, so their offset is subtracted. "1970-01-02 01:30+02" is
    // 91800 wall-clock seconds, less 7200 is 84600, or 23:30 UTC the day before; LocalOfEpoch then
    // turns that into this machine's local time.
    double utc = EpochOfLocal(value) - sign * (zh * 3600.0 + zm * 60.0);
    value = LocalOfEpoch(utc);
  }
  oValue = value;
  return true;
}

TDateTime LocalNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return LocalOfEpoch(static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9);
}

std::string ScrubSecret(std::string iText, std::string_view iSecret) {
  // An empty secret would match at every position, and front() and back() below need a character.
  if (iSecret.empty()) return iText;
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  std::size_t pos = 0;
  while ((pos = iText.find(iSecret, pos)) != std::string::npos) {
    // A short secret counts only where it stands alone, so that "p" does not eat every "p" of a
    // message; a longer one goes wherever it appears.
    const std::size_t end = pos + iSecret.size();
    // An edge fails only where letters or digits meet on both sides of it. With secret "p",
    // "pwd=p;" becomes "pwd=***;": the first "p" runs into "w", the second stands between "=" and
    // ";".
    const bool alone = (pos == 0 || !alnum(iText[pos - 1]) || !alnum(iSecret.front())) &&
                       (end >= iText.size() || !alnum(iText[end]) || !alnum(iSecret.back()));
    if (iSecret.size() >= 6 || alone) {
      iText.replace(pos, iSecret.size(), "***");
      // The search goes on behind the three asterisks; otherwise a secret of "*" would be found in
      // its own replacement without end.
      pos += 3;
    } else {
      pos = end;
    }
  }
  return iText;
}

std::string OneLine(std::string iText) {
  std::string result;
  result.reserve(iText.size());
  for (char c : iText) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    // Leading blanks and all but the first of a run are dropped, so "\n a\r\n\tb" becomes "a b"
    // and at most one blank is left at the end.
    if (c == ' ' && (result.empty() || result.back() == ' ')) continue;
    result += c;
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

}  // namespace tarvok::sql
