// Standard attributes: the list's look-ups, merging, the partial mark of a failed file load and the
// loading at start from "StandardAttributes.xml" or the older "gui" section.
#include "classes/standard_attributes.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {
namespace {

// The form in which two names of one file compare equal, also when the file does not exist yet.
std::string ComparablePath(const std::string& iFilename) {
  // The canonical form resolves links and dots in the part of the path that exists and normalises
  // the rest by text, so a relative and an absolute spelling of one file give the same string.
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(iFilename, error);
  if (error) path = std::filesystem::absolute(iFilename, error).lexically_normal();
  return path.string();
}

// The text split at every ";": "a;;b" gives a, an empty value and b; an empty text one empty value.
void SplitValues(std::string_view iText, const TRef<IStrings>& iValues) {
  for (;;) {
    const std::size_t semicolon = iText.find(';');
    iValues->Add(std::string(iText.substr(0, semicolon)));
    // The test comes after the Add so that the last piece is kept: "a;" adds "a", then finds no
    // ";" in the empty rest, adds an empty value and stops.
    if (semicolon == std::string_view::npos) break;
    iText.remove_prefix(semicolon + 1);
  }
}

}  // namespace

TRef<IStandardAttribute> TStandardAttributeList::NewAttribute() {
  std::vector<TRef<IFactoryClass>> classes;
  // Without a factory the class list stays empty, and CreateItem then makes the attribute itself.
  if (IFactory* factory = fInstance->GetFactory()) classes = factory->GetClasses(IStandardAttribute::IID);
  return Supports<IStandardAttribute>(CreateItem(classes, "StandardAttribute"));
}

TRef<IPersistentListItem> TStandardAttributeList::CreateItem(const std::vector<TRef<IFactoryClass>>& iClasses,
                                                             const std::string&) {
  // Stored attributes carry no class: every entry is made as the standard class, and without the
  // module that registers it (tools, tests) the class is made here, so that no file fails for that.
  for (const TRef<IFactoryClass>& c : iClasses) {
    if (c->GetClassID() != "StandardAttribute") continue;
    TRef<IPersistentListItem> item = Supports<IStandardAttribute>(c->CreateInstance(fInstance));
    if (!item) throw EIntfCastError("Class StandardAttribute makes no standard attributes");
    return item;
  }
  TRef<TStandardAttribute> item = MakeRef<TStandardAttribute>(fInstance);
  return TRef<IPersistentListItem>(item.Get());
}

TRef<IStandardAttribute> TStandardAttributeList::GetItem(int iIndex) {
  TListReadLock lock(this);
  // The index is checked under the same lock as the access, so another thread cannot shrink the
  // list between the two.
  CheckIndex(iIndex, Count());
  return Supports<IStandardAttribute>(Entry(iIndex).Item);
}

TRef<IStrings> TStandardAttributeList::GetNames() {
  TRef<IStrings> names = NewStrings();
  TListReadLock lock(this);
  for (int i = 0; i < Count(); ++i)
    if (auto attribute = Supports<IStandardAttribute>(Entry(i).Item)) names->Add(attribute->GetName());
  return names;
}

// Compares exactly, unlike Merge: "genre" does not find "Genre" here, although Merge takes the two
// for the same name.
TRef<IStandardAttribute> TStandardAttributeList::FindByName(const std::string& iName) {
  TListReadLock lock(this);
  for (int i = 0; i < Count(); ++i)
    if (auto attribute = Supports<IStandardAttribute>(Entry(i).Item))
      if (attribute->GetName() == iName) return attribute;
  return nullptr;
}

