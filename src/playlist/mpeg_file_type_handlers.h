// The file type handlers of MPEG audio files: ID3 tags of ".mp3" files, with the item's own data and
// cue comment kept inside the tag, and the broadcast header with cue markers that some MPEG layer 2
// files carry in front of their audio.
//
//   factory->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TMP3FileTypeHandler>(), 0);
//   item->SetFilename("/srv/music/song.mp3");
//   TRef<IFileTypeHandler> handler = item->GetFileTypeHandler();   // the MP3 handler, rating 2
//   handler->ReadDuration();                                       // exact, from the decoder
//   handler->WriteTags();   // TIT2, TPE1 and TXXX "Tarvok"; the ID3v1 tag stays byte for byte
//
// The tags are read through TagLib each time they are asked for, from the bound item's file name;
// nothing of the file is held between calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "playlist/file_type_handlers.h"

namespace tarvok {

// Keeps nothing of a file between calls: it reads and writes its item with no lock of its own held
// (the item's lock comes before the handler's).
class TMP3FileTypeHandler : public TBaseFileTypeHandler {
  TARVOK_CLASS_ATTRIBUTES(TMP3FileTypeHandler, ClassIDAttribute("MP3FileTypeHandler"))
 public:
  using TBaseFileTypeHandler::TBaseFileTypeHandler;

  // 2 for ".mp3" in any letter case, else 0.
  static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem);

  TFileTypeHandlerCapabilities GetCapabilities() override;
  // The exact duration of the decoded audio (the decoder counts every frame).
  void ReadDuration() override;
  // Loads the item from the XML of the user text frames described "Tarvok" (any letter case); the
  // item keeps its file names and database link, and (unless the file-import setting
  // "AllowActionsFromTags" is on) its start and stop actions. True when a frame was loaded.
  bool ReadTags() override;
  // Replaces TIT2, TPE1 and the frame "Tarvok" of the ID3v2 tag and saves the file atomically; an
  // ID3v1 tag is left as it is.
  void WriteTags() override;
  void ReadNativeTagsEx(bool& oCueMarkersFound, bool& oAmplificationFound) override;
  // "TIT2", "COMM,Notes" (frame, comma, description): the text of the last such frame; empty when
  // there is none.
  std::string GetTagData(const std::string& iTag) override;

 protected:
  // The bound item; EMessage when the handler is bound to none.
  TRef<IFilePlaylistItem> BoundItem();
};

// The broadcast header in front of an MPEG layer 2 file (little-endian, unsigned), as read.
struct TMusifileHeader {
  std::array<char, 4> tag1{};  // "Musi"
  std::array<char, 4> tag2{};  // "File"
  uint32_t hd_len = 0, sys_len = 0, _type = 0, aux = 0, fr_cnt = 0, flag = 0, tr_len = 0;
};

struct TDigasHeader {
  std::array<uint16_t, 16> ident{};  // UTF-16, zero-terminated: "Digas Ver  1.00"
  uint16_t content = 0;              // bit 0: the file has marker data
  uint32_t trailer = 0;              // file offset of the trailer
  std::array<uint8_t, 40> titleordate{};
  std::array<uint8_t, 12> filler{};
};

struct TDigasTrailer {
  uint16_t separator = 0;  // 0 in a valid trailer
  std::array<uint8_t, 64> filler{};
  uint32_t clip_offset = 0, clip_length = 0, cut_offset = 0, cut_length = 0, aux_offset = 0, aux_length = 0;
  uint32_t musi_offset = 0;  // file offset of the marker data
  uint32_t musi_length = 0;
};

class TMP2FileTypeHandler : public TMP3FileTypeHandler {
  TARVOK_CLASS_ATTRIBUTES(TMP2FileTypeHandler, ClassIDAttribute("MP2FileTypeHandler"))
 public:
  using TMP3FileTypeHandler::TMP3FileTypeHandler;

  // 2 for ".mp2", ".mus", ".mpg", ".00", ".01", ".02" and ".03" in any letter case, else 0.
  static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem);

  // The ID3 tags as the MP3 handler reads them, then the cue markers of the broadcast header. A
  // header that is missing, truncated or points outside the file sets no marker.
  void ReadNativeTagsEx(bool& oCueMarkersFound, bool& oAmplificationFound) override;

  // A marker position in MPEG frames in seconds, for frames of iFrameLength bytes at iBitrate
  // kbit/s; false when the bit rate is 0 (free format) and the position cannot be known.
  static bool FramesToSeconds(int32_t iFrames, int iFrameLength, int iBitrate, double& oSeconds);

 private:
  // Reads the header, the trailer and the markers; the markers as kinds with frame positions.
  struct TMarker {
    int32_t Position;
    uint16_t Kind;
  };
  std::vector<TMarker> ReadMarkers(const std::string& iFilename);

  TMusifileHeader fMusifileHeader;
  bool fMusifileHeaderFound = false;
  TDigasHeader fDigasHeader;
  bool fDigasHeaderFound = false;
  bool fHasMusiData = false;
  TDigasTrailer fDigasTrailer;
};

}  // namespace tarvok
