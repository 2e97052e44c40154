// The recycle bin: the instance's in-memory playlist of the items taken out of the playlists, newest
// at the top, never longer than its maximum size.
//
//   TRef<IRecycleBinPlaylist> bin = instance->GetRecycleBin();   // limit from "RecycleBinSize"
//   bin->InsertList(0, removed, true);   // one block at the top; the oldest beyond the limit go,
//                                        // and observers get one "PLAYLIST_CHANGE" for both
//   bin->SetMaxSize(10);                 // applied at once, not written to the configuration
//
// The bin is neither saved nor loaded: it starts empty with every start of the program.
#pragma once

#include <cstdint>

#include "playlist/playlist.h"

namespace tarvok {

class IRecycleBinPlaylist : public virtual IPlaylist {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8EE0CE0F-1778-4F73-ADE4-F09D34FF9CF2}");
  // The largest number of items kept; 0 or less: no limit.
  virtual int32_t GetMaxSize() = 0;
  virtual void SetMaxSize(int32_t iValue) = 0;
};

class TRecycleBinPlaylist : public TPlaylist, public virtual IRecycleBinPlaylist {
  TARVOK_CLASS_ATTRIBUTES(TRecycleBinPlaylist, ClassIDAttribute("RecycleBinPlaylist"),
                          ClassDescriptionAttribute("Recycle Bin"))
  TARVOK_SERIALIZABLE(TRecycleBinPlaylist, TPlaylist)
 public:
  // Reads the limit from the main configuration ("Options", "RecycleBinSize", default 100) when the
  // instance has a configuration store; the default otherwise.
  TRecycleBinPlaylist(const TRef<IInstanceData>& iInstance, bool iOwnsObjects);
  // The bin reads the items it lists under its own lock, and a playlist may own one of them again
  // (pasted after a cut): the bin comes before every playlist, which only tries to take it when it
  // hands over its deleted items.
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("recycle bin");
    return kClass;
  }

  int32_t GetMaxSize() override { return GetValue(fMaxSize); }
  void SetMaxSize(int32_t iValue) override { SetValue(fMaxSize, iValue); }

 protected:
  // Drops the oldest items beyond the limit at the end of every update that changed the bin, so an
  // insertion and the items it pushes out reach the observers as one change.
  void IncUpdateState() override;

 private:
  int32_t fMaxSize = 100;
};

}  // namespace tarvok
