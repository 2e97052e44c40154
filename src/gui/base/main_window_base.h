// The base of the main-window classes (one object per mode word, registered with the factory under
// IMainWindowClass, whose Run runs the mode until its main window closes) and the steps that the
// modes' Run share: the folder of the images, the application title and the program's own icon.
//
//   class TTagMainWindowClass : public TBaseMainWindowClass {
//     std::string GetClassID() override { return "tag"; }
//     void Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>& iParameters) override {
//       TGuiApplication application(ImagesFolder());
//       SetProgramIcon("icon_file");
//       SetApplicationTitle("J&T BRENLO File Tagger");
//       ...
//     }
//   };
#pragma once

#include <string>

#include "classes/class_attributes.h"
#include "instance/main_window.h"

namespace tarvok::gui {

class TBaseMainWindowClass : public TInterfacedObject, public virtual IMainWindowClass {
 public:
  std::string GetClassDescription() override { return std::string(); }
  // "Main window", translated.
  std::string GetClassTypeDescription() override;
  std::string GetClassCategory() override { return std::string(); }
  int32_t GetClassPriority() override { return 0; }
  TColor GetClassColor() override { return clNone; }
  void InitializeClass(const TRef<IInstanceData>&) override {}
  // A mode class is run, never made: both raise EMessage "Call Run() instead.".
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override;
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray& iParameters) override;
};

// The program's own folder, whose "images" folder replaces built-in pictures; empty when unknown.
std::string ImagesFolder();
// The application's display name, which window captions carry.
void SetApplicationTitle(const std::string& iTitle);
// The built-in picture iName as the application's icon; a picture that cannot be loaded leaves the
// default icon and logs a warning.
void SetProgramIcon(const char* iName);

}  // namespace tarvok::gui
