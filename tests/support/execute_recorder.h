// Records the command lines ("EXECUTE" notifications) of an instance's remote controller, in order,
// as they are delivered on the dispatcher thread.
//
//   test::TExecuteRecorder executed(*instance);
//   action->Execute(0, 0);
//   EXPECT_THAT(executed.Take(), ElementsAre("PLAYER 1 START"));
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "classes/message_dispatcher.h"
#include "classes/remote_controller.h"
#include "services/tarvok_instance.h"

namespace tarvok::test {

class TExecuteRecorder {
 public:
  explicit TExecuteRecorder(ITarvokInstance& iInstance) : fDispatcher(iInstance.GetMessageDispatcher()) {
    fHandle = fDispatcher->CreateQueue(
        [this](const TRef<IBaseMessage>& iMessage) {
          if (iMessage->GetMessageType() != "EXECUTE") return;
          std::lock_guard lock(fMutex);
          fLines.push_back(iMessage->GetData(0).AsString());
        },
        true);
    fRemotes = Supports<IObservable>(iInstance.GetRemoteController());
    fRemotes->AddObserver(fHandle);
  }
  ~TExecuteRecorder() {
    fRemotes->RemoveObserver(fHandle);
    fDispatcher->DeleteQueue(fHandle);
  }
  TExecuteRecorder(const TExecuteRecorder&) = delete;
  TExecuteRecorder& operator=(const TExecuteRecorder&) = delete;
  // The lines delivered so far; the recorder starts afresh.
  std::vector<std::string> Take() {
    std::lock_guard lock(fMutex);
    return std::exchange(fLines, {});
  }

 private:
  TRef<IMessageDispatcher> fDispatcher;
  TRef<IObservable> fRemotes;
  TMessageHandle fHandle = 0;
  std::mutex fMutex;
  std::vector<std::string> fLines;
};

}  // namespace tarvok::test
