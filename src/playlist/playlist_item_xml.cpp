// The stored forms of the playlist item base beyond its field table: the inline icon and the fixed
// time in XML and in the value tree, and the forms older playlist files hold.
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "classes/log_hooks.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/envelope.h"
#include "playlist/playlist_item.h"
#include "playlist/user_data.h"

namespace tarvok {
namespace {

// The fixed time is written with ":" whatever the locale.
std::string FixTimeText(TDateTime iValue) { return FormatDateTime("hh:nn:ss", TimeOf(iValue)); }

// The time separator of the user's time format, ':' when it names none.
char LocaleTimeSeparator() {
  static const char kSeparator = [] {
    for (char c : UserFormatSettings().LongTimeFormat)
      if (!std::isalpha(static_cast<unsigned char>(c)) && c != '\'' && c != '"' && c != ' ') return c;
    return ':';
  }();
  return kSeparator;
}

bool StartsWithNoCase(std::string_view iText, std::string_view iPrefix) {
  if (iPrefix.empty() || iText.size() < iPrefix.size()) return false;
  for (size_t i = 0; i < iPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(iText[i])) != std::tolower(static_cast<unsigned char>(iPrefix[i])))
      return false;
  return true;
}

}  // namespace

// Files written on systems with another time separator keep theirs, so every one of them is read.
bool TryReadTimeOfDay(std::string_view iText, TDateTime& oTime) {
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < iText.size() && (iText[pos] == ' ' || iText[pos] == '\t')) ++pos;
  };
  auto number = [&](int iMaxDigits, int& oValue) {
    size_t start = pos;
    oValue = 0;
    while (pos < iText.size() && pos - start < static_cast<size_t>(iMaxDigits) &&
           std::isdigit(static_cast<unsigned char>(iText[pos])))
      oValue = oValue * 10 + (iText[pos++] - '0');
    return pos > start;
  };
  const char localeSeparator = LocaleTimeSeparator();
  auto separator = [&] {
    if (pos < iText.size() && (iText[pos] == ':' || iText[pos] == '.' || iText[pos] == localeSeparator)) {
      ++pos;
      return true;
    }
    return false;
  };
  int hour = 0, minute = 0, second = 0, msec = 0;
  skipBlanks();
  if (!number(2, hour) || !separator() || !number(2, minute)) return false;
  if (separator()) {
    if (!number(2, second)) return false;
    if (pos + 1 < iText.size() && (iText[pos] == '.' || iText[pos] == ',') &&
        std::isdigit(static_cast<unsigned char>(iText[pos + 1]))) {
      ++pos;
      const size_t start = pos;
      if (!number(3, msec)) return false;
      for (size_t digits = pos - start; digits < 3; ++digits) msec *= 10;
    }
  }
  skipBlanks();
  const std::string_view rest = iText.substr(pos);
  if (!rest.empty()) {
    const TFormatSettings& settings = UserFormatSettings();
    bool pm = false;
    size_t length = 0;
    for (const auto& [designator, isPM] : {std::pair<std::string_view, bool>{settings.TimeAMString, false},
                                           {settings.TimePMString, true},
                                           {"AM", false},
                                           {"PM", true}}) {
      if (StartsWithNoCase(rest, designator)) {
        pm = isPM;
        length = designator.size();
        break;
      }
    }
    if (length == 0 || hour < 1 || hour > 12) return false;
    pos += length;
    skipBlanks();
    if (pos != iText.size()) return false;
    hour = hour % 12 + (pm ? 12 : 0);
  }
  return TryEncodeTime(hour, minute, second, msec, oTime);
}

namespace {

// The fixed time of a stored item: midnight for text that is no time, with a warning naming the
// item, since a fixed item moved to midnight would go to air at the wrong time.
TDateTime ReadFixTime(const std::string& iText, const std::string& iItemTitle) {
  TDateTime time = 0;
  if (TryReadTimeOfDay(iText, time)) return time;
  SystemLog(lcWarning, Format(Tr("Item \"%s\": the fixed time \"%s\" is no time of day, midnight is used"),
                              iItemTitle.c_str(), iText.c_str()));
  return 0;
}

// The text of a child element, or empty text for one that holds elements.
std::string TextOf(const TXMLChildren& iChildren, int iIndex) {
  std::string buffer;
  std::string_view text;
  if (!iChildren.TextView(iIndex, buffer, text)) return {};
  return std::string(text);
}

}  // namespace

