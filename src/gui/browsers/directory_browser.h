// The folder browsers: TBaseDirectoryBrowserForm shows a folder of the file system through
// QFileSystemModel behind a filter (folders, and files whose extension the instance can play);
// TDirectoryBrowserForm lists the files of one folder with their durations, TDirectoryTreeBrowserForm
// shows the folder and everything below it. TDirectoryBrowserAdapter makes either for a given folder.
//
//   QWidget* form = Supports<IDirectoryBrowserClass>(c)->CreateInstanceDirectory(instance, "/srv/music");
//
// The files' durations are worked out on a worker thread of the form and posted back; each is kept per
// path until Reload. With "Auto update folder contents" the view follows the file system (inotify),
// otherwise Reload reads the folder again. GUI thread only.
#pragma once

#include <QObject>
#include <QSortFilterProxyModel>
#include <QThreadPool>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "gui/browsers/base_browser.h"

class QFileSystemModel;
class QTreeView;

namespace tarvok::gui {

// A duration in whole seconds as the folder browser shows it: "nn:ss" below an hour, "h:mm:ss" from
// an hour on.
std::string FormatBrowserDuration(int iSeconds);
// How many duration requests the folder browsers started (each opens a file on a worker).
int DirectoryDurationRequestCount();

// The durations of the files of a folder: cached per path once above 0, asked on a worker thread at
// most once at a time per path. GUI thread, apart from the worker.
class TDirectoryDurations : public QObject {
  Q_OBJECT

 public:
  explicit TDirectoryDurations(const TRef<IInstanceData>& iInstance, QObject* iParent = nullptr);
  // Waits for the request being worked on; the queued ones are dropped.
  ~TDirectoryDurations() override;
  // The cached duration in whole seconds; otherwise starts a request (unless one is in flight) and
  // gives -1.
  int Duration(const std::string& iPath);
  void Clear();

 signals:
  // A request ended with a duration above 0, which is now cached.
  void DurationReady(const QString& iPath);

 private:
  void Done(const std::string& iPath, int iSeconds);

  TRef<IInstanceData> fInstance;
  std::map<std::string, int> fCache;
  std::set<std::string> fInFlight;
  // Bumped by Clear, so that answers to requests from before it are not cached.
  int fGeneration = 0;
  QThreadPool fPool;
};

// The filter and the duration column over QFileSystemModel: folders always (in a flat list none
// directly under the root), files only with a supported extension (compared without regard to
// case); column 1 ("Duration") shows the files' durations when enabled.
class TDirectoryFilterModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  TDirectoryFilterModel(const TRef<IInstanceData>& iInstance, TDirectoryDurations* iDurations, QObject* iParent);
  void SetExtensions(std::vector<std::string> iExtensions);
  void SetFlat(bool iValue) { fFlat = iValue; }
  void SetShowDurations(bool iValue) { fShowDurations = iValue; }
  // The folder the view shows; an empty model while it does not exist.
  void SetRoot(const QString& iRoot, bool iExists);
  QFileSystemModel* FileModel() const;

  QVariant data(const QModelIndex& iIndex, int iRole) const override;
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override;
  QMimeData* mimeData(const QModelIndexList& iIndexes) const override;
  QStringList mimeTypes() const override;

 protected:
  bool filterAcceptsRow(int iSourceRow, const QModelIndex& iSourceParent) const override;
  bool lessThan(const QModelIndex& iLeft, const QModelIndex& iRight) const override;

 private:
  TRef<IInstanceData> fInstance;
  TDirectoryDurations* fDurations;
  std::set<std::string> fExtensions;
  bool fFlat = false;
  bool fShowDurations = false;
  bool fExists = false;
  QString fRoot;
};

class TDirectoryBrowserAdapter : public TBaseBrowserAdapter, public virtual IDirectoryBrowserClass {
 public:
  using TCreateDirectory = TBaseBrowserForm* (*)(QWidget* iOwner, const std::string& iDirectory,
                                                 const TRef<IInstanceData>& iInstance);
  TDirectoryBrowserAdapter(const std::type_info& iType, const TClassAttributes& (*iAttributes)(),
                           const TCreators& iCreators, TCreateDirectory iDirectory);
  QWidget* CreateInstanceDirectory(const TRef<IInstanceData>& iInstance, const std::string& iDirectory) override;

