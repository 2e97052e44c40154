// IFilePlaylistItem and TFilePlaylistItem: the item that plays an audio file from disk, from a network
// or database address or from memory ("ram:"), with a backup file for when the first cannot be opened,
// its description in a ".mmd" side file, cue points from a tilde number in the file name ("Song~12.mp3")
// and the file type handler of its file.
//
//   TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(instance);
//   item->SetFilename("/srv/news/news_%h.mp3");                 // with pioExpandVariables: news_14.mp3 at 14:05
//   item->SetBackupFilename("/srv/news/standby.mp3");           // tried after a logged warning
//   TRef<IAudioSource> source = item->BuildSource(device, regionDevices);
//   item->LoadMMD();                                            // false: no side file, or one that failed
//   TCuePositionTypes set = item->UpdateTilde();                // "Song~12.5.mp3" of 200 s: StartNext 187.5
//
// The file names are stored first in the item's element ("Filename", "BackupFilename"); older
// network-file items carried the name in a "URL" element, which is still read.
#pragma once

#include <cstdint>
#include <string>

#include "classes/command_words.h"
#include "classes/factory_class.h"
#include "platform/datetime.h"
#include "playlist/file_type_handlers.h"
#include "playlist/playable_item.h"
#include "services/file_data.h"

namespace tarvok {

class IPlaylist;
class IProgressIndicator;
class ITarvokInstance;

class IFilePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{25B41388-72A2-41CE-A08C-6D976D3ADF62}");
  // A path or an "http:", "https:", "ftp:", "dbserver:" or "ram:" address. Setting a different
  // name drops the cached file type handler.
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  // Used when the file cannot be opened; empty for none.
  virtual std::string GetBackupFilename() = 0;
  virtual void SetBackupFilename(const std::string& iValue) = 0;
  // The audio data of a "ram:" item, shared.
  virtual TRef<IFileData> GetRAMFileData() = 0;
  virtual void SetRAMFileData(const TRef<IFileData>& iValue) = 0;
  // One tag of the file through its handler; empty when the handler cannot read single tags.
  virtual std::string GetFileTagData(const std::string& iTag) = 0;
  // Loads the item's description from its ".mmd" side file, keeping file names and database link;
  // false when there is none or it could not be read (logged as a warning).
  virtual bool LoadMMD() = 0;
  // Writes the item's description, without file names and database link, to its ".mmd" side file
  // (local files only); errors reach the caller.
  virtual void SaveMMD() = 0;
  // Sets cue positions from a tilde number at the end of the file name as the import options say;
  // returns the positions set.
  virtual TCuePositionTypes UpdateTilde() = 0;
  // The cached handler for the current file name, else the best-rated one.
  virtual TRef<IFileTypeHandler> GetFileTypeHandler() = 0;
  // The complete audio data of the file (waits for a download), falling back to the backup file.
  virtual TRef<IFileData> CreateFileData() = 0;
};

// A registered file item class as the factory sees it.
class IFilePlaylistItemClass : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8C3F5E21-4B7D-4A96-B0E8-2D61C9A47F15}");
  // iExtension as the caller has it (with or without its dot).
  virtual bool SupportsExtension(const std::string& iExtension) = 0;
};

// Asks the class-level SupportsExtension of the item class it stands for.
class TFilePlaylistItemClassAdapter : public TFactoryClassAdapter, public virtual IFilePlaylistItemClass {
 public:
  using TExtensionTest = bool (*)(const std::string& iExtension);
  TFilePlaylistItemClassAdapter(const TObjectClass& iClass, TExtensionTest iTest)
      : TFactoryClassAdapter(iClass), fTest(iTest) {}
  bool SupportsExtension(const std::string& iExtension) override { return fTest(iExtension); }

 private:
  TExtensionTest fTest;
};

