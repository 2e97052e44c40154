// The MP3 and MP2 file type handlers: ID3v1 and ID3v2 through TagLib, the duration from the audio
// layer's decoder, the item's own data in the tag, and the cue markers of the broadcast header.
#include "playlist/mpeg_file_type_handlers.h"

#include <cxxabi.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/unknownframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "classes/sxml.h"
#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/action_list.h"
#include "playlist/file_playlist_item.h"
#include "services/file_data.h"
#include "services/logging.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

using TagLib::ID3v2::Frame;

// The description of the user text frame that holds the item's XML.
constexpr const char* kOwnFrame = "Tarvok";

// The extension of the file name with its dot, upper-cased; empty when there is none.
std::string UpperDotExtension(const std::string& iPath) { return UpperAscii(ExtractFileExt(iPath)); }

// The argument true asks for UTF-8; without it TagLib would give Latin-1 and lose the characters
// outside it. Texts from tags pass through here before they are compared or stored.
std::string Utf8(const TagLib::String& iText) { return iText.to8Bit(true); }

// The encoding has to be named, as TagLib takes plain bytes for Latin-1 by default and would turn
// each UTF-8 umlaut into two characters.
TagLib::String FromUtf8(const std::string& iText) { return TagLib::String(iText, TagLib::String::UTF8); }

// Separators stand only between entries: "a" and "b" with "/" give "a/b", and an empty list gives
// an empty text. Empty entries keep their separators. With an empty separator the values are
// simply put end to end, which ReadTags uses for the item's XML.
std::string Join(const TagLib::StringList& iList, const std::string& iSeparator) {
  std::string result;
  for (auto it = iList.begin(); it != iList.end(); ++it) {
    if (it != iList.begin()) result += iSeparator;
    result += Utf8(*it);
  }
  return result;
}

// The values of a user text frame: TagLib keeps the description as the first field.
TagLib::StringList UserTextValues(const TagLib::ID3v2::UserTextIdentificationFrame& iFrame) {
  TagLib::StringList values = iFrame.fieldList();
  // Only the first entry is dropped, and only if it equals the description, so a later value that
  // happens to repeat the description is kept.
  if (!values.isEmpty() && values.front() == iFrame.description()) values.erase(values.begin());
  return values;
}

// The frames of one ID in tag order.
const TagLib::ID3v2::FrameList& FramesOf(TagLib::ID3v2::Tag& iTag, const char* iID) {
  // The reference leads into the tag's own map, so adding or removing frames changes the list
  // under a running loop. WriteTags therefore collects the frames to remove before it removes
  // them.
  return iTag.frameListMap()[TagLib::ByteVector(iID)];
}

// The file opened read-only for TagLib; EMessage naming the file when it cannot be opened.
struct TReadOnlyMPEGFile {
  TReadOnlyMPEGFile(const std::string& iFilename, bool iReadProperties) : Stream(iFilename.c_str(), true) {
    if (!Stream.isOpen()) {
      // Copied at once, because translating and formatting the message may change errno before the
      // error text is looked up.
      const int error = errno;
      throw EMessage(Format(Tr("Cannot open file %s: %s"), iFilename.c_str(), SystemErrorText(error).c_str()));
    }
    File = std::make_unique<TagLib::MPEG::File>(&Stream, TagLib::ID3v2::FrameFactory::instance(), iReadProperties);
    if (!File->isValid()) throw EMessage(Format(Tr("Cannot read the tags of %s"), iFilename.c_str()));
  }
  // Declared before File, so it is destroyed after it: the MPEG file works on this stream without
  // owning it.
  TagLib::FileStream Stream;
  std::unique_ptr<TagLib::MPEG::File> File;
};

// Whether item data read from a file's tags may bring start and stop actions along: actions run on
// air, and a file from outside must not decide what they do.
bool ActionsFromTagsAllowed(const TRef<IInstanceData>& iInstance) {
  // Every missing piece counts as a refusal: no instance interface, no configuration, or no such
  // setting all give false, so actions load only after someone has switched the setting on.
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  return config && config->ReadOnOff(ccMain, "FileImport", "AllowActionsFromTags", false);
}

