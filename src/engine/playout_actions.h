// The actions of the playout side: send bytes to a serial port, run a command line, play or insert a
// file, load, insert or append a playlist file, drive the automation, run a nested action list
// (ordinary or emergency) and do nothing. The core module registers them under IAction.
//
//   <Action Class="PlayFile"><Playlist>1</Playlist><Filename>/srv/news/%h00.mp3</Filename></Action>
//   <Action Class="ComPortSend"><Port>COM2</Port><Data>$0D0A</Data></Action>      // bytes 13, 10
//   <Action Class="ActionContainer"><TimeOffset>60</TimeOffset><Actions>...</Actions></Action>
//
// Items and playlists are made from their files before the playlist's lock is taken: reading tags
// and playlist files can take long, and the players wait for that lock. The lock is held only to
// find where new material goes, put it there and start it, so that nothing moves in between.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/actions.h"

namespace tarvok {

class IPlaybackControl;
class IPlaylist;

class IComPortAction : public virtual IBaseStringAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{542AE19B-63BA-4754-A048-D0A4B2BAEE89}");
  // The serial port's name ("COM3", or a device path).
  virtual std::string GetPort() = 0;
  virtual void SetPort(const std::string& iValue) = 0;
};

class IExecuteCommandAction : public virtual IBaseStringAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2E60CD79-BAF7-4DB0-A5DA-3386332E05F5}");
};

class IBaseFileAction : public virtual IBaseStringAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{91C470E8-D1A1-4BB0-9EBC-38701381B3C8}");
  // The filter of the file dialog that picks the file, in Qt's form.
  virtual std::string GetFilter() = 0;
};

class IActionListAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F112044C-B02F-4F02-882B-C21A7BC7FACF}");
  virtual TRef<IActionList> GetActionList() = 0;
};

// The bytes a serial-port action sends for its text (already in the ANSI code page): the text as
// it is; after a leading "$" the rest read as hexadecimal pairs (an odd last digit is dropped), or
// after "$$" the rest as it is. Raises EConvertError "'$xy' is not a valid integer value" for a
// pair that is no hexadecimal number.
std::string ComPortBytes(const std::string& iText);

class TComPortAction : public TBaseStringAction, public virtual IComPortAction {
  TARVOK_CLASS_ATTRIBUTES(TComPortAction, ClassIDAttribute("ComPortSend"),
                          ClassDescriptionAttribute("Send data to serial port"),
                          ClassCategoryAttribute("Miscellaneous"))
  TARVOK_SERIALIZABLE(TComPortAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;
  // "<description> (<port>, <data>)".
  std::string GetCaption() override;
  std::string GetPort() override { return GetValue(fPort); }
  void SetPort(const std::string& iValue) override { SetValue(fPort, iValue); }

 protected:
  // The data in Windows-1252 (never with variables), as ComPortBytes makes it, queued on the port
  // of the instance's serial-port manager; empty data sends nothing. Opening the port is its
  // users' concern: a closed port logs the send it cannot take.
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;

 private:
  static void DeclareFields(TFieldDeclarations<TComPortAction>& f);
  std::string fPort;
};

// The command line goes to the instance's remote controller, which sends each part between ";" as
// "EXECUTE" to the instance, the playlists, the players, the cartwall and the windows. These are
// the program's own commands: nothing reaches a shell.
class TExecuteCommandAction : public TBaseStringAction, public virtual IExecuteCommandAction {
  TARVOK_CLASS_ATTRIBUTES(TExecuteCommandAction, ClassIDAttribute("ExecuteCommand"),
                          ClassDescriptionAttribute("Execute command"), ClassCategoryAttribute("Miscellaneous"))
  TARVOK_SERIALIZABLE(TExecuteCommandAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;
  // "Command:".
  std::string GetDataCaption() override;
  std::string GetDataXMLNodeName() const override { return "Command"; }

 protected:
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;
};

class TBaseFileAction : public TBaseStringAction, public virtual IBaseFileAction {
  TARVOK_CLASS_ATTRIBUTES(TBaseFileAction, ClassIDAttribute("BaseFileAction"))
  TARVOK_SERIALIZABLE(TBaseFileAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;
  // "Filename".
  std::string GetDataCaption() override;
  std::string GetDataXMLNodeName() const override { return "Filename"; }
  // "All files (*)".
  std::string GetFilter() override;

 protected:
  // Inside the playlist's update: iPut puts the new material at the next index (0 when there is
  // none); with iStart the automation then fades to it when the playlist was playing, else starts.
  static void PutAndStart(IPlaybackControl& iPlaylist, const std::function<void(int iIndex)>& iPut, bool iStart);
};

// A file becomes one item, with every import task.
class TFileAction : public TBaseFileAction {
  TARVOK_CLASS_ATTRIBUTES(TFileAction, ClassIDAttribute("FileAction"))
  TARVOK_SERIALIZABLE(TFileAction, TBaseFileAction)
 public:
  using TBaseFileAction::TBaseFileAction;
  // The instance's audio files.
  std::string GetFilter() override;

