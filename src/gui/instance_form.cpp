// The factory adapter of form classes.
#include "gui/instance_form.h"

#include "platform/exceptions.h"

namespace tarvok::gui {

// Answers the factory's question for a type description from the class name of the wrapped form
// type, and refuses both generic creation calls by throwing, so the adapter describes a form class
// without creating one.
std::string TBaseInstanceFormAdapter::GetClassTypeDescription() {
  return TInstanceObject::GetClassTypeDescription(ClassNameOf(*fType));
}

TRef<IInterface> TBaseInstanceFormAdapter::CreateInstance(const TRef<IInstanceData>&) {
  throw EMessage("Use CreateForm.");
}

TRef<IInterface> TBaseInstanceFormAdapter::CreateInstanceWithParameters(const TRef<IInstanceData>&,
                                                                        const TVariantArray&) {
  throw EMessage("Use CreateForm.");
}

}  // namespace tarvok::gui
