// The filters of the file dialogs.
#include "playlist/file_dialog_filters.h"

#include "classes/factory.h"
#include "classes/strings.h"
#include "platform/translate.h"
#include "playlist/file_storage.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// The product's name in file-dialog descriptions; never translated.
constexpr const char* kProductWord = "Tarvok";

struct TFilterLine {
  std::string Description;
  // Patterns separated by ";" (as import filters give them) or blanks.
  std::string Patterns;
};

// "Description (*.a *.b)". A description that already ends in its own pattern list, as import
// filters write them, keeps only its text before it.
std::string QtFilterLine(const TFilterLine& iLine) {
  std::string description = iLine.Description;
  if (!description.empty() && description.back() == ')') {
    // Only a bracket holding an asterisk counts as a pattern list: "Lists (*.m3u)" becomes
    // "Lists", while "Lists (old)" stays whole.
    const size_t open = description.rfind(" (");
    if (open != std::string::npos && description.find('*', open) != std::string::npos) description.erase(open);
  }
  std::string patterns;
  size_t start = 0;
  // The bound includes the size itself; the last piece sets end to the size, so start becomes size
  // + 1 and the loop ends.
  while (start <= iLine.Patterns.size()) {
    size_t end = iLine.Patterns.find_first_of("; ", start);
    if (end == std::string::npos) end = iLine.Patterns.size();
    // Neighbouring separators enclose an empty piece, which is dropped: "*.a; *.b" gives "*.a
    // *.b".
    if (end > start) {
      if (!patterns.empty()) patterns += ' ';
      patterns += iLine.Patterns.substr(start, end - start);
    }
    start = end + 1;
  }
  return description + " (" + patterns + ")";
}

std::string JoinFilter(const std::vector<TFilterLine>& iLines) {
  std::string result;
  for (const TFilterLine& line : iLines) {
    if (!result.empty()) result += ";;";
    result += QtFilterLine(line);
  }
  return result;
}

// "*" and not "*.*": on Linux many files have no extension at all.
TFilterLine AllFiles() { return {Tr("All files"), "*"}; }

std::string ProductDescription(const char* iText) { return std::string(kProductWord) + " " + Tr(iText); }

}  // namespace

std::string GetDesktopFileFilter() {
  return JoinFilter({{Tr("All supported files"), "*.qzd;*.qzt"},
                     {ProductDescription("desktop or template"), "*.qzd;*.qzt"},
                     {ProductDescription("desktop"), "*.qzd"},
                     {ProductDescription("desktop template"), "*.qzt"},
                     AllFiles()});
}

std::string GetDesktopSaveFileFilter() {
  return JoinFilter({{ProductDescription("desktop"), "*.qzd"},
                     {ProductDescription("desktop template"), "*.qzt"},
                     AllFiles()});
}

std::string GetScriptFileFilter() { return JoinFilter({{ProductDescription("Script files"), "*.qzs"}, AllFiles()}); }

std::string GetActionListFileFilter() {
  return JoinFilter({{ProductDescription("Action List"), "*.qza"}, AllFiles()});
}

std::string GetAudioFileFilter(const TRef<ITarvokInstance>& iInstance) {
  std::string patterns;
  if (TRef<IStrings> extensions = iInstance->GetSupportedFileExtensions()) {
    for (int i = 0; i < extensions->GetCount(); ++i) {
      if (!patterns.empty()) patterns += ';';
      // The asterisk is put directly before each entry, so an entry must bring its own dot: ".wav"
      // gives "*.wav", but "wav" would give "*wav".
      patterns += "*" + extensions->GetItem(i);
    }
  }
  return JoinFilter({{Tr("Audio files"), patterns}, AllFiles()});
}

// Each importer filter line adds one entry to lines and one to oClasses in the same pass, so a
// class with three filter lines stands in oClasses three times. The two additions must stay
// paired, or a chosen line would lead to the wrong importer.
std::string GetPlaylistImportFilter(const TRef<IInstanceData>& iInstance, std::vector<TRef<IFactoryClass>>& oClasses) {
  oClasses.clear();
  std::vector<TFilterLine> lines;
  std::string all;
  for (const TRef<IFactoryClass>& c : FactoryOf(iInstance).GetClasses(IPlaylistImporter::IID)) {
    // A class without IFileStorageClass or without a filter is skipped before anything is added,
    // which keeps both lists in step.
    TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c);
    if (!storage) continue;
    TRef<IStrings> filter = storage->GetFileFilter();
    if (!filter) continue;
    for (int i = 0; i < filter->GetCount(); ++i) {
      TFilterLine line{filter->GetName(i), filter->GetValueFromIndex(i)};
      if (!all.empty()) all += ';';
      // The patterns are copied out before line is moved from below.
      all += line.Patterns;
      lines.push_back(std::move(line));
      oClasses.push_back(c);
    }
  }
  lines.insert(lines.begin(), TFilterLine{Tr("All supported files"), all});
  lines.push_back(AllFiles());
  return JoinFilter(lines);
}

std::string GetPlaylistExportFilter(const TRef<IInstanceData>& iInstance, std::vector<TRef<IFactoryClass>>& oClasses,
                                    std::vector<std::string>& oExtensions) {
  oClasses.clear();
  oExtensions.clear();
  std::vector<TFilterLine> lines;
  for (const TRef<IFactoryClass>& c : FactoryOf(iInstance).GetClasses(IPlaylistExporter::IID)) {
    TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c);
    if (!storage) continue;
    TRef<IStrings> filter = storage->GetFileFilter();
    if (!filter) continue;
    for (int i = 0; i < filter->GetCount(); ++i) {
      TFilterLine line{filter->GetName(i), filter->GetValueFromIndex(i)};
      const size_t dot = line.Patterns.rfind('.');
      // With several patterns the last one decides: "*.a;*.b" gives ".b". A pattern without a dot
      // still adds an empty string, so the indexes keep matching.
      oExtensions.push_back(dot == std::string::npos ? std::string() : line.Patterns.substr(dot));
      lines.push_back(std::move(line));
      oClasses.push_back(c);
    }
  }
  return JoinFilter(lines);
}

std::string GetPlaylistImportFilterString(const TRef<IInstanceData>& iInstance) {
  std::vector<TRef<IFactoryClass>> classes;
  return GetPlaylistImportFilter(iInstance, classes);
}

}  // namespace tarvok