 protected:
  // The item of the expanded file, made before the playlist is touched, then inserted (and started).
  void InsertFile(int32_t iDefaultPlaylist, int32_t iTimeOffset, bool iStart);
};

class TPlayFileAction : public TFileAction {
  TARVOK_CLASS_ATTRIBUTES(TPlayFileAction, ClassIDAttribute("PlayFile"), ClassDescriptionAttribute("Play file"),
                          ClassCategoryAttribute("File"))
  TARVOK_SERIALIZABLE(TPlayFileAction, TFileAction)
 public:
  using TFileAction::TFileAction;

 protected:
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override {
    InsertFile(iDefaultPlaylist, iTimeOffset, true);
  }
};

class TInsertFileAction : public TFileAction {
  TARVOK_CLASS_ATTRIBUTES(TInsertFileAction, ClassIDAttribute("InsertFile"), ClassDescriptionAttribute("Insert file"),
                          ClassCategoryAttribute("File"))
  TARVOK_SERIALIZABLE(TInsertFileAction, TFileAction)
 public:
  using TFileAction::TFileAction;

 protected:
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override {
    InsertFile(iDefaultPlaylist, iTimeOffset, false);
  }
};

// A playlist file, read through the import filter of its extension.
class TBasePlaylistAction : public TBaseFileAction {
  TARVOK_CLASS_ATTRIBUTES(TBasePlaylistAction, ClassIDAttribute("BasePlaylistAction"))
  TARVOK_SERIALIZABLE(TBasePlaylistAction, TBaseFileAction)
 public:
  using TBaseFileAction::TBaseFileAction;
  // Every playlist import format.
  std::string GetFilter() override;

