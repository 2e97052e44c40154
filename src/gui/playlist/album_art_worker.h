// TAlbumArtWorker: the playlist view's "AlbumArt Work Thread" and its work list, a map from file
// name (compared exactly) to the state of that file's look-up. The GUI thread hands it the file
// names its rows wait for (Update); the thread asks the album-art service for each new one, outside
// the list's lock, and posts "ALBUMART_WORKDONE" to the view's queue when one is done; the GUI thread
// takes the results at its next Update. Results that come before that Update share one notice.
//
//   fAlbumArt = std::make_unique<TAlbumArtWorker>(instance, fMessageQueue->GetHandle());
//   std::map<std::string, TAlbumArtInfo> done;
//   fAlbumArt->Update(namesOfWaitingRows, done);     // every waiting row of a done file takes it
//
// The list holds only the files that rows still wait for: an entry nobody asks for any more is
// dropped at the next Update, done or not (a look-up under way then drops its picture).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "classes/messages.h"
#include "playlist/inline_data.h"

namespace tarvok {
class IAlbumArtService;
class ITarvokInstance;
class TSimpleThread;
}  // namespace tarvok

namespace tarvok::gui {

// One file on the work list.
struct TAlbumArtInfo {
  bool WorkDone = false;
  std::string Filename;
  bool HasAlbumArt = false;
  std::string MimeType;
  TRef<IInlineData> Data;
};

// Raises EMessage when the view cannot show the picture: a MIME type it does not draw (PNG and JPEG
// are drawn), or bytes that do not read as a picture of that type.
void CheckAlbumArtPicture(const std::string& iMimeType, const TRef<IInlineData>& iData);

class TAlbumArtWorker {
 public:
  // Starts the thread. The service comes from the core GUI module at the first look-up unless
  // SetService gave one.
  TAlbumArtWorker(const TRef<ITarvokInstance>& iInstance, TMessageHandle iNotify);
  // Stops the thread before the list goes.
  ~TAlbumArtWorker();
  TAlbumArtWorker(const TAlbumArtWorker&) = delete;
  TAlbumArtWorker& operator=(const TAlbumArtWorker&) = delete;

  // The service to ask instead of the module's.
  void SetService(const TRef<IAlbumArtService>& iService);

  // One pass of the GUI thread. iWanted: the files the rows wait for. A wanted file that is done
  // goes to oDone and leaves the list; one not on the list joins it; entries no longer wanted go.
  // Wakes the thread when work was added; returns whether it was.
  bool Update(const std::set<std::string>& iWanted, std::map<std::string, TAlbumArtInfo>& oDone);
  // The files on the list.
  std::set<std::string> Files();

 private:
  void Execute(TSimpleThread& iThread);
  TRef<IAlbumArtService> Service();

  TRef<ITarvokInstance> fInstance;
  TMessageHandle fNotify;
  std::mutex fLock;
  std::map<std::string, TAlbumArtInfo> fWorkList;
  // "ALBUMART_WORKDONE" was posted and no Update has run since.
  bool fNotified = false;
  TRef<IAlbumArtService> fService;
  std::unique_ptr<TSimpleThread> fThread;
};

}  // namespace tarvok::gui
