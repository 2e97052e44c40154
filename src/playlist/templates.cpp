// The %-template engine, the upcoming-item list, the display texts of items and the data folder.
#include "playlist/templates.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "platform/datetime_format.h"
#include "platform/strformat.h"
#include "playlist/audio_source.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "services/path_functions.h"

namespace tarvok {

namespace {

// Turns %-templates into text and prepares what they draw on: the items due after an item, ramp
// times and data-folder paths. Both template entry points run through Expand, which lets Scan find
// a placeholder, asks ExpandTemplateVariable for its value, filters that value and copies the
// template's own text in between. Item letters go on to ItemVariable; the others are answered from
// the time, the instance or the text passed in. CaptureUpcomingItems takes a snapshot of the items
// under tried locks, and FilterUpcomingItems can later turn it into a playlist of chosen types for
// a list template.
constexpr std::string_view kDataFolder = "$DATAFOLDER\\";

// What "\S" leaves out.
bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The length of the UTF-8 sequence that starts with c (1 for a stray continuation byte).
size_t CharLength(char c) {
  // Where char is signed, a lead byte such as 0xC3 is negative and would fail every comparison
  // below. As unsigned it is at least 0xC0 but below 0xE0, which gives 2.
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

// The width is a minimum: 7 gives "07", and a longer number is not cut.
std::string Pad2(int iValue) { return Format("%.2d", iValue); }

// The part after the last "/" or "\".
std::string NameWithoutExt(const std::string& iPath) {
  // The folder goes first, so a dot in a folder name is not taken for the start of the extension.
  const std::string name = ExtractFileName(iPath);
  // Only the last dot counts: "a.b.mp3" gives "a.b". A name whose last dot is its first character,
  // such as ".cue", stays whole instead of becoming empty.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A path that is absolute where it was stored: a drive letter or a share of a Windows installation.
bool IsWindowsAbsolute(const std::string& iPath) {
  // The separator is required: "C:a.mp3" depends on the current folder of the drive and is not
  // absolute. The cast is needed because isalpha is undefined for negative values.
  const bool drive = iPath.size() >= 3 && std::isalpha(static_cast<unsigned char>(iPath[0])) && iPath[1] == ':' &&
                     (iPath[2] == '\\' || iPath[2] == '/');
  return drive || iPath.starts_with("\\\\");
}

// Addresses and stored Windows paths are full already; joining them to the current folder would
// make names that point nowhere.
std::string FullPath(const std::string& iPath) {
  // The Windows test has to come before std::filesystem::absolute, which on a system without drive
  // letters takes "C:\Music\a.mp3" for a relative name.
  if (iPath.empty() || GetFilenameKind(iPath) != fltLocal || IsWindowsAbsolute(iPath)) return iPath;
  std::error_code error;
  // With the error argument a failure is reported instead of thrown, and the name then goes back
  // as it came. lexically_normal resolves "." and ".." in the text alone, so the file need not
  // exist.
  const std::filesystem::path full = std::filesystem::absolute(iPath, error);
  return error ? iPath : full.lexically_normal().string();
}

// Finds the cue type by comparing iKey with the key of each enum value. The match is exact, and a
// key that fits none gives the empty text, just as an item that is not cueable does.
std::string CuePositionText(const TRef<IPlaylistItem>& iItem, const std::string& iKey) {
  if (!iItem->IsCueable()) return {};
  for (int i = 0; i < TEnum<TCuePositionType>::kCount; ++i) {
    const auto type = TEnum<TCuePositionType>::FromOrd(i);
    if (TEnum<TCuePositionType>::ToKey(type) == iKey) return FloatToStrGeneral(iItem->GetCuePosition(type));
  }
  return {};
}

// The duration in 100-nanosecond units; empty for an unknown (not finite) one, and held to what 64
// bits can count for an absurd one.
std::string DurationTicksText(TTimeValue iDuration) {
  if (!std::isfinite(iDuration)) return {};
  // Parts of a unit are dropped toward zero: 1.5 seconds give 15000000.
  const double ticks = std::trunc(iDuration * 10000000.0);
  // 2^63 is exactly representable; every double below it converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  // The limit itself is one above the largest int64_t, hence ">=". Casting a double outside the
  // range is undefined, so both ends are caught before the cast.
  if (ticks >= kLimit) return std::to_string(std::numeric_limits<int64_t>::max());
  // -2^63 does fit into int64_t, so here only values below it are replaced.
  if (ticks < -kLimit) return std::to_string(std::numeric_limits<int64_t>::min());
  return std::to_string(static_cast<int64_t>(ticks));
}

// Works in two steps: the letters answered by the item itself, then those that need its file
// interface. iItem must not be null; ExpandTemplateVariable checks that. oKnown tells whether the
// letter is handled here, not whether there is text: a file letter on an item that is no file
// gives the empty text with oKnown true.
std::string ItemVariable(const TRef<IPlaylistItem>& iItem, char iLetter, const std::string& iParameter,
                         TTimeValue iDuration, bool& oKnown) {
  oKnown = true;
  switch (iLetter) {
    case 'a': return iItem->GetArtist();
    case 'b': return iItem->GetTitle();
    case 'C': return iItem->GetComment();
    // "d" and "e" show the duration the caller passes in, while "l" and "L" ask the item, so the
    // two pairs can differ within one template.
    case 'd': return DurationTicksText(iDuration);
    case 'e': return FloatToStrGeneral(iDuration);
    case 'l': return FloatToStrGeneral(iItem->GetDuration());
    case 'L': return FormatTimeValue("hh:nn:ss", false, iItem->GetDuration());
    case 'c': return CuePositionText(iItem, iParameter);
    case 'E': return iItem->GetEndType();
    case 'I': return TEnum<TPlaylistItemType>::ToKey(iItem->GetItemType());
    case 'J': return TEnum<TPlaylistItemType>::ToCaption(iItem->GetItemType());
    case 'u': return iItem->GetAttributes()->GetValue(iParameter);
    case 'U': return iItem->GetDatabaseID();
    case 'V': return iItem->GetExternalID();
    case 'k': return iItem->GetIconFilename();
    case 'K': {
      TRef<IInlineData> icon = iItem->GetIconData();
      // An icon object may exist without data; both cases give the empty text.
      return icon && icon->HasData() ? icon->GetBase64String() : std::string();
    }
    default: break;
  }
  // These letters are grouped so that one AsFile call and one null check serve them all.
  if (iLetter == '1' || iLetter == '2' || iLetter == '3' || iLetter == '4' || iLetter == 'i') {
    TRef<IFilePlaylistItem> file = iItem->AsFile();
    if (!file) return {};
    switch (iLetter) {
      case '1': return FullPath(file->GetFilename());
      case '2': return ExtractFileName(file->GetFilename());
      case '3': return NameWithoutExt(file->GetFilename());
      case '4': {
        const std::string name = ExtractFileName(file->GetFilename());
        // Takes the first character, not the first byte: "Über.mp3" gives "Ü", which is two bytes.
        // The min keeps the length within a name that ends in the middle of a sequence.
        return name.empty() ? name : name.substr(0, std::min(CharLength(name[0]), name.size()));
      }
      default: return file->GetFileTagData(iParameter);
    }
  }
  oKnown = false;
  return {};
}

// Letters whose text comes from the clock and the template's own pattern: no value filter applies.
bool IsClockLetter(std::string_view iLetter) {
  // The size test keeps characters of several bytes out and guards the access to the first byte.
  return iLetter.size() == 1 && std::string_view("YyMDhmswWT").find(iLetter[0]) != std::string_view::npos;
}

// Has to list the same letters as the switches in ItemVariable. A letter added only there would
// never reach it, because ExpandTemplateVariable asks this function first.
bool IsItemLetter(char iLetter) {
  static constexpr std::string_view kItemLetters = "abCdelLcEIJuUVkK1234i";
  return kItemLetters.find(iLetter) != std::string_view::npos;
}

// One placeholder found by Scan.
struct TPlaceholder {
  size_t Start = 0;  // of the "%"
  size_t End = 0;    // after the placeholder
  int Pluses = 0;
  // A view into the scanned template, valid only as long as that text lives. It holds one
  // character, which may be several bytes.
  std::string_view Letter;
  // The text between the braces; "{}" and no braces at all both leave it empty.
  std::string Parameter;
};

// The first placeholder at or after iFrom, as "%(\+*)(\S)(\{(.*?)\})?" finds it (without the "+"
// run when iPluses is off).
bool Scan(std::string_view iText, size_t iFrom, bool iPluses, TPlaceholder& oFound) {
  // Each turn tries one "%" and moves to the next if no letter follows: in "5 % of %a" the first
  // is passed over and "%a" is found.
  for (size_t percent = iText.find('%', iFrom); percent != std::string_view::npos;
       percent = iText.find('%', percent + 1)) {
    size_t p = percent + 1;
    int pluses = 0;
    // With the run switched off a "+" is itself the letter. It is an unknown one, so "%+b" in a
    // template for a single item gives just "b".
    if (iPluses)
      while (p < iText.size() && iText[p] == '+') ++p, ++pluses;
    if (p >= iText.size() || IsBlankChar(iText[p])) {
      // The run gives back its last "+" to be the letter.
      if (pluses == 0) continue;
      // For "%++" at the end of the text the run of two shrinks to one and the second "+" becomes
      // the letter, so the whole placeholder expands to nothing.
      --p;
      --pluses;
    }
    // Taking the whole character keeps the rest of a multi-byte letter from being left in the
    // result as broken UTF-8.
    const size_t length = std::min(CharLength(iText[p]), iText.size() - p);
    oFound.Start = percent;
    oFound.Pluses = pluses;
    oFound.Letter = iText.substr(p, length);
    oFound.Parameter.clear();
    p += length;
    if (p < iText.size() && iText[p] == '{') {
      // The parameter ends at the first "}", so it cannot contain one. Without a closing brace the
      // "{" is plain text: "%T{hh" is the placeholder "%T" followed by "{hh".
      const size_t close = iText.find('}', p + 1);
      if (close != std::string_view::npos) {
        oFound.Parameter = std::string(iText.substr(p + 1, close - p - 1));
        p = close + 1;
      }
    }
    // The end lies behind the letter at least, so the loop in Expand moves forward with each
    // placeholder.
    oFound.End = p;
    return true;
  }
  return false;
}

// iItemOf turns the number of "+" into an item, which lets one loop serve both a single item and a
// list. Positions refer to iTemplate while values go into the result, so a "%" inside a value is
// not seen by Scan.
template <class ItemOf>
std::string Expand(const std::string& iTemplate, bool iPluses, const TRef<ITarvokInstance>& iInstance,
                   const ItemOf& iItemOf, const std::string& iText, TDateTime iDateTime, TTimeValue iDuration,
                   const TTemplateValueFilter& iValueFilter) {
  std::string result;
  size_t rest = 0;
  TPlaceholder found;
  while (Scan(iTemplate, rest, iPluses, found)) {
    result.append(iTemplate, rest, found.Start - rest);
    std::string value = ExpandTemplateVariable(iItemOf(found.Pluses), iInstance, found.Letter, found.Parameter, iText,
                                               iDateTime, iDuration);
    // An empty filter function tests as false and leaves the value as it is.
    result += iValueFilter && !IsClockLetter(found.Letter) ? iValueFilter(value) : value;
    rest = found.End;
  }
  // Adds what follows the last placeholder, or the whole template if there was none.
  result.append(iTemplate, rest, std::string::npos);
  return result;
}

// The ramps of the item as the display texts measure them; 0 for an unset one.
std::vector<TTimeValue> RampTimes(const TRef<IPlaylistItem>& iItem) {
  const TTimeValue displayEnd = iItem->GetEffectiveDisplayEnd();
  const TTimeValue cueIn = iItem->GetCuePosition(ptCueIn);
  std::vector<TTimeValue> times;
  // The result has one entry for each of the three types, in this order; an unset ramp keeps its
  // place as 0.
  for (TCuePositionType type : {ptRamp1, ptRamp2, ptRamp3}) {
    const TTimeValue ramp = iItem->GetCuePosition(type);
    // With cue-in 2 and display end 20, a ramp at 25 becomes 20, one at 1 becomes 2 and one at -1
    // becomes 0. The cue-in is applied last and wins if it lies after the display end.
    times.push_back(ramp <= 0 ? 0 : std::max(std::min(ramp, displayEnd), cueIn));
  }
  return times;
}

std::string Join(const std::vector<std::string>& iParts, const std::string& iSeparator) {
  std::string result;
  for (size_t i = 0; i < iParts.size(); ++i) {
    if (i > 0) result += iSeparator;
    result += iParts[i];
  }
  return result;
}

// Without a cueable source the times are measured from the cue-in. iItem must not be null.
TTimeValue SourcePosition(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource) {
  return iSource && iSource->IsCueable() ? iSource->GetPosition() : iItem->GetCuePosition(ptCueIn);
}

}  // namespace

std::string ExpandTemplateVariable(const TRef<IPlaylistItem>& iItem, const TRef<ITarvokInstance>& iInstance,
                                   std::string_view iLetter, const std::string& iParameter, const std::string& iText,
                                   TDateTime iDateTime, TTimeValue iDuration) {
  // An empty letter or one of several bytes matches nothing below.
  if (iLetter.size() != 1) return {};
  const char letter = iLetter[0];
  if (IsItemLetter(letter)) {
    if (!iItem) return {};
    bool known = false;
    // The flag is not looked at, since IsItemLetter has already let through only letters that
    // ItemVariable handles.
    return ItemVariable(iItem, letter, iParameter, iDuration, known);
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(iDateTime, year, month, day, hour, minute, second, msec);
  switch (letter) {
    case 'Y': return Format("%.4d", year);
    case 'y': return Pad2(year % 100);
    case 'M': return Pad2(month);
    case 'D': return Pad2(day);
    case 'h': return Pad2(hour);
    case 'm': return Pad2(minute);
    case 's': return Pad2(second);
    case 'w':
    case 'W': {
      int weekYear = 0, week = 0, dayOfWeek = 0;
      // The ISO week year can differ from the calendar year: when 31 December falls in week 1 of
      // the following year, "w" gives 1 and "W" that following year. Neither is padded.
      DecodeISOWeek(iDateTime, weekYear, week, dayOfWeek);
      return std::to_string(letter == 'w' ? week : weekYear);
    }
    case 'T': return FormatDateTime(iParameter, iDateTime);
    case 't': return "\t";
    case 'r': return "\r";
    case 'n': return "\n";
    case 'g': return iText;
    case 'R': return iInstance ? iInstance->GetRuntimeData(iParameter) : std::string();
    // The streaming module, which counts listeners, is not part of this build.
    case '#': return "0";
    default: return {};
  }
}

std::string ExpandTemplate(const std::string& iTemplate, const TRef<ITarvokInstance>& iInstance,
                           const TRef<IPlaylistItem>& iItem, const std::string& iText, TDateTime iDateTime,
                           TTimeValue iDuration, const TTemplateValueFilter& iValueFilter) {
  // Without pluses there is one item for every placeholder. The explicit reference return type
  // spares a copy of the TRef each time.
  return Expand(
      iTemplate, false, iInstance, [&](int) -> const TRef<IPlaylistItem>& { return iItem; }, iText, iDateTime,
      iDuration, iValueFilter);
}

std::string ExpandPlaylistTemplate(const std::string& iTemplate, const TRef<ITarvokInstance>& iInstance,
                                   const TRef<IPlaylist>& iPlaylist, const std::string& iText, TDateTime iDateTime,
                                   TTimeValue iDuration, const TTemplateValueFilter& iValueFilter) {
  return Expand(
      iTemplate, true, iInstance,
      [&](int iIndex) -> TRef<IPlaylistItem> {
        // The index is a count of "+" and so never negative; only the upper end needs a check.
        return iPlaylist && iIndex < iPlaylist->GetCount() ? iPlaylist->GetItem(iIndex) : nullptr;
      },
      iText, iDateTime, iDuration, iValueFilter);
}

std::string SanitizeFileNameValue(const std::string& iValue) {
  std::string result;
  result.reserve(iValue.size());
  for (char c : iValue) {
    // Going byte by byte does not harm UTF-8: the bytes of a longer character are all 0x80 or
    // more, so they equal neither separator and pass the control test.
    if (c == '/' || c == '\\')
      result += '_';
    else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
      result += c;
  }
  // Tests the result and not the input, so a dot that comes first only after control characters
  // were dropped is caught too. "../x" becomes ".._x" and then "_._x".
  if (!result.empty() && result[0] == '.') result[0] = '_';
  return result;
}

TRef<IPlaylist> BuildUpcomingItemList(const TRef<ITarvokInstance>& iInstance, const TRef<IPlaylistItem>& iItem,
                                      const TPlaylistItemTypes& iTypes) {
  TRef<IInstanceData> instanceData(iInstance ? static_cast<IInstanceData*>(iInstance.Get()) : nullptr);
  TRef<IPlaylist> list(MakeRef<TTemporaryPlaylist>(instanceData, false).Get());
  // The item goes in whatever its type; iTypes applies only to the entries that follow.
  list->Add(TRef<IInterface>(iItem.Get()));
  TRef<IEngine> engine = iInstance ? iInstance->GetEngine() : nullptr;
  if (!engine) return list;
  const int count = engine->GetPlaybackControlCount();
  if (count <= 0) return list;
  TRef<IPlaybackControl> playlist;
  // Starts at 1 because playlist 0 is the fallback anyway: whether it holds the item or no
  // playlist does, it is the one used.
  for (int i = 1; i < count && !playlist; ++i) {
    TRef<IPlaybackControl> candidate = engine->GetPlaybackControl(i);
    if (candidate && candidate->IndexOf(TRef<IInterface>(iItem.Get())) >= 0) playlist = candidate;
  }
  if (!playlist) playlist = engine->GetPlaybackControl(0);
  if (!playlist) return list;
  // Held for the whole walk, so that the next index, the count, the items and their metadata
  // belong to the same state of the list.
  TListReadLock lock(playlist.Get());
  for (int i = std::max(playlist->GetNextIndex(), 0); i < playlist->GetCount(); ++i) {
    TRef<IPlaylistItem> entry = playlist->GetItem(i);
    TRef<IPlaylistItemMetadata> metadata = playlist->GetMetadata(i);
    if (!entry || !iTypes.Contains(entry->GetItemType())) continue;
    // An entry without metadata counts as upcoming.
    if (metadata && (metadata->GetStatusFlags().Contains(pisfOverflow) || metadata->GetState() == pisHistory))
      continue;
    list->Add(TRef<IInterface>(entry.Get()));
  }
  return list;
}

namespace {

// A read lock taken with a try and let go at the end of the scope; a busy lock is tried again for a
// few milliseconds. The callers hold locks further down the order, so they may not wait. Without an
// object there is nothing to lock.
class TTriedReadLock {
 public:
  // A null object counts as held while fObject stays null, so the caller goes on and the
  // destructor releases nothing.
  explicit TTriedReadLock(IUpdateObject* iObject) : fHeld(iObject == nullptr) {
    // Twenty attempts with a pause of at least 1 ms after each failure, so a lock that stays busy
    // costs 20 ms or more before Held gives false.
    for (int attempt = 0; iObject && attempt < 20; ++attempt) {
      if (iObject->TryBeginRead()) {
        fObject = iObject;
        fHeld = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~TTriedReadLock() {
    if (fObject) fObject->EndRead();
  }
  // A copy would call EndRead a second time for one successful TryBeginRead.
  TTriedReadLock(const TTriedReadLock&) = delete;
  TTriedReadLock& operator=(const TTriedReadLock&) = delete;
  bool Held() const { return fHeld; }

 private:
  // A plain pointer that keeps nothing alive: the object has to outlive the lock, as the TRef
  // variables in UpcomingAfter see to.
  IUpdateObject* fObject = nullptr;
  bool fHeld;
};

bool IsUpcoming(const TRef<IPlaylistItemMetadata>& iMetadata) {
  return !iMetadata || (!iMetadata->GetStatusFlags().Contains(pisfOverflow) && iMetadata->GetState() != pisHistory);
}

class TUpcomingItems : public TInterfacedObject, public IUpcomingItems {
 public:
  explicit TUpcomingItems(std::vector<TRef<IPlaylistItem>> iItems) : fItems(std::move(iItems)) {}
  const std::vector<TRef<IPlaylistItem>>& GetItems() override { return fItems; }

 private:
  // Filled once and const, so the reference that GetItems hands out stays unchanged for as long as
  // this object lives.
  const std::vector<TRef<IPlaylistItem>> fItems;
};

std::vector<TRef<IPlaylistItem>> UpcomingAfter(const TRef<ITarvokInstance>& iInstance, const TRef<IPlaylistItem>& iItem) {
  std::vector<TRef<IPlaylistItem>> list{iItem};
  TRef<IEngine> engine = iInstance ? iInstance->GetEngine() : nullptr;
  if (!engine) return list;
  // Stays held to the end of the function, with each playlist's lock taken inside it: the order is
  // engine first, then playlist.
  TTriedReadLock engineLock(Supports<IUpdateObject>(engine).Get());
  if (!engineLock.Held()) return list;
  const int count = engine->GetPlaybackControlCount();
  for (int pass = 0; pass < 2; ++pass) {
    // First the playlist that holds the item, then (for an item of none) the first playlist.
    for (int i = 0; i < (pass == 0 ? count : std::min(count, 1)); ++i) {
      TRef<IPlaybackControl> playlist = engine->GetPlaybackControl(i);
      if (!playlist) continue;
      TTriedReadLock playlistLock(playlist.Get());
      // A playlist that stays busy may be the item's: what follows the item cannot be told.
      if (!playlistLock.Held()) return list;
      int from = playlist->IndexOf(TRef<IInterface>(iItem.Get()));
      // The playlist is not the item's; its lock is let go at the end of this turn, before the
      // next one is tried.
      if (pass == 0 && from < 0) continue;
      // In the item's own playlist the walk starts right behind it, so an item at index 4 gives 5,
      // whatever the next index says. In the fallback pass the next index decides, and a negative
      // one becomes 0.
      from = pass == 0 ? from + 1 : std::max(playlist->GetNextIndex(), 0);
      for (int e = from; e < playlist->GetCount(); ++e) {
        TRef<IPlaylistItem> entry = playlist->GetItem(e);
        if (entry && IsUpcoming(playlist->GetMetadata(e))) list.push_back(entry);
      }
      return list;
    }
  }
  return list;
}

}  // namespace

TRef<IUpcomingItems> MakeUpcomingItems(std::vector<TRef<IPlaylistItem>> iItems) {
  return TRef<IUpcomingItems>(MakeRef<TUpcomingItems>(std::move(iItems)).Get());
}

TRef<IUpcomingItems> CaptureUpcomingItems(const TRef<ITarvokInstance>& iInstance, const TRef<IPlaylistItem>& iItem) {
  return MakeUpcomingItems(UpcomingAfter(iInstance, iItem));
}

TRef<IPlaylist> FilterUpcomingItems(const TRef<IInstanceData>& iInstance, const TRef<IUpcomingItems>& iCaptured,
                                    const TPlaylistItemTypes& iTypes) {
  TRef<IPlaylist> list(MakeRef<TTemporaryPlaylist>(iInstance, false).Get());
  // No snapshot gives an empty list, not null.
  if (!iCaptured) return list;
  const std::vector<TRef<IPlaylistItem>>& items = iCaptured->GetItems();
  // Null entries are left out, even at the first place.
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] && (i == 0 || iTypes.Contains(items[i]->GetItemType()))) list->Add(TRef<IInterface>(items[i].Get()));
  return list;
}

std::string FormatArtistTitle(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return {};
  const std::string title = iItem->GetTitle();
  const std::string artist = iItem->GetArtist();
  return artist.empty() ? title : Format("%s - %s", title.c_str(), artist.c_str());
}

std::string FormatRampTime(const TRef<IPlaylistItem>& iItem, bool iNearestOnly, std::string_view iPattern,
                           const std::string& iSeparator, TTimeValue iPosition) {
  if (!iItem || !iItem->IsCueable()) return {};
  std::vector<std::string> parts;
  for (TTimeValue ramp : RampTimes(iItem)) {
    // A ramp exactly at the position is no longer ahead. With ramps 5, 12 and 0, position 3 shows
    // 2 and 9 seconds, while position 7 shows only 5.
    if (ramp <= 0 || ramp <= iPosition) continue;
    parts.push_back(FormatDateTimeEx(iPattern, SecondsToDateTime(ramp - iPosition)));
    // The ramps come in the order Ramp1 to Ramp3 and are not sorted, so the nearest is the first
    // of them that is still ahead.
    if (iNearestOnly) break;
  }
  return Join(parts, iSeparator);
}

std::string FormatSourceRampTime(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource,
                                 bool iNearestOnly, std::string_view iPattern, const std::string& iSeparator) {
  // Checked here as well because SourcePosition uses the item before FormatRampTime can test it.
  if (!iItem || !iItem->IsCueable()) return {};
  return FormatRampTime(iItem, iNearestOnly, iPattern, iSeparator, SourcePosition(iItem, iSource));
}

std::string FormatRampDurations(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource,
                                std::string_view iPattern, const std::string& iSeparator, bool iShowZero,
                                bool iTruncate, bool iNearestOnly) {
  if (!iItem || !iItem->IsCueable()) return {};
  const TTimeValue position = SourcePosition(iItem, iSource);
  std::vector<std::string> parts;
  for (TTimeValue ramp : RampTimes(iItem)) {
    const bool ahead = ramp > 0 && ramp > position;
    if (iNearestOnly) {
      if (!ahead) continue;
      parts.push_back(FormatTimeValue(iPattern, iTruncate, ramp - position));
      break;
    }
    // With iShowZero every ramp keeps its place, unset ones included: ramps 5, 12 and 0 at
    // position 7 give 0, 5 and 0 seconds.
    if (ahead)
      parts.push_back(FormatTimeValue(iPattern, iTruncate, ramp - position));
    else if (iShowZero)
      parts.push_back(FormatTimeValue(iPattern, iTruncate, 0));
  }
  // In nearest-only mode the loop adds nothing when no ramp is ahead; a single 0 then stands for
  // all of them.
  if (iNearestOnly && parts.empty() && iShowZero) parts.push_back(FormatTimeValue(iPattern, iTruncate, 0));
  return Join(parts, iSeparator);
}

std::string MakeDataFolderRelative(const TRef<ITarvokInstance>& iInstance, const std::string& iPath) {
  std::string root = iInstance->GetRootFolder();
  if (root.empty()) return iPath;
  // The closing slash makes the match end at a folder boundary, so a root of "/data" does not
  // match "/database/a.txt".
  if (root.back() != '/') root += '/';
  if (iPath.compare(0, root.size(), root) != 0) return iPath;
  // Only the root is replaced; the rest keeps its slashes. With root "/srv/radio",
  // "/srv/radio/logs/a.txt" becomes "$DATAFOLDER\logs/a.txt", which ExpandDataFolder turns back.
  return std::string(kDataFolder) + iPath.substr(root.size());
}

std::string ExpandDataFolder(const TRef<ITarvokInstance>& iInstance, const std::string& iPath) {
  if (iPath.compare(0, kDataFolder.size(), kDataFolder) != 0) return iPath;
  std::string root = iInstance->GetRootFolder();
  // The empty test comes first because back() is undefined on an empty string.
  if (root.empty() || root.back() != '/') root += '/';
  return root + iPath.substr(kDataFolder.size());
}

}  // namespace tarvok
