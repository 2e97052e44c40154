// The playlist view's album-art thread and work list.
#include "gui/playlist/album_art_worker.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <utility>

#include "classes/log_hooks.h"
#include "classes/simple_thread.h"
#include "instance/modules.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The longest sleep of an idle thread between two looks at the list.
constexpr uint32_t kIdleWaitMs = 10000;

}  // namespace

void CheckAlbumArtPicture(const std::string& iMimeType, const TRef<IInlineData>& iData) {
  const char* format = iMimeType == "image/png"                              ? "png"
                       : iMimeType == "image/jpeg" || iMimeType == "jpeg" ? "jpg"
                                                                             : nullptr;
  if (!format) throw EMessage(Format(Tr("Unsupported picture type: %s"), iMimeType.c_str()));
  const std::string bytes = iData ? iData->AsString() : std::string();
  QByteArray array = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
  QBuffer buffer(&array);
  buffer.open(QIODevice::ReadOnly);
  // The header tells the type and the size; the picture itself is read when it is painted.
  QImageReader reader(&buffer, format);
  if (!reader.canRead() || !reader.size().isValid())
    throw EMessage(Format(Tr("The picture cannot be read: %s"), reader.errorString().toStdString().c_str()));
}

TAlbumArtWorker::TAlbumArtWorker(const TRef<ITarvokInstance>& iInstance, TMessageHandle iNotify)
    : fInstance(iInstance), fNotify(iNotify) {
  fThread = std::make_unique<TSimpleThread>(
      false, [this](TSimpleThread& iThread) { Execute(iThread); }, "AlbumArt Work Thread");
}

TAlbumArtWorker::~TAlbumArtWorker() { fThread.reset(); }

void TAlbumArtWorker::SetService(const TRef<IAlbumArtService>& iService) {
  std::lock_guard lock(fLock);
  fService = iService;
}

TRef<IAlbumArtService> TAlbumArtWorker::Service() {
  {
    std::lock_guard lock(fLock);
    if (fService) return fService;
  }
  TRef<ICoreGUIModule> module = FindModule<ICoreGUIModule>(fInstance, true);
  TRef<IAlbumArtService> service = module->GetAlbumArtService();
  if (!service) throw EMessage("The album-art service is not available");
  std::lock_guard lock(fLock);
  if (!fService) fService = service;
  return fService;
}

bool TAlbumArtWorker::Update(const std::set<std::string>& iWanted, std::map<std::string, TAlbumArtInfo>& oDone) {
  bool added = false;
  {
    std::lock_guard lock(fLock);
    // Results from here on are told again.
    fNotified = false;
    for (auto it = fWorkList.begin(); it != fWorkList.end();) {
      // Nobody waits for it any more: a look-up under way drops its picture when it ends.
      if (!iWanted.count(it->first)) {
        it = fWorkList.erase(it);
      } else if (it->second.WorkDone) {
        oDone.insert(fWorkList.extract(it++));
      } else {
        ++it;
      }
    }
    for (const std::string& name : iWanted) {
      if (oDone.count(name) || fWorkList.count(name)) continue;
      TAlbumArtInfo& entry = fWorkList[name];
      entry.Filename = name;
      added = true;
    }
  }
  if (added) fThread->SignalEvent();
  return added;
}

std::set<std::string> TAlbumArtWorker::Files() {
  std::lock_guard lock(fLock);
  std::set<std::string> names;
  for (const auto& entry : fWorkList) names.insert(entry.first);
  return names;
}

void TAlbumArtWorker::Execute(TSimpleThread& iThread) {
  while (!iThread.Terminated()) {
    std::string name;
    {
      std::lock_guard lock(fLock);
      for (const auto& entry : fWorkList) {
        if (!entry.second.WorkDone) {
          name = entry.first;
          break;
        }
      }
    }
    if (name.empty()) {
      iThread.WaitForEvent(kIdleWaitMs);
      continue;
    }
    TRef<IAlbumArtService> service;
    try {
      service = Service();
    } catch (const std::exception& e) {
      // Without a service no file is looked up: the rows keep their item pictures.
      SystemLog(lcError, e.what());
      while (!iThread.Terminated()) iThread.WaitForEvent(kIdleWaitMs);
      return;
    }
    std::string mimeType;
    TRef<IInlineData> data;
    bool found = false;
    try {
      found = service->ExtractArtwork(name, mimeType, data);
    } catch (const std::exception& e) {
      // The file counts as looked up without a cover, so that it is not tried again at once.
      SystemLog(lcError, Format(Tr("Error loading album art for %s: %s"), name.c_str(), e.what()));
      mimeType.clear();
      data = nullptr;
    }
    bool posted = false;
    {
      std::lock_guard lock(fLock);
      auto it = fWorkList.find(name);
      if (it != fWorkList.end()) {
        it->second.WorkDone = true;
        it->second.HasAlbumArt = found;
        it->second.MimeType = std::move(mimeType);
        it->second.Data = std::move(data);
        // One notice for all results until the GUI thread has taken them.
        posted = !fNotified;
        fNotified = true;
      }
    }
    if (posted)
      if (TRef<IMessageDispatcher> dispatcher = fInstance ? fInstance->GetMessageDispatcher() : nullptr)
        dispatcher->PostMessage(fNotify, NewMessage("ALBUMART_WORKDONE", 0));
  }
}

}  // namespace tarvok::gui