// The class name of a frame as TagLib calls it ("AttachedPictureFrame").
std::string FrameClassName(const Frame& iFrame) {
  const char* mangled = typeid(iFrame).name();
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter. If it fails,
  // the mangled name is used, so the message still names the type in some form.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Frames TagLib does not parse: the play counter (a big-endian number) and the terms of use
// (encoding, language, text). False for any other frame.
bool RawFrameText(const Frame& iFrame, std::string& oText) {
  const auto* unknown = dynamic_cast<const TagLib::ID3v2::UnknownFrame*>(&iFrame);
  if (!unknown) return false;
  const TagLib::ByteVector id = iFrame.frameID();
  const TagLib::ByteVector data = unknown->data();
  if (id == "PCNT") {
    uint64_t count = 0;
    // Each byte shifts the earlier ones up: 00 00 01 02 gives 258. The cast to uint8_t keeps a
    // byte above 127 from being sign-extended over the higher bits, and the loop ends at the eight
    // bytes that a 64-bit number can hold.
    for (unsigned i = 0; i < data.size() && i < 8; ++i) count = (count << 8) | static_cast<uint8_t>(data[i]);
    oText = Format("%llu", static_cast<unsigned long long>(count));
    return true;
  }
  if (id == "USER" && data.size() >= 4) {
    // The first byte gives the encoding, masked to the four values 0 to 3 so that the cast yields
    // a valid type. Three bytes of language follow, so the text starts at byte 4; a frame of
    // exactly four bytes gives an empty text.
    const auto encoding = static_cast<TagLib::String::Type>(static_cast<uint8_t>(data[0]) & 3);
    oText = Utf8(TagLib::String(data.mid(4), encoding));
    // The text ends at its first zero character, so a terminator and whatever follows it do not
    // reach the caller.
    oText.resize(std::strlen(oText.c_str()));
    return true;
  }
  return false;
}

// The text GetTagData gives for one frame; iMatches is false when the frame's description is not
// the wanted one.
std::string FrameText(const Frame& iFrame, const std::string& iTag, const std::string& iDescription,
                      bool& oMatches) {
  oMatches = true;
  using namespace TagLib::ID3v2;
  // User text frames derive from the plain text frames, so this test must come first. In the other
  // order the description would be returned as one of the values and would never be compared with
  // the wanted one.
  if (const auto* user = dynamic_cast<const UserTextIdentificationFrame*>(&iFrame)) {
    oMatches = Utf8(user->description()) == iDescription;
    return Join(UserTextValues(*user), "/");
  }
  if (const auto* text = dynamic_cast<const TextIdentificationFrame*>(&iFrame)) return Join(text->fieldList(), "/");
  if (const auto* comment = dynamic_cast<const CommentsFrame*>(&iFrame)) {
    oMatches = Utf8(comment->description()) == iDescription;
    return Utf8(comment->text());
  }
  if (const auto* lyrics = dynamic_cast<const UnsynchronizedLyricsFrame*>(&iFrame)) {
    oMatches = Utf8(lyrics->description()) == iDescription;
    return Utf8(lyrics->text());
  }
  if (const auto* url = dynamic_cast<const UrlLinkFrame*>(&iFrame)) return Utf8(url->url());
  std::string raw;
  if (RawFrameText(iFrame, raw)) return raw;
  // An unknown kind is answered with a readable text instead of an exception, and oMatches stays
  // true, so GetTagData passes that text on to its caller.
  return Format("Unsupported ID3v2 frame type: %s, %s", iTag.c_str(), FrameClassName(iFrame).c_str());
}

std::string ReadWholeFile(const std::string& iFilename) {
  std::ifstream in(iFilename, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw EMessage(Format(Tr("Cannot open file %s: %s"), iFilename.c_str(), SystemErrorText(error).c_str()));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file does not set the bad state, only a real read error does. Without
  // this check a file cut short by such an error would be taken as complete, and WriteTags would
  // write it back that way.
  if (in.bad()) throw EMessage(Format(Tr("Cannot read file %s"), iFilename.c_str()));
  return bytes;
}

// Sets an element of the item's XML to the value the item already has, so that loading the XML keeps it.
void ForceElement(const TRef<ISXMLNode>& iRoot, const std::string& iName, const std::string& iValue) {
  // All elements of the name are overwritten, not just the first, so it does not matter which of
  // several duplicates the loading code reads. A missing element is added, so that its absence
  // cannot reset the value.
  TRef<ISXMLNodeList> nodes = iRoot->SelectNodes(iName);
  for (int i = 0; i < nodes->GetCount(); ++i) nodes->GetItem(i)->SetNodeText(iValue);
  if (nodes->GetCount() == 0) iRoot->AddChild(iName, iValue);
}

// Loads the item from the XML text of the own frame; the item keeps its file names and database
// link, and its actions unless actions from tags are allowed.
void LoadItemFromTagXML(const TRef<IInstanceData>& iInstance, IFilePlaylistItem& ioItem, std::string iText,
                        const std::string& iFilename) {
  // The declaration goes because the text is UTF-8 by now, whatever encoding the declaration
  // names. If its end is not found, the text goes to the parser unchanged.
  if (iText.compare(0, 2, "<?") == 0) {
    const size_t end = iText.find("?>");
    if (end != std::string::npos) iText.erase(0, end + 2);
  }
  // Parsed before the item is touched: text that does not parse leaves the item as it was.
  TRef<ISXMLNode> root = CreateXMLDocFromXML(iText)->GetDocumentElement();
  if (!root) throw EMessage(Format(Tr("The tag of %s holds no item data"), iFilename.c_str()));

  // The tag may have been written when the file had another name or belonged to another database,
  // so these four values come from the item and not from the tag.
  ForceElement(root, "Filename", ioItem.GetFilename());
  ForceElement(root, "BackupFilename", ioItem.GetBackupFilename());
  ForceElement(root, "Database", ioItem.GetDatabase());
  ForceElement(root, "DatabaseID", ioItem.GetDatabaseID());
  // The older element that also names the file.
  TRef<ISXMLNodeList> urls = root->SelectNodes("URL");
  for (int i = 0; i < urls->GetCount(); ++i) urls->GetItem(i)->SetNodeText(ioItem.GetFilename());

  // The kept copies of the actions and what loading makes are private until the item holds them:
  // read under the item's lock, they are no order after it.
  TLockOrderPrivateBuild building;
  TRef<IPersistentList> keptStart, keptStop;
  if (!ActionsFromTagsAllowed(iInstance)) {
    bool dropped = false;
    // The lists are emptied in the XML before the item sees it. The warning depends on a child
    // element being present, so a tag with empty lists causes no log entry.
    for (const char* lists : {"StartActions", "StopActions"}) {
      TRef<ISXMLNodeList> nodes = root->SelectNodes(lists);
      for (int i = 0; i < nodes->GetCount(); ++i) {
        TRef<ISXMLNode> node = nodes->GetItem(i);
        if (node->SelectNode("*")) dropped = true;
        node->SetNodeText("");
      }
    }
    if (dropped)
      InstanceSystemLog(iInstance, lcWarning, Format(Tr("Start and stop actions in the tag of %s were not loaded"), iFilename.c_str()));
    // The copies have to be made before LoadFromXML runs, as afterwards the item's own lists may
    // already have been changed by the emptied ones.
    keptStart = ioItem.GetStartActions()->CloneList();
    keptStop = ioItem.GetStopActions()->CloneList();
  }

  // BeginUpdate and EndUpdate must stay balanced on both ways out, so the handler below ends the
  // update before it passes the exception on.
  ioItem.BeginUpdate();
  try {
    ioItem.LoadFromXML(root);
    // Both references are null when actions from tags are allowed; the actions just loaded then
    // stay in place.
    if (keptStart) {
      ioItem.GetStartActions()->Copy(keptStart);
      ioItem.GetStopActions()->Copy(keptStop);
    }
  } catch (...) {
    ioItem.EndUpdate();
    throw;
  }
  ioItem.EndUpdate();
}

// "^(-|\d+)/(-|\d+)$" of an ID3v1 comment: the first ramp in seconds from the second part.
bool ApplyID3v1Ramp(IFilePlaylistItem& ioItem, const std::string& iComment) {
  // "12/8" sets the first ramp to 8 seconds. "12/-" sets nothing but still returns true, as the
  // text has the form of a ramp entry and the caller must not store it as a comment. Other texts
  // return false and leave the item alone.
  TTarvokRegExpr expr;
  if (!expr.Matches("^(-|\\d+)/(-|\\d+)$", iComment)) return false;
  const std::string ramp = expr.GetMatch(2);
  if (ramp != "-") ioItem.SetCuePosition(ptRamp1, std::strtod(ramp.c_str(), nullptr));
  return true;
}

}  // namespace

// ---- the MP3 handler -----------------------------------------------------------------------------------

int32_t TMP3FileTypeHandler::SupportsItem(const TRef<IFilePlaylistItem>& iItem) {
  return iItem && UpperDotExtension(iItem->GetFilename()) == ".MP3" ? 2 : 0;
}

TFileTypeHandlerCapabilities TMP3FileTypeHandler::GetCapabilities() {
  return {fthcReadDuration, fthcReadTags, fthcWriteTags, fthcReadNativeTags, fthcGetTagData};
}

TRef<IFilePlaylistItem> TMP3FileTypeHandler::BoundItem() {
  // Callers keep the returned reference in a local variable, so the item stays alive until their
  // work is done, even if the handler is bound to another item meanwhile.
  TRef<IFilePlaylistItem> item = GetItem();
  if (!item) throw EMessage(Tr("The file type handler is bound to no item"));
  return item;
}

void TMP3FileTypeHandler::ReadDuration() {
  TRef<IFilePlaylistItem> item = BoundItem();
  const std::string filename = item->GetFilename();
  // The prescan counts every frame: the length is exact, not the header's estimate.
  const HSTREAM channel =
      BASS_StreamCreateFile(false, filename.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
  if (!channel) RaiseBassError("BASS_StreamCreateFile " + filename);
  const QWORD length = BASS_ChannelGetLength(channel, BASS_POS_BYTE);
  // BASS reports a failed length query with all bits set, which counts here as a duration of zero
  // rather than an error. The conversion to seconds needs the open channel, so it comes before
  // BASS_StreamFree.
  const double seconds = length == ~QWORD(0) ? 0 : BASS_ChannelBytes2Seconds(channel, length);
  BASS_StreamFree(channel);
  item->SetDuration(seconds);
}

bool TMP3FileTypeHandler::ReadTags() {
  TRef<IFilePlaylistItem> item = BoundItem();
  const std::string filename = item->GetFilename();
  // The second argument skips the audio properties, which reading tags does not need and which
  // would cost a look at the audio frames.
  TReadOnlyMPEGFile file(filename, false);
  TagLib::ID3v2::Tag* tag = file.File->ID3v2Tag(false);
  if (!tag) return false;
  bool loaded = false;
  for (Frame* frame : FramesOf(*tag, "TXXX")) {
    auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
    // The description is compared without regard to case. If a tag holds several such frames, each
    // is loaded in turn and the later one has the last word.
    if (!user || UpperAscii(Utf8(user->description())) != UpperAscii(kOwnFrame)) continue;
    // An empty separator puts XML that was split over several values back together without adding
    // characters to it.
    LoadItemFromTagXML(fInstance, *item, Join(UserTextValues(*user), ""), filename);
    loaded = true;
  }
  return loaded;
}

void TMP3FileTypeHandler::WriteTags() {
  TRef<IFilePlaylistItem> item = BoundItem();
  const std::string filename = item->GetFilename();
  std::string title, artist, xml;
  {
    // Title, artist and XML are read under one lock so that they belong to the same state of the
    // item. The lock ends with this block, before the slow work on the file begins.
    TReadLock itemLock(*item);
    title = item->GetTitle();
    artist = item->GetArtist();
    xml = item->GetFilteredXML(pidFilename | pidDatabaseLink);
  }

  // The tag is changed in a copy in memory, which then replaces the file atomically: a failed save
  // leaves the file as it was.
  const std::string bytes = ReadWholeFile(filename);
  TagLib::ByteVectorStream stream(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid()) throw EMessage(Format(Tr("Cannot read the tags of %s"), filename.c_str()));
  // Asked of the file itself, since the next line yields a tag object even for a file without a
  // tag. The version in the header of such a new tag says nothing about the file, so hadTag must
  // be true before that version counts.
  const bool hadTag = file.hasID3v2Tag();
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  // A tag of version 2.4 stays one; others are written as 2.3, which every player reads.
  const TagLib::ID3v2::Version version =
      hadTag && tag->header()->majorVersion() == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3;

  // Collected first and removed in a second loop, because removeFrame changes the very list that
  // the first loop walks through.
  std::vector<Frame*> own;
  for (Frame* frame : FramesOf(*tag, "TXXX")) {
    auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
    if (user && Utf8(user->description()) == kOwnFrame) own.push_back(frame);
  }
  for (Frame* frame : own) tag->removeFrame(frame, true);
  // Title and artist frames are removed even if the item has no such text, so clearing the title
  // in the item also clears it in the file.
  tag->removeFrames("TIT2");
  tag->removeFrames("TPE1");
  auto addText = [&](const char* iID, const std::string& iValue) {
    // The tag takes ownership of each frame added to it and deletes it later, so there is no
    // matching delete here.
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(iID), TagLib::String::UTF8);
    frame->setText(FromUtf8(iValue));
    tag->addFrame(frame);
  };
  if (!title.empty()) addText("TIT2", title);
  if (!artist.empty()) addText("TPE1", artist);
  tag->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(FromUtf8(kOwnFrame), TagLib::StringList(FromUtf8(xml)),
                                                               TagLib::String::UTF8));
  // Only the ID3v2 tag is written: StripNone leaves other tags in the file, and DoNotDuplicate
  // keeps TagLib from copying values between ID3v1 and ID3v2. A failure throws before the file on
  // disk has been touched.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate))
    throw EMessage(Format(Tr("Cannot write the tags of %s"), filename.c_str()));
  // Fetched only after save, which changes the stream's contents. The pointer belongs to the
  // stream, which outlives the write below.
  const TagLib::ByteVector* data = stream.data();
  WriteFileAtomic(filename, std::string_view(data->data(), data->size()));
}