void TStandardAttributeList::Merge(const TRef<IStandardAttributeList>& iOtherList) {
  if (!iOtherList) return;
  InUpdate([&] {
    // The working copy starts with this list's names and grows with each attribute added, so a
    // name that occurs twice in iOtherList is taken once. If this list holds "Genre" and the other
    // brings "genre", "Mood" and "mood", just "Mood" is added.
    TRef<IStrings> names = GetNames();
    TListReadLock lock(iOtherList.Get());
    const int count = iOtherList->GetCount();
    for (int i = 0; i < count; ++i) {
      TRef<IStandardAttribute> attribute = iOtherList->GetItem(i);
      if (!attribute) continue;
      const std::string name = attribute->GetName();
      if (names->IndexOf(name) >= 0) continue;
      // The clone keeps the two lists independent: GetValues hands out the attribute's own list
      // for editing, so a shared attribute would change in both.
      Add(TRef<IInterface>(attribute->Clone().Get()));
      names->Add(name);
    }
  });
}

bool TStandardAttributeList::IsPartial() {
  TListReadLock lock(this);
  return !fPartialFile.empty();
}

std::string TStandardAttributeList::GetPartialLoadError() {
  TListReadLock lock(this);
  return fPartialError;
}

void TStandardAttributeList::AcceptPartial() {
  BeginUpdate();
  fPartialFile.clear();
  fPartialError.clear();
  EndUpdate();
}

void TStandardAttributeList::LoadFromFile(const std::string& iFilename) {
  const std::string file = ComparablePath(iFilename);
  try {
    TPersistentList::LoadFromFile(iFilename);
  } catch (const std::exception& e) {
    // A file that is not there holds nothing the list could lose.
    std::error_code error;
    // A failed existence check counts as existing, so the mark is also set when it is unknown
    // whether the file holds more than the list.
    if (std::filesystem::exists(iFilename, error) || error) {
      BeginUpdate();
      fPartialFile = file;
      fPartialError = e.what();
      EndUpdate();
    }
    throw;
  }
  BeginUpdate();
  // Loading some other file leaves the mark, since the marked file may still hold attributes that
  // this list lacks.
  if (fPartialFile == file) {
    fPartialFile.clear();
    fPartialError.clear();
  }
  EndUpdate();
}

void TStandardAttributeList::SaveToFile(const std::string& iFilename) {
  TListReadLock lock(this);
  // Just the marked file is refused, also under another spelling of its path; saving to a
  // different file goes through and leaves the mark set.
  if (!fPartialFile.empty() && fPartialFile == ComparablePath(iFilename))
    throw EMessage(Format(Tr("The standard attributes were only partly loaded from %s (%s); the file is not "
                             "overwritten unless that is confirmed"),
                          iFilename.c_str(), fPartialError.c_str()));
  TPersistentList::SaveToFile(iFilename);
}

void TStandardAttributeList::LoadAtStart(const std::string& iConfigFolder, const TRef<IConfiguration>& iConfig) {
  const std::string file = (std::filesystem::path(iConfigFolder) / kStandardAttributesFileName).string();
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    try {
      LoadFromFile(file);
    } catch (const std::exception& e) {
      SystemLog(lcWarning, Format(Tr("Error loading standard attributes from %s: %s"), file.c_str(), e.what()));
    }
    // Reached after a failed load too: once the file exists, the older section is not read, so old
    // settings do not mix with the file's.
    return;
  }
  if (!iConfig) return;
  TRef<IConfigValues> lines = iConfig->ReadSectionValues(ccGUI, "Attributes");
  InUpdate([&] {
    const int count = lines->GetCount();
    for (int i = 0; i < count; ++i) {
      TRef<IStandardAttribute> attribute = NewAttribute();
      attribute->SetName(lines->GetName(i));
      const std::string value = lines->GetValueFromIndex(i);
      constexpr std::string_view kSelect = "select:";
      // The whole value must match: "check:x" is no checkbox but falls through to the last branch
      // and becomes a drop-down field with the one value "check:x".
      if (value == "check:") {
        attribute->SetKind(akCheck);
      } else if (value.starts_with(kSelect)) {
        attribute->SetKind(akDropDownList);
        SplitValues(std::string_view(value).substr(kSelect.size()), attribute->GetValues());
      } else if (!value.empty()) {
        attribute->SetKind(akDropDown);
        SplitValues(value, attribute->GetValues());
      }
      Add(TRef<IInterface>(attribute.Get()));
    }
  });
}

}  // namespace tarvok
