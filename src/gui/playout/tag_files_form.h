// TTagFilesForm: the main window of mode "tag", the file tagger. The user browses folders on the
// left (the browser host) and edits the properties, cue points and tags of one audio file at a time
// on the right, in the item editor embedded in the window. No playback engine is made.
//
//   auto* form = new TTagFilesForm(instance);   // browsers loaded from "TarvokTag.qzb"
//   form->show();                                // first show: position "TagMain", start-up errors
//   delete form;                                 // browsers and position saved
//
// The browsers are kept in "TarvokTag.qzb" in the root folder, an XML document whose root is the
// host's "Browsers" element; it is written at closing through an atomic replacement. A missing file
// gives one folder browser on the desktop folder; a damaged or oversized one is reported once in the
// system log and then handled as missing. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>

#include "classes/log_hooks.h"
#include "services/tarvok_instance.h"

class QLabel;
class QVBoxLayout;

namespace tarvok {
class IPlaylist;
}  // namespace tarvok

namespace tarvok::gui {

class TBaseBrowserHostForm;
class TEditPlaylistItemForm;
class TPlaylistDropTarget;

// The browser file's name in the root folder.
inline constexpr const char* kTagBrowserFileName = "TarvokTag.qzb";
// A browser file above this size is refused unread.
inline constexpr std::uintmax_t kMaxTagBrowserFileSize = 4 * 1024 * 1024;

// The folder a new tagger's first browser shows: the user's desktop folder when it exists, else the
// home folder.
std::string TaggerDesktopFolder();

class TTagFilesForm : public QMainWindow {
 public:
  // The create step: caption, browser host, browsers from the file (or the desktop browser).
  explicit TTagFilesForm(const TRef<ITarvokInstance>& iInstance);
  // Saves the browsers and the position, closes the item editors and frees the host.
  ~TTagFilesForm() override;

  // Closes every open item editor and embeds one for the first item of iItems (in omPlayback, no
  // metadata, not read-only); nothing for an empty list.
  void OpenItems(const TRef<IPlaylist>& iItems);

  TBaseBrowserHostForm* BrowserHost() const { return fBrowserHost; }
  QWidget* BrowserPanel() const { return pnlBrowser; }
  QWidget* RightPanel() const { return pnlRight; }
  QLabel* HintLabel() const { return lblHint; }
  // The embedded editor; null while none is open.
  TEditPlaylistItemForm* Editor() const;
  TPlaylistDropTarget* DropTarget() const { return fDropTarget.get(); }
  std::string BrowserFile() const;

 protected:
  void showEvent(QShowEvent* iEvent) override;

 private:
  void MakeBrowserHost();
  // Loads the browsers; false when the file is missing or could not be used (logged then).
  bool LoadBrowsers();
  void AddDesktopBrowser();
  void SaveBrowsers();
  void CloseItemEditors();
  void FirstShow();
  void Log(TLogCategory iCategory, const std::string& iText);

  TRef<ITarvokInstance> fInstance;
  bool fFirstShow = true;
  TBaseBrowserHostForm* fBrowserHost = nullptr;
  QPointer<QWidget> fEditor;
  std::unique_ptr<TPlaylistDropTarget> fDropTarget;

  QWidget* pnlBrowser = nullptr;
  QVBoxLayout* fBrowserLayout = nullptr;
  QWidget* pnlRight = nullptr;
  QVBoxLayout* fRightLayout = nullptr;
  QLabel* lblHint = nullptr;
};

}  // namespace tarvok::gui
