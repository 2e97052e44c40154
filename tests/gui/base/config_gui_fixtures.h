// Fixtures of the configuration dialog tests: the Qt application for offscreen runs and a message
// dialog hook that records the questions and answers them.
#pragma once

#include <QApplication>

#include <deque>
#include <string>
#include <vector>

#include "gui/base/message_dialogs.h"
#include "gui_fixture.h"

namespace tarvok::test {

// One QApplication for the test program, on the offscreen platform unless one is chosen, with the
// GUI-thread message queue that instance forms need.
inline void EnsureQtApplication() { EnsureGuiApplication(); }

// Answers every message dialog while it lives: the queued answers in turn, then iDefault.
class TDialogAnswers {
 public:
  explicit TDialogAnswers(int iDefault = 0, std::deque<int> iAnswers = {})
      : fDefault(iDefault), fAnswers(std::move(iAnswers)) {
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& r) {
      Asked.push_back(r);
      if (fAnswers.empty()) return fDefault;
      int answer = fAnswers.front();
      fAnswers.pop_front();
      return answer;
    });
  }
  ~TDialogAnswers() { gui::SetMessageDialogHook(nullptr); }
  TDialogAnswers(const TDialogAnswers&) = delete;
  TDialogAnswers& operator=(const TDialogAnswers&) = delete;

  // New answers; forgets what was asked so far.
  void Reset(int iDefault, std::deque<int> iAnswers = {}) {
    fDefault = iDefault;
    fAnswers = std::move(iAnswers);
    Asked.clear();
  }

  std::vector<gui::TMessageDialogRequest> Asked;

 private:
  int fDefault;
  std::deque<int> fAnswers;
};

}  // namespace tarvok::test
