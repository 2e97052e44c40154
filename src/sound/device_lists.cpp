// The base audio device with its locker, and the device lists.
#include "sound/device_lists.h"

#include <vector>

#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// What a holder gets from a device without hardware, or whose hardware failed to open.
class TEmptyLocker final : public TInterfacedObject {};

}  // namespace

TRef<IInterface> TBaseAudioDevice::CreateLocker() { return TRef<IInterface>(MakeRef<TEmptyLocker>().Get()); }

TRef<IInterface> TBaseAudioDevice::GetLocker() {
  TReadLock lock(*this);
  try {
    return CreateLocker();
  } catch (const std::exception& e) {
    // The holder goes on without the hardware; its audio then goes nowhere, which the log explains.
    SystemLog(lcWarning, Format(Tr("Error opening audio device %s: %s"), GetDisplayName().c_str(), e.what()));
  }
  return TRef<IInterface>(MakeRef<TEmptyLocker>().Get());
}

// ---- lists ------------------------------------------------------------------------------------------

int TAudioDeviceList::IndexOfID(const std::string& iID) {
  TReadLock lock(*this);
  for (int i = 0; i < Count(); ++i) {
    TRef<IAudioDevice> device = Supports<IAudioDevice>(Entry(i).Item);
    if (device && device->GetID() == iID) return i;
  }
  return -1;
}

TRef<IAudioDevice> TAudioDeviceList::GetAudioDevice(int iIndex) { return Supports<IAudioDevice>(GetListItem(iIndex)); }

bool TAudioDeviceList::Equals(const TRef<IAudioDeviceList>& iOther) {
  if (!iOther) return false;
  // The other list is read under its own lock first, so two lists never hold each other's lock.
  std::vector<TRef<IInterface>> theirs;
  {
    TReadLock other(*iOther);
    for (int i = 0; i < iOther->GetCount(); ++i) theirs.push_back(iOther->GetListItem(i));
  }
  TReadLock lock(*this);
  if (static_cast<int>(theirs.size()) != Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    // The same object, whichever of its interfaces each list holds.
    if (dynamic_cast<void*>(Entry(i).Item.Get()) != dynamic_cast<void*>(theirs[i].Get())) return false;
  }
  return true;
}

void TAudioDeviceList::DeleteByDeviceClass(const std::string& iDeviceClass) {
  InUpdate([&] {
    for (int i = Count() - 1; i >= 0; --i) {
      TRef<IAudioDevice> device = Supports<IAudioDevice>(Entry(i).Item);
      if (device && device->GetDeviceClass() == iDeviceClass) Delete(i);
    }
  });
}

TRef<IPlaybackDevice> TPlaybackDeviceList::GetItem(int iIndex) { return Supports<IPlaybackDevice>(GetListItem(iIndex)); }

TRef<IRecordDevice> TRecordDeviceList::GetItem(int iIndex) { return Supports<IRecordDevice>(GetListItem(iIndex)); }

TRef<IAudioDevice> FindAudioDevice(IAudioDeviceList& iList, const std::string& iID) {
  TReadLock lock(iList);
  const int index = iList.IndexOfID(iID);
  return index < 0 ? nullptr : iList.GetAudioDevice(index);
}

}  // namespace tarvok
