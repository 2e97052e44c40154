// The remote controller and the plain remote list.
#include "classes/remote_controller.h"

#include "classes/log_hooks.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// Removes leading and trailing characters of codes 0 to 32.
std::string TrimControl(const std::string& iText) {
  // The unsigned casts keep bytes above 127, negative where char is signed, from passing as
  // control codes. Text made up only of characters to trim gives an empty string.
  size_t first = 0, last = iText.size();
  while (first < last && static_cast<unsigned char>(iText[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(iText[last - 1]) <= 32) --last;
  return iText.substr(first, last - first);
}

}  // namespace

TRef<IRemote> TRemoteList::GetItem(int iIndex) { return Supports<IRemote>(TConfigObjectList::GetItem(iIndex)); }

TRemoteController::TRemoteController(const TRef<IInstanceData>& iInstance) : TRemoteList(iInstance) {}

TRef<IBaseList> TRemoteController::CreateEmpty() {
  return TRef<IBaseList>(MakeRef<TRemoteList>(fInstance, TConfigObjectList::TPassive{}).Get());
}

void TRemoteController::BeginPFL() {
  InUpdate([&] {
    // Only the step from 0 to 1 posts; further users just raise the count.
    if (fPFLCount++ == 0) Notify("PFL_ON");
  });
}

void TRemoteController::EndPFL() {
  InUpdate([&] {
    // An unpaired release would leave the count below zero and swallow every later "PFL_ON".
    if (fPFLCount <= 0) {
      SystemLog(lcWarning, Tr("Pre-fade listening ended more often than it began"));
      fPFLCount = 0;
      return;
    }
    // With two users the first release goes from 2 to 1 and posts nothing, the second reaches 0
    // and posts.
    if (--fPFLCount == 0) Notify("PFL_OFF");
  });
}

int32_t TRemoteController::GetPFLCount() { return GetValue(fPFLCount); }

void TRemoteController::ExecuteCommand(const std::string& iCommand) {
  std::string text = TrimControl(iCommand);
  while (!text.empty()) {
    // Cuts one command off the front per round. "A;;B" gives "A", then an empty part that is
    // skipped, then "B"; a line without ";" is one command and ends the loop.
    const size_t pos = text.find(';');
    std::string part = pos == std::string::npos ? text : text.substr(0, pos);
    text = pos == std::string::npos ? std::string() : TrimControl(text.substr(pos + 1));
    if (!part.empty()) NotifyWithData("EXECUTE", {Variant(std::move(part))});
  }
}

void TRemoteController::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // A message without data counts as an empty line, which executes nothing.
  if (iMessage->GetMessageType() == "REMOTE_COMMAND")
    ExecuteCommand(iMessage->GetDataCount() > 0 ? iMessage->GetData(0).AsString() : std::string());
}

}  // namespace tarvok
