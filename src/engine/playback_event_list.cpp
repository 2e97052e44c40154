// The event list of a playlist: made when the events module is loaded, from the file the playlist's
// "DefaultEventList" names, else from standard<n>.qze or standard.qze in the root folder.
#include <filesystem>
#include <string>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "engine/event_list.h"
#include "engine/playback_control.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/logging.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// Gives the playlist its event list when the events module can be found; without an instance or
// that module the playlist is left as it was. A file name from the setting wins; when that is
// empty, the root folder is searched, the numbered file before standard.qze. A file that fails to
// load is logged and the list is installed all the same, so the playlist still gets one and
// observes it.
void TPlaybackControl::SetUpEventList(const TRef<ITarvokInstance>& iTarvok, const TRef<IConfiguration>& iConfig) {
  if (!iTarvok || !FindModule<IEventsModule>(iTarvok, false)) return;
  TRef<IEventList> events = CreateEventList(fInstance);
  std::string filename =
      iConfig ? iConfig->ReadString(ccMain, Format("Playlist%d", fIndex), "DefaultEventList", "") : std::string();
  const bool fromSetting = !filename.empty();
  if (filename.empty()) {
    const std::filesystem::path root(iTarvok->GetRootFolder());
    std::error_code error;
    for (const std::string& name : {Format("standard%d.qze", fIndex), std::string("standard.qze")})
      if (std::filesystem::exists(root / name, error)) {
        filename = (root / name).string();
        break;
      }
  }
  if (!filename.empty()) {
    try {
      events->LoadFromFile(filename);
      // A name is remembered when it came from the setting and its load succeeded, not when the
      // search found it.
      if (fromSetting) fDefaultEventListFilename = filename;
    } catch (const std::exception& e) {
      const std::string text = Format(Tr("Error loading event list: %s"), e.what());
      if (TRef<ILogger> logger = iTarvok->GetLogger())
        logger->SystemLog(lcError, text);
      else
        SystemLog(lcError, text);
    }
  }
  fEventList = events;
  EnsureMessageQueue()->BeginObserve(events.Get());
}

}  // namespace tarvok