// Sources are applied from weak to strong: ID3v1 first, then ID3v2, whose non-empty values replace
// the earlier ones, and last the data that ReadPFMDFile brings. The import options decide about
// comments, attributes, artwork and replay gain; artist and title are always read. All changes
// fall into one update of the item.
void TMP3FileTypeHandler::ReadNativeTagsEx(bool& oCueMarkersFound, bool& oAmplificationFound) {
  TRef<IFilePlaylistItem> item = BoundItem();
  // Both results are set before anything in the file is read, so they hold a defined value even if
  // opening it throws.
  oCueMarkersFound = false;
  oAmplificationFound = false;
  const uint16_t options = FileImportOptions();
  auto has = [&](TFileImportOption iOption) { return (options & Bit(iOption)) != 0; };
  TReadOnlyMPEGFile file(item->GetFilename(), false);

  item->BeginUpdate();
  try {
    std::vector<std::string> genres;
    if (file.File->hasID3v1Tag()) {
      TagLib::ID3v1::Tag* v1 = file.File->ID3v1Tag(false);
      const std::string artist = CleanTagText(Utf8(v1->artist()));
      const std::string title = CleanTagText(Utf8(v1->title()));
      if (!artist.empty()) item->SetArtist(artist);
      if (!title.empty()) item->SetTitle(title);
      const std::string comment = Utf8(v1->comment());
      // The order of the tests matters, as ApplyID3v1Ramp already changes the item. A comment such
      // as "-/5" sets the first ramp to 5 seconds and is not stored as text; with comment import
      // switched off, neither happens.
      if (has(fioImportComment) && !comment.empty() && !ApplyID3v1Ramp(*item, comment))
        item->SetComment(CleanTagText(comment));
      const std::string genre = Utf8(v1->genre());
      // Only remembered for now, since genres from the ID3v2 tag may still replace it.
      if (!genre.empty()) genres.push_back(genre);
    }

    if (TagLib::ID3v2::Tag* tag = file.File->ID3v2Tag(false)) {
      // Several frames and several values within a frame end up in one text: "A", an empty entry
      // and "B" give "A, B". If nothing is left after cleaning, the artist from ID3v1 stays.
      std::string artists;
      for (Frame* frame : FramesOf(*tag, "TPE1")) {
        const auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame);
        if (!text) continue;
        for (const TagLib::String& entry : text->fieldList()) {
          const std::string artist = CleanTagText(Utf8(entry));
          if (artist.empty()) continue;
          if (!artists.empty()) artists += ", ";
          artists += artist;
        }
      }
      if (!artists.empty()) item->SetArtist(artists);
      const std::string title = CleanTagText(Utf8(tag->title()));
      if (!title.empty()) item->SetTitle(title);

      if (has(fioImportComment)) {
        TTarvokRegExpr cue("^Tarvok cue=(\\d+),ramp=(\\d+),outro=(\\d+),fadeout=(\\d+),endtype=(.*)");
        for (Frame* frame : FramesOf(*tag, "COMM")) {
          const auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
          // Comments with a description are passed over; only those without one can hold the cue
          // line or the item's comment.
          if (!comment || !comment->description().isEmpty()) continue;
          const std::string text = Utf8(comment->text());
          if (cue.Exec(text)) {
            // An item that takes no cue positions still gets the end type, and the cue line is
            // never stored as its comment.
            if (item->IsCueable()) {
              // 100-ns units.
              auto at = [&](int iGroup) { return std::strtod(cue.GetMatch(iGroup).c_str(), nullptr) / 10000000.0; };
              // A value of 25000000 in the line becomes 2.5 seconds.
              item->SetCuePosition(ptCueIn, at(1));
              item->SetCuePosition(ptRamp1, at(2));
              item->SetCuePosition(ptOutro, at(3));
              item->SetCuePosition(ptFadeOut, at(4));
            }
            item->SetEndType(cue.GetMatch(5));
          } else {
            item->SetComment(CleanTagText(text));
          }
        }
      }

      if (has(fioImportTags)) {
        TRef<IStrings> attributes = item->GetAttributes();
        // Returns the raw text of all frames of an ID; cleaning is left to addCleaned. A separator
        // is added only once there is text before it, so an empty first entry leaves no leading
        // slash.
        auto textOf = [&](const char* iID, const std::string& iSeparator) {
          std::string joined;
          for (Frame* frame : FramesOf(*tag, iID)) {
            const auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame);
            if (!text) continue;
            for (const TagLib::String& entry : text->fieldList()) {
              if (!joined.empty()) joined += iSeparator;
              joined += Utf8(entry);
            }
          }
          return joined;
        };
        auto addCleaned = [&](const char* iName, const char* iID) {
          const std::string value = CleanTagText(textOf(iID, "/"));
          if (!value.empty()) attributes->Add(std::string(iName) + "=" + value);
        };
        auto addNumber = [&](const char* iName, long iValue) {
          // Zero stands for a missing or unreadable number, as strtol gives 0 for text without
          // leading digits, and such values create no attribute.
          if (iValue > 0) attributes->Add(std::string(iName) + "=" + std::to_string(iValue));
        };
        auto setJoined = [&](const char* iName, const char* iID) {
          const std::string value = textOf(iID, "/");
          if (!value.empty()) attributes->SetValue(iName, value);
        };
        addCleaned(Tr("Album"), "TALB");
        // Reading stops at the first character that is no digit, so "128.5" and "128/130" both
        // give 128.
        addNumber(Tr("BPM"), std::strtol(textOf("TBPM", "/").c_str(), nullptr, 10));
        setJoined(Tr("Composer"), "TCOM");
        addCleaned(Tr("Copyright"), "TCOP");
        setJoined(Tr("Language"), "TLAN");
        addCleaned(Tr("Publisher"), "TPUB");
        addNumber(Tr("Year"), static_cast<long>(tag->year()));
        addCleaned(Tr("Track"), "TRCK");
        addCleaned("ISRC", "TSRC");

        std::vector<std::string> contentTypes;
        for (Frame* frame : FramesOf(*tag, "TCON")) {
          const auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame);
          if (!text) continue;
          for (const TagLib::String& entry : text->fieldList()) {
            // Genre numbers (as version 2.3 writes them) name ID3v1 genres.
            bool number = false;
            // The flag is set only if the whole entry is a number: "17" becomes "Rock", while
            // "Rock" is kept as it is. A number outside the ID3v1 table gives an empty name and is
            // dropped.
            const int index = entry.toInt(&number);
            const std::string name = Utf8(number ? TagLib::ID3v1::genre(index) : entry);
            if (!name.empty()) contentTypes.push_back(name);
          }
        }
        // Replaces the ID3v1 genre instead of joining it, which would often list the same genre
        // twice. Without usable entries the ID3v1 genre remains.
        if (!contentTypes.empty()) genres = contentTypes;
      }

      if (has(fioImportArtwork)) {
        for (Frame* frame : FramesOf(*tag, "APIC")) {
          const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
          // Only front covers count. If there are several in a supported format, each overwrites
          // the one before.
          if (!picture || picture->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover) continue;
          const std::string mime = Utf8(picture->mimeType());
          const char* name = mime == "image/png"                      ? "coverfront.png"
                             : mime == "image/jpeg" || mime == "jpeg" ? "coverfront.jpg"
                                                                      : nullptr;
          // Other picture formats are skipped before the icon is touched, so the item keeps the
          // one it had.
          if (!name) continue;
          // The local copy keeps the bytes alive while Write reads them through the bare pointer.
          const TagLib::ByteVector bytes = picture->picture();
          TRef<IInlineData> icon = item->GetIconData();
          icon->BeginUpdate();
          try {
            icon->Clear();
            icon->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
          } catch (...) {
            icon->EndUpdate();
            throw;
          }
          icon->EndUpdate();
          item->SetIconFilename(name);
        }
      }

      if (has(fioImportReplayGain)) {
        // Each user text frame becomes a line "description=value", the form in which
        // ApplyReplayGain takes its input.
        TRef<IStrings> pairs = NewStrings();
        for (Frame* frame : FramesOf(*tag, "TXXX"))
          if (const auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame))
            pairs->Add(Utf8(user->description()) + "=" + Join(UserTextValues(*user), "/"));
        oAmplificationFound = ApplyReplayGain(pairs);
      }
    }

    for (const std::string& genre : genres) item->GetAttributes()->Add(std::string(Tr("Genre")) + "=" + genre);
    // The flag reports the result of this call alone; positions taken from comments above do not
    // set it.
    oCueMarkersFound = ReadPFMDFile();
  } catch (...) {
    item->EndUpdate();
    throw;
  }
  item->EndUpdate();
}

