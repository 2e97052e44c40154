// The file type handler of the audio layer: duration from a decoding channel over the item's file
// data, container tags read by TagLib through a stream over the same data, RIFF chunks from the
// layer's own chunk reader.
#include "playlist/audio_file_type_handler.h"

#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/oggflacfile.h>
#include <taglib/tiostream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "audio/bass_tools.h"
#include "platform/ascii_text.h"
#include "platform/strformat.h"
#include "platform/text_encoding.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// Folds A to Z alone. The bytes of multi-byte UTF-8 characters lie outside that range and pass
// unchanged, so a file name keeps its other letters intact.
std::string Lower(std::string iText) {
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return iText;
}

// The true argument asks TagLib for UTF-8; false would give Latin-1, which AddMP4Items uses for
// comparing atom names.
std::string Utf8(const TagLib::String& iText) { return iText.to8Bit(true); }

// A read-only TagLib stream over file data, with a position of its own.
class TFileDataTagStream : public TagLib::IOStream {
 public:
  // The name is kept as a copy because name() hands out a pointer into it, which has to stay valid
  // as long as the stream does.
  TFileDataTagStream(const TRef<IFileData>& iData, std::string iName) : fData(iData), fName(std::move(iName)) {}

  TagLib::FileName name() const override { return fName.c_str(); }
  // Reads from the stream's own position and moves it by the bytes that really arrived. With 1000
  // bytes of data, position 900 and a request for 1024, it asks for 100. At or past the end the
  // block is empty, which is how TagLib notices the end of the data.
  TagLib::ByteVector readBlock(unsigned long iLength) override {
    const int64_t size = fData->GetSize();
    if (fPosition >= size || iLength == 0) return {};
    // The INT32_MAX bound keeps the cast for Read's 32-bit count below from overflowing.
    const int64_t wanted = std::min<int64_t>({static_cast<int64_t>(iLength), size - fPosition, INT32_MAX});
    fData->WaitForPosition(fPosition + wanted);
    TagLib::ByteVector block(static_cast<unsigned>(wanted), '\0');
    const int32_t got = fData->Read(fPosition, block.data(), static_cast<int32_t>(wanted));
    // A negative result from Read counts as no bytes: the block comes back empty and the position
    // stays where it was.
    block.resize(static_cast<unsigned>(std::max(got, 0)));
    fPosition += block.size();
    return block;
  }
  // TagLib's interface demands the writing methods. They do nothing here, in line with readOnly()
  // answering true.
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }
  // The position is held at 0 or above but may lie past the end, where readBlock returns an empty
  // block. From the end, an offset of -128 in 1000 bytes of data gives 872.
  void seek(long iOffset, Position iPosition) override {
    const int64_t base = iPosition == Beginning ? 0 : iPosition == Current ? fPosition : fData->GetSize();
    fPosition = std::max<int64_t>(0, base + iOffset);
  }
  long tell() const override { return static_cast<long>(fPosition); }
  long length() override { return static_cast<long>(fData->GetSize()); }
  void truncate(long) override {}

 private:
  TRef<IFileData> fData;
  std::string fName;
  int64_t fPosition = 0;
};

// The name=value form is what the mappings later take apart with GetName and GetValueFromIndex,
// and what GetTagData looks up by name.
void AddLine(IStrings& ioLines, const std::string& iName, const std::string& iValue) {
  ioLines.Add(iName + "=" + iValue);
}

// A field with several values gives one line per value under the same name, so two ARTIST values
// become two ARTIST lines. A null comment, as from a FLAC file without one, adds nothing.
void AddXiphComment(const TagLib::Ogg::XiphComment* iComment, IStrings& ioLines) {
  if (!iComment) return;
  for (const auto& [name, values] : iComment->fieldListMap())
    for (const TagLib::String& value : values) AddLine(ioLines, Utf8(name), Utf8(value));
}

