// Variant: the one dynamically typed value that message data, field access and script values carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "classes/interfaces.h"

namespace tarvok {

// The kinds a Variant can hold. A date-time counts days since 1899-12-30 (the fraction is the time
// of day); it is a kind of its own so that it keeps its meaning when it travels with other values.
enum class TVarType : uint8_t { Null, Boolean, Int32, UInt32, Int64, Double, String, DateTime, Interface };

// The name of a kind for error texts ("Null", "Boolean", "Int32", ...).
const char* VarTypeName(TVarType iType);

class Variant {
 public:
  Variant() noexcept = default;  // null
  Variant(bool iValue) : fValue(iValue) {}
  Variant(int32_t iValue) : fValue(iValue) {}
  Variant(uint32_t iValue) : fValue(iValue) {}
  Variant(int64_t iValue) : fValue(iValue) {}
  Variant(double iValue) : fValue(iValue) {}
  Variant(std::string iValue) : fValue(std::move(iValue)) {}
  Variant(std::string_view iValue) : fValue(std::string(iValue)) {}
  // Without this a literal would pick the bool constructor.
  Variant(const char* iValue) : fValue(std::string(iValue ? iValue : "")) {}
  Variant(TRef<IInterface> iValue) : fValue(std::move(iValue)) {}
  template <class T, class = std::enable_if_t<std::is_convertible_v<T*, IInterface*> && !std::is_same_v<T, IInterface>>>
  Variant(const TRef<T>& iValue) : fValue(TRef<IInterface>(iValue.Get())) {}

  static Variant DateTime(double iDays) {
    Variant v;
    v.fValue = TDateTimeBox{iDays};
    return v;
  }

  TVarType Type() const noexcept { return static_cast<TVarType>(fValue.index()); }
  bool IsNull() const noexcept { return fValue.index() == 0; }

  // Conversions. Numbers convert among each other (an integer target out of range raises
  // EIntOverflow, a double is rounded to nearest), Boolean is 0 or 1, a string is parsed in the
  // locale-free form; what does not convert (null to a number, text that is no number, an interface
  // to anything but an interface) raises EConvertError.
  bool AsBoolean() const;
  int32_t AsInt32() const;
  uint32_t AsUInt32() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  double AsDateTime() const;
  // Null gives an empty text; numbers come out locale-free; a date-time as "YYYY-MM-DD HH:MM:SS".
  std::string AsString() const;
  // Null gives none; other kinds raise EConvertError.
  TRef<IInterface> AsInterface() const;

  // The civil parts of a date-time in days since 1899-12-30; the time is truncated to milliseconds.
  struct TDateTimeParts {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
  };
  static TDateTimeParts SplitDateTime(double iDays);

  // Same kind and same value (an Int32 5 differs from an Int64 5).
  friend bool operator==(const Variant& a, const Variant& b) { return a.fValue == b.fValue; }

 private:
  struct TDateTimeBox {
    double Days;
    friend bool operator==(const TDateTimeBox& a, const TDateTimeBox& b) { return a.Days == b.Days; }
  };
  std::variant<std::monostate, bool, int32_t, uint32_t, int64_t, double, std::string, TDateTimeBox, TRef<IInterface>>
      fValue;
};

using TVariantArray = std::vector<Variant>;

}  // namespace tarvok
