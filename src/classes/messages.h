// Named messages and the interfaces of their dispatcher and of observable objects.
//
// A message is immutable once built and may be shared by any number of receivers and threads.
// Receivers are registered with the instance's dispatcher under a random handle; see
// message_dispatcher.h for delivery and message_queue.h for the receiving ends objects own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "classes/interfaces.h"
#include "classes/variant.h"

namespace tarvok {

// A receiver's handle at the dispatcher: random in 0..0x7FFFFFFE, never reused while registered.
using TMessageHandle = uint32_t;
// An object's identifier: random per object, non-negative.
using TObjectID = int64_t;

class IBaseMessage : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{48B8FA1A-685C-4A01-B672-4A3B5F94CC80}");
  virtual TObjectID GetSender() const = 0;
  virtual const std::string& GetMessageType() const = 0;
  virtual int32_t GetDataCount() const = 0;
  // The value at iIndex; outside 0..count-1 raises ERangeError.
  virtual const Variant& GetData(int32_t iIndex) const = 0;
  // One line for traces: type, sender, data values (see TBaseMessage).
  virtual std::string GetInfo() const = 0;
  // Local time at construction, in days since 1899-12-30.
  virtual double GetCreated() const = 0;
};

class TBaseMessage : public TInterfacedObject, public IBaseMessage {
 public:
  TBaseMessage(std::string iMessageType, TObjectID iSender);
  TBaseMessage(std::string iMessageType, TObjectID iSender, TVariantArray iData);
  TBaseMessage(std::string iMessageType, TObjectID iSender, std::initializer_list<Variant> iData);

  TObjectID GetSender() const override { return fSender; }
  const std::string& GetMessageType() const override { return fMessageType; }
  int32_t GetDataCount() const override { return fCount; }
  const Variant& GetData(int32_t iIndex) const override;
  // The type, a blank, the sender as 16 upper-case hex digits, then per value a blank and its text:
  // Int32/UInt32 8 hex digits (two's complement), Int64 16, Double in general form, DateTime as
  // "dd/mm/yyyy", Boolean "T"/"F", String with every character outside 32..127 as "_", else "?".
  std::string GetInfo() const override;
  double GetCreated() const override { return fCreated; }

  // Messages are made on one thread and freed on another, a million a second at peak: their
  // memory is recycled through per-thread caches instead of the general heap.
  static void* operator new(std::size_t iSize);
  static void operator delete(void* iBlock, std::size_t iSize) noexcept;

 private:
  // Most messages carry one or two values: those live in the message itself.
  static constexpr int32_t kInlineData = 2;

  const Variant* Data() const { return fCount <= kInlineData ? fInline.data() : fMore.data(); }

  const TObjectID fSender;
  const std::string fMessageType;
  std::array<Variant, kInlineData> fInline;
  TVariantArray fMore;
  int32_t fCount = 0;
  const double fCreated;
};

inline TRef<IBaseMessage> NewMessage(std::string iMessageType, TObjectID iSender) {
  return MakeRef<TBaseMessage>(std::move(iMessageType), iSender);
}
inline TRef<IBaseMessage> NewMessage(std::string iMessageType, TObjectID iSender, TVariantArray iData) {
  return MakeRef<TBaseMessage>(std::move(iMessageType), iSender, std::move(iData));
}
inline TRef<IBaseMessage> NewMessage(std::string iMessageType, TObjectID iSender, std::initializer_list<Variant> iData) {
  return MakeRef<TBaseMessage>(std::move(iMessageType), iSender, iData);
}

// The receiver callback registered with the dispatcher; a queue's OnMessage handler has the same
// shape.
using TMessageProc = std::function<void(const TRef<IBaseMessage>& iMessage)>;
using TMessageEvent = TMessageProc;

class IMessageDispatcher : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E978F611-0B4A-4427-AC1F-EB44E0934AF2}");
  // Registers a receiver. A direct receiver runs in the posting thread (the one posting or
  // broadcasting) and must only queue the message and return; the others run on the dispatch thread.
  virtual TMessageHandle CreateQueue(TMessageProc iProc, bool iDirect) = 0;
  // Unregisters; on return no callback of the handle runs or will start (from inside the handle's
  // own callback it returns at once).
  virtual void DeleteQueue(TMessageHandle iHandle) = 0;
  // Unknown or deleted handles drop the message without error.
  virtual void PostMessage(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) = 0;
  virtual void PostMessageDelayed(TMessageHandle iHandle, int32_t iDelay, const TRef<IBaseMessage>& iMessage) = 0;
  // Posts to every catch-all receiver in the order they were added.
  virtual void BroadcastMessage(const TRef<IBaseMessage>& iMessage) = 0;
  virtual void SetCatchAll(TMessageHandle iHandle, bool iValue) = 0;
  // Whether any catch-all receiver is registered, so that a sender with no observers of its own
  // need not build a message nobody gets. A dispatcher that cannot tell answers true.
  virtual bool HasCatchAll() { return true; }
  // Waits up to iTimeout ms until no message for iHandle waits in the dispatch FIFO and no callback
  // of it runs; whether that was reached. For shutting down without losing queued reports.
  virtual bool DrainQueue(TMessageHandle iHandle, uint32_t iTimeout) = 0;
};

// An object that posts its notifications to the handles of its observers.
class IObservable : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8532953B-320D-418B-A447-AC95DFAC368B}");
  virtual void AddObserver(TMessageHandle iHandle) = 0;
  virtual void RemoveObserver(TMessageHandle iHandle) = 0;
  virtual TObjectID GetObjectID() = 0;
};

}  // namespace tarvok
