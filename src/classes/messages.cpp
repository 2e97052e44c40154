// Messages and their one-line trace form.
#include "classes/messages.h"

#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// Local wall-clock time as days since 1899-12-30. The offset from UTC is looked up once a second
// per thread: messages are many, and the offset changes only on whole seconds.
double LocalNowDays() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  thread_local time_t tSecond = -1;
  thread_local long tOffset = 0;
  if (tv.tv_sec != tSecond) {
    tm local;
    localtime_r(&tv.tv_sec, &local);
    tOffset = local.tm_gmtoff;
    tSecond = tv.tv_sec;
  }
  double localSecs = static_cast<double>(tv.tv_sec) + static_cast<double>(tOffset) + tv.tv_usec / 1e6;
  return localSecs / 86400.0 + 25569.0;
}

// Strings in traces stay printable ASCII: one "_" per character (code point) outside 32..127, and
// per byte of a broken UTF-8 sequence.
std::string PrintableText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += c >= 32 ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    bool whole = len > 1 && i + len <= s.size();
    for (size_t k = 1; whole && k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) whole = false;
    out += '_';
    i += whole ? len : 1;
  }
  return out;
}

std::string ValueText(const Variant& v) {
  switch (v.Type()) {
    case TVarType::Int32: return Format("%.8X", static_cast<uint32_t>(v.AsInt32()));
    case TVarType::UInt32: return Format("%.8X", v.AsUInt32());
    case TVarType::Int64: return Format("%.16llX", static_cast<unsigned long long>(v.AsInt64()));
    case TVarType::Double: return Format("%.15g", v.AsDouble());
    case TVarType::DateTime: {
      Variant::TDateTimeParts t = Variant::SplitDateTime(v.AsDateTime());
      return Format("%02d/%02d/%04d", t.Day, t.Month, t.Year);
    }
    case TVarType::Boolean: return v.AsBoolean() ? "T" : "F";
    case TVarType::String: return PrintableText(v.AsString());
    default: return "?";
  }
}

// Free message blocks, recycled in chains of kChain. A thread keeps up to two chains of its own
// and hands a whole chain to the shared depot (or takes one from it) under one lock: a thread that
// only frees and one that only allocates meet there once per kChain messages, not once per message
// as in the general heap. The depot keeps a bounded number of chains; the rest go back to the heap.
struct TFreeBlock {
  TFreeBlock* Next;
};

constexpr int kChain = 32;
constexpr size_t kDepotChains = 64;

struct TDepot {
  std::mutex Lock;
  std::vector<TFreeBlock*> Chains;  // each exactly kChain blocks long
};

// Never freed: messages are released during static destruction too.
TDepot& Depot() {
  static TDepot* depot = [] {
    auto* d = new TDepot;
    d->Chains.reserve(kDepotChains);
    return d;
  }();
  return *depot;
}

void FreeChain(TFreeBlock* iChain) {
  while (iChain) {
    TFreeBlock* next = iChain->Next;
    ::operator delete(iChain);
    iChain = next;
  }
}

// Plain data, so that it stays readable after the thread's destructors have run; TCacheRelease
// empties it when the thread ends.
struct TBlockCache {
  TFreeBlock* Head = nullptr;
  int Count = 0;
  bool Registered = false;
  bool Ended = false;
};
thread_local TBlockCache tCache;

struct TCacheRelease {
  ~TCacheRelease() {
    tCache.Ended = true;
    FreeChain(std::exchange(tCache.Head, nullptr));
    tCache.Count = 0;
  }
};
thread_local TCacheRelease tCacheRelease;

void* TakeBlock() {
  TBlockCache& cache = tCache;
  if (TFreeBlock* block = cache.Head) {
    cache.Head = block->Next;
    --cache.Count;
    return block;
  }
  if (cache.Ended) return nullptr;
  TFreeBlock* chain = nullptr;
  {
    TDepot& depot = Depot();
    std::lock_guard lock(depot.Lock);
    if (depot.Chains.empty()) return nullptr;
    chain = depot.Chains.back();
    depot.Chains.pop_back();
  }
  if (!cache.Registered) {
    (void)&tCacheRelease;
    cache.Registered = true;
  }
  cache.Head = chain->Next;
  cache.Count = kChain - 1;
  return chain;
}

bool GiveBlock(void* iBlock) {
  TBlockCache& cache = tCache;
  if (cache.Ended) return false;
  if (!cache.Registered) {
    (void)&tCacheRelease;
    cache.Registered = true;
  }
  auto* block = static_cast<TFreeBlock*>(iBlock);
  block->Next = cache.Head;
  cache.Head = block;
  if (++cache.Count < 2 * kChain) return true;
  // Two chains' worth: the newest chain goes to the depot, the older stays for this thread.
  TFreeBlock* chain = cache.Head;
  TFreeBlock* last = chain;
  for (int i = 1; i < kChain; ++i) last = last->Next;
  cache.Head = last->Next;
  last->Next = nullptr;
  cache.Count -= kChain;
  {
    TDepot& depot = Depot();
    std::lock_guard lock(depot.Lock);
    if (depot.Chains.size() < kDepotChains) {
      depot.Chains.push_back(chain);
      return true;
    }
  }
  FreeChain(chain);
  return true;
}

// Under AddressSanitizer every message comes from the heap, so that a message used after it was
// freed is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif

}  // namespace

void* TBaseMessage::operator new(std::size_t iSize) {
  if (kRecycle && iSize == sizeof(TBaseMessage))
    if (void* block = TakeBlock()) return block;
  return ::operator new(iSize);
}

void TBaseMessage::operator delete(void* iBlock, std::size_t iSize) noexcept {
  if (kRecycle && iSize == sizeof(TBaseMessage) && GiveBlock(iBlock)) return;
  ::operator delete(iBlock);
}

TBaseMessage::TBaseMessage(std::string iMessageType, TObjectID iSender)
    : fSender(iSender), fMessageType(std::move(iMessageType)), fCreated(LocalNowDays()) {}

TBaseMessage::TBaseMessage(std::string iMessageType, TObjectID iSender, TVariantArray iData)
    : fSender(iSender), fMessageType(std::move(iMessageType)), fCreated(LocalNowDays()) {
  fCount = static_cast<int32_t>(iData.size());
  if (fCount <= kInlineData)
    std::move(iData.begin(), iData.end(), fInline.begin());
  else
    fMore = std::move(iData);
}

TBaseMessage::TBaseMessage(std::string iMessageType, TObjectID iSender, std::initializer_list<Variant> iData)
    : fSender(iSender), fMessageType(std::move(iMessageType)), fCreated(LocalNowDays()) {
  fCount = static_cast<int32_t>(iData.size());
  if (fCount <= kInlineData)
    std::copy(iData.begin(), iData.end(), fInline.begin());
  else
    fMore.assign(iData.begin(), iData.end());
}

const Variant& TBaseMessage::GetData(int32_t iIndex) const {
  if (iIndex < 0 || iIndex >= fCount)
    throw ERangeError(Format("Message data index %d out of range (0..%d)", iIndex, fCount - 1));
  return Data()[iIndex];
}

std::string TBaseMessage::GetInfo() const {
  std::string info = fMessageType + ' ' + ObjectIDToHex(fSender);
  for (int32_t i = 0; i < fCount; ++i) {
    info += ' ';
    info += ValueText(Data()[i]);
  }
  return info;
}

}  // namespace tarvok
