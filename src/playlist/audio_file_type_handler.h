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
// The channel is opened at the first call after SetItem, not in SetItem itself: the item binds its
// handler under its own lock, and opening may wait for a download. The handler's lock guards its
// channel and tags only: the item is read and written with it let go, as the item's lock comes first.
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

  // Binds the item and lets go of the previous item's channel, data and tags.
  void SetItem(IFilePlaylistItem* iItem) override;
  // None when the item's file does not open or decode; else duration, native tags and tag data.
  TFileTypeHandlerCapabilities GetCapabilities() override;
  void ReadDuration() override;
  void ReadNativeTagsEx(bool& oCueMarkersFound, bool& oAmplificationFound) override;
  // The value of the first tag line of that name (any letter case); empty when there is none.
  std::string GetTagData(const std::string& iTag) override;

 private:
  // Opens the channel once per binding; a file that does not open leaves it 0. Called without
  // fMutex held (it reads the item).
  void Open();
  void FreeStream();
  // Fills fTagData once per binding. Under fMutex.
  void ReadTagData();
  bool IsWav() const { return (fChannelInfo.ctype & BASS_CTYPE_WAV) != 0 || fIsWavContainer; }
  // The texts of a WAV file's broadcast-wave and display chunks. Under fMutex.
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
  bool fOpened = false;
  std::string fFilename;   // the bound item's, as opened
  uint64_t fBinding = 0;   // counts the SetItem calls, so that an open of an earlier binding is dropped
};

}  // namespace tarvok
