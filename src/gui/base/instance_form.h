// Forms of the instance: TInstanceForm, the base of every panel, window and dialog that belongs to
// the running instance, its factory adapter, and MakeForm, the one way forms are made.
//
// A form holds the instance from its first constructor on, receives the notifications of the
// objects it observes on the GUI thread through its own queue, and is registered with the factory
// by its class attributes:
//
//   class TTalkTimerForm : public TBaseInstanceForm {
//     Q_OBJECT
//     TARVOK_CLASS_ATTRIBUTES(TTalkTimerForm, ClassIDAttribute("TalkTimer"), ClassDescriptionAttribute("Talk timer"))
//    public:
//     TTalkTimerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TBaseInstanceForm(iOwner, iInstance) {
//       setWindowTitle("Talk Timer");               // English; the create step translates it
//     }
//     void AfterConstruction() override {
//       TBaseInstanceForm::AfterConstruction();      // the queue exists from here on
//       fMessageQueue->BeginObserve(fPlayer);
//     }
//     void BeforeDestruction() override {
//       fMessageQueue->EndObserve(fPlayer);
//       TBaseInstanceForm::BeforeDestruction();      // no notification arrives after this
//     }
//    protected:
//     void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
//       if (iMessage->GetMessageType() == "PLAYER_CHANGE") update();
//     }
//   };
//   factory->RegisterClass(kToolWindowGUID, InstanceFormAdapterOf<TTalkTimerForm>(), 0);
//   QWidget* form = Supports<IInstanceFormAdapter>(c)->CreateForm(owner, instance);
//
// Dialogs derive from TBaseInstanceDialog (TInstanceForm<QDialog>) the same way. The file that
// derives includes <QWidget> or <QDialog>; this header names Qt classes only.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "classes/factory_class.h"
#include "classes/instance_data.h"
#include "classes/message_queue.h"
#include "classes/messages.h"

class QDialog;
class QWidget;

namespace tarvok::gui {

namespace form_detail {
// The Qt side of the form base, out of line.
// Marks iForm as the root of a form of its own (linked controls and translation stop there).
void MarkInstanceForm(QWidget* iForm);
// Passes the texts of iForm's controls through the translation layer, not descending into nested
// forms (they translate their own).
void TranslateFormTexts(QWidget* iForm);
}  // namespace form_detail

// A form made by MakeForm is an object of this class: its destructor runs first and calls
// BeforeDestruction while every member of T is still there.
template <class T>
class TMadeForm final : public T {
 public:
  using T::T;
  ~TMadeForm() override { this->BeforeDestruction(); }
};

// Creates a form and then runs its AfterConstruction step (the create step of instance forms, loading
// controls and other work that needs the finished object, which a constructor cannot call
// virtually). Forms with a BeforeDestruction step get it run before any of their destructors. The
// caller (or the Qt owner given to the constructor) frees the form.
template <class T, class... Args>
T* MakeForm(Args&&... args) {
  T* form;
  if constexpr (requires(T* t) { t->BeforeDestruction(); })
    form = new TMadeForm<T>(std::forward<Args>(args)...);
  else
    form = new T(std::forward<Args>(args)...);
  if constexpr (requires { form->AfterConstruction(); }) {
    try {
      form->AfterConstruction();
    } catch (...) {
      delete form;
      throw;
    }
  }
  return form;
}

// The base of instance forms over a Qt widget class (QWidget or QDialog).
template <class TBase>
class TInstanceForm : public TBase {
 public:
  // iInstance is kept before the base widget exists, so every handler may rely on it.
  TInstanceForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TBase(iOwner), fInstance(iInstance) {
    form_detail::MarkInstanceForm(this);
  }
  ~TInstanceForm() override { ReleaseMessageQueue(); }
  TInstanceForm(const TInstanceForm&) = delete;
  TInstanceForm& operator=(const TInstanceForm&) = delete;

  // The create step, run by MakeForm after every constructor: translates the texts of the controls,
  // then makes the queue, whose notifications go to DoProcessMessage. Overrides call the base
  // first and use fMessageQueue only after it.
  virtual void AfterConstruction() {
    form_detail::TranslateFormTexts(this);
    fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
    fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { DoProcessMessage(iMessage); });
  }
  // Run before the destructors: stops and frees the queue, dropping notifications still waiting.
  // Overrides end their observations first and call the base last.
  virtual void BeforeDestruction() { ReleaseMessageQueue(); }

  const TRef<IInstanceData>& Instance() const { return fInstance; }
  TVCLMessageQueue* MessageQueue() const { return fMessageQueue.get(); }

 protected:
  // Every notification of the queue, one at a time, on the GUI thread. An EMessage raised here goes
  // to the system log as an error and the next notification is still delivered.
  virtual void DoProcessMessage(const TRef<IBaseMessage>& iMessage) {}

  TRef<IInstanceData> fInstance;
  std::unique_ptr<TVCLMessageQueue> fMessageQueue;

 private:
  void ReleaseMessageQueue() {
    if (fMessageQueue) fMessageQueue->SetOnMessage(nullptr);
    fMessageQueue.reset();
  }
};

using TBaseInstanceForm = TInstanceForm<QWidget>;
using TBaseInstanceDialog = TInstanceForm<QDialog>;

// A form class as the factory holds it.
class IInstanceFormAdapter : public virtual IFactoryClass {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2EAAB531-1382-4810-9C6B-7286EE00F08F}");
  // A new form of the class, neither shown nor translated further: the caller shows it and frees
  // it unless iOwner owns it.
  virtual QWidget* CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) = 0;
};

// IInstanceFormAdapter over a form class: identifier, description, category, priority and colour
// come from the class attributes; forms are made by the class's creator (the form families' adapters
// make theirs with their own arguments), never by CreateInstance, which raises "Use CreateForm.".
class TBaseInstanceFormAdapter : public TInterfacedObject, public virtual IInstanceFormAdapter {
 public:
  using TCreateForm = QWidget* (*)(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // iCreate null: the class is made only through its family's adapter, and CreateForm raises.
  TBaseInstanceFormAdapter(const std::type_info& iType, const TClassAttributes& (*iAttributes)(),
                           TCreateForm iCreate = nullptr)
      : fType(&iType), fAttributes(iAttributes), fCreate(iCreate) {}

  QWidget* CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) override;
  // The C++ class name of the form class ("TGeneralEditPlaylistItemPageForm").
  std::string ClassName() const { return ClassNameOf(*fType); }
  std::string GetClassID() override { return fAttributes().ID; }
  std::string GetClassDescription() override { return fAttributes().Description; }
  std::string GetClassTypeDescription() override;
  std::string GetClassCategory() override { return fAttributes().Category; }
  int32_t GetClassPriority() override { return fAttributes().Priority; }
  TColor GetClassColor() override { return fAttributes().Color; }
  void InitializeClass(const TRef<IInstanceData>&) override {}
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override;
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray& iParameters) override;

 private:
  const std::type_info* fType;
  const TClassAttributes& (*fAttributes)();
  TCreateForm fCreate;
};

// The adapter of form class T, made with T's constructor (owner, instance).
template <class T>
TRef<IInstanceFormAdapter> InstanceFormAdapterOf() {
  TBaseInstanceFormAdapter::TCreateForm create = [](QWidget* iOwner,
                                                    const TRef<IInstanceData>& iInstance) -> QWidget* {
    return MakeForm<T>(iOwner, iInstance);
  };
  return MakeRef<TBaseInstanceFormAdapter>(typeid(T), &ClassAttributesOf<T>, create);
}

}  // namespace tarvok::gui