// MP4 items under the names the mapping knows; freeform items ("----:mean:NAME") under their name,
// the others under their atom name.
void AddMP4Items(const TagLib::MP4::Tag* iTag, IStrings& ioLines) {
  if (!iTag) return;
  static const std::pair<const char*, const char*> kNames[] = {
      {"\251nam", "TITLE"}, {"\251ART", "ARTIST"}, {"\251alb", "ALBUM"},   {"\251day", "DATE"},
      {"\251gen", "GENRE"}, {"\251cmt", "COMMENT"}, {"cprt", "COPYRIGHT"}};
  for (const auto& [key, item] : iTag->itemMap()) {
    const std::string atom = key.to8Bit(false);  // the atom names are Latin-1 ("\251nam")
    // The track atom holds a pair of integers, not text, so it is handled apart from the string
    // list below. Track 3 of 12 gives "3/12", track 3 with no total gives "3", and track 0 gives
    // no line.
    if (atom == "trkn") {
      const TagLib::MP4::Item::IntPair track = item.toIntPair();
      if (track.first > 0)
        AddLine(ioLines, "TRACK", track.second > 0 ? Format("%d/%d", track.first, track.second)
                                                   : Format("%d", track.first));
      continue;
    }
    // Starts from the key in UTF-8, so an atom that the table does not know still gets a valid
    // name in the list.
    std::string name = Utf8(key);
    for (const auto& [stored, known] : kNames)
      if (atom == stored) name = known;
    // rfind with position 0 tests for the prefix. The name is what follows the last colon:
    // "----:mean:ISRC" becomes "ISRC".
    if (atom.rfind("----:", 0) == 0) name = atom.substr(atom.rfind(':') + 1);
    for (const TagLib::String& value : item.toStringList()) AddLine(ioLines, name, Utf8(value));
  }
}

void AddASFAttributes(const TagLib::ASF::Tag* iTag, IStrings& ioLines) {
  if (!iTag) return;
  // These five fields have their own accessors in TagLib's ASF tag, apart from the attribute map
  // walked below. MapWMA takes title and artist from the "Title" and "Author" lines written here.
  const std::pair<const char*, TagLib::String> kFields[] = {{"Title", iTag->title()},
                                                            {"Author", iTag->artist()},
                                                            {"Copyright", iTag->copyright()},
                                                            {"Description", iTag->comment()},
                                                            {"Rating", iTag->rating()}};
  for (const auto& [name, value] : kFields)
    if (!value.isEmpty()) AddLine(ioLines, name, Utf8(value));
  for (const auto& [name, attributes] : iTag->attributeListMap()) {
    for (const TagLib::ASF::Attribute& attribute : attributes) {
      std::string value;
      // Numbers and flags are turned into text so that they fit the name=value list. The continue
      // in the default case goes on to the next attribute, so no line is written for it.
      switch (attribute.type()) {
        case TagLib::ASF::Attribute::UnicodeType: value = Utf8(attribute.toString()); break;
        case TagLib::ASF::Attribute::BoolType: value = attribute.toBool() ? "1" : "0"; break;
        case TagLib::ASF::Attribute::DWordType: value = std::to_string(attribute.toUInt()); break;
        case TagLib::ASF::Attribute::QWordType: value = std::to_string(attribute.toULongLong()); break;
        case TagLib::ASF::Attribute::WordType: value = std::to_string(attribute.toUShort()); break;
        default: continue;  // pictures, GUIDs and other binary values are no text
      }
      AddLine(ioLines, Utf8(name), value);
    }
  }
}

// The zero-terminated strings of a tag block ended by an empty one; 8-bit text is UTF-8 when valid,
// else Windows-1252.
void AddStringBlock(const char* iBlock, IStrings& ioLines) {
  if (!iBlock) return;
  // Steps over each string and its zero byte: "INAM=A", "IART=B" and an empty string give two
  // lines. The lines are added unchanged, so the block has to hold name=value strings already.
  for (const char* p = iBlock; *p; p += std::strlen(p) + 1) ioLines.Add(BytesToUtf8(p));
}