std::string TMP3FileTypeHandler::GetTagData(const std::string& iTag) {
  TRef<IFilePlaylistItem> item = BoundItem();
  // "TXXX,Mood" is split into the frame ID "TXXX" and the description "Mood". Without a comma the
  // description stays empty, so of the comments and lyrics only those without a description match.
  std::string frameID = iTag, description;
  TTarvokRegExpr expr;
  if (expr.Matches("^(.*),(.*)$", iTag)) {
    frameID = expr.GetMatch(1);
    description = expr.GetMatch(2);
  }
  frameID = UpperAscii(frameID);
  // Frame IDs have four characters, so anything else is answered with an empty text before the
  // file is opened.
  if (frameID.size() != 4) return {};
  TReadOnlyMPEGFile file(item->GetFilename(), false);
  TagLib::ID3v2::Tag* tag = file.File->ID3v2Tag(false);
  if (!tag) return {};
  std::string result;
  for (Frame* frame : FramesOf(*tag, frameID.c_str())) {
    bool matches = true;
    const std::string text = FrameText(*frame, iTag, description, matches);
    // The loop does not stop at a match: with several matching frames the last one gives the
    // result.
    if (matches) result = text;
  }
  // TagLib reads the year frame of older tags as a recording time.
  if (frameID == "TYER" && FramesOf(*tag, "TYER").isEmpty() && tag->year() > 0)
    result = std::to_string(tag->year());
  return result;
}

