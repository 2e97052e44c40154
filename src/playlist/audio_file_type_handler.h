// TBassFileTypeHandler: the file type handler that accepts every file the audio layer decodes. It
// takes the duration from a decoding channel over the item's file data and maps the container's tags
// (Vorbis comments of Ogg and FLAC, MP4 items, ASF attributes, RIFF INFO, broadcast-wave and display
// chunks of WAV files) onto the item's title, artist, comment, end type, cue points and attributes.
//
//   factory->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TBassFileTypeHandler>(), 0);  // rates 1
//   TRef<IFileTypeHandler> handler = flacItem->GetFileTypeHandler();
//   handler->GetCapabilities();         // none when the file does not decode
//   handler->GetTagData("isrc");        // the first tag of that name, in any letter case
//
// The channel is opened by the calls that need it, not in SetItem itself: the item binds its handler
// under its own lock, and opening may wait for a download. It is freed, with the file's data, when
// the call ends: the handler stays bound as long as its item lives (in playlists, in the recycle
// bin), and keeps only what it learned (whether the file decodes, its format, its tags). The
// handler's lock guards its channel and what it learned: the item is read (its file name, its file's
// data) before the lock is taken and written after it is let go, as the item's lock comes first.
#pragma once

#include <cstdint>
#include <string>

#include "audio/bass.h"
#include "classes/strings.h"
#include "playlist/file_type_handlers.h"
#include "services/file_data.h"

namespace tarvok {

class TBassFileTypeHandler : public TBaseFileTypeHandler {
  TARVOK_CLASS_ATTRIBUTES(TBassFileTypeHandler, ClassIDAttribute("BassFileTypeHandler"))
 public:
  using TBaseFileTypeHandler::TBaseFileTypeHandler;
  ~TBassFileTypeHandler() override;

  // Every item, at the lowest rating: handlers of a format rate theirs higher.
  static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) { return 1; }

  // Binds the item and forgets what it learned of the previous item's file.
  void SetItem(IFilePlaylistItem* iItem) override;
  // None when the item's file does not open or decode; else duration, native tags and tag data.
  TFileTypeHandlerCapabilities GetCapabilities() override;
  void ReadDuration() override;
  void ReadNativeTagsEx(bool& oCueMarkersFound, bool& oAmplificationFound) override;
  // The value of the first tag line of that name (any letter case); empty when there is none.
  std::string GetTagData(const std::string& iTag) override;

 private:
  // The bound item, its file name and its file's data (null when it does not open), read with the
  // handler's lock let go: opening may also wait for a download.
  struct TOpening {
    TRef<IFilePlaylistItem> Item;
    std::string Filename;
    TRef<IFileData> Data;
    uint64_t Binding = 0;
  };
  TOpening ReadItem();
  // Whether iOpening is of the item bound now (else the caller reads the new one). Under fMutex.
  bool Current(const TOpening& iOpening) const { return iOpening.Binding == fBinding; }
  // Opens the channel over iOpening's data for the call under way; a file that does not open leaves
  // it 0. Under fMutex.
  void Open(const TOpening& iOpening);
  // Frees the channel, its stream and the file's data. Under fMutex.
  void Close();
  void FreeStream();
  // Fills fTagData once per binding. Under fMutex.
  void ReadTagData();
  bool IsWav() const { return (fChannelInfo.ctype & BASS_CTYPE_WAV) != 0 || fIsWavContainer; }
  // The texts of a WAV file's broadcast-wave and display chunks. Under fMutex, channel open.
  struct TWavChunks {
    std::string Description, Originator, Display;
  };
  TWavChunks ReadWavChunks();
  // The mappings of the container kinds onto the item, from a copy of the tags.
  static void MapVorbisComments(IFilePlaylistItem& ioItem, IStrings& iTags, uint16_t iOptions);
  static void MapMP4(IFilePlaylistItem& ioItem, IStrings& iTags, uint16_t iOptions);
  static void MapWMA(IFilePlaylistItem& ioItem, IStrings& iTags);
  static void MapWav(IFilePlaylistItem& ioItem, IStrings& iTags, const TWavChunks& iChunks, uint16_t iOptions);

  DWORD fChannel = 0;
  BASS_CHANNELINFO fChannelInfo;
  TRef<IFileData> fFileData;
  TRef<TFileDataStream> fStream;
  TRef<IStrings> fTagData = NewStrings();
  bool fTagDataRead = false;
  bool fIsWavContainer = false;
  // Whether the file was opened once since the binding, and whether it decoded then.
  bool fProbed = false;
  bool fDecodes = false;
  // The decoded length found when the file was last opened; -1: unknown.
  double fSeconds = -1;
  std::string fFilename;  // the bound item's, as last opened
  uint64_t fBinding = 0;  // counts the SetItem calls: a reading of an earlier binding is dropped
};

}  // namespace tarvok