// The text of a fixed-width field up to its first zero byte.
std::string FixedText(const char* iField, size_t iWidth) {
  // A text that fills the whole field has no zero byte after it. strnlen stops at the width, where
  // strlen would run into the next field.
  return BytesToUtf8(std::string(iField, strnlen(iField, iWidth)));
}

// A number of milliseconds; anything but an optional sign and digits counts as 0.
int64_t Milliseconds(const std::string& iText) {
  // Skips one leading sign. Empty text and a lone sign both leave i at the end of the text and
  // give 0.
  size_t i = iText.empty() || (iText[0] != '-' && iText[0] != '+') ? 0 : 1;
  if (i == iText.size()) return 0;
  int64_t value = 0;
  for (; i < iText.size(); ++i) {
    // The limit is tested before the multiplication, so value * 10 + 9 cannot overflow. A number
    // too large for it gives 0 rather than a clamped value.
    if (iText[i] < '0' || iText[i] > '9' || value > INT64_MAX / 20) return 0;
    value = value * 10 + (iText[i] - '0');
  }
  return iText[0] == '-' ? -value : value;
}

// Appends N=V when V is not empty.
void AddAttribute(IFilePlaylistItem& ioItem, const std::string& iName, const std::string& iValue) {
  // Appends without looking for an entry of that name, so a tag that occurs twice in the file is
  // added twice.
  if (!iValue.empty()) ioItem.GetAttributes()->Add(iName + "=" + iValue);
}

// Four digits alone are the year; four digits in a longer date give the year and the date; any
// other text is the date.
void AddYearAndDate(IFilePlaylistItem& ioItem, const std::string& iValue) {
  // Counts digits in a row and takes the first four. "2004" gives the year alone; "17.05.2004"
  // reaches a run of 4 at index 9, so the year is the 4 characters from index 6 and the date is
  // the whole text. "May 04" never gets there and is a date alone.
  size_t run = 0;
  for (size_t i = 0; i < iValue.size(); ++i) {
    run = iValue[i] >= '0' && iValue[i] <= '9' ? run + 1 : 0;
    if (run == 4) {
      AddAttribute(ioItem, Tr("Year"), iValue.substr(i - 3, 4));
      if (iValue.size() != 4) AddAttribute(ioItem, Tr("Date"), iValue);
      return;
    }
  }
  AddAttribute(ioItem, Tr("Date"), iValue);
}

}  // namespace

// The channel is a plain handle that no member frees by itself, and it reads through fStream, so
// it has to be freed before the members are destroyed.
TBassFileTypeHandler::~TBassFileTypeHandler() { FreeStream(); }

void TBassFileTypeHandler::Close() {
  // The channel reads through the stream: it goes first.
  if (fChannel) BASS_StreamFree(fChannel);
  // Zero marks the channel as closed, so a second Close does nothing. The format, the tags and the
  // length stay, because later calls answer from them.
  fChannel = 0;
  fStream = nullptr;
  fFileData = nullptr;
}

// Close plus forgetting what was learned. Clearing fProbed makes GetCapabilities open the file
// again, and clearing fTagDataRead makes ReadTagData fill the list again.
void TBassFileTypeHandler::FreeStream() {
  Close();
  fChannelInfo = {};
  fTagData->Clear();
  fTagDataRead = false;
  fIsWavContainer = false;
  fProbed = false;
  fDecodes = false;
  fSeconds = -1;
}

namespace {
// Closes the handler's channel when a call ends, also when it raises.
template <class F>
struct TAudioHandlerClose {
  // The guards are declared after the mutex lock in the same or an enclosing scope. Locals are
  // destroyed in reverse order, so Close still runs under fMutex.
  F Close;
  ~TAudioHandlerClose() { Close(); }
};
// The deduction guide lets the guard be written with a lambda in braces, without naming the
// lambda's type.
template <class F>
TAudioHandlerClose(F) -> TAudioHandlerClose<F>;
}  // namespace