 protected:
  // The expanded file as a new playlist; the filter's error reaches the caller.
  TRef<IPlaylist> LoadPlaylist(int32_t iTimeOffset);
  // The loaded entries with their metadata at the next index (and started).
  void InsertPlaylist(int32_t iDefaultPlaylist, int32_t iTimeOffset, bool iStart);
  // The playlist's content replaced by the file's (entries that play stay); with iStart the
  // automation then fades to the new material when it was playing, else starts.
  void LoadPlaylistInto(int32_t iDefaultPlaylist, int32_t iTimeOffset, bool iStart);
};

class TLoadPlaylistAction : public TBasePlaylistAction {
  TARVOK_CLASS_ATTRIBUTES(TLoadPlaylistAction, ClassIDAttribute("LoadPlaylist"),
                          ClassDescriptionAttribute("Load playlist"), ClassCategoryAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TLoadPlaylistAction, TBasePlaylistAction)
 public:
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override {
    LoadPlaylistInto(iDefaultPlaylist, iTimeOffset, false);
  }
};

class TLoadAndPlayPlaylistAction : public TBasePlaylistAction {
  TARVOK_CLASS_ATTRIBUTES(TLoadAndPlayPlaylistAction, ClassIDAttribute("LoadAndPlayPlaylist"),
                          ClassDescriptionAttribute("Load and play playlist"), ClassCategoryAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TLoadAndPlayPlaylistAction, TBasePlaylistAction)
 public:
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override {
    LoadPlaylistInto(iDefaultPlaylist, iTimeOffset, true);
  }
};

class TInsertPlaylistAction : public TBasePlaylistAction {
  TARVOK_CLASS_ATTRIBUTES(TInsertPlaylistAction, ClassIDAttribute("InsertPlaylist"),
                          ClassDescriptionAttribute("Insert playlist"), ClassCategoryAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TInsertPlaylistAction, TBasePlaylistAction)
 public:
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override {
    InsertPlaylist(iDefaultPlaylist, iTimeOffset, false);
  }
};

class TInsertAndPlayPlaylistAction : public TBasePlaylistAction {
  TARVOK_CLASS_ATTRIBUTES(TInsertAndPlayPlaylistAction, ClassIDAttribute("InsertAndPlayPlaylist"),
                          ClassDescriptionAttribute("Insert and play playlist"), ClassCategoryAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TInsertAndPlayPlaylistAction, TBasePlaylistAction)
 public:
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override {
    InsertPlaylist(iDefaultPlaylist, iTimeOffset, true);
  }
};

class TAppendPlaylistAction : public TBasePlaylistAction {
  TARVOK_CLASS_ATTRIBUTES(TAppendPlaylistAction, ClassIDAttribute("AppendPlaylist"),
                          ClassDescriptionAttribute("Append playlist"), ClassCategoryAttribute("Playlist"))
  TARVOK_SERIALIZABLE(TAppendPlaylistAction, TBasePlaylistAction)
 public:
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  // The loaded entries with their metadata at the end.
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;
};

// One step of the playlist's automation.
class TBaseAutomationAction : public TBaseAction {
  TARVOK_CLASS_ATTRIBUTES(TBaseAutomationAction, ClassIDAttribute("BaseAutomationAction"))
  TARVOK_SERIALIZABLE(TBaseAutomationAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;
  virtual void DoAutomation(IPlaybackControl& iPlaylist) = 0;
};

class TAutomationOnAction : public TBaseAutomationAction {
  TARVOK_CLASS_ATTRIBUTES(TAutomationOnAction, ClassIDAttribute("AutomationOn"),
                          ClassDescriptionAttribute("Enable automation"), ClassCategoryAttribute("Automation"))
  TARVOK_SERIALIZABLE(TAutomationOnAction, TBaseAutomationAction)
 public:
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void DoAutomation(IPlaybackControl& iPlaylist) override;
};

class TAutomationOffAction : public TBaseAutomationAction {
  TARVOK_CLASS_ATTRIBUTES(TAutomationOffAction, ClassIDAttribute("AutomationOff"),
                          ClassDescriptionAttribute("Disable automation"), ClassCategoryAttribute("Automation"))
  TARVOK_SERIALIZABLE(TAutomationOffAction, TBaseAutomationAction)
 public:
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void DoAutomation(IPlaybackControl& iPlaylist) override;
};

class TAutomationPlayAction : public TBaseAutomationAction {
  TARVOK_CLASS_ATTRIBUTES(TAutomationPlayAction, ClassIDAttribute("AutomationPlay"),
                          ClassDescriptionAttribute("Start automation playback"), ClassCategoryAttribute("Automation"))
  TARVOK_SERIALIZABLE(TAutomationPlayAction, TBaseAutomationAction)
 public:
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void DoAutomation(IPlaybackControl& iPlaylist) override;
};

class TAutomationNextAction : public TBaseAutomationAction {
  TARVOK_CLASS_ATTRIBUTES(TAutomationNextAction, ClassIDAttribute("AutomationNext"),
                          ClassDescriptionAttribute("Fade to next item"), ClassCategoryAttribute("Automation"))
  TARVOK_SERIALIZABLE(TAutomationNextAction, TBaseAutomationAction)
 public:
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void DoAutomation(IPlaybackControl& iPlaylist) override;
};

class TAutomationStopAction : public TBaseAutomationAction {
  TARVOK_CLASS_ATTRIBUTES(TAutomationStopAction, ClassIDAttribute("AutomationStop"),
                          ClassDescriptionAttribute("Stop automation playback"), ClassCategoryAttribute("Automation"))
  TARVOK_SERIALIZABLE(TAutomationStopAction, TBaseAutomationAction)
 public:
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void DoAutomation(IPlaybackControl& iPlaylist) override;
};

// A nested list, element "Actions" (left out when empty), run with the caller's playlist and the
// caller's time offset plus the container's own; the container's Playlist and UseVariables do not
// reach the nested actions. Their failures are logged by the nested list and end there, so the
// enclosing list goes on as after a success.
class TActionListAction : public TBaseAction, public virtual IActionListAction {
  TARVOK_CLASS_ATTRIBUTES(TActionListAction, ClassIDAttribute("ActionContainer"),
                          ClassDescriptionAttribute("Work an action list"))
  TARVOK_SERIALIZABLE(TActionListAction, TBaseAction)
 public:
  explicit TActionListAction(const TRef<IInstanceData>& iInstance);
  // The nested list follows the container's lock.
  void AfterConstruction() override;
  TRef<IActionList> GetActionList() override { return GetValue(fActionList); }

 protected:
  void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;
  void DoSetSharedLock(const TRef<IMutex>& iValue) override;

 private:
  static void DeclareFields(TFieldDeclarations<TActionListAction>& f);
  TRef<IActionList> fActionList;
};

// A list runs it only after one of its actions failed.
class TEmergencyActionListAction : public TActionListAction, public virtual IEmergencyAction {
  TARVOK_CLASS_ATTRIBUTES(TEmergencyActionListAction, ClassIDAttribute("EmergencyActionContainer"),
                          ClassDescriptionAttribute("Emergency actions"))
  TARVOK_SERIALIZABLE(TEmergencyActionListAction, TActionListAction)
 public:
  using TActionListAction::TActionListAction;
};

class TDummyAction : public TBaseAction, public virtual IDummyAction {
  TARVOK_CLASS_ATTRIBUTES(TDummyAction, ClassIDAttribute("DummyAction"), ClassDescriptionAttribute("No action"))
  TARVOK_SERIALIZABLE(TDummyAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(int32_t, int32_t) override {}
};

}  // namespace tarvok
