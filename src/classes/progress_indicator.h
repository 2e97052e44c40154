// IProgressIndicator, through which long operations report progress, and the one that shows nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "classes/interfaces.h"

namespace tarvok {

enum TProgressRateMode { rmNone, rmNormal, rmPercent, rmNumber, rmBytes };
enum TSkipRetryAbort { srtSkip, srtRetry, srtAbort };

class IProgressIndicator : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{57F0505E-81AE-44BA-ACAD-5AE34FD00E60}");
  virtual void StartProgress() = 0;
  virtual void StopProgress() = 0;
  virtual void SetRateMode(TProgressRateMode iMode) = 0;
  virtual void SetMax(int64_t iMax) = 0;
  virtual void SetPosition(int64_t iPosition) = 0;
  virtual void StepIt() = 0;
  virtual void SetTitle(const std::string& iTitle) = 0;
  virtual void SetCurrentItem(const std::string& iItem) = 0;
  virtual void AddMessage(const std::string& iMessage) = 0;
  virtual TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) = 0;
  virtual void Cancel() = 0;
  virtual bool WasCanceled() = 0;
  virtual TRef<IProgressIndicator> CreateSubIndicator() = 0;
};

// Serves wherever an indicator is required and no progress is to be shown: errors are skipped, and
// it reports cancellation only after Cancel.
class TDummyProgressIndicator : public TInterfacedObject, public IProgressIndicator {
 public:
  void StartProgress() override {}
  void StopProgress() override {}
  void SetRateMode(TProgressRateMode) override {}
  void SetMax(int64_t) override {}
  void SetPosition(int64_t) override {}
  void StepIt() override {}
  void SetTitle(const std::string&) override {}
  void SetCurrentItem(const std::string&) override {}
  void AddMessage(const std::string&) override {}
  TSkipRetryAbort SkipRetryAbort(const std::string&) override { return srtSkip; }
  void Cancel() override { fWasCanceled.store(true); }
  bool WasCanceled() override { return fWasCanceled.load(); }
  TRef<IProgressIndicator> CreateSubIndicator() override { return MakeRef<TDummyProgressIndicator>(); }

 private:
  std::atomic<bool> fWasCanceled{false};
};

// Puts a do-nothing indicator in place of a missing one.
inline void EnsureProgressIndicator(TRef<IProgressIndicator>& ioIndicator) {
  if (!ioIndicator) ioIndicator = MakeRef<TDummyProgressIndicator>();
}

}  // namespace tarvok