void TBassFileTypeHandler::SetItem(IFilePlaylistItem* iItem) {
  TMutexLock lock(fMutex.Get());
  TBaseFileTypeHandler::SetItem(iItem);
  FreeStream();
  fFilename.clear();
  // Raised under the same lock that changes the item, so an opening read before this call no
  // longer matches in Current and is dropped.
  ++fBinding;
}

// Copies the item and the binding number together under the lock, then reads the file name and
// data without it. The reference in the result keeps the item alive meanwhile. Callers must lock
// again and check Current before using the result.
TBassFileTypeHandler::TOpening TBassFileTypeHandler::ReadItem() {
  TOpening opening;
  {
    TMutexLock lock(fMutex.Get());
    opening.Item = TRef<IFilePlaylistItem>(fItem);
    opening.Binding = fBinding;
  }
  if (!opening.Item) return opening;
  opening.Filename = opening.Item->GetFilename();
  try {
    opening.Data = opening.Item->CreateFileData();
  } catch (const std::exception&) {
    // A file that cannot be opened has no capabilities; that is the whole answer.
  }
  return opening;
}

// Resets the findings first, so each early return leaves the state "probed, does not decode". The
// caller has to close the channel afterwards, which the guards do.
void TBassFileTypeHandler::Open(const TOpening& iOpening) {
  if (fChannel) Close();
  fProbed = true;
  fDecodes = false;
  fSeconds = -1;
  if (!iOpening.Item) return;
  fFilename = iOpening.Filename;
  // The dot counts as an extension only if no path separator follows it: "a.wav/song" has none,
  // "take.WAV" gives ".wav". IsWav uses this flag for WAV files whose channel type lacks the WAV
  // bit.
  const size_t dot = fFilename.rfind('.');
  fIsWavContainer = dot != std::string::npos && fFilename.find_first_of("/\\", dot) == std::string::npos &&
                    Lower(fFilename.substr(dot)) == ".wav";
  if (!iOpening.Data) return;
  fFileData = iOpening.Data;
  fStream = MakeRef<TFileDataStream>(fFileData);
  // BASS keeps the stream as an untyped user pointer and holds no reference to it, so fStream must
  // outlive the channel. The cast settles which base pointer the callbacks receive. A decoding
  // channel plays nothing; it is only read from.
  fChannel = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_STREAM_DECODE, &StreamFileProcs,
                                       static_cast<IStream*>(fStream.Get()));
  // If the query fails, the zeroed type matches none of the container kinds, and WAV is then
  // recognized by file name alone.
  if (fChannel && !BASS_ChannelGetInfo(fChannel, &fChannelInfo)) fChannelInfo = {};
  fDecodes = fChannel != 0;
  if (!fDecodes) return;
  const QWORD length = BASS_ChannelGetLength(fChannel, BASS_POS_BYTE);
  // BASS reports a failed length query as a QWORD with all bits set. It is kept as -1, on which
  // ReadDuration opens the file again.
  fSeconds = length == ~QWORD(0) ? -1 : BASS_ChannelBytes2Seconds(fChannel, length);
}

// Answers from the last probe if there was one. Otherwise it reads the item unlocked, locks again
// and starts over if SetItem has bound another item in between.
TFileTypeHandlerCapabilities TBassFileTypeHandler::GetCapabilities() {
  for (;;) {
    TOpening opening;
    {
      TMutexLock lock(fMutex.Get());
      if (fProbed) return fDecodes ? TFileTypeHandlerCapabilities{fthcReadDuration, fthcReadNativeTags, fthcGetTagData}
                                   : TFileTypeHandlerCapabilities{};
    }
    opening = ReadItem();
    TMutexLock lock(fMutex.Get());
    if (!Current(opening)) continue;
    // Another thread may have probed the file while the lock was free; its finding is then used.
    // The guard closes the channel at the end of this block, but fDecodes outlives it.
    if (!fProbed) {
      TAudioHandlerClose closing{[this] { Close(); }};
      Open(opening);
    }
    if (!fDecodes) return {};
    return {fthcReadDuration, fthcReadNativeTags, fthcGetTagData};
  }
}

