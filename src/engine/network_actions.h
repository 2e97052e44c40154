// The actions that bring network content into a playlist or onto the disk: play or insert a stream
// (finite or endless) or a remote file by its URL, and download a file over HTTP, HTTPS or FTP.
//
//   <Action Class="InsertStream"><UseVariables>true</UseVariables><URL>http://news.example/%h.mp3</URL>
//     <ItemTitle>News</ItemTitle><Duration>300.000</Duration></Action>
//   <Action Class="DownloadFile"><URL>ftp://files.example/news.mp3</URL>
//     <LocalFilename>/srv/news/news.mp3</LocalFilename><User>dj</User><Password>base64:c2VjcmV0</Password></Action>
//
// The playing and inserting actions build their item before they take the playlist's lock, which
// they hold only to find the next index, insert and start. A download never names its credentials
// in a URL or a log line, and fills a temporary file beside the target that replaces the target
// only once the whole file has arrived.
#pragma once

#include <cstdint>
#include <string>

#include "engine/actions.h"
#include "playlist/playlist_item.h"

namespace tarvok {

class IPlaybackControl;
class IPlaylistItem;

// After new entries went in, inside the playlist's update: fades to the next entry when the
// playlist was playing, else starts the automation. EMessage when the playlist has no automation.
void StartNewEntries(IPlaybackControl& iPlaylist, bool iWasPlaying);

class IURLAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E188EA6F-7D4E-41CF-A616-983BC45C4825}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
  virtual std::string GetItemTitle() = 0;
  virtual void SetItemTitle(const std::string& iValue) = 0;
};

class IStreamAction : public virtual IURLAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{94B686F1-CF49-4F39-8A30-40F5ECE88467}");
  // Seconds; 0: endless.
  virtual double GetDuration() = 0;
  virtual void SetDuration(double iValue) = 0;
};

class IDownloadFileAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6F4F14E0-CC8F-4AE8-81F1-D8CB79613B1E}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
  virtual std::string GetLocalFilename() = 0;
  virtual void SetLocalFilename(const std::string& iValue) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& iValue) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& iValue) = 0;
};

// An action that puts one item made from a URL into a playlist.
class TBaseURLAction : public TBaseAction, public virtual IURLAction {
  TARVOK_CLASS_ATTRIBUTES(TBaseURLAction, ClassIDAttribute("BaseURLAction"))
  TARVOK_SERIALIZABLE(TBaseURLAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

  // With UseVariables a %-template, expanded when the action runs.
  std::string GetURL() override { return GetValue(fURL); }
  void SetURL(const std::string& iValue) override { SetValue(fURL, iValue); }
  // Taken literally, also with UseVariables.
  std::string GetItemTitle() override { return GetValue(fItemTitle); }
  void SetItemTitle(const std::string& iValue) override { SetValue(fItemTitle, iValue); }

 protected:
  // The new item, its URL expanded for the caller's offset (the action's own is added once).
  virtual TRef<IPlaylistItem> DoGetItem(int32_t iTimeOffset) = 0;
  // Builds the item, then, in one update of the playlist: inserts it at the next index (0 when
  // there is none) and, with iPlay, fades to it when the playlist plays, else starts the automation.
  void InsertItem(int32_t iDefaultPlaylist, int32_t iTimeOffset, bool iPlay);

  std::string fURL;
  std::string fItemTitle;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseURLAction>& f);
};

class TBaseStreamAction : public TBaseURLAction, public virtual IStreamAction {
  TARVOK_CLASS_ATTRIBUTES(TBaseStreamAction, ClassIDAttribute("BaseStreamAction"))
  TARVOK_SERIALIZABLE(TBaseStreamAction, TBaseURLAction)
 public:
  using TBaseURLAction::TBaseURLAction;

  // "<description> (<item title>)", the URL (without credentials) when there is no title.
  std::string GetCaption() override;
  double GetDuration() override { return GetValue(fDuration); }
  void SetDuration(double iValue) override { SetFloatValue(fDuration, iValue); }

  // A stream item of the duration, or an endless one for 0.
  TRef<IPlaylistItem> CreateStreamItem(int32_t iTimeOffset);

