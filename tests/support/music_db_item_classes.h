// The item and cue-data classes that the music database's item records are made of, registered as
// the core modules register them, for the tests, benchmarks and tools of the music database.
//
//   test::RegisterMusicDBItemClasses(env.Factory());
#pragma once

#include "classes/factory.h"
#include "playlist/container_item.h"
#include "playlist/cue_data.h"
#include "playlist/file_playlist_item.h"
#include "playlist/region_container_item.h"
#include "playlist/simple_items.h"
#include "playlist/stream_items.h"

namespace tarvok::test {

inline void RegisterMusicDBItemClasses(IFactory& ioFactory) {
  ioFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TFilePlaylistItem>(), 0);
  ioFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TDummyPlaylistItem>(), 0);
  ioFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TContainerPlaylistItem>(), 0);
  ioFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TRegionContainerPlaylistItem>(), 0);
  ioFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TSilencePlaylistItem>(), 0);
  ioFactory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TStreamPlaylistItem>(), 0);
  ioFactory.RegisterClass(ICueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);
}

}  // namespace tarvok::test