void TBassFileTypeHandler::ReadDuration() {
  TRef<IFilePlaylistItem> item;
  double seconds = 0;
  for (;;) {
    {
      // The length that the last opening found (an import asks for the capabilities first).
      TMutexLock lock(fMutex.Get());
      if (fDecodes && fSeconds >= 0 && fItem) {
        item = TRef<IFilePlaylistItem>(fItem);
        seconds = fSeconds;
        break;
      }
    }
    const TOpening opening = ReadItem();
    TMutexLock lock(fMutex.Get());
    if (!Current(opening)) continue;
    TAudioHandlerClose closing{[this] { Close(); }};
    Open(opening);
    if (!fChannel) return TBaseFileTypeHandler::ReadDuration();
    // Open has already asked for the length but keeps a failure as -1. Asking again here lets the
    // failure reach the caller as an error.
    const QWORD length = BASS_ChannelGetLength(fChannel, BASS_POS_BYTE);
    if (length == ~QWORD(0)) RaiseBassError("BASS_ChannelGetLength");
    item = opening.Item;
    seconds = BASS_ChannelBytes2Seconds(fChannel, length);
    break;
  }
  // Written with the handler's lock let go: the item's comes first.
  item->SetDuration(seconds);
}

std::string TBassFileTypeHandler::GetTagData(const std::string& iTag) {
  for (;;) {
    {
      TMutexLock lock(fMutex.Get());
      if (fTagDataRead) return fTagData->GetValue(iTag);
    }
    const TOpening opening = ReadItem();
    TMutexLock lock(fMutex.Get());
    if (!Current(opening)) continue;
    // Checked a second time because another thread may have read the tags while this one was
    // reading the item without the lock.
    if (fTagDataRead) return fTagData->GetValue(iTag);
    TAudioHandlerClose closing{[this] { Close(); }};
    Open(opening);
    // fTagDataRead stays false here, so the next call tries the file again.
    if (!fChannel) return TBaseFileTypeHandler::GetTagData(iTag);
    ReadTagData();
    return fTagData->GetValue(iTag);
  }
}

void TBassFileTypeHandler::ReadTagData() {
  if (fTagDataRead) return;
  // Set whatever the container yields, so a file without usable tags is not opened again for each
  // GetTagData call.
  fTagDataRead = true;
  fTagData->Clear();
  const DWORD ctype = fChannelInfo.ctype;
  const bool vorbis = ctype == BASS_CTYPE_VORBIS, flac = ctype == BASS_CTYPE_FLAC,
             flacInOgg = ctype == BASS_CTYPE_FLAC_OGG, mp4 = ctype == BASS_CTYPE_AAC || ctype == BASS_CTYPE_MP4,
             wma = ctype == BASS_CTYPE_WMA;
  if (vorbis || flac || flacInOgg || mp4 || wma) {
    // The container's own names and values as stored, not the decoder's renamed ones.
    TFileDataTagStream stream(fFileData, fFilename);
    if (vorbis) {
      // The false argument skips TagLib's audio properties, which are not needed as the duration
      // comes from BASS. The stream is declared before the file and so outlives it.
      TagLib::Ogg::Vorbis::File file(&stream, false);
      if (file.isValid()) AddXiphComment(file.tag(), *fTagData);
    } else if (flac) {
      TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
      // The false argument stops TagLib from creating a missing comment; it returns null, which
      // AddXiphComment accepts.
      if (file.isValid()) AddXiphComment(file.xiphComment(false), *fTagData);
    } else if (flacInOgg) {
      TagLib::Ogg::FLAC::File file(&stream, false);
      if (file.isValid()) AddXiphComment(file.tag(), *fTagData);
    } else if (mp4) {
      TagLib::MP4::File file(&stream, false);
      if (file.isValid()) AddMP4Items(file.tag(), *fTagData);
    } else {
      TagLib::ASF::File file(&stream, false);
      if (file.isValid()) AddASFAttributes(file.tag(), *fTagData);
    }
  } else if (IsWav()) {
    AddStringBlock(BASS_ChannelGetTags(fChannel, BASS_TAG_RIFF_INFO), *fTagData);
  }
}