// The engine that searches cue positions in an item's audio and measures its peak level; its module
// registers it with the factory under this GUID.
class IAutoCueEngine : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{35BC17F8-6AD8-412C-A55C-6D65ECD67647}");
  // PerformAutoCueSelective with cue in, fade out and cue out.
  virtual void PerformAutoCue(const TRef<IFilePlaylistItem>& iItem) = 0;
  // Searches the given positions in the item's audio and sets them on the item.
  virtual void PerformAutoCueSelective(const TRef<IFilePlaylistItem>& iItem, const TCuePositionTypes& iTypes) = 0;
  // The peak level of the audio, in the unit of the "PeakTargetLevel" setting (dB); the indicator
  // may be null.
  virtual double GetPeakLevel(const TRef<IFileData>& iFileData, const TRef<IProgressIndicator>& iProgress) = 0;
  // Sets the item's amplification to the target level minus the peak level of its audio; the
  // indicator may be null.
  virtual void NormalizeFile(const TRef<IPlaylistItem>& iItem, const TRef<IProgressIndicator>& iProgress) = 0;
  // NormalizeFile for every item, with progress and one message per item.
  virtual void NormalizeFiles(const TRef<IPlaylist>& iItems, const TRef<IProgressIndicator>& iProgress) = 0;
};

class TFilePlaylistItem : public TCueablePlaylistItem, public virtual IFilePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TFilePlaylistItem, ClassIDAttribute("File"), ClassDescriptionAttribute("Audio File"))
  TARVOK_SERIALIZABLE(TFilePlaylistItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
  // Unbinds the cached handler, which does not count the item.
  void BeforeDestruction() override;

  // Class level: the file item takes files of every extension.
  static bool SupportsExtension(const std::string& iExtension) { return true; }
  template <class T>
  static TRef<IFactoryClass> CreateClassAdapter() {
    return TRef<IFactoryClass>(MakeRef<TFilePlaylistItemClassAdapter>(ClassOf<T>(), &T::SupportsExtension).Get());
  }

  // IFilePlaylistItem
  std::string GetFilename() override { return GetValue(fFilename); }
  void SetFilename(const std::string& iValue) override;
  std::string GetBackupFilename() override { return GetValue(fBackupFilename); }
  void SetBackupFilename(const std::string& iValue) override {
    SetValueDetails(fBackupFilename, iValue, cdPIItemData);
  }
  TRef<IFileData> GetRAMFileData() override;
  void SetRAMFileData(const TRef<IFileData>& iValue) override;
  std::string GetFileTagData(const std::string& iTag) override;
  bool LoadMMD() override;
  void SaveMMD() override;
  TCuePositionTypes UpdateTilde() override;
  TRef<IFileTypeHandler> GetFileTypeHandler() override;
  TRef<IFileData> CreateFileData() override;

  // IPlaylistItem
  TPlaylistItemCapabilities GetCapabilities() override;
  // The file name.
  std::string GetSummary() override;
  // From the effective file name, else (after a logged warning) from the effective backup name.
  // A local file is played directly when the item has pioNoFileManager or file management is off;
  // everything else goes through the file manager's data. Raises when no device is given.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  // Through the first registered auto-cue engine; EMessage "Auto Cue is not available." without one.
  void AutoSearchPosition(TCuePositionType iType) override;

 protected:
  TRef<IStrings> DoConsistencyCheck() override;
  // The older "URL" element sets the file name.
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  // The RAM data of a file item source is shared.
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;

 private:
  static void DeclareFields(TFieldDeclarations<TFilePlaylistItem>& f);
  // The names to open: with pioExpandVariables, expanded by the template engine for this item at the
  // instance's current time, each substituted value kept inside the folder the stored name gives.
  void GetEffectiveFilenames(std::string& oFilename, std::string& oBackupFilename, std::string& oStoredFilename,
                             std::string& oStoredBackupFilename);
  // The complete data of one name; iStoredFilename decides whether it is the item's RAM data.
  TRef<IFileData> OpenFileData(const std::string& iFilename, const std::string& iStoredFilename);
  TRef<IAudioSource> BuildSourceFor(const TRef<IPlaybackDevice>& iDevice, const std::string& iFilename,
                                    const std::string& iStoredFilename);
  // Runs iOpen for the effective name; when it raises and a backup name exists, logs the warning and
  // runs it for the backup name, whose errors reach the caller.
  template <class TResult, class TOpen>
  TResult WithBackup(const TOpen& iOpen);
  void Warn(const std::string& iText);

  std::string fFilename;
  std::string fBackupFilename;
  TRef<IFileData> fRAMFileData;
  TRef<IFileTypeHandler> fFileTypeHandler;  // bound to this item, for fHandlerFilename
  std::string fHandlerFilename;
};


}  // namespace tarvok
