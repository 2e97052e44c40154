// The streaming reader of a media library's property list, over expat: the top dictionary's
// "Tracks" and "Playlists" are read one record (a track's or a playlist's dictionary) at a time;
// every other member is passed over unread.
#include "scheduler/itunes_library.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "classes/persistent_storage.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// What one element of a record holds, as the value trees' reader would give it.
struct TValue {
  enum TKind : uint8_t { vkString, vkNumber, vkBoolean, vkArray, vkDict };
  TKind Kind = vkString;
  bool Boolean = false;
  double Number = 0;
  std::string Text;               // a string's text, a number's own text
  std::vector<std::string> Keys;  // a dictionary's member names, parallel to Items
  std::vector<TValue> Items;      // an array's items, a dictionary's member values

  const TValue* Member(std::string_view iKey) const {
    for (size_t i = 0; i < Keys.size(); ++i)
      if (Keys[i] == iKey) return &Items[i];
    return nullptr;
  }
  std::string String(std::string_view iKey) const {
    const TValue* value = Member(iKey);
    return value && (value->Kind == vkString || value->Kind == vkNumber) ? value->Text : std::string();
  }
  // Missing or not a number: 0.
  double Num(std::string_view iKey) const {
    const TValue* value = Member(iKey);
    return value && value->Kind == vkNumber ? value->Number : 0;
  }
};

constexpr size_t kMaxNesting = 1000;

int32_t ToID(double iValue, const char* iWhat) {
  if (!(iValue >= INT32_MIN && iValue <= INT32_MAX) || iValue != std::trunc(iValue))
    throw EConvertError(Format(Tr("Invalid %s: %g"), iWhat, iValue));
  return static_cast<int32_t>(iValue);
}

int32_t ToInt32(double iValue) {
  return iValue >= INT32_MIN && iValue <= INT32_MAX ? static_cast<int32_t>(iValue) : 0;
}

int HexValue(char iChar) {
  if (iChar >= '0' && iChar <= '9') return iChar - '0';
  if (iChar >= 'a' && iChar <= 'f') return iChar - 'a' + 10;
  if (iChar >= 'A' && iChar <= 'F') return iChar - 'A' + 10;
  return -1;
}

class TLibraryParser {
 public:
  TLibraryParser(TiTunesLibrary& oLibrary, const std::function<void(const std::string&)>& iWarn)
      : fLibrary(oLibrary), fWarn(iWarn), fParser(XML_ParserCreate(nullptr)) {
    if (!fParser) throw std::bad_alloc();
    XML_SetUserData(fParser, this);
    XML_SetElementHandler(fParser, &Start, &End);
    XML_SetCharacterDataHandler(fParser, &Characters);
    // No entity of a document's own: a few nested ones would blow up into gigabytes.
    XML_SetEntityDeclHandler(fParser, &EntityDeclaration);
  }
  ~TLibraryParser() { XML_ParserFree(fParser); }
  TLibraryParser(const TLibraryParser&) = delete;
  TLibraryParser& operator=(const TLibraryParser&) = delete;

