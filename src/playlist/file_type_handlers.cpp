// The handler base with its shared helpers (tag text cleaning, ReplayGain, the ".pfmd" side file)
// and the choice of the best-rated handler class for an item.
#include "playlist/file_type_handlers.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "playlist/file_playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// Handlers start from operations that throw, and the protected helpers turn tag lines or a side
// file into changes of the bound item. CreateFileTypeHandler rates the registered classes, creates
// the winner and binds it through SetItem. ApplyReplayGain and ReadPFMDFile then fetch that item
// through GetItem and return false while none is bound. Both gather their values first and touch
// the item only at the end.
[[noreturn]] void NotSupported(const char* iOperation) { throw EMessage(Format("%s: Not supported", iOperation)); }

// The text of an element; an element holding elements is an error of the file.
std::string NodeTextOf(const TRef<ISXMLNode>& iNode) { return iNode->GetNodeText(); }

// Nodes that are not elements carry names such as "#text" or "#comment" in the DOM, so this skips
// the line breaks and remarks between the elements of a side file.
bool IsElement(const TRef<ISXMLNode>& iNode) {
  const std::string name = iNode->GetNodeName();
  return !name.empty() && name[0] != '#';
}

}  // namespace

// ---- the base handler ------------------------------------------------------------------------------

void TBaseFileTypeHandler::SetItem(IFilePlaylistItem* iItem) {
  TMutexLock lock(fMutex.Get());
  fItem = iItem;
}

// The mutex covers only the making of the reference. The helpers keep the returned reference while
// they work and call the item without holding the handler's mutex.
TRef<IFilePlaylistItem> TBaseFileTypeHandler::GetItem() {
  TMutexLock lock(fMutex.Get());
  return TRef<IFilePlaylistItem>(fItem);
}

void TBaseFileTypeHandler::ReadDuration() { NotSupported("ReadDuration"); }
bool TBaseFileTypeHandler::ReadTags() { NotSupported("ReadTags"); }
void TBaseFileTypeHandler::WriteTags() { NotSupported("WriteTags"); }
void TBaseFileTypeHandler::ReadNativeTagsEx(bool&, bool&) { NotSupported("ReadNativeTags"); }
std::string TBaseFileTypeHandler::GetTagData(const std::string&) { NotSupported("GetTagData"); }

// Goes through the virtual ReadNativeTagsEx, so a handler overrides only that one and both calls
// stay in step. If it is not overridden, the error names ReadNativeTags.
void TBaseFileTypeHandler::ReadNativeTags() {
  bool cueMarkersFound = false;
  bool amplificationFound = false;
  ReadNativeTagsEx(cueMarkersFound, amplificationFound);
}

// A result of 0 reads as every option being off: tag text is then not trimmed, and the track gain
// is applied without a peak limit.
uint16_t TBaseFileTypeHandler::FileImportOptions() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  return instance ? instance->GetFileImportOptions() : 0;
}

std::string TBaseFileTypeHandler::CleanTagText(const std::string& iText) {
  if ((FileImportOptions() & Bit(fioStripWhitespace)) == 0) return iText;
  const size_t first = iText.find_first_not_of(" \t\n\v\f\r");
  // Text of nothing but whitespace ends here; substr would throw if it were given npos as its
  // start.
  if (first == std::string::npos) return {};
  // For "  word  " the first kept index is 2 and the last is 5, so 5 - 2 + 1 = 4 characters are
  // taken.
  return iText.substr(first, iText.find_last_not_of(" \t\n\v\f\r") - first + 1);
}

bool TBaseFileTypeHandler::ParseReplayGainValue(const std::string& iText, float& oValue) {
  try {
    // The greedy first group runs to the last digit, so "-6.20 dB" yields "-6.20". Text without a
    // digit does not match and goes to the conversion whole.
    TTarvokRegExpr expr("(.*\\d)(\\s*dB)?");
    const std::string number = expr.Exec(iText) ? expr.GetMatch(1) : iText;
    const double value = StrToFloatAnySeparator(number);
    if (!std::isfinite(value)) return false;
    oValue = static_cast<float>(value);
    // A value that is finite as a double can be too large for a float, hence the second test after
    // narrowing. oValue may have been written by then, so callers must go by the result.
    return std::isfinite(oValue);
  } catch (const std::exception&) {
    return false;
  }
}

bool TBaseFileTypeHandler::ApplyReplayGain(const TRef<IStrings>& iTags) {
  TRef<IFilePlaylistItem> item = GetItem();
  if (!item || !iTags) return false;
  // A later line of the same name replaces an earlier one, an unreadable one too.
  std::optional<float> trackGain, albumGain, trackPeak;
  for (int i = 0; i < iTags->GetCount(); ++i) {
    const std::string name = UpperAscii(iTags->GetName(i));
    // Points at the variable this line fills; tags of other names give null and are skipped.
    std::optional<float>* target = name == "REPLAYGAIN_TRACK_GAIN"   ? &trackGain
                                   : name == "REPLAYGAIN_ALBUM_GAIN" ? &albumGain
                                   : name == "REPLAYGAIN_TRACK_PEAK" ? &trackPeak
                                                                     : nullptr;
    if (!target) continue;
    float value = 0;
    if (ParseReplayGainValue(iTags->GetValueFromIndex(i), value))
      *target = value;
    else
      target->reset();
  }
  const uint16_t options = FileImportOptions();
  // With album gain asked for there is no fall-back to the track gain.
  std::optional<float> gain = (options & Bit(fioReplayGainAlbum)) != 0 ? albumGain : trackGain;
  if (!gain) return false;
  // A peak of 0 or less is no level a gain could be limited to.
  if ((options & Bit(fioReplayGainPreventClipping)) != 0 && trackPeak && *trackPeak > 0)
    gain = std::min(*gain, GainToDB(1.0f / *trackPeak));
  // The limit can only lower the gain: a peak of 1.0 allows 0 dB, so +3 dB becomes 0 while -6 dB
  // stays. The track peak limits an album gain as well.
  item->SetAmplification(*gain);
  return true;
}

