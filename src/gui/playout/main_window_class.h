// The main-window classes through which the GUI modes start: one object per mode word, registered
// with the factory under IMainWindowClass, whose Run runs the mode until its main window closes.
//
//   TPlayoutMainWindowClass    "playout"   the standard playout window           module "Playout"
//   TLayoutMainWindowClass     "layout"    the free-layout window                 module "LayoutSkin"
//   TDesignerMainWindowClass   "designer"  the free-layout window in design mode  module "LayoutSkin"
//   TConfigMainWindowClass     "config"    the configuration utility              module "CoreGUI"
//   TTagMainWindowClass        "tag"       the file tagger                        module "CoreGUI"
//   TVTMainWindowClass         "vt"        voice tracking of one playlist file    module "VT" (gui/voicetrack/vt_mode.h)
//
// The three playout modes share TBasePlayoutMainWindowClass::Run, in this order: the playout
// instance reference is set; the single-instance guard runs (unless "only one instance" is off and
// the multi-instance module is loaded; a running copy is asked to show its window and Run returns);
// the application object is made; the title ("gui"/"Options"/"ApplicationTitle") and the icon
// ("ApplicationIcon") are set; the splash window shows (global option "SplashScreen"); the logging
// targets and the remote controls are switched on; the databases connect (on a worker, while the
// GUI thread keeps painting); DoCreateForm makes the main window; the event loop runs until it
// closes; the main window is freed; the reference is cleared. An error from the application step on
// ends Run and reaches the caller, the reference cleared.
//
// Each mode family keeps the instance in a program-wide reference that its GUI code reads (the
// playout main window takes its instance from PlayoutInstance()); Run sets it first and clears it
// last. All of this runs on the GUI (main) thread.
#pragma once

#include <string>

#include "gui/base/main_window_base.h"

class QWidget;

namespace tarvok::gui {

// The references of the mode families; null outside their Run.
const TRef<ITarvokInstance>& PlayoutInstance();
const TRef<ITarvokInstance>& ConfigInstance();
const TRef<ITarvokInstance>& TagInstance();
// The design-mode switch that the free-layout window reads when it is made.
bool LayoutDesignMode();

class TBasePlayoutMainWindowClass : public TBaseMainWindowClass {
 public:
  // The playout start above; iParameters are not read (the main window reads the command line).
  void Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>& iParameters) override;

 protected:
  // Makes the mode's main window, which Run shows, runs and frees; not shown yet.
  virtual QWidget* DoCreateForm() = 0;
};

class TPlayoutMainWindowClass : public TBasePlayoutMainWindowClass {
 public:
  std::string GetClassID() override { return "playout"; }

 protected:
  // The standard playout window; for now an empty main window.
  QWidget* DoCreateForm() override;
};

class TLayoutMainWindowClass : public TBasePlayoutMainWindowClass {
 public:
  std::string GetClassID() override { return "layout"; }

 protected:
  // Switches design mode off, then makes the free-layout window.
  QWidget* DoCreateForm() override;
};

class TDesignerMainWindowClass : public TBasePlayoutMainWindowClass {
 public:
  std::string GetClassID() override { return "designer"; }

 protected:
  // Switches design mode on, then makes the free-layout window with its designer.
  QWidget* DoCreateForm() override;
};

// The configuration utility: the icon, the title "J&T BRENLO Configuration", the form, the event
// loop; no logging targets, remote controls or databases are switched on.
class TConfigMainWindowClass : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "config"; }
  void Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>& iParameters) override;

 protected:
  // The configuration form (raises until it exists).
  virtual QWidget* DoCreateForm();
};

// The file tagger: the remote controls only with the global option "RemotesForTagging", the
// databases connected, the title "J&T BRENLO File Tagger", the form, the event loop.
class TTagMainWindowClass : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "tag"; }
  void Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>& iParameters) override;

 protected:
  // The tagger form (tag_files_form.h).
  virtual QWidget* DoCreateForm();
};

// What the GUI adds to the program before the instance starts: the main-window classes of the
// modules ("Playout" registers TPlayoutMainWindowClass, "LayoutSkin" the layout and designer
// classes), the logging targets' dialogs and the
// writer that lets lists reach the clipboard. main() calls it once.
void InstallGui();

}  // namespace tarvok::gui
