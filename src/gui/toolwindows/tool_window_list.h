// The configuration side of tool windows: the wrapper that owns one tool-window form and stores its
// settings, the factory class of a tool-window form class, and the list of configured tool windows.
//
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TClockToolWindowForm>(), 0);
//   TRef<TToolWindowList> list = MakeRef<TToolWindowList>(instance);
//   list->SetConfig(config->ReadMultiSectionValues(ccScreenObjects, "ScreenObject"));   // "Type" = class ID
//   TBaseToolWindowForm* form = ToolWindowFormOf(TRef<IInterface>(list->GetItem(0).Get()));
//
// A wrapper's stored "Type" is the class ID of its form's class; its values are "Enabled" followed
// by the form's own keys (see TBaseToolWindowForm::GetConfig). GUI thread only: the wrapper makes and
// frees a widget.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

#include "classes/config_object.h"
#include "gui/base/instance_form.h"
#include "gui/toolwindows/tool_window.h"

namespace tarvok::gui {

class TBaseToolWindowForm;

// The factory class of one tool-window form class.
class TToolWindowAdapter : public TBaseInstanceFormAdapter {
 public:
  using TCreateToolWindow = TBaseToolWindowForm* (*)(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  TToolWindowAdapter(const std::type_info& iType, const TClassAttributes& (*iAttributes)(),
                     TCreateToolWindow iCreate);

  // A new form of the class, not shown; freed by iOwner or the caller.
  QWidget* CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) override;
  TBaseToolWindowForm* CreateToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // A new TToolWindowWrapper for the class, as its IToolWindow.
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override;
  // Raises "Not implemented.".
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray& iParameters) override;

 private:
  TCreateToolWindow fCreateToolWindow;
};

// A configuration object that owns exactly one tool-window form: what the list stores and what the
// configuration store sees; the form is the visible part.
class TToolWindowWrapper : public TConfigObject, public virtual IToolWindow {
 public:
  TToolWindowWrapper(const TRef<IInstanceData>& iInstance, const TRef<TToolWindowAdapter>& iClass);
  ~TToolWindowWrapper() override;

  QWidget* GetForm() override;
  TBaseToolWindowForm* ToolWindowForm() const;
  // The form class's identifier and description, so that "Type" names the tool-window class.
  std::string GetObjectClassID() const override;
  std::string GetObjectClassDescription() const override;

 protected:
  // The object's own values, then the form's.
  TRef<IConfigValues> DoGetConfig() override;
  // The object's own values, then the same set to the form.
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;
  std::string DoGetCaption() override;
  // Copies (the configuration page's working list) get a form of the same class. The wrapper adds
  // no stored fields to its parent's, but is made with its form class, which the field-table macro's
  // maker cannot pass: these two are what that line would give.
  TRef<ISerializable> NewOfSameClass() const override;
  const std::type_info& FieldTableClass() const override { return typeid(TToolWindowWrapper); }

 private:
  TRef<TToolWindowAdapter> fClass;
  // A form freed by a window it was placed in leaves this null instead of dangling.
  QPointer<QWidget> fForm;
};

// The list of configured tool windows (category "screenobjects", sections "ScreenObject<n>").
class TToolWindowList : public TConfigObjectList, public virtual IToolWindowList {
  TARVOK_CLASS_ATTRIBUTES(TToolWindowList, ClassIDAttribute("ToolWindowList"))
  TARVOK_SERIALIZABLE(TToolWindowList, TConfigObjectList)
  TARVOK_PERSISTENT_LIST_GUIDS(IToolWindowList::IID, IToolWindow::IID)
 public:
  using TConfigObjectList::TConfigObjectList;
};

// The tool-window form an object owns; null when it is no tool window.
TBaseToolWindowForm* ToolWindowFormOf(const TRef<IInterface>& iObject);

}  // namespace tarvok::gui
