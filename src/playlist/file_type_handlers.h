// File type handlers: the interface through which a file item reads its audio file's duration, tags
// and own metadata, the class-level rating that picks a handler for an item, and the base class every
// handler derives from with its shared helpers (ReplayGain, the ".pfmd" cue-point side file, tag text
// cleaning).
//
// How a handler for one kind of file is written and registered (by the module that brings it):
//
//   class TWavFileTypeHandler : public TBaseFileTypeHandler {
//     TARVOK_CLASS_ATTRIBUTES(TWavFileTypeHandler, ClassIDAttribute("WAV"))
//    public:
//     using TBaseFileTypeHandler::TBaseFileTypeHandler;
//     // Class level: 0 cannot handle the item; the highest rating wins, the earlier class of equals.
//     static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem);
//     TFileTypeHandlerCapabilities GetCapabilities() override { return {fthcReadDuration, fthcReadNativeTags}; }
//     void ReadDuration() override;
//     void ReadNativeTagsEx(bool& oCueMarkersFound, bool& oAmplificationFound) override {
//       oCueMarkersFound = ReadPFMDFile();
//       oAmplificationFound = ApplyReplayGain(tagsReadFromTheFile);
//     }
//   };
//
//   factory->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TWavFileTypeHandler>(), 0);
//   TRef<IFileTypeHandler> handler = fileItem->GetFileTypeHandler();   // the best-rated, cached
//   if (handler->GetCapabilities().Contains(fthcReadDuration)) handler->ReadDuration();
//
// Callers ask a handler only for what its capabilities contain; the base answers every operation
// with "<Operation>: Not supported".
#pragma once

#include <cstdint>
#include <string>

#include "classes/enums.h"
#include "classes/factory_class.h"
#include "classes/instance_object.h"
#include "classes/interfaces.h"
#include "classes/strings.h"

namespace tarvok {

class IFilePlaylistItem;

TARVOK_ENUM(TFileTypeHandlerCapability, "fthc",
            (fthcReadDuration, fthcReadTags, fthcWriteTags, fthcReadNativeTags, fthcGetTagData));
using TFileTypeHandlerCapabilities = TSet<TFileTypeHandlerCapability>;

class IFileTypeHandler : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{CF882EA3-2608-46F9-9B0C-BA0FF86F97D2}");
  // Binds the handler to the item it works on. The handler does not count the item: the item keeps
  // its handler alive, not the reverse.
  virtual void SetItem(IFilePlaylistItem* iItem) = 0;
  virtual TFileTypeHandlerCapabilities GetCapabilities() = 0;
  // Reads the file's duration into the item.
  virtual void ReadDuration() = 0;
  // Reads title, artist and other tags into the item; true when the file carried tags.
  virtual bool ReadTags() = 0;
  // Writes the item's data into the file's tags.
  virtual void WriteTags() = 0;
  // ReadNativeTagsEx with its two results discarded.
  virtual void ReadNativeTags() = 0;
  // Reads the format's own metadata (cue points, loudness) into the item.
  virtual void ReadNativeTagsEx(bool& oCueMarkersFound, bool& oAmplificationFound) = 0;
  // The raw value of one tag of the file.
  virtual std::string GetTagData(const std::string& iTag) = 0;
};

// A registered handler class as the factory sees it.
class IFileTypeHandlerClass : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TGUID::Parse("{27F03197-60FE-4C44-9DEA-FAE500B36BFC}");
  // The class's rating for the item: 0 cannot handle it, higher is better.
  virtual int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) = 0;
};

// Asks the class-level SupportsItem of the handler class it stands for.
class TFileTypeHandlerAdapter : public TFactoryClassAdapter, public virtual IFileTypeHandlerClass {
 public:
  using TRating = int32_t (*)(const TRef<IFilePlaylistItem>& iItem);
  TFileTypeHandlerAdapter(const TObjectClass& iClass, TRating iRating)
      : TFactoryClassAdapter(iClass), fRating(iRating) {}
  int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) override { return fRating(iItem); }

 private:
  TRating fRating;
};

class TBaseFileTypeHandler : public TMutexInstanceObject, public virtual IFileTypeHandler {
  TARVOK_CLASS_ATTRIBUTES(TBaseFileTypeHandler, ClassIDAttribute("FileTypeHandler"))
 public:
  using TMutexInstanceObject::TMutexInstanceObject;
  // Comes after its item in the order of the locks.
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("file type handler");
    return kClass;
  }

  // Class level: the base handles no item. Each handler class declares its own.
  static int32_t SupportsItem(const TRef<IFilePlaylistItem>& iItem) { return 0; }
  // Handler classes register through TFileTypeHandlerAdapter, which asks T::SupportsItem.
  template <class T>
  static TRef<IFactoryClass> CreateClassAdapter() {
    return TRef<IFactoryClass>(MakeRef<TFileTypeHandlerAdapter>(ClassOf<T>(), &T::SupportsItem).Get());
  }

  // IFileTypeHandler
  void SetItem(IFilePlaylistItem* iItem) override;
  TFileTypeHandlerCapabilities GetCapabilities() override { return {}; }
  void ReadDuration() override;
  bool ReadTags() override;
  void WriteTags() override;
  void ReadNativeTags() final;
  void ReadNativeTagsEx(bool& oCueMarkersFound, bool& oAmplificationFound) override;
  std::string GetTagData(const std::string& iTag) override;

 protected:
  // The bound item (null before SetItem), read under the handler's mutex.
  TRef<IFilePlaylistItem> GetItem();
  // With the import option fioStripWhitespace: the text without its surrounding whitespace ("  word  "
  // gives "word"); else the text as it is.
  std::string CleanTagText(const std::string& iText);
  // "-6.20 dB", "+3,5 dB" (either decimal separator); false for text that holds no number.
  static bool ParseReplayGainValue(const std::string& iText, float& oValue);
  // Sets the bound item's amplification from the REPLAYGAIN_TRACK_GAIN / _ALBUM_GAIN / _TRACK_PEAK
  // lines of iTags (names in any letter case) as the import options say; false when nothing was
  // applied. Whether ReplayGain is imported at all (fioImportReplayGain) the caller decides.
  bool ApplyReplayGain(const TRef<IStrings>& iTags);
  // Reads the cue positions of the side file "<file name>.pfmd" into the bound item; false when
  // there is none or it cannot be read, and then the item's positions are as they were.
  bool ReadPFMDFile();
  // The file-import options of the instance (none without a full instance).
  uint16_t FileImportOptions();

  IFilePlaylistItem* fItem = nullptr;  // not counted; guarded by fMutex
};

// The handler for iItem: an object of the best-rated registered class, bound to the item, with
// oBound set; when no class rates the item above 0, a plain unbound TBaseFileTypeHandler (empty
// capabilities) with oBound cleared. The file item caches only a bound handler.
TRef<IFileTypeHandler> CreateFileTypeHandler(const TRef<IInstanceData>& iInstance,
                                             const TRef<IFilePlaylistItem>& iItem, bool& oBound);

}  // namespace tarvok