 protected:
  TRef<IPlaylistItem> DoGetItem(int32_t iTimeOffset) override { return CreateStreamItem(iTimeOffset); }

  double fDuration = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseStreamAction>& f);
};

// A file item named by the URL, which the file manager opens over HTTP or FTP.
class TBaseNetworkFileAction : public TBaseURLAction {
  TARVOK_CLASS_ATTRIBUTES(TBaseNetworkFileAction, ClassIDAttribute("BaseNetworkFileAction"))
  TARVOK_SERIALIZABLE(TBaseNetworkFileAction, TBaseURLAction)
 public:
  using TBaseURLAction::TBaseURLAction;

 protected:
  TRef<IPlaylistItem> DoGetItem(int32_t iTimeOffset) override;
};

// The four actions that play or insert the item of their URL action base.
#define TARVOK_URL_ITEM_ACTION(Class, Base, ID, Description, Category, Play)                                  \
  class Class : public Base {                                                                                \
    TARVOK_CLASS_ATTRIBUTES(Class, ClassIDAttribute(ID), ClassDescriptionAttribute(Description),             \
                            ClassCategoryAttribute(Category))                                                \
    TARVOK_SERIALIZABLE(Class, Base)                                                                         \
   public:                                                                                                   \
    using Base::Base;                                                                                        \
                                                                                                             \
   protected:                                                                                                \
    void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override {                                 \
      InsertItem(iDefaultPlaylist, iTimeOffset, Play);                                                       \
    }                                                                                                        \
  };

TARVOK_URL_ITEM_ACTION(TPlayStreamAction, TBaseStreamAction, "PlayStream", "Play stream", "Stream", true)
TARVOK_URL_ITEM_ACTION(TInsertStreamAction, TBaseStreamAction, "InsertStream", "Insert stream", "Stream", false)
TARVOK_URL_ITEM_ACTION(TPlayNetworkFileAction, TBaseNetworkFileAction, "PlayNetworkFile", "Play network file",
                       "Network file", true)
TARVOK_URL_ITEM_ACTION(TInsertNetworkFileAction, TBaseNetworkFileAction, "InsertNetworkFile", "Insert network file",
                       "Network file", false)

#undef TARVOK_URL_ITEM_ACTION

// Downloads "http", "https" or "ftp" URLs (neither expanded) to the local file, on the thread that
// runs the action. The User and Password fields log in, also when empty (FTP then logs in as
// "anonymous"); credentials written into the URL are never used or shown.
class TDownloadFileAction : public TBaseAction, public virtual IDownloadFileAction {
  TARVOK_CLASS_ATTRIBUTES(TDownloadFileAction, ClassIDAttribute("DownloadFile"),
                          ClassDescriptionAttribute("Download file"), ClassCategoryAttribute("Miscellaneous"))
  TARVOK_SERIALIZABLE(TDownloadFileAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

  // "<description>: <URL without credentials>".
  std::string GetCaption() override;
  std::string GetURL() override { return GetValue(fURL); }
  void SetURL(const std::string& iValue) override { SetValue(fURL, iValue); }
  std::string GetLocalFilename() override { return GetValue(fLocalFilename); }
  void SetLocalFilename(const std::string& iValue) override { SetValue(fLocalFilename, iValue); }
  std::string GetUser() override { return GetValue(fUser); }
  void SetUser(const std::string& iValue) override { SetValue(fUser, iValue); }
  // Stored as "base64:" and the Base64 text.
  std::string GetPassword() override { return GetValue(fPassword); }
  void SetPassword(const std::string& iValue) override { SetValue(fPassword, iValue); }

 protected:
  // EMessage "No local filename was specified.", "Protocol not supported: %s", the client's error;
  // EOSError when the folder cannot take the file. The target changes only after a whole download.
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;
  // Fetches the remote file into iLocalFile (DownloadFTPFile).
  virtual void DoDownloadFTP(const std::string& iHost, const std::string& iPort, const std::string& iRemotePath,
                             const std::string& iLocalFile, const std::string& iUser, const std::string& iPassword);

  std::string fURL;
  std::string fLocalFilename;
  std::string fUser;
  std::string fPassword;

 private:
  static void DeclareFields(TFieldDeclarations<TDownloadFileAction>& f);
};

}  // namespace tarvok
