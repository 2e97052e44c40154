// Class attributes: the identifier, description, category, priority and colour of a class.
//
// How a class declares its attributes: one line in the class body naming the class and any of the
// five attributes, in any order (a later one of the same kind wins):
//
//   class TPlaylist : public TUpdateObject {
//     TARVOK_CLASS_ATTRIBUTES(TPlaylist, ClassIDAttribute("Playlist"), ClassDescriptionAttribute("Playlist"),
//                             ClassCategoryAttribute("Lists"), ClassPriorityAttribute(10),
//                             ClassColorAttribute(0x00FF00))
//    public:
//     ...
//   };
//
// The macro leaves the class body in the public section. Attributes belong to the class that
// declares them: a subclass without its own TARVOK_CLASS_ATTRIBUTES line gets the defaults (its own
// class name as identifier and description, empty category, priority 0, colour clNone), never its
// parent's values. Description and category are written in English and translated when read.
// The class name is the C++ class name without namespace.
//
// Reading them: ClassAttributesOf<TPlaylist>() for a class, GetObjectClassAttributes() (and
// GetObjectClassID, ...) of TInstanceObject for the class an object really has.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace tarvok {

using TColor = int32_t;
// "No colour".
inline constexpr TColor clNone = 0x1FFFFFFF;

struct TClassAttributes {
  std::string ID;
  std::string Description;
  std::string Category;
  int32_t Priority = 0;
  TColor Color = clNone;
};

// One declared attribute, as written in a TARVOK_CLASS_ATTRIBUTES line.
struct TClassAttribute {
  enum TKind { kID, kDescription, kCategory, kPriority, kColor };
  TKind Kind;
  const char* Text;
  int32_t Number;
};

constexpr TClassAttribute ClassIDAttribute(const char* iValue) { return {TClassAttribute::kID, iValue, 0}; }
constexpr TClassAttribute ClassDescriptionAttribute(const char* iValue) {
  return {TClassAttribute::kDescription, iValue, 0};
}
constexpr TClassAttribute ClassCategoryAttribute(const char* iValue) { return {TClassAttribute::kCategory, iValue, 0}; }
constexpr TClassAttribute ClassPriorityAttribute(int32_t iValue) { return {TClassAttribute::kPriority, nullptr, iValue}; }
constexpr TClassAttribute ClassColorAttribute(TColor iValue) { return {TClassAttribute::kColor, nullptr, iValue}; }

using TDeclaredClassAttributesFn = std::span<const TClassAttribute> (*)();

// Which class declared the attributes an object sees through its nearest declaring ancestor.
struct TClassDeclaration {
  const std::type_info* Type = nullptr;
  TDeclaredClassAttributesFn Declared = nullptr;
};

// The C++ class name of a type, without namespace ("TPlaylist").
std::string ClassNameOf(const std::type_info& iType);

// The cached record of a class; iDeclared is the class's own declaration or null when it has none.
// Built once per class under the cache's lock and kept for the whole run.
const TClassAttributes& GetClassAttributes(const std::type_info& iType, TDeclaredClassAttributesFn iDeclared);

template <class T>
constexpr TDeclaredClassAttributesFn OwnClassAttributes() {
  if constexpr (requires { typename T::TClassAttributesOwner; }) {
    if constexpr (std::is_same_v<typename T::TClassAttributesOwner, T>) return &T::DeclaredClassAttributes;
  }
  return nullptr;
}

template <class T>
const TClassAttributes& ClassAttributesOf() {
  return GetClassAttributes(typeid(T), OwnClassAttributes<T>());
}

}  // namespace tarvok

// Declares the class attributes of Class (see the top of this file). Also overrides the virtual
// ClassDeclaration of TInstanceObject, so that objects find their class's declaration.
#define TARVOK_CLASS_ATTRIBUTES(Class, ...)                                                         \
 public:                                                                                            \
  using TClassAttributesOwner = Class;                                                              \
  static std::span<const ::tarvok::TClassAttribute> DeclaredClassAttributes() {                     \
    static constexpr ::tarvok::TClassAttribute kAttributes[] = {__VA_ARGS__};                       \
    return kAttributes;                                                                             \
  }                                                                                                 \
  virtual ::tarvok::TClassDeclaration ClassDeclaration() const {                                    \
    return {&typeid(Class), &Class::DeclaredClassAttributes};                                       \
  }
