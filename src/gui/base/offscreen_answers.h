// Answers for the dialogs of a mode that runs without a display: while the object lives on the
// offscreen platform, each message dialog is logged and takes its default button, and each file
// dialog is logged and cancelled. Hooks that others set (tests) stay, and on a real display the
// object does nothing.
//
//   TOffscreenAnswers offscreenAnswers;   // in a mode's Run, after the application object exists
#pragma once

namespace tarvok::gui {

class TOffscreenAnswers {
 public:
  TOffscreenAnswers();
  ~TOffscreenAnswers();
  TOffscreenAnswers(const TOffscreenAnswers&) = delete;
  TOffscreenAnswers& operator=(const TOffscreenAnswers&) = delete;

 private:
  bool fDialogs = false;
  bool fFiles = false;
};

}  // namespace tarvok::gui