  void ParseFile(const std::string& iFilename) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(iFilename.c_str(), "rb"), &std::fclose);
    if (!file) {
      const int error = errno;
      throw EOSError(Format(Tr("Cannot open %s: %s"), iFilename.c_str(), SystemErrorText(error).c_str()), error);
    }
    constexpr int kChunk = 1 << 18;
    for (;;) {
      void* buffer = XML_GetBuffer(fParser, kChunk);
      if (!buffer) throw std::bad_alloc();
      const size_t length = std::fread(buffer, 1, kChunk, file.get());
      if (std::ferror(file.get())) {
        const int error = errno;
        throw EOSError(Format(Tr("Cannot read %s: %s"), iFilename.c_str(), SystemErrorText(error).c_str()), error);
      }
      const bool last = length < static_cast<size_t>(kChunk);
      if (XML_ParseBuffer(fParser, static_cast<int>(length), last) != XML_STATUS_OK) {
        if (fError) std::rethrow_exception(fError);
        throw EMessage(Format(Tr("Invalid XML in %s at line %lu: %s"), iFilename.c_str(),
                              static_cast<unsigned long>(XML_GetCurrentLineNumber(fParser)),
                              XML_ErrorString(XML_GetErrorCode(fParser))));
      }
      if (last) break;
    }
    if (!fTracksFound) throw EMessage(Format(Tr("Property list has no %s"), "Tracks"));
    if (!fPlaylistsFound) throw EMessage(Format(Tr("Property list has no %s"), "Playlists"));
    // Playlists may come before the tracks; their entries are checked once all tracks are known.
    for (auto& [id, playlist] : fLibrary.Playlists)
      std::erase_if(playlist.Tracks, [&](int32_t iTrack) { return fLibrary.Tracks.count(iTrack) == 0; });
  }

 private:
  // Where a member of the top dictionary goes.
  enum TSection : uint8_t { secNone, secTracks, secPlaylists };

  static void XMLCALL Start(void* iSelf, const XML_Char* iName, const XML_Char**) {
    auto* self = static_cast<TLibraryParser*>(iSelf);
    self->Guard([&] { self->OnStart(iName); });
  }
  static void XMLCALL End(void* iSelf, const XML_Char*) {
    auto* self = static_cast<TLibraryParser*>(iSelf);
    self->Guard([&] { self->OnEnd(); });
  }
  static void XMLCALL Characters(void* iSelf, const XML_Char* iText, int iLength) {
    auto* self = static_cast<TLibraryParser*>(iSelf);
    if (self->fCollect) self->fText.append(iText, static_cast<size_t>(iLength));
  }
  static void XMLCALL EntityDeclaration(void* iSelf, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                        const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* self = static_cast<TLibraryParser*>(iSelf);
    self->Guard([] { throw EMessage(Tr("Entity declarations are not allowed in a property list")); });
  }

  // No exception may cross expat's C frames: it stops the parser and is raised again after it.
  template <class F>
  void Guard(F&& iWork) {
    if (fError) return;
    try {
      iWork();
    } catch (...) {
      fError = std::current_exception();
      XML_StopParser(fParser, XML_FALSE);
    }
  }

  [[noreturn]] void ValueError(const std::string& iText) {
    throw EMessage(Format(Tr("Invalid property list at line %lu: %s"),
                          static_cast<unsigned long>(XML_GetCurrentLineNumber(fParser)), iText.c_str()));
  }

  void OnStart(std::string_view iName) {
    ++fDepth;
    if (fSkipBelow != 0) return;
    if (fDepth == 1) {
      if (iName != "plist") throw EMessage(Tr("Not a property list file"));
      return;
    }
    if (fDepth == 2) {
      // The first child is the list's value; later ones mean nothing.
      if (fRootChildSeen || iName != "dict") {
        fRootChildSeen = true;
        Skip();
        return;
      }
      fRootChildSeen = true;
      fTopExpectKey = true;
      return;
    }
    if (fDepth == 3) return StartTopMember(iName);
    if (fDepth == 4 && fRecords.empty()) return StartRecord(iName);
    StartValue(iName);
  }

  void OnEnd() {
    const size_t depth = fDepth--;
    if (fSkipBelow != 0) {
      if (depth == fSkipBelow) {
        fSkipBelow = 0;
        // A member passed over: a key comes next.
        if (depth == 3) fTopExpectKey = true;
        if (fSkippingMember) {
          fSkippingMember = false;
          fExpectKey.back() = true;
        }
      }
      return;
    }
    if (depth == 1) {
      if (!fRootChildSeen) throw EMessage(Tr("Property list is empty"));
      return;
    }
    if (depth == 3) {
      if (fInTopKey) {
        fTopKey = std::move(fText);
        fText.clear();
        fInTopKey = fCollect = false;
        fTopExpectKey = false;
      } else {
        fSection = secNone;
        fTopExpectKey = true;
      }
      return;
    }
    if (depth == 4 && fInRecordKey) {
      fInRecordKey = false;
      return;
    }
    EndValue();
  }

  void Skip() { fSkipBelow = fDepth; }

  void StartTopMember(std::string_view iName) {
    if (fTopExpectKey) {
      if (iName != "key") ValueError(Format("Invalid node name in dict: %s", std::string(iName).c_str()));
      fInTopKey = fCollect = true;
      fText.clear();
      return;
    }
    if (fTopKey == "Tracks" && iName == "dict" && !fTracksFound) {
      fTracksFound = true;
      fSection = secTracks;
      fRecordExpectKey = true;
    } else if (fTopKey == "Playlists" && iName == "array" && !fPlaylistsFound) {
      fPlaylistsFound = true;
      fSection = secPlaylists;
    } else {
      Skip();
    }
  }

  // A child of "Tracks" (key, track, key, track, ...) or of "Playlists" (one playlist each).
  void StartRecord(std::string_view iName) {
    if (fSection == secTracks && fRecordExpectKey) {
      if (iName != "key") ValueError(Format("Invalid node name in dict: %s", std::string(iName).c_str()));
      fInRecordKey = true;
      fRecordExpectKey = false;
      // The member's name is the track ID again; the track's own "Track ID" counts.
      return;
    }
    fRecordExpectKey = true;
    fRecord = TValue();
    fRecords.clear();
    fExpectKey.clear();
    OpenValue(fRecord, iName);
  }

  // Sets the kind from the element's name and, for a container, enters it.
  void OpenValue(TValue& ioValue, std::string_view iName) {
    if (iName == "string" || iName == "date" || iName == "data" || iName == "integer" || iName == "real") {
      ioValue.Kind = iName == "integer" || iName == "real" ? TValue::vkNumber : TValue::vkString;
      fScalar = &ioValue;
      fCollect = true;
      fText.clear();
    } else if (iName == "true" || iName == "false") {
      ioValue.Kind = TValue::vkBoolean;
      ioValue.Boolean = iName == "true";
      fScalar = &ioValue;
    } else if (iName == "array" || iName == "dict") {
      if (fRecords.size() >= kMaxNesting) ValueError("Property list nested too deeply");
      ioValue.Kind = iName == "array" ? TValue::vkArray : TValue::vkDict;
      fRecords.push_back(&ioValue);
      fExpectKey.push_back(iName == "dict");
    } else {
      ValueError(Format("Invalid node name: %s", std::string(iName).c_str()));
    }
  }

  void StartValue(std::string_view iName) {
    if (fScalar || fInKey || fRecords.empty())
      ValueError(Format("Invalid node name: %s", std::string(iName).c_str()));
    TValue& parent = *fRecords.back();
    if (parent.Kind == TValue::vkDict) {
      if (fExpectKey.back()) {
        if (iName != "key") ValueError(Format("Invalid node name in dict: %s", std::string(iName).c_str()));
        fInKey = fCollect = true;
        fText.clear();
        return;
      }
      if (!Wanted(fKey)) {
        // Read but never used: passed over, which is most of a track's members.
        fSkippingMember = true;
        Skip();
        return;
      }
      parent.Keys.push_back(std::move(fKey));
      fKey.clear();
      fExpectKey.back() = true;
    }
    parent.Items.emplace_back();
    // Pointers to the open containers stay valid: only the innermost one's items grow.
    OpenValue(parent.Items.back(), iName);
  }

  // Whether a member of the open dictionary is one the records are made of: the members of a
  // track or playlist, and the track of a playlist's entry.
  bool Wanted(const std::string& iKey) const {
    static constexpr std::string_view kTrack[] = {"Track ID",     "Name",       "Artist",   "Album", "Disc Number",
                                                  "Track Number", "Total Time", "Location", "Genre"};
    static constexpr std::string_view kPlaylist[] = {"Playlist ID", "Name", "Playlist Items"};
    if (fRecords.size() == 1) {
      if (fSection == secTracks) return std::find(std::begin(kTrack), std::end(kTrack), iKey) != std::end(kTrack);
      return std::find(std::begin(kPlaylist), std::end(kPlaylist), iKey) != std::end(kPlaylist);
    }
    // An entry of "Playlist Items".
    return fSection != secPlaylists || fRecords.size() != 3 || iKey == "Track ID";
  }

  void EndValue() {
    if (fInKey) {
      fKey = std::move(fText);
      fText.clear();
      fInKey = fCollect = false;
      fExpectKey.back() = false;
      return;
    }
    if (fScalar) {
      if (fScalar->Kind == TValue::vkNumber) {
        try {
          fScalar->Number = ParsePlistNumber(fText);
        } catch (const EConvertError& e) {
          ValueError(e.what());
        }
      }
      if (fScalar->Kind != TValue::vkBoolean) fScalar->Text = std::move(fText);
      fText.clear();
      fScalar = nullptr;
      fCollect = false;
    } else if (!fRecords.empty()) {
      // A dictionary whose last key has no value: the key is passed over.
      fRecords.pop_back();
      fExpectKey.pop_back();
    }
    if (fRecords.empty()) Deliver();
  }

  void Deliver() {
    if (fRecord.Kind != TValue::vkDict) return;
    if (fSection == secTracks)
      AddTrack(fRecord);
    else if (fSection == secPlaylists)
      AddPlaylist(fRecord);
  }

  void AddTrack(const TValue& iTrack) {
    std::string filename;
    if (!iTunesLocationToFilename(iTrack.String("Location"), filename)) return;
    TiTunesLibrary::TTrack track;
    try {
      track.TrackID = ToID(iTrack.Num("Track ID"), "track ID");
    } catch (const EConvertError& e) {
      ValueError(e.what());
    }
    track.Name = iTrack.String("Name");
    track.Artist = iTrack.String("Artist");
    track.Album = iTrack.String("Album");
    track.DiscNumber = ToInt32(iTrack.Num("Disc Number"));
    track.TrackNumber = ToInt32(iTrack.Num("Track Number"));
    const double total = std::trunc(iTrack.Num("Total Time"));
    track.TotalTime = total >= -9.2e18 && total <= 9.2e18 ? static_cast<int64_t>(total) : 0;
    track.Filename = std::move(filename);
    track.Genre = iTrack.String("Genre");
    const int32_t id = track.TrackID;
    if (!fLibrary.Tracks.emplace(id, std::move(track)).second)
      fWarn(Format(Tr("iTunes: duplicate track ID: %s"), std::to_string(id).c_str()));
  }

  void AddPlaylist(const TValue& iPlaylist) {
    TiTunesPlaylistRecord playlist;
    try {
      playlist.PlaylistID = ToID(iPlaylist.Num("Playlist ID"), "playlist ID");
    } catch (const EConvertError& e) {
      ValueError(e.what());
    }
    playlist.Name = iPlaylist.String("Name");
    if (const TValue* items = iPlaylist.Member("Playlist Items"); items && items->Kind == TValue::vkArray) {
      playlist.Tracks.reserve(items->Items.size());
      for (const TValue& item : items->Items) {
        if (item.Kind != TValue::vkDict) continue;
        const double id = item.Num("Track ID");
        if (id >= INT32_MIN && id <= INT32_MAX && id == std::trunc(id) && item.Member("Track ID"))
          playlist.Tracks.push_back(static_cast<int32_t>(id));
      }
    }
    const int32_t id = playlist.PlaylistID;
    if (!fLibrary.Playlists.emplace(id, std::move(playlist)).second)
      fWarn(Format(Tr("iTunes: duplicate playlist ID: %s"), std::to_string(id).c_str()));
  }

  TiTunesLibrary& fLibrary;
  const std::function<void(const std::string&)>& fWarn;
  XML_Parser fParser;
  std::exception_ptr fError;

  size_t fDepth = 0;
  size_t fSkipBelow = 0;  // the depth of the element whose content is passed over; 0: none
  bool fSkippingMember = false;  // that element is the value of a record's member
  bool fRootChildSeen = false;
  bool fTopExpectKey = true;
  bool fInTopKey = false;
  std::string fTopKey;
  TSection fSection = secNone;
  bool fTracksFound = false;
  bool fPlaylistsFound = false;
  bool fRecordExpectKey = true;
  bool fInRecordKey = false;

  // The record being read, its open containers (innermost last) and whether each dictionary
  // expects a key next.
  TValue fRecord;
  std::vector<TValue*> fRecords;
  std::vector<bool> fExpectKey;
  TValue* fScalar = nullptr;
  bool fInKey = false;
  std::string fKey;

  bool fCollect = false;
  std::string fText;
};

}  // namespace

