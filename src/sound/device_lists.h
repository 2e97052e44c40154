// The base of every audio device (identity texts and the locker that keeps its hardware open) and
// the instance's playback and record device lists.
//
//   class TCardOutput : public TBaseAudioDevice, public virtual IPlaybackDevice {
//     std::string GetID() override { return "BASS:1"; }
//     std::string GetDisplayName() override { return "Card 1"; }
//    protected:
//     TRef<IInterface> CreateLocker() override { return OpenCard(); }   // may raise
//   };
//   TRef<IInterface> locker = device->GetLocker();   // the card stays open while it is held
//
//   list->Add(device);                        // as a module does while it starts
//   list->DeleteByDeviceClass("BASS");        // and when it stops
#pragma once

#include <string>

#include "classes/base_list.h"
#include "classes/update_object.h"
#include "services/services.h"

namespace tarvok {

class TBaseAudioDevice : public TUpdateObject, public virtual IAudioDevice {
 public:
  using TUpdateObject::TUpdateObject;

  // The display name.
  std::string GetSummary() override { return GetDisplayName(); }
  // Empty: a device that a module removes by class names its class.
  std::string GetDeviceClass() override { return {}; }
  // CreateLocker under the read lock. A std::exception from it becomes one warning "Error opening
  // audio device <display name>: <message>" and a locker that holds nothing; anything else
  // propagates.
  TRef<IInterface> GetLocker() override;

 protected:
  // A new locker; here a counted object that holds nothing. Devices with hardware give an object
  // whose life keeps the hardware open; they may raise when it cannot be opened.
  virtual TRef<IInterface> CreateLocker();
};

// An ordered list of devices under the list's own lock; devices compare by identity.
class TAudioDeviceList : public TBaseList, public virtual IAudioDeviceList {
  TARVOK_CLASS_ATTRIBUTES(TAudioDeviceList, ClassIDAttribute("AudioDeviceList"))
  TARVOK_SERIALIZABLE(TAudioDeviceList, TBaseList)
 public:
  using TBaseList::TBaseList;
  using TBaseList::Equals;

  int IndexOfID(const std::string& iID) override;
  TRef<IAudioDevice> GetAudioDevice(int iIndex) override;
  bool Equals(const TRef<IAudioDeviceList>& iOther) override;
  void DeleteByDeviceClass(const std::string& iDeviceClass) override;
};

class TPlaybackDeviceList : public TAudioDeviceList, public virtual IPlaybackDeviceList {
  TARVOK_CLASS_ATTRIBUTES(TPlaybackDeviceList, ClassIDAttribute("PlaybackDeviceList"))
  TARVOK_SERIALIZABLE(TPlaybackDeviceList, TAudioDeviceList)
 public:
  using TAudioDeviceList::TAudioDeviceList;
  TRef<IPlaybackDevice> GetItem(int iIndex) override;
};

class TRecordDeviceList : public TAudioDeviceList, public virtual IRecordDeviceList {
  TARVOK_CLASS_ATTRIBUTES(TRecordDeviceList, ClassIDAttribute("RecordDeviceList"))
  TARVOK_SERIALIZABLE(TRecordDeviceList, TAudioDeviceList)
 public:
  using TAudioDeviceList::TAudioDeviceList;
  TRef<IRecordDevice> GetItem(int iIndex) override;
};

// The first device of iList whose identifier is exactly iID, or null: one look under the list's
// read lock, so a device that another thread removes meanwhile is found whole or not at all.
TRef<IAudioDevice> FindAudioDevice(IAudioDeviceList& iList, const std::string& iID);

}  // namespace tarvok
