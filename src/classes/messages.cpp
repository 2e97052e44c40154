// Messages and their one-line trace form.
#include "classes/messages.h"

#include <ctime>
#include <sys/time.h>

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

}  // namespace

TBaseMessage::TBaseMessage(std::string iMessageType, TObjectID iSender)
    : TBaseMessage(std::move(iMessageType), iSender, TVariantArray()) {}

TBaseMessage::TBaseMessage(std::string iMessageType, TObjectID iSender, TVariantArray iData)
    : fSender(iSender), fMessageType(std::move(iMessageType)), fData(std::move(iData)), fCreated(LocalNowDays()) {}

const Variant& TBaseMessage::GetData(int32_t iIndex) const {
  if (iIndex < 0 || static_cast<size_t>(iIndex) >= fData.size())
    throw ERangeError(Format("Message data index %d out of range (0..%d)", iIndex, static_cast<int>(fData.size()) - 1));
  return fData[static_cast<size_t>(iIndex)];
}

std::string TBaseMessage::GetInfo() const {
  std::string info = fMessageType + ' ' + ObjectIDToHex(fSender);
  for (const Variant& v : fData) {
    info += ' ';
    info += ValueText(v);
  }
  return info;
}

}  // namespace tarvok