void TBassFileTypeHandler::ReadNativeTagsEx(bool& oCueMarkersFound, bool& oAmplificationFound) {
  // What the file holds is copied under the handler's lock and mapped onto the item after it is let
  // go: the item's lock comes first.
  TRef<IFilePlaylistItem> item;
  // A copy, because SetItem may clear fTagData once the lock is free while the mapping is still
  // running.
  TRef<IStrings> tags;
  DWORD ctype = 0;
  bool wav = false;
  TWavChunks chunks;
  for (;;) {
    const TOpening opening = ReadItem();
    TMutexLock lock(fMutex.Get());
    if (!Current(opening)) continue;
    TAudioHandlerClose closing{[this] { Close(); }};
    Open(opening);
    if (!fChannel) return TBaseFileTypeHandler::ReadNativeTagsEx(oCueMarkersFound, oAmplificationFound);
    ReadTagData();
    item = opening.Item;
    tags = fTagData->Clone();
    ctype = fChannelInfo.ctype;
    wav = IsWav();
    // The chunk texts come from the open channel, which the guard closes on leaving the loop, so
    // they are copied out here.
    if (wav) chunks = ReadWavChunks();
    break;
  }
  oCueMarkersFound = false;
  oAmplificationFound = false;
  const uint16_t options = FileImportOptions();
  // Brackets the whole mapping. The catch block below calls EndUpdate before passing an error on,
  // so the pair stays balanced.
  item->BeginUpdate();
  try {
    if (ctype == BASS_CTYPE_VORBIS || ctype == BASS_CTYPE_FLAC || ctype == BASS_CTYPE_FLAC_OGG) {
      MapVorbisComments(*item, *tags, options);
    } else if (ctype == BASS_CTYPE_AAC || ctype == BASS_CTYPE_MP4) {
      MapMP4(*item, *tags, options);
    } else if (ctype == BASS_CTYPE_WMA) {
      MapWMA(*item, *tags);
    }
    if ((ctype == BASS_CTYPE_VORBIS || ctype == BASS_CTYPE_FLAC || ctype == BASS_CTYPE_FLAC_OGG ||
         ctype == BASS_CTYPE_AAC || ctype == BASS_CTYPE_MP4) &&
        (options & Bit(fioImportReplayGain)) != 0)
      oAmplificationFound = ApplyReplayGain(tags);
    // Tested apart from the channel type: a file named .wav that holds another listed format goes
    // through both mappings, this one last.
    if (wav) MapWav(*item, *tags, chunks, options);
    oCueMarkersFound = ReadPFMDFile();
  } catch (...) {
    item->EndUpdate();
    throw;
  }
  item->EndUpdate();
}

