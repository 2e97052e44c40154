// Pre-listen controls made on a worker and handed to the GUI thread.
#include "gui/base/pfl_loading.h"

#include <QThreadPool>

#include <exception>

#include "gui/base/gui_message_queue.h"
#include "platform/sync_annotations.h"

namespace tarvok::gui {

void MakePFLControlOnWorker(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                            const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegions,
                            std::shared_ptr<bool> iAlive,
                            std::function<void(TRef<ISourceControl> iControl, std::string iError)> iDone) {
  // Qt's pool hands the task over out of ThreadSanitizer's sight; the token is a fixed address.
  static const char sToWorker = 0;
  std::function<void()> task = [alive = std::move(iAlive), done = std::move(iDone), instance = iInstance,
                                item = iItem, device = iDevice, regions = iRegions]() mutable {
    ReceiveHandOver(&sToWorker);
    TRef<ISourceControl> control;
    std::string error;
    try {
      control = TRef<ISourceControl>(MakeSourceControl<TExtPFLSourceControl>(instance, item, device, regions).Get());
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "Unknown error";
    }
    if (!control && error.empty()) error = "Unknown error";
    RunOnGuiThread([alive = std::move(alive), done = std::move(done), control, error]() mutable {
      if (*alive) done(std::move(control), std::move(error));
    });
  };
  PublishHandOver(&sToWorker);
  QThreadPool::globalInstance()->start(std::move(task));
}

}  // namespace tarvok::gui
