// The process-wide cache of class attributes and the class-name helper.
#include "classes/class_attributes.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <typeindex>

#include "platform/translate.h"

namespace tarvok {

std::string ClassNameOf(const std::type_info& iType) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(iType.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : iType.name();
  std::free(demangled);
  // Drop the namespace: the last "::" outside template arguments.
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
  }
  return name.substr(start);
}

const TClassAttributes& GetClassAttributes(const std::type_info& iType, TDeclaredClassAttributesFn iDeclared) {
  static std::mutex cacheLock;
  // Node-based, so references handed out stay valid while the cache grows. Never destroyed: a
  // thread that releases an object while the process ends still finds it.
  static auto& cache = *new std::map<std::type_index, TClassAttributes>;
  std::lock_guard lock(cacheLock);
  auto it = cache.find(std::type_index(iType));
  if (it != cache.end()) return it->second;

  TClassAttributes attributes;
  if (iDeclared) {
    for (const TClassAttribute& a : iDeclared()) {
      switch (a.Kind) {
        case TClassAttribute::kID: attributes.ID = a.Text ? a.Text : ""; break;
        case TClassAttribute::kDescription: attributes.Description = a.Text ? Tr(a.Text) : ""; break;
        case TClassAttribute::kCategory: attributes.Category = a.Text ? Tr(a.Text) : ""; break;
        case TClassAttribute::kPriority: attributes.Priority = a.Number; break;
        case TClassAttribute::kColor: attributes.Color = a.Number; break;
      }
    }
  }
  // Empty identifier and description mean the class name (the category may stay empty).
  std::string name = ClassNameOf(iType);
  if (attributes.ID.empty()) attributes.ID = name;
  if (attributes.Description.empty()) attributes.Description = name;
  return cache.emplace(std::type_index(iType), std::move(attributes)).first->second;
}

}  // namespace tarvok
