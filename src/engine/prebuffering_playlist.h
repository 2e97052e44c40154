// The playlist base of the playback control: every entry can hold an opened on-air source control,
// and a background thread keeps the next few playable entries opened ahead, so that a player takes
// over an opened source instead of opening the file when the entry is due.
//
//   class TStudioPlaylist : public TBasePlaybackControl {
//    protected:
//     TRef<ISourceControl> CreateSourceControl(const TRef<IPlaylistItem>& iItem) override;   // on air
//     TPlaybackState GetEntryPlaybackState(int iIndex) override;   // from the players holding entries
//   };
//
// The open runs without the playlist's lock; choosing an entry and storing its control take it
// briefly, and the store checks again that the entry still wants the control. An entry whose open
// failed is logged once ("Error prebuffering item "%s": %s") and flagged pisfPrebufferError; it is
// not opened ahead again, while a player can still open it.
#pragma once

#include <memory>

#include "classes/simple_thread.h"
#include "engine/source_control.h"
#include "playlist/playback_control.h"
#include "playlist/playlist.h"

namespace tarvok {

class IActivePlaylistItemMetadata : public virtual IPlaylistItemMetadata {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4E8B2D71-93A6-4C0F-B5E2-7A1D6C39F084}");
  virtual TRef<ISourceControl> GetSourceControl() = 0;
  virtual void SetSourceControl(const TRef<ISourceControl>& iValue) = 0;
};

class TBasePlaybackControlItemMetadata : public TPlaylistItemMetadata, public virtual IActivePlaylistItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TBasePlaybackControlItemMetadata, ClassIDAttribute("BasePlaybackControlItemMetadata"))
  TARVOK_SERIALIZABLE(TBasePlaybackControlItemMetadata, TPlaylistItemMetadata)
 public:
  using TPlaylistItemMetadata::TPlaylistItemMetadata;
  TRef<ISourceControl> GetSourceControl() override { return GetValue(fSourceControl); }
  void SetSourceControl(const TRef<ISourceControl>& iValue) override { SetValueDetails(fSourceControl, iValue, 1); }

 private:
  TRef<ISourceControl> fSourceControl;
};

class TBasePlaybackControl : public TPlaylist {
 public:
  // Without iRunThread nothing opens ahead unless PrebufferNext is called (tests drive it so).
  explicit TBasePlaybackControl(const TRef<IInstanceData>& iInstance, bool iRunThread = true);
  ~TBasePlaybackControl() override;
  // Starts the prebuffer thread.
  void AfterConstruction() override;
  // Marks the playlist deleting and waits for the prebuffer thread before the list goes.
  void BeforeDestruction() override;
  // Ends the prebuffer thread for good and waits for its pass to finish (the engine's shutdown: the
  // list may outlive the engine in the hands of others, its thread does not). Not from that thread.
  void StopPrebuffering();

  // The entry's prebuffered control or null (read lock).
  TRef<ISourceControl> GetSourceControl(int iIndex);
  TRef<IActivePlaylistItemMetadata> GetActivePlaylistItemMetadata(int iIndex);
  int32_t GetPrebufferCount() { return GetValue(fPrebufferCount); }
  void SetPrebufferCount(int32_t iValue) { SetValueDetails(fPrebufferCount, iValue, 0); }

  // One pass of the prebuffer thread: chooses the next entry to open ahead and opens it; false when
  // there was nothing to open. Raises only what the playlist itself raises.
  bool PrebufferNext();

 protected:
  TRef<IInterface> CreateMetadata(const TRef<IInterface>& iItem) override;
  // The on-air control for an entry opened ahead; raises when it cannot be opened. Runs without the
  // playlist's lock.
  virtual TRef<ISourceControl> CreateSourceControl(const TRef<IPlaylistItem>& iItem) = 0;
  // The playback state of an entry (lock held); pbsNone for an entry no player holds.
  virtual TPlaybackState GetEntryPlaybackState(int iIndex) { return pbsNone; }

  // Guarded by the lock.
  int32_t fPrebufferCount = 5;

 private:
  const bool fRunThread;
  std::unique_ptr<TSimpleThread> fPrebufferThread;
};

}  // namespace tarvok