bool iTunesLocationToFilename(const std::string& iLocation, std::string& oFilename) {
  static constexpr std::string_view kPrefix = "file://localhost/";
  std::string decoded;
  decoded.reserve(iLocation.size());
  for (size_t i = 0; i < iLocation.size(); ++i) {
    if (iLocation[i] == '%' && i + 2 < iLocation.size() && HexValue(iLocation[i + 1]) >= 0 &&
        HexValue(iLocation[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(iLocation[i + 1]) * 16 + HexValue(iLocation[i + 2]));
      i += 2;
    } else {
      decoded += iLocation[i];
    }
  }
  if (!decoded.starts_with(kPrefix)) return false;
  std::string rest = decoded.substr(kPrefix.size());
  const bool drive = rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':';
  const bool share = !rest.empty() && rest[0] == '/';
  if (drive || share) {
    for (char& c : rest)
      if (c == '/') c = '\\';
    oFilename = share ? "\\" + rest : rest;
  } else {
    oFilename = "/" + rest;
  }
  return true;
}

TiTunesLibrary ReadiTunesLibrary(const std::string& iFilename, const std::function<void(const std::string&)>& iWarn) {
  TiTunesLibrary library;
  TLibraryParser parser(library, iWarn);
  parser.ParseFile(iFilename);
  return library;
}

}  // namespace tarvok
