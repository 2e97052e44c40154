// Pre-listen controls made away from the GUI thread: opening a file can take long (a slow share, a
// large file), and a window must stay responsive meanwhile.
//
//   MakePFLControlOnWorker(instance, item, device, regions, fAlive,
//                          [this, generation](TRef<ISourceControl> control, std::string error) { ... });
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "classes/instance_data.h"
#include "engine/source_control.h"

namespace tarvok::gui {

// Makes a pre-listen source control of iItem on the device (and the region devices) on a worker of
// Qt's thread pool, then calls iDone on the GUI thread with the control, or with no control and the
// text of what failed. iDone is not called once *iAlive is false; a control nobody takes is released
// on the GUI thread.
void MakePFLControlOnWorker(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                            const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegions,
                            std::shared_ptr<bool> iAlive,
                            std::function<void(TRef<ISourceControl> iControl, std::string iError)> iDone);

}  // namespace tarvok::gui