bool TBaseFileTypeHandler::ReadPFMDFile() {
  TRef<IFilePlaylistItem> item = GetItem();
  if (!item) return false;
  try {
    const std::string filename = item->GetFilename() + ".pfmd";
    // With the error_code overload, a path that cannot be examined counts as no side file instead
    // of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(filename, error)) return false;
    TRef<ISXMLNode> root = CreateXMLDocFromFile(filename)->GetDocumentElement();
    if (!root || root->GetNodeName() != "MediaEntry") return false;

    // Read whole before anything is set, so that a file that fails part-way changes nothing.
    std::vector<std::pair<TCuePositionType, TTimeValue>> positions;
    // Text that is no number becomes position 0 and does not reject the file.
    auto position = [](const TRef<ISXMLNode>& iNode) { return StrToFloatDefAnySeparator(NodeTextOf(iNode), 0); };
    TRef<ISXMLNodeList> sections = root->GetChildNodes();
    for (int s = 0; s < sections->GetCount(); ++s) {
      TRef<ISXMLNode> section = sections->GetItem(s);
      const std::string sectionName = section->GetNodeName();
      TRef<ISXMLNodeList> entries = section->GetChildNodes();
      if (sectionName == "cuePoints") {
        static const std::pair<const char*, TCuePositionType> kNames[] = {
            {"cueIn", ptCueIn},   {"fullLevel", ptFadeIn},  {"ramp", ptRamp1}, {"outro", ptOutro},
            {"fadeOut", ptFadeOut}, {"next", ptStartNext}, {"cueOut", ptCueOut}};
        for (int e = 0; e < entries->GetCount(); ++e) {
          TRef<ISXMLNode> entry = entries->GetItem(e);
          if (!IsElement(entry)) continue;
          // Names not in the table are ignored. If an element is repeated, both positions are
          // stored and the later one is set last, so it wins.
          for (const auto& [name, type] : kNames)
            if (entry->GetNodeName() == name) positions.emplace_back(type, position(entry));
        }
      } else if (sectionName == "otherCuePoints") {
        // Positions count only after a "name" element that says HOOK.
        std::string name;
        // The name holds until the next "name" element and starts empty in each section. With name
        // INTRO, cueIn 1, name HOOK, cueIn 30, only 30 is kept, as ptHookIn.
        for (int e = 0; e < entries->GetCount(); ++e) {
          TRef<ISXMLNode> entry = entries->GetItem(e);
          if (!IsElement(entry)) continue;
          const std::string entryName = entry->GetNodeName();
          if (entryName == "name") {
            name = NodeTextOf(entry);
          } else if (name == "HOOK") {
            if (entryName == "cueIn")
              positions.emplace_back(ptHookIn, position(entry));
            else if (entryName == "fadeOut")
              positions.emplace_back(ptHookFade, position(entry));
            else if (entryName == "cueOut")
              positions.emplace_back(ptHookOut, position(entry));
          }
        }
      }
    }

    item->BeginUpdate();
    try {
      for (const auto& [type, value] : positions) item->SetCuePosition(type, value);
    } catch (...) {
      // EndUpdate has to match BeginUpdate on the failing path too; the rethrown exception then
      // reaches the outer catch, which turns it into false.
      item->EndUpdate();
      throw;
    }
    item->EndUpdate();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- choosing a handler ----------------------------------------------------------------------------

TRef<IFileTypeHandler> CreateFileTypeHandler(const TRef<IInstanceData>& iInstance,
                                             const TRef<IFilePlaylistItem>& iItem, bool& oBound) {
  // Cleared first, so the caller also sees false if creating the handler throws.
  oBound = false;
  IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr;
  TRef<IFileTypeHandlerClass> best;
  // Starting at 0 with a strict comparison leaves out classes that rate the item 0 or less.
  // Ratings of 0, 5, 5, 3 choose the second class.
  int32_t bestRating = 0;
  if (factory) {
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IFileTypeHandler::IID)) {
      TRef<IFileTypeHandlerClass> handlerClass = Supports<IFileTypeHandlerClass>(c);
      if (!handlerClass) continue;
      // Of equal ratings the earlier class stays.
      const int32_t rating = handlerClass->SupportsItem(iItem);
      if (rating > bestRating) {
        best = handlerClass;
        bestRating = rating;
      }
    }
  }
  if (best) {
    TRef<IFileTypeHandler> handler = Supports<IFileTypeHandler>(best->CreateInstance(iInstance));
    if (!handler) throw EIntfCastError(Format("Class %s is no file type handler", best->GetClassID().c_str()));
    // Only a plain pointer is handed over, so the caller must keep the item alive for as long as
    // the handler may use it.
    handler->SetItem(iItem.Get());
    oBound = true;
    return handler;
  }
  return TRef<IFileTypeHandler>(MakeRef<TBaseFileTypeHandler>(iInstance).Get());
}

}  // namespace tarvok