// ---- the MP2 handler -----------------------------------------------------------------------------------

int32_t TMP2FileTypeHandler::SupportsItem(const TRef<IFilePlaylistItem>& iItem) {
  if (!iItem) return 0;
  const std::string extension = UpperDotExtension(iItem->GetFilename());
  for (const char* supported : {".MP2", ".MUS", ".MPG", ".00", ".01", ".02", ".03"})
    if (extension == supported) return 2;
  return 0;
}

bool TMP2FileTypeHandler::FramesToSeconds(int32_t iFrames, int iFrameLength, int iBitrate, double& oSeconds) {
  // Either value is zero when no valid frame header was found. False then tells the caller that
  // there is no time to use, and oSeconds keeps its old value.
  if (iBitrate <= 0 || iFrameLength <= 0) return false;
  // In doubles: the product of a long file's frame count and the frame length leaves 32 bits.
  oSeconds = static_cast<double>(iFrames) * iFrameLength / (iBitrate / 8.0) / 1000.0;
  return true;
}

namespace {

// Built byte by byte, so the result depends neither on the machine's byte order nor on alignment:
// 34 12 gives 0x1234.
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t LE32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::vector<TMP2FileTypeHandler::TMarker> TMP2FileTypeHandler::ReadMarkers(const std::string& iFilename) {
  // All header fields are cleared first, so an early return cannot leave values from a file read
  // before. The parts are then read in order, and the first one that is missing or does not fit
  // ends the search with no markers, while the fields filled up to there remain.
  fMusifileHeader = {};
  fMusifileHeaderFound = false;
  fDigasHeader = {};
  fDigasHeaderFound = false;
  fHasMusiData = false;
  fDigasTrailer = {};

  TLocalFileData data(iFilename);
  const int64_t size = data.GetSize();
  // Every read lies inside the file, or the header counts as missing.
  auto read = [&](int64_t iOffset, void* oBuffer, int64_t iCount) {
    // The offset is compared with size minus count instead of adding the two, so a huge offset
    // cannot overflow. The limit on the count makes the cast to 32 bits exact.
    return iOffset >= 0 && iCount >= 0 && iOffset <= size - iCount && iCount <= INT32_MAX &&
           data.Read(iOffset, oBuffer, static_cast<int32_t>(iCount)) == iCount;
  };

  // Two tags of 4 bytes and seven numbers of 4 bytes make up the 36 bytes; the numbers start at
  // byte 8. The second header follows directly, at offset 36.
  uint8_t musi[36];
  if (!read(0, musi, sizeof musi)) return {};
  std::memcpy(fMusifileHeader.tag1.data(), musi, 4);
  std::memcpy(fMusifileHeader.tag2.data(), musi + 4, 4);
  uint32_t* fields[] = {&fMusifileHeader.hd_len, &fMusifileHeader.sys_len, &fMusifileHeader._type,
                        &fMusifileHeader.aux,    &fMusifileHeader.fr_cnt,  &fMusifileHeader.flag,
                        &fMusifileHeader.tr_len};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = LE32(musi + 8 + 4 * i);
  fMusifileHeaderFound = std::memcmp(musi, "Musi", 4) == 0 && std::memcmp(musi + 4, "File", 4) == 0;
  if (!fMusifileHeaderFound) return {};

  uint8_t digas[90];
  if (!read(36, digas, sizeof digas)) return {};
  for (size_t i = 0; i < fDigasHeader.ident.size(); ++i) fDigasHeader.ident[i] = LE16(digas + 2 * i);
  fDigasHeader.content = LE16(digas + 32);
  fDigasHeader.trailer = LE32(digas + 34);
  std::memcpy(fDigasHeader.titleordate.data(), digas + 38, 40);
  std::memcpy(fDigasHeader.filler.data(), digas + 78, 12);
  static const char kIdent[] = "Digas Ver  1.00";
  fDigasHeaderFound = true;
  // The comparison includes the terminating zero: 15 characters and the zero, each stored as a
  // 16-bit value. A longer identifier with the same beginning therefore does not match.
  for (size_t i = 0; i <= std::strlen(kIdent); ++i)
    if (fDigasHeader.ident[i] != static_cast<uint8_t>(kIdent[i])) fDigasHeaderFound = false;
  if (!fDigasHeaderFound) return {};
  fHasMusiData = (fDigasHeader.content & 1) != 0;
  if (!fHasMusiData) return {};

  uint8_t trailer[98];
  // The trailer's offset counts from the start of the file. Its 98 bytes are a 2-byte separator,
  // 64 bytes of filler and eight 4-byte numbers from byte 66 on.
  if (!read(fDigasHeader.trailer, trailer, sizeof trailer)) return {};
  fDigasTrailer.separator = LE16(trailer);
  std::memcpy(fDigasTrailer.filler.data(), trailer + 2, 64);
  uint32_t* offsets[] = {&fDigasTrailer.clip_offset, &fDigasTrailer.clip_length, &fDigasTrailer.cut_offset,
                         &fDigasTrailer.cut_length,  &fDigasTrailer.aux_offset,  &fDigasTrailer.aux_length,
                         &fDigasTrailer.musi_offset, &fDigasTrailer.musi_length};
  for (size_t i = 0; i < std::size(offsets); ++i) *offsets[i] = LE32(trailer + 66 + 4 * i);
  if (fDigasTrailer.separator != 0) return {};

  // The marker data: a count of 2-byte entries, two 520-byte blocks, 2 + 4 + 2 bytes, then the
  // markers. Counts and offsets come from the file: everything is checked against its size.
  int64_t position = fDigasTrailer.musi_offset;
  uint8_t word[2];
  if (!read(position, word, 2)) return {};
  // With an entry count of 10 this moves on by 2 + 20 + 1040 + 8 = 1070 bytes. The sum is formed
  // in 64 bits, so an offset near the 32-bit limit does not wrap round.
  position += 2 + 2 * int64_t(LE16(word)) + 2 * 520 + 2 + 4 + 2;
  if (!read(position, word, 2)) return {};
  const int64_t count = LE16(word);
  position += 2;
  // The count has 16 bits, so this takes at most about 5 MB even if the file names more markers
  // than it holds. The read below then fails, and none of them is used.
  std::vector<uint8_t> records(static_cast<size_t>(count * 76));
  if (!read(position, records.data(), count * 76)) return {};
  std::vector<TMarker> markers;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* record = records.data() + i * 76;
    // Of each 76-byte record only the position at byte 0 and the kind at byte 6 are used. The
    // position is taken as signed, so that the caller can recognise and skip negative ones.
    markers.push_back({static_cast<int32_t>(LE32(record)), LE16(record + 6)});
  }
  return markers;
}