void TPlaylistItem::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TPersistentListItem::DoSaveXMLData(iElement, iFilter);
  if (TPlaylistItemIconData* icon = fIconData.Peek(); icon && (iFilter & pidIcon) == 0 && icon->HasData())
    iElement->AddChild("IconData", icon->GetBase64String());
  if ((iFilter & pidTiming) == 0 && (fTiming == timHard || fTiming == timSoft))
    iElement->AddChild("FixTime", FixTimeText(fFixTime));
}

void TPlaylistItem::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  // The attributes are a field: the field table reads them, or clears them when they are absent.
  fOptions = {};
  if (TEnvelope* envelope = fVolumeEnvelope.Peek()) envelope->Clear();
  fIconFilename.clear();
  if (TPlaylistItemIconData* icon = fIconData.Peek()) icon->Clear();
  TPersistentListItem::DoLoadFromXML(iXML);

  bool firstArtist = true, firstEnvelope = true;
  const TXMLChildren children(iXML);
  for (int i = 0; i < children.Count(); ++i) {
    const std::string_view name = children.Name(i);
    if (name == "Artist") {
      // The field read the first one; older files list every artist in an element of its own.
      if (!firstArtist) fArtist += ", " + TextOf(children, i);
      firstArtist = false;
    } else if (name == "IconData") {
      IconData()->SetBase64String(TextOf(children, i));
    } else if (name == "Options") {
      const TXMLChildren options(children, i);
      for (int k = 0; k < options.Count(); ++k) {
        if (options.Name(k) == "NoBacktiming") fTiming = timExcluded;
        if (options.Name(k) == "SoftFixedTime") fTiming = timSoft;
      }
    } else if (name == "VolumeEnvelope") {
      // The field read the first one; of several, the last counts.
      if (!firstEnvelope) VolumeEnvelope()->LoadFromXML(children.Node(i));
      firstEnvelope = false;
    } else if (name == "FixTime") {
      fFixTime = ReadFixTime(TextOf(children, i), fTitle);
      if (fTiming == timNormal) fTiming = timHard;
    } else if (name == "UserData") {
      fAttributes->LoadFromXML(children.Node(i));
    } else if (name == "Picture") {
      std::string filename, extension, data;
      const TXMLChildren parts(children, i);
      for (int k = 0; k < parts.Count(); ++k) {
        const std::string_view partName = parts.Name(k);
        if (partName == "Filename") filename = TextOf(parts, k);
        if (partName == "Extension") extension = TextOf(parts, k);
        if (partName == "Data") data = TextOf(parts, k);
      }
      if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
      if (!filename.empty()) {
        fIconFilename = filename;
      } else if (!data.empty() && !extension.empty()) {
        IconData()->SetBase64String(data);
        fIconFilename = "unknown." + extension;
      }
    }
  }
}

TRef<IPersistentObject> TPlaylistItem::DoSave(uint32_t iFilter) {
  TRef<IPersistentObject> object = TPersistentListItem::DoSave(iFilter);
  if (TPlaylistItemIconData* icon = fIconData.Peek(); icon && (iFilter & pidIcon) == 0 && icon->HasData())
    object->SetString("IconData", icon->GetBase64String());
  if ((iFilter & pidTiming) == 0 && (fTiming == timHard || fTiming == timSoft))
    object->SetString("FixTime", FixTimeText(fFixTime));
  if (fTiming == timSoft && fFixTimeFrame > 0) object->SetNumber("FixTimeFrame", fFixTimeFrame);
  return object;
}

void TPlaylistItem::DoLoad(const TRef<IPersistentObject>& iSource) {
  TPersistentListItem::DoLoad(iSource);
  TRef<IPersistentStorage> icon = iSource->FindValue("IconData");
  if (icon && icon->GetType() == TPersistentType::ptString)
    IconData()->SetBase64String(icon->AsString()->GetValue());
  else if (TPlaylistItemIconData* own = fIconData.Peek())
    own->Clear();
  TRef<IPersistentStorage> fixTime = iSource->FindValue("FixTime");
  if (fixTime && fixTime->GetType() == TPersistentType::ptString)
    fFixTime = ReadFixTime(fixTime->AsString()->GetValue(), fTitle);
  else
    fFixTime = 0;
}

}  // namespace tarvok
