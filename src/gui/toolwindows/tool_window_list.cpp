// The tool-window wrapper, the factory class of tool-window forms and the list's helpers.
#include "gui/toolwindows/tool_window_list.h"

#include <utility>

#include "gui/toolwindows/base_tool_window.h"
#include "platform/exceptions.h"

namespace tarvok::gui {

// ---- TToolWindowAdapter ---------------------------------------------------------------------------

TToolWindowAdapter::TToolWindowAdapter(const std::type_info& iType, const TClassAttributes& (*iAttributes)(),
                                       TCreateToolWindow iCreate)
    : TBaseInstanceFormAdapter(iType, iAttributes), fCreateToolWindow(iCreate) {}

QWidget* TToolWindowAdapter::CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  return fCreateToolWindow(iOwner, iInstance);
}

TBaseToolWindowForm* TToolWindowAdapter::CreateToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  return fCreateToolWindow(iOwner, iInstance);
}

// The factory hands out a wrapper and not the bare form. The wrapper makes its form in its
// constructor, through the adapter it is given here, and keeps a reference to that adapter for
// later copies.
TRef<IInterface> TToolWindowAdapter::CreateInstance(const TRef<IInstanceData>& iInstance) {
  TRef<TToolWindowWrapper> wrapper = MakeRef<TToolWindowWrapper>(iInstance, TRef<TToolWindowAdapter>(this));
  return TRef<IInterface>(static_cast<IToolWindow*>(wrapper.Get()));
}

TRef<IInterface> TToolWindowAdapter::CreateInstanceWithParameters(const TRef<IInstanceData>&, const TVariantArray&) {
  throw EMessage("Not implemented.");
}

// ---- TToolWindowWrapper ---------------------------------------------------------------------------

TToolWindowWrapper::TToolWindowWrapper(const TRef<IInstanceData>& iInstance, const TRef<TToolWindowAdapter>& iClass)
    : TConfigObject(iInstance), fClass(iClass), fForm(iClass->CreateToolWindowForm(nullptr, iInstance)) {}

TToolWindowWrapper::~TToolWindowWrapper() {
  // The member is cleared before the delete, so GetForm and ToolWindowForm already answer null
  // while the form is being destroyed. If a parent widget has freed the form earlier, the QPointer
  // is null and the delete does nothing.
  QWidget* form = fForm.data();
  fForm = nullptr;
  delete form;
}

QWidget* TToolWindowWrapper::GetForm() { return fForm.data(); }

TBaseToolWindowForm* TToolWindowWrapper::ToolWindowForm() const {
  // The static cast holds because fForm is set only from CreateToolWindowForm, or to null. Callers
  // must test the result, since the form can be gone before the wrapper.
  return static_cast<TBaseToolWindowForm*>(fForm.data());
}

std::string TToolWindowWrapper::GetObjectClassID() const { return fClass->GetClassID(); }

std::string TToolWindowWrapper::GetObjectClassDescription() const { return fClass->GetClassDescription(); }

TRef<IConfigValues> TToolWindowWrapper::DoGetConfig() {
  TRef<IConfigValues> values = TConfigObject::DoGetConfig();
  if (TBaseToolWindowForm* form = ToolWindowForm()) {
    TRef<IConfigValues> own = form->GetConfig();
    // The form's entries are appended to the wrapper's own set, which keeps them in one flat
    // section. Without a form only the wrapper's own values are returned.
    for (int i = 0; i < own->GetCount(); ++i) values->Add(own->GetItem(i));
  }
  return values;
}

void TToolWindowWrapper::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TConfigObject::DoSetConfig(iConfig);
  if (TBaseToolWindowForm* form = ToolWindowForm()) form->SetConfig(iConfig);
}

std::string TToolWindowWrapper::DoGetCaption() {
  TBaseToolWindowForm* form = ToolWindowForm();
  return form ? form->GetCaption() : GetObjectClassDescription();
}

TRef<ISerializable> TToolWindowWrapper::NewOfSameClass() const {
  // Only the instance and the form class carry over: the constructor makes a second form, and no
  // settings are copied here.
  TRef<TToolWindowWrapper> copy = MakeRef<TToolWindowWrapper>(fInstance, fClass);
  return TRef<ISerializable>(copy.Get());
}

// ---- helpers --------------------------------------------------------------------------------------

TBaseToolWindowForm* ToolWindowFormOf(const TRef<IInterface>& iObject) {
  TRef<IToolWindow> window = Supports<IToolWindow>(iObject);
  // The cast is checked because IToolWindow promises no more than a QWidget; another kind of
  // widget, or none, gives null.
  return window ? dynamic_cast<TBaseToolWindowForm*>(window->GetForm()) : nullptr;
}

}  // namespace tarvok::gui
