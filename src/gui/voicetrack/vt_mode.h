// TVTMainWindowClass: the mode "vt", voice tracking of one playlist file from the command line.
//
//   tarvok -mode vt /srv/hours/0800.qzp    // records between its first two items; on SAVE writes
//                                          // /srv/hours/0800.qzp-vt.qzp and ends with exit code 1
//
// Exactly one parameter, the playlist file, or "Usage: -mode vt <playlist filename>"; a playlist that
// does not load shows "Error loading %s: %s". The exit code is 1 when a voice track was made and the
// playlist saved, 0 otherwise (scripts test it). Registered by the module "VT" (vt_entry.h).
// GUI (main) thread only.
#pragma once

#include <string>

#include "gui/base/main_window_base.h"

namespace tarvok::gui {

class TVTMainWindowClass : public TBaseMainWindowClass {
 public:
  static constexpr const char* kResultSuffix = "-vt.qzp";

  std::string GetClassID() override { return "vt"; }
  void Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>& iParameters) override;
};

}  // namespace tarvok::gui