// The tags are read first as for an MP3 file, then the markers of the broadcast header are set on
// top. ReadPFMDFile already ran in the inherited method and runs again at the end, so that its
// data is applied after these markers; that last call also decides oCueMarkersFound.
void TMP2FileTypeHandler::ReadNativeTagsEx(bool& oCueMarkersFound, bool& oAmplificationFound) {
  TMP3FileTypeHandler::ReadNativeTagsEx(oCueMarkersFound, oAmplificationFound);
  oCueMarkersFound = false;
  TRef<IFilePlaylistItem> item = BoundItem();
  const std::string filename = item->GetFilename();
  // The headers read go into the handler's fields: under its lock, which is held over no lock of the
  // item's.
  std::vector<TMarker> markers;
  {
    TMutexLock lock(fMutex.Get());
    markers = ReadMarkers(filename);
  }
  if (!markers.empty()) {
    TReadOnlyMPEGFile file(filename, false);
    const long offset = file.File->firstFrameOffset();
    // The offset is negative if the file has no MPEG frame; 0 then merely lets the header object
    // be built. Frame length and bit rate become zero in that case, so FramesToSeconds refuses
    // every marker.
    const TagLib::MPEG::Header header(file.File.get(), offset < 0 ? 0 : offset, true);
    const int frameLength = offset >= 0 && header.isValid() ? header.frameLength() : 0;
    const int bitrate = offset >= 0 && header.isValid() ? header.bitrate() : 0;
    const bool outroAsFadeOut = (FileImportOptions() & Bit(fioMP2OutroAsFadeOut)) != 0;
    item->BeginUpdate();
    try {
      for (const TMarker& marker : markers) {
        static const TCuePositionType kRamps[] = {ptRamp1, ptRamp2, ptRamp3};
        TCuePositionType type;
        // Kinds 1 to 3 select the ramp at index kind minus 1, so kind 2 is ptRamp2. Kind 4 is the
        // outro or, by the import option, the fade-out; any other kind is skipped.
        if (marker.Kind >= 1 && marker.Kind <= 3)
          type = kRamps[marker.Kind - 1];
        else if (marker.Kind == 4)
          type = outroAsFadeOut ? ptFadeOut : ptOutro;
        else
          continue;
        double seconds = 0;
        // A position before the start is no position in the file.
        if (marker.Position < 0 || !FramesToSeconds(marker.Position, frameLength, bitrate, seconds)) continue;
        // If a kind occurs more than once, the later marker overwrites the earlier one.
        item->SetCuePosition(type, seconds);
      }
    } catch (...) {
      item->EndUpdate();
      throw;
    }
    item->EndUpdate();
  }
  oCueMarkersFound = ReadPFMDFile();
}

}  // namespace tarvok