void TBassFileTypeHandler::MapVorbisComments(IFilePlaylistItem& ioItem, IStrings& iTags, uint16_t iOptions) {
  static const std::pair<const char*, const char*> kAttributes[] = {
      {"ALBUM", "Album"},       {"TRACKNUMBER", "Track"},   {"PERFORMER", "Performer"},
      {"COPYRIGHT", "Copyright"}, {"LICENSE", "License"},  {"ORGANIZATION", "Organization"},
      {"GENRE", "Genre"},       {"LOCATION", "Location"},   {"CONTACT", "Contact"},
      {"ISRC", "ISRC"}};
  // Goes through the lines in file order, so each non-empty title or artist is set in turn. A
  // DESCRIPTION line reaches the last branch when comment import is off and becomes an attribute
  // under its own name.
  for (int i = 0; i < iTags.GetCount(); ++i) {
    const std::string name = iTags.GetName(i), value = iTags.GetValueFromIndex(i);
    const std::string upper = UpperAscii(name);
    // An empty title or artist in the file leaves the item's own.
    if (upper == "TITLE") {
      if (!value.empty()) ioItem.SetTitle(value);
    } else if (upper == "ARTIST") {
      if (!value.empty()) ioItem.SetArtist(value);
    } else if (upper == "DESCRIPTION" && (iOptions & Bit(fioImportComment)) != 0) {
      if (!value.empty()) ioItem.SetComment(value);
    } else if (upper == "DATE") {
      // With the option, "2004-05-17" gives a year of 2004 and the full date; without it, the date
      // alone.
      if ((iOptions & Bit(fioVorbisDateAsYear)) != 0)
        AddYearAndDate(ioItem, value);
      else
        AddAttribute(ioItem, Tr("Date"), value);
    } else {
      const char* attribute = nullptr;
      for (const auto& [tag, known] : kAttributes)
        if (upper == tag) attribute = known;
      // ISRC keeps its name untranslated; names the mapping does not know stay as the file has them.
      AddAttribute(ioItem, !attribute ? name : upper == "ISRC" ? std::string("ISRC") : Tr(attribute), value);
    }
  }
}

void TBassFileTypeHandler::MapMP4(IFilePlaylistItem& ioItem, IStrings& iTags, uint16_t iOptions) {
  // Unlike the Vorbis mapping, names not listed here are left off the item, though GetTagData
  // still finds them. A comment is dropped when its import is off.
  for (int i = 0; i < iTags.GetCount(); ++i) {
    const std::string upper = UpperAscii(iTags.GetName(i)), value = iTags.GetValueFromIndex(i);
    if (upper == "TITLE") {
      if (!value.empty()) ioItem.SetTitle(value);
    } else if (upper == "ARTIST") {
      if (!value.empty()) ioItem.SetArtist(value);
    } else if (upper == "ALBUM") {
      AddAttribute(ioItem, Tr("Album"), value);
    } else if (upper == "TRACK") {
      AddAttribute(ioItem, Tr("Track"), value);
    } else if (upper == "COMMENT") {
      if ((iOptions & Bit(fioImportComment)) != 0 && !value.empty()) ioItem.SetComment(value);
    } else if (upper == "GENRE") {
      AddAttribute(ioItem, Tr("Genre"), value);
    } else if (upper == "COPYRIGHT") {
      AddAttribute(ioItem, Tr("Copyright"), value);
    } else if (upper == "YEAR" || upper == "DATE") {
      // Splits off the year regardless of fioVorbisDateAsYear, which the Vorbis and WAV mappings
      // do consult.
      AddYearAndDate(ioItem, value);
    }
  }
}

void TBassFileTypeHandler::MapWMA(IFilePlaylistItem& ioItem, IStrings& iTags) {
  // A file without title or author leaves the item's own (its file name, say).
  const std::string title = iTags.GetValue("Title"), artist = iTags.GetValue("Author");
  if (!title.empty()) ioItem.SetTitle(title);
  if (!artist.empty()) ioItem.SetArtist(artist);
  static const std::pair<const char*, const char*> kAttributes[] = {
      {"WM/Genre", "Genre"}, {"WM/AlbumTitle", "Album"}, {"WM/TrackNumber", "Track"},
      {"WM/Year", "Year"},   {"WM/Composer", "Composer"}, {"WM/Publisher", "Publisher"}};
  // Looked up by name, so each attribute is added at most once. A missing tag gives an empty
  // value, which AddAttribute skips.
  for (const auto& [tag, attribute] : kAttributes) AddAttribute(ioItem, Tr(attribute), iTags.GetValue(tag));
}

