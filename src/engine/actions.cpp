// The action bases: stored fields, running inside the action's update, the playlist an action works
// on, %-variables, and the text parameter of string actions.
#include "engine/actions.h"

#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playback_control.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok {

// ---- TBaseAction -----------------------------------------------------------------------------------

void TBaseAction::DeclareFields(TFieldDeclarations<TBaseAction>& f) {
  f.NodeName("Action");
  f.String("Title", &TBaseAction::fTitle);
  f.Integer("TimeOffset", &TBaseAction::fTimeOffset);
  f.Boolean("UseVariables", &TBaseAction::fUseVariables);
  f.Integer("Playlist", &TBaseAction::fPlaylist, -1);
}

std::string TBaseAction::GetClassTypeDescription(const std::string&) { return Tr("Action"); }

std::string TBaseAction::GetCaption() { return GetObjectClassDescription(); }

void TBaseAction::Execute(int32_t iDefaultPlaylist, int32_t iTimeOffset) {
  InUpdate(*this, [&] { DoExecute(iDefaultPlaylist, iTimeOffset); });
}

TRef<IAction> TBaseAction::CloneAsAction() {
  TRef<IAction> clone = Supports<IAction>(Clone());
  if (!clone) throw EIntfCastError("Interface not supported");
  return clone;
}

TRef<ITarvokInstance> TBaseAction::TarvokInstance() const { return Supports<ITarvokInstance>(fInstance); }

TRef<IPlaybackControl> TBaseAction::GetPlaybackControl(int32_t iDefaultPlaylist) {
  const int32_t own = GetPlaylist();
  const int32_t index = own == -1 ? iDefaultPlaylist : own;
  TRef<ITarvokInstance> instance = TarvokInstance();
  TRef<IEngine> engine = instance ? instance->GetEngine() : nullptr;
  if (!engine) throw EMessage(Tr("No engine attached to instance."));
  // A negative index other than the -1 above would name no playlist either.
  if (index < 0 || index >= engine->GetPlaybackControlCount()) throw EMessage(Format(Tr("Invalid playlist %d"), index));
  return engine->GetPlaybackControl(index);
}

std::string TBaseAction::ExpandVariables(const std::string& iText, int32_t iTimeOffset) {
  TRef<ITarvokInstance> instance = TarvokInstance();
  // The clock is the instance's: without one there is no time to expand against.
  if (!GetUseVariables() || !instance) return iText;
  // In 64 bits: two offsets near the ends of their range must not wrap into the past.
  const int64_t offset = static_cast<int64_t>(iTimeOffset) + GetTimeOffset();
  const TDateTime time = instance->FakeNow() + static_cast<double>(offset) / 86400.0;
  return ExpandTemplate(iText, instance, nullptr, std::string(), time, 0);
}

// ---- TBaseStringAction -----------------------------------------------------------------------------

std::string TBaseStringAction::GetCaption() {
  return Format("%s (%s)", TBaseAction::GetCaption().c_str(), GetData().c_str());
}

std::string TBaseStringAction::GetDataCaption() { return Tr("Data"); }

void TBaseStringAction::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TBaseAction::DoSaveXMLData(iElement, iFilter);
  iElement->AddChild(GetDataXMLNodeName(), fData);
}

void TBaseStringAction::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TBaseAction::DoLoadFromXML(iXML);
  fData.clear();
  const std::string name = GetDataXMLNodeName();
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (child->GetNodeName() != name) continue;
    try {
      fData = child->GetNodeText();
    } catch (const EXMLError&) {
      // Elements where text belongs: an unreadable value, as the stored fields treat it.
      fData.clear();
    }
  }
}

TRef<IPersistentObject> TBaseStringAction::DoSave(uint32_t iFilter) {
  TRef<IPersistentObject> object = TBaseAction::DoSave(iFilter);
  object->SetString(GetDataXMLNodeName(), fData);
  return object;
}

void TBaseStringAction::DoLoad(const TRef<IPersistentObject>& iSource) {
  TBaseAction::DoLoad(iSource);
  fData = iSource->FindString(GetDataXMLNodeName(), "");
}

void TBaseStringAction::DoAssign(TSerializableObject& iSource, bool iCopy) {
  TBaseAction::DoAssign(iSource, iCopy);
  if (auto* source = dynamic_cast<IBaseStringAction*>(&iSource)) fData = source->GetData();
}

}  // namespace tarvok
