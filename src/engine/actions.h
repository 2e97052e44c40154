// The base classes of actions: the fields every action stores (title, time offset, variables,
// playlist), how an action finds the playlist it works on and expands %-variables, and the base of
// actions with one text parameter.
//
// How a concrete action is written (its element is "Action" with "Class" = its class identifier):
//
//   class TJumpAction : public TBaseStringAction {
//     TARVOK_CLASS_ATTRIBUTES(TJumpAction, ClassIDAttribute("Jump"), ClassDescriptionAttribute("Jump to"),
//                             ClassCategoryAttribute("Playlist"))
//     TARVOK_SERIALIZABLE(TJumpAction, TBaseStringAction)
//    public:
//     using TBaseStringAction::TBaseStringAction;
//    protected:
//     void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override {
//       TRef<IPlaybackControl> playlist = GetPlaybackControl(iDefaultPlaylist);   // raises when there is none
//       ... ExpandVariables(GetData(), iTimeOffset) ...
//     }
//   };
//
//   <Action Class="Jump"><Title>Top</Title><Playlist>1</Playlist><Data>%h:00</Data></Action>
//
// Fields at their defaults are not written; a string action always writes its parameter element.
#pragma once

#include <cstdint>
#include <string>

#include "playlist/action_list.h"

namespace tarvok {

class IPlaybackControl;
class ITarvokInstance;

// Marks the action that does nothing.
class IDummyAction : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{19B89599-B14A-4547-B476-F56F017FEF55}");
};

// Marks the emergency container: a list runs it only after one of its actions failed.
class IEmergencyAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C8FE9B7B-898B-4FDA-8A7C-82AEFEBC896E}");
};

// An action with one text parameter.
class IBaseStringAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{67866AC5-55D3-48E8-99BA-894E40B76E41}");
  virtual std::string GetData() = 0;
  // The parameter's label in the editor.
  virtual std::string GetDataCaption() = 0;
  virtual void SetData(const std::string& iValue) = 0;
};

class TBaseAction : public TPersistentListItem, public virtual IAction {
  TARVOK_CLASS_ATTRIBUTES(TBaseAction, ClassIDAttribute("BaseAction"))
  TARVOK_SERIALIZABLE(TBaseAction, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;

  // "Action".
  static std::string GetClassTypeDescription(const std::string& iClassName);

  // IAction
  // The class description.
  std::string GetCaption() override;
  // DoExecute inside an update of the action; its errors reach the caller.
  void Execute(int32_t iDefaultPlaylist, int32_t iTimeOffset) override;
  std::string GetTitle() override { return GetValue(fTitle); }
  void SetTitle(const std::string& iValue) override { SetValue(fTitle, iValue); }
  // Seconds added to the clock for the %-variables.
  int32_t GetTimeOffset() override { return GetValue(fTimeOffset); }
  void SetTimeOffset(int32_t iValue) override { SetValue(fTimeOffset, iValue); }
  bool GetUseVariables() override { return GetValue(fUseVariables); }
  void SetUseVariables(bool iValue) override { SetValue(fUseVariables, iValue); }
  // Counted from 0; -1: the playlist the caller names.
  int32_t GetPlaylist() override { return GetValue(fPlaylist); }
  void SetPlaylist(int32_t iValue) override { SetValue(fPlaylist, iValue); }
  TRef<IAction> CloneAsAction() override;

 protected:
  virtual void DoExecute(int32_t iDefaultPlaylist, int32_t iTimeOffset) = 0;

  // The engine's playlist the action works on: its own, or iDefaultPlaylist when that is -1.
  // EMessage "No engine attached to instance." without an engine, "Invalid playlist %d" for an
  // index outside the engine's playlists.
  TRef<IPlaybackControl> GetPlaybackControl(int32_t iDefaultPlaylist);
  // With UseVariables, iText through the %-template engine at the instance's clock moved by
  // iTimeOffset (the caller's) plus the action's own offset, in seconds; else (and for an instance
  // without a clock) iText unchanged.
  std::string ExpandVariables(const std::string& iText, int32_t iTimeOffset);
  // Null for an instance that is no full instance (tools, framework tests).
  TRef<ITarvokInstance> TarvokInstance() const;

  std::string fTitle;
  int32_t fTimeOffset = 0;
  bool fUseVariables = false;
  int32_t fPlaylist = -1;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseAction>& f);
};

class TBaseStringAction : public TBaseAction, public virtual IBaseStringAction {
  TARVOK_CLASS_ATTRIBUTES(TBaseStringAction, ClassIDAttribute("BaseStringAction"))
  TARVOK_SERIALIZABLE(TBaseStringAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

  // "<description> (<parameter>)".
  std::string GetCaption() override;
  std::string GetData() override { return GetValue(fData); }
  // "Data" here.
  std::string GetDataCaption() override;
  void SetData(const std::string& iValue) override { SetValue(fData, iValue); }

  // The element (and value-tree member) that holds the parameter: "Data" here.
  virtual std::string GetDataXMLNodeName() const { return "Data"; }

 protected:
  // The base's fields, then the parameter element, also when empty.
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  // The last parameter element wins; none leaves it empty.
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  TRef<IPersistentObject> DoSave(uint32_t iFilter) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;
  // The parameter comes along from any string action.
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;

  std::string fData;
};

}  // namespace tarvok