TBassFileTypeHandler::TWavChunks TBassFileTypeHandler::ReadWavChunks() {
  TWavChunks chunks;
  // The broadcast-wave chunk: description (256 bytes), then originator (32 bytes).
  if (const char* bext = BASS_ChannelGetTags(fChannel, BASS_TAG_RIFF_BEXT)) {
    chunks.Description = FixedText(bext, 256);
    chunks.Originator = FixedText(bext + 256, 32);
  }
  if (const char* disp = BASS_ChannelGetTags(fChannel, BASS_TAG_RIFF_DISP)) chunks.Display = BytesToUtf8(disp);
  return chunks;
}

void TBassFileTypeHandler::MapWav(IFilePlaylistItem& ioItem, IStrings& iTags, const TWavChunks& iChunks,
                                  uint16_t iOptions) {
  // The order sets the precedence, as later texts replace earlier ones: the INAM title wins over
  // the display chunk, and that over the broadcast description. Likewise IART wins over the
  // originator.
  if (!iChunks.Description.empty()) ioItem.SetTitle(iChunks.Description);
  if (!iChunks.Originator.empty()) ioItem.SetArtist(iChunks.Originator);
  if (!iChunks.Display.empty()) ioItem.SetTitle(iChunks.Display);
  auto info = [&](const char* iName) { return iTags.GetValue(iName); };
  if (!info("INAM").empty()) ioItem.SetTitle(info("INAM"));
  if (!info("IART").empty()) ioItem.SetArtist(info("IART"));
  if (!info("ICMT").empty()) ioItem.SetComment(info("ICMT"));
  if (!info("BEND").empty()) ioItem.SetEndType(info("BEND"));

  // Cue points in milliseconds, each only when its field is there.
  auto seconds = [&](const char* iName) { return static_cast<double>(Milliseconds(info(iName))) / 1000.0; };
  // "12500" gives 12.5 seconds. A field that is there but holds no number counts as 0 and sets the
  // position at the start.
  if (!info("ISRF").empty()) ioItem.SetCuePosition(ptRamp1, seconds("ISRF"));
  // IMED counts back from the end: with a duration of 180 seconds, "5000" gives 175. The item's
  // duration therefore has to be set before the tags are read. BFAD decides which cue point the
  // position becomes.
  if (!info("IMED").empty()) {
    const double position = ioItem.GetDuration() - seconds("IMED");
    // Measured from an end the item does not reach: no position.
    if (position >= 0) ioItem.SetCuePosition(info("BFAD") == "-1" ? ptStartNext : ptFadeOut, position);
  }
  if (!info("HKST").empty()) ioItem.SetCuePosition(ptHookIn, seconds("HKST"));
  if (!info("HKEN").empty()) ioItem.SetCuePosition(ptHookFade, seconds("HKEN"));

  // The option governs just the attributes below; title, artist, comment, end type and cue points
  // have been set by now.
  if ((iOptions & Bit(fioImportTags)) == 0) return;
  // Chooses the attribute name for ICRD. The text goes in whole, without the splitting that
  // AddYearAndDate does.
  const char* const date = (iOptions & Bit(fioVorbisDateAsYear)) != 0 ? "Year" : "Date";
  const std::pair<const char*, const char*> kAttributes[] = {
      {"IALB", "Album"},     {"IBPM", "BPM"},       {"ICOM", "Composer"}, {"IENG", "Engineer"},
      {"IGRE", "Genre"},     {"IPUB", "Publisher"}, {"ISRC", "ISRC"},     {"ITCH", "Technician"},
      {"ITRK", "Track"},     {"IYER", "Year"},      {"ICRD", date},       {"BCPR", "Copyright"},
      {"BERG", "Energy"},    {"BKEY", "Key"},       {"BTPO", "Tempo"},    {"BTXR", "Texture"},
      {"ICOP", "Copy"},      {"ISFT", "Account"},   {"IURL", "URL"},      {"IPRD", "Album"}};
  for (const auto& [tag, attribute] : kAttributes) AddAttribute(ioItem, Tr(attribute), info(tag));
}

}  // namespace tarvok
