// The browsers that show a playlist: TPlaylistFileBrowserForm, the content of a playlist file, and
// TRecycleBinBrowserForm, the instance's recycle bin with the time each item started.
//
//   auto* form = MakeForm<TPlaylistFileBrowserForm>(nullptr, "/srv/hours/0800.qzp", "", instance);
//
// A playlist file is read on a worker thread of the form (an importer may look entries up in a
// database or read from a network share) and its content assigned to the view on the GUI thread (the loaded playlist replaces the one shown);
// meanwhile the view shows "Loading…". A load error is shown once in a message dialog and leaves the
// list empty. A form closed while its file loads waits for the worker and drops the result. GUI
// thread only, apart from the worker.
#pragma once

#include <QThreadPool>

#include <memory>
#include <string>

#include "gui/browsers/playlist_browser.h"

class QLabel;

namespace tarvok {
class TDummyProgressIndicator;
}

namespace tarvok::gui {

class TPlaylistFileBrowserForm : public TBasePlaylistBrowserForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TPlaylistFileBrowserForm, ClassIDAttribute("PlaylistFileBrowser"),
                          ClassDescriptionAttribute("Playlist File"))

 public:
  // A browser of the file (empty: none).
  TPlaylistFileBrowserForm(QWidget* iOwner, const std::string& iFilename, const std::string& iCustomCaption,
                           const TRef<IInstanceData>& iInstance);
  // A browser of no file.
  TPlaylistFileBrowserForm(QWidget* iOwner, const std::string& iCustomCaption, const TRef<IInstanceData>& iInstance);
  // "Caption" and "Filename" from the element.
  TPlaylistFileBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML, const TRef<IInstanceData>& iInstance);
  // Cancels and waits for a load under way; its result is dropped.
  ~TPlaylistFileBrowserForm() override;

  // The create step: a new playlist, the playlist view with "#", "Title", "Artist" and "Duration",
  // then Reload.
  void AfterConstruction() override;

  // The open dialog over every playlist import format, at the remembered folder; a browser of the
  // chosen file, or null when cancelled.
  template <class T>
  static TBaseBrowserForm* CreateInstanceInteractive(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
    std::string filename;
    if (!AskFile(iInstance, filename)) return nullptr;
    return MakeForm<T>(iOwner, filename, std::string(), iInstance);
  }

  const std::string& Filename() const { return fFilename; }
  TBrowserImage GetImage() override { return BI_FILE; }
  std::string GetColumnConfigSection() override { return "PlaylstFileBrowser"; }
  // Starts reading the file again (nothing for an empty name); an earlier load still under way is
  // dropped.
  void Reload() override;
  // The inherited element with "Filename".
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument) override;

  // Whether a load is under way.
  bool Loading() const { return fLoading; }
  QLabel* LoadingLabel() const { return fLoadingLabel; }

 signals:
  // A load ended: its content is shown, or its error was reported (iError not empty).
  void loaded(const QString& iError);

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  static bool AskFile(const TRef<IInstanceData>& iInstance, std::string& oFilename);
  // On the GUI thread: the result of load iGeneration.
  void LoadDone(int iGeneration, const TRef<IPlaylist>& iContent, const std::string& iError);
  void SetLoading(bool iValue);

  std::string fFilename;
  int fGeneration = 0;
  bool fLoading = false;
  QLabel* fLoadingLabel = nullptr;
  TRef<TDummyProgressIndicator> fProgress;
  QThreadPool fPool;
};

class TRecycleBinBrowserForm : public TBasePlaylistBrowserForm, public virtual IRecycleBinBrowser {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TRecycleBinBrowserForm, ClassIDAttribute("RecycleBinBrowser"),
                          ClassDescriptionAttribute("Recycle Bin"))

 public:
  using TBasePlaylistBrowserForm::TBasePlaylistBrowserForm;

  // The create step: the instance's recycle bin in a view that drags and sorts but edits nothing,
  // with the "Time" and "Title" columns; "Time" shows when each item started.
  void AfterConstruction() override;

  TBrowserImage GetImage() override { return BI_REPOSITORY; }
  std::string GetColumnConfigSection() override { return "RecycleBinBrowser"; }
};

}  // namespace tarvok::gui