 private:
  TCreateDirectory fCreateDirectory;
};

class TBaseDirectoryBrowserForm : public TBaseVTBrowserForm {
  Q_OBJECT

 public:
  TBaseDirectoryBrowserForm(QWidget* iOwner, const std::string& iDirectory, const std::string& iCustomCaption,
                            const TRef<IInstanceData>& iInstance);
  TBaseDirectoryBrowserForm(QWidget* iOwner, const std::string& iCustomCaption, const TRef<IInstanceData>& iInstance);
  // "Caption" and "Directory" from the element.
  TBaseDirectoryBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML, const TRef<IInstanceData>& iInstance);
  ~TBaseDirectoryBrowserForm() override;

  // The create step: the view, its skin and model, double-click and the context menu.
  void AfterConstruction() override;

  // The folder dialog "Add Folder" at the remembered folder; a browser of that folder, or null.
  template <class T>
  static TBaseBrowserForm* CreateInstanceInteractive(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
    std::string folder;
    if (!AskFolder(iInstance, folder)) return nullptr;
    return MakeForm<T>(iOwner, folder, std::string(), iInstance);
  }
  template <class T>
  static TBaseBrowserForm* CreateInstanceDirectory(QWidget* iOwner, const std::string& iDirectory,
                                                   const TRef<IInstanceData>& iInstance) {
    return MakeForm<T>(iOwner, iDirectory, std::string(), iInstance);
  }
  template <class T>
  static TRef<IFactoryClass> CreateClassAdapter() {
    return TRef<IFactoryClass>(MakeRef<TDirectoryBrowserAdapter>(typeid(T), &ClassAttributesOf<T>, CreatorsOf<T>(),
                                                                 &T::template CreateInstanceDirectory<T>)
                                   .Get());
  }

  const std::string& Directory() const { return fDirectory; }
  QTreeView* View() const;
  TDirectoryFilterModel* FilterModel() const { return fFilter; }

  // CustomCaption, else the folder.
  std::string GetCaption() override;
  TBrowserImage GetImage() override { return BI_DIRECTORY; }
  // The selected files (and folders with their content), in view order, read with every import task.
  TRef<IPlaylist> GetSelection() override;
  // Forgets the durations and reads the folder again.
  void Reload() override;
  // The inherited element with "Directory".
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument) override;
  // The paths of the selected rows in view order.
  std::vector<std::string> SelectedPaths() const;

 protected:
  // Makes the view (the form owns it); called once by the create step.
  virtual QTreeView* CreateTree() = 0;
  // Whether only the files directly in the folder are listed.
  virtual bool FilesOnly() const = 0;
  // Shows or hides the columns once the model is set.
  virtual void SetUpColumns() = 0;

 private:
  static bool AskFolder(const TRef<IInstanceData>& iInstance, std::string& oFolder);
  void SetRoot();
  void DoubleClicked(const QModelIndex& iIndex);
  void ShowContextMenu(const QPoint& iPos);

  std::string fDirectory;
  TDirectoryDurations* fDurations = nullptr;
  TDirectoryFilterModel* fFilter = nullptr;
  QFileSystemModel* fModel = nullptr;
};

// The files of one folder, with their durations (with "Show file durations").
class TDirectoryBrowserForm : public TBaseDirectoryBrowserForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDirectoryBrowserForm, ClassIDAttribute("DirectoryBrowser"),
                          ClassDescriptionAttribute("Folder"))

 public:
  using TBaseDirectoryBrowserForm::TBaseDirectoryBrowserForm;

 protected:
  QTreeView* CreateTree() override;
  bool FilesOnly() const override { return true; }
  void SetUpColumns() override;
};

// The folder and everything below it.
class TDirectoryTreeBrowserForm : public TBaseDirectoryBrowserForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDirectoryTreeBrowserForm, ClassIDAttribute("DirectoryTreeBrowser"),
                          ClassDescriptionAttribute("Folder Tree"))

 public:
  using TBaseDirectoryBrowserForm::TBaseDirectoryBrowserForm;
  // The caption with " (Tree)".
  std::string GetHintCaption() override;

 protected:
  QTreeView* CreateTree() override;
  bool FilesOnly() const override { return false; }
  void SetUpColumns() override;
};

}  // namespace tarvok::gui
