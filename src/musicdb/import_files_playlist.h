// The list of the "Import Files" window: a playlist whose entries carry how far their import got
// (TImportState) and the error of a failed one.
//
//   auto list = CreateDBImportFilesPlaylist(instance);
//   list->Assign(callersList);
//   auto md = Supports<IDBImportFilesPlaylistItemMetadata>(list->GetMetadata(0));
//   md->SetImportState(TImportState::isError);   // marks cdMDStatus: the row repaints
#pragma once

#include <string>

#include "playlist/item_metadata.h"
#include "playlist/playlist.h"

namespace tarvok {

// isNew: not imported yet (also after a cancelled import); isOK and isError are final for a run.
enum class TImportState : int { isNew, isConverting, isUploading, isOK, isError };

class IDBImportFilesPlaylistItemMetadata : public virtual IPlaylistItemMetadata {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6E0B3A42-7C55-4C0E-9B8D-2F61A3C4D7E1}");
  virtual std::string GetErrorMessage() = 0;
  virtual void SetErrorMessage(const std::string& iValue) = 0;
  virtual TImportState GetImportState() = 0;
  virtual void SetImportState(TImportState iValue) = 0;
};

class TDBImportFilesPlaylistItemMetadata : public TPlaylistItemMetadata,
                                           public virtual IDBImportFilesPlaylistItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TDBImportFilesPlaylistItemMetadata, ClassIDAttribute("DBImportFilesPlaylistItemMetadata"))
  TARVOK_SERIALIZABLE(TDBImportFilesPlaylistItemMetadata, TPlaylistItemMetadata)
 public:
  using TPlaylistItemMetadata::TPlaylistItemMetadata;

  std::string GetErrorMessage() override { return GetValue(fErrorMessage); }
  void SetErrorMessage(const std::string& iValue) override { SetValueDetails(fErrorMessage, iValue, cdMDStatus); }
  TImportState GetImportState() override { return GetValue(fImportState); }
  void SetImportState(TImportState iValue) override { SetValueDetails(fImportState, iValue, cdMDStatus); }

 private:
  std::string fErrorMessage;
  TImportState fImportState = TImportState::isNew;
};

class TDBImportFilesPlaylist : public TTemporaryPlaylist {
  TARVOK_CLASS_ATTRIBUTES(TDBImportFilesPlaylist, ClassIDAttribute("DBImportFilesPlaylist"),
                          ClassDescriptionAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TDBImportFilesPlaylist, TTemporaryPlaylist)
 public:
  explicit TDBImportFilesPlaylist(const TRef<IInstanceData>& iInstance) : TTemporaryPlaylist(iInstance, true) {}

  // The import metadata of entry iIndex; ERangeError outside the list.
  TRef<IDBImportFilesPlaylistItemMetadata> GetImportMetadata(int iIndex) {
    return Supports<IDBImportFilesPlaylistItemMetadata>(GetMetadata(iIndex));
  }

 protected:
  TRef<IInterface> CreateMetadata(const TRef<IInterface>&) override {
    return TRef<IInterface>(MakeRef<TDBImportFilesPlaylistItemMetadata>(fInstance, this).Get());
  }
};

}  // namespace tarvok
