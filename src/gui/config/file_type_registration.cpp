// The shared-MIME package and the desktop entry of the program's file types.
#include "gui/config/file_type_registration.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "platform/version.h"

namespace tarvok::gui {

namespace {

// Describes the program's file types to a freedesktop desktop and reads what other packages claim.
// One table of types feeds the MIME names, the XML package and the desktop entry, so all three
// agree on the names. The constructor fixes the program path and data folders that the later calls
// use. Register composes the entry, writes both files and then runs the database tools, which read
// those files; Unregister deletes first and rebuilds afterwards. Register stops at its first
// failure, whereas Unregister collects failures and goes on.
constexpr const char* kMimePackageName = "tarvok.xml";
constexpr const char* kDesktopEntryName = "tarvok.desktop";
constexpr const char* kMimeNamespace = "http://www.freedesktop.org/standards/shared-mime-info";

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F would be where char is signed.
std::string FoldedGlob(std::string iText) {
  std::transform(iText.begin(), iText.end(), iText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return iText;
}

// An empty folder stays empty instead of becoming "/", the root of the file system.
std::string WithFolderSlash(std::string iFolder) {
  if (!iFolder.empty() && iFolder.back() != '/') iFolder += '/';
  return iFolder;
}

// Tells our own types apart by MIME name, so a copy of them in some other package does not count
// as a foreign claim.
bool IsProgramMimeType(const std::string& iType) {
  for (const TProgramFileType& type : ProgramFileTypes())
    if (MimeTypeOf(type) == iType) return true;
  return false;
}

// Runs one of the desktop's database tools on iFolder; raises EMessage with its error output.
void RunDesktopDatabaseTool(const char* iTool, const char* iPackage, const std::string& iFolder) {
  const std::string program = FindProgramOnPath(iTool);
  if (program.empty())
    throw EMessage(Format(Tr("The program %s was not found (Debian package %s)"), iTool, iPackage));
  // mkstemp replaces the six X in this string itself, so afterwards it holds the name of the
  // created file. The descriptor is closed at once because the tool's error output is passed on by
  // file name.
  std::string errors = GetTempFolder() + "tarvok-" + iTool + "-XXXXXX";
  const int fd = ::mkstemp(errors.data());
  if (fd < 0) RaiseOSError(errors, errno);
  ::close(fd);
  int code = 0;
  std::string text;
  try {
    code = RunProgramWithFiles(program, {iFolder}, "", "", errors);
    text = ReadFileBytes(errors);
  } catch (...) {
    // The temporary file is removed on this path too, before the exception goes on to the caller.
    std::filesystem::remove(errors);
    throw;
  }
  std::filesystem::remove(errors);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The output is used only for a non-zero exit code; warnings from a run that ends with 0 are
  // dropped.
  if (code != 0)
    throw EMessage(Format(Tr("%s %s failed with exit code %d: %s"), iTool, iFolder.c_str(), code, text.c_str()));
}

}  // namespace

const std::vector<TProgramFileType>& ProgramFileTypes() {
  // The order matters to callers that stop part way, and the extensions are in lower case with
  // their dot, as the globs are made by putting "*" in front.
  static const std::vector<TProgramFileType> kTypes = {
      {".qzd", "Tarvok.Desktop", "Desktop", true},
      {".qzt", "Tarvok.Template", "Desktop Template", true},
      {".qzp", "Tarvok.Playlist", "Playlist", false},
      {".qze", "Tarvok.EventList", "Event List", false},
      {".qzc", "Tarvok.CartSet", "Cart Set", false},
      {".mmd", "Tarvok.Metadata", "Metadata", false},
      {".qzs", "Tarvok.Script", "Script", false},
      {".qza", "Tarvok.Actionlist", "Action List", false},
  };
  return kTypes;
}

std::string MimeTypeOf(const TProgramFileType& iType) {
  // "Tarvok.EventList" becomes "tarvok.eventlist", then "tarvok-eventlist", and so
  // "application/x-tarvok-eventlist". Changing this renames the types in the package and the entry
  // alike.
  std::string id = FoldedGlob(iType.ProgID);
  std::replace(id.begin(), id.end(), '.', '-');
  return "application/x-" + id;
}

std::string FileTypeDescription(const TProgramFileType& iType) {
  return std::string(kProductName) + " " + Tr(iType.Word);
}

// ---- TDesktopFileTypes -----------------------------------------------------------------------------

TDesktopFileTypes::TDesktopFileTypes(std::string iProgram) : fProgram(std::move(iProgram)) {
  if (fProgram.empty()) {
    std::error_code error;
    // If the link cannot be read, the path stays empty and no exception leaves the constructor;
    // DesktopEntry raises when the path is needed.
    fProgram = std::filesystem::read_symlink("/proc/self/exe", error).string();
  }
  fDataHome = GetSpecialFolder(TSpecialFolder::CommonAppData);
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // A variable that is set but empty counts as unset, and both get the default folders of the XDG
  // rules.
  const std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share/:/usr/share/";
  size_t start = 0;
  // "/a::b:/c/" gives "/a/" and "/c/": the empty part and the relative "b" are skipped. The last
  // part has no colon, so its end is clamped to the size, and start then passes the size and ends
  // the loop.
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    const std::string dir = list.substr(start, end - start);
    // Relative entries are invalid by the XDG rules.
    if (!dir.empty() && dir.front() == '/') fDataDirs.push_back(WithFolderSlash(dir));
    start = end + 1;
  }
}

std::string TDesktopFileTypes::PackageFile() const {
  return fDataHome.empty() ? std::string() : fDataHome + "mime/packages/" + kMimePackageName;
}

std::string TDesktopFileTypes::EntryFile() const {
  return fDataHome.empty() ? std::string() : fDataHome + "applications/" + kDesktopEntryName;
}

void TDesktopFileTypes::ReadForeignGlobs(const std::string& iPackagesFolder, TForeignGlobs& ioGlobs) const {
  std::error_code error;
  std::vector<std::filesystem::path> packages;
  // A missing folder sets the error and leaves the loop without entries, so it simply adds no
  // globs. Our own package is left out by its full path, not by its name: a "tarvok.xml" in a
  // system folder is still read.
  for (std::filesystem::directory_iterator it(iPackagesFolder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".xml" && it->path().string() != PackageFile()) packages.push_back(it->path());
  for (const std::filesystem::path& package : packages) {
    QFile file(QString::fromStdString(package.string()));
    // A package that cannot be opened is passed over, so its claims are not seen.
    if (!file.open(QIODevice::ReadOnly)) continue;
    QXmlStreamReader xml(&file);
    std::string type;
    // Malformed XML also ends this loop, as atEnd is true after an error; the globs found before
    // it are kept.
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      if (xml.name() == QLatin1String("mime-type")) {
        // The type is remembered because the glob elements that follow inside it carry only their
        // pattern.
        type = xml.attributes().value(QLatin1String("type")).toString().toStdString();
      } else if (xml.name() == QLatin1String("glob") && !IsProgramMimeType(type)) {
        const QXmlStreamAttributes attributes = xml.attributes();
        const std::string pattern = attributes.value(QLatin1String("pattern")).toString().toStdString();
        if (attributes.value(QLatin1String("case-sensitive")) == QLatin1String("true"))
          ioGlobs.Exact.insert(pattern);
        else
          ioGlobs.Folded.insert(FoldedGlob(pattern));
      }
    }
  }
}

bool TDesktopFileTypes::ClaimedByOthers(const std::string& iExtension) const {
  // The sets are read at the first question and kept behind a mutable pointer, so this const
  // method can fill them. Packages installed later are not noticed by this object.
  if (!fForeign) {
    auto globs = std::make_shared<TForeignGlobs>();
    if (!fDataHome.empty()) ReadForeignGlobs(fDataHome + "mime/packages", *globs);
    for (const std::string& dir : fDataDirs) ReadForeignGlobs(dir + "mime/packages", *globs);
    // The pointer is set only after all folders are read, so an exception on the way leaves no
    // half-filled sets behind.
    fForeign = globs;
  }
  const std::string glob = "*" + iExtension;
  // For ".qzp" the sets are asked for "*.qzp". A case-sensitive "*.QZP" does not match it, while
  // the same glob without that mark was stored in lower case and does.
  return fForeign->Exact.count(glob) > 0 || fForeign->Folded.count(FoldedGlob(glob)) > 0;
}

std::string TDesktopFileTypes::PackageXML(const std::vector<TProgramFileType>& iTypes) {
  QByteArray text;
  QXmlStreamWriter xml(&text);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(2);
  xml.writeStartDocument();
  // Declared before the root element, the namespace becomes the default one on it, and the
  // elements are written without a prefix.
  xml.writeDefaultNamespace(QLatin1String(kMimeNamespace));
  xml.writeStartElement(QLatin1String(kMimeNamespace), QStringLiteral("mime-info"));
  for (const TProgramFileType& type : iTypes) {
    xml.writeStartElement(QLatin1String(kMimeNamespace), QStringLiteral("mime-type"));
    xml.writeAttribute(QStringLiteral("type"), QString::fromStdString(MimeTypeOf(type)));
    xml.writeTextElement(QLatin1String(kMimeNamespace), QStringLiteral("comment"),
                         QString::fromStdString(FileTypeDescription(type)));
    // An empty element still takes attributes until the next write and needs no end call, so the
    // writeEndElement below closes the mime-type.
    xml.writeEmptyElement(QLatin1String(kMimeNamespace), QStringLiteral("glob"));
    xml.writeAttribute(QStringLiteral("pattern"), QStringLiteral("*") + QLatin1String(type.Extension));
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return text.toStdString();
}

std::string TDesktopFileTypes::ExecArgument(const std::string& iArgument) {
  // The path /opt/a$b% first becomes "/opt/a\$b%%" in quotes, and the second pass doubles the
  // backslash: "/opt/a\\$b%%". A backslash in the path ends up as four. The passes must keep this
  // order, as a reader undoes the string escape before the quoting.
  std::string quoted = "\"";
  for (char c : iArgument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The Exec value is a string value too, whose own escape is the backslash.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::string TDesktopFileTypes::DesktopEntry(const std::string& iProgram, const std::vector<TProgramFileType>& iTypes) {
  if (iProgram.empty()) throw EMessage(Tr("The path of the running program cannot be read"));
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 upwards do not compare as negative
  // and get refused.
  for (unsigned char c : iProgram)
    if (c < 0x20 || c == 0x7F)
      throw EMessage(Format(Tr("The program path %s cannot be written to a desktop entry"), iProgram.c_str()));
  std::string mimeTypes;
  // Each type ends with its own semicolon, as lists in desktop entries do. The types that are not
  // opened get a MIME type in the package but are not offered to this program.
  for (const TProgramFileType& type : iTypes)
    if (type.Opens) mimeTypes += MimeTypeOf(type) + ";";
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += std::string("Name=") + kProductName + "\n";
  entry += "Comment=" + std::string(Tr("Radio automation and playout")) + "\n";
  // The %f stands outside the quoted path, so the launcher replaces it with the chosen file; a
  // percent sign in the path was doubled and stays literal.
  entry += "Exec=" + ExecArgument(iProgram) + " -o %f\n";
  entry += "Icon=tarvok\n";
  entry += "Terminal=false\n";
  // Started for its files, not from the menus.
  entry += "NoDisplay=true\n";
  if (!mimeTypes.empty()) entry += "MimeType=" + mimeTypes + "\n";
  return entry;
}

void TDesktopFileTypes::Register(const std::vector<TProgramFileType>& iTypes) const {
  if (fDataHome.empty()) throw EMessage(Tr("The user's data folder is unknown: neither XDG_DATA_HOME nor HOME is set"));
  // Composed before any folder or file is touched, so an unusable program path raises with nothing
  // changed on disk.
  const std::string entry = DesktopEntry(fProgram, iTypes);
  for (const std::string& file : {PackageFile(), EntryFile()}) {
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw EOSError(folder.string() + ": " + error.message(), error.value());
  }
  WriteFileAtomic(PackageFile(), PackageXML(iTypes));
  WriteFileAtomic(EntryFile(), entry);
  RunDesktopDatabaseTool("update-mime-database", "shared-mime-info", fDataHome + "mime");
  RunDesktopDatabaseTool("update-desktop-database", "desktop-file-utils", fDataHome + "applications");
}

std::vector<std::string> TDesktopFileTypes::Unregister() const {
  std::vector<std::string> errors;
  if (fDataHome.empty()) {
    errors.push_back(Tr("The user's data folder is unknown: neither XDG_DATA_HOME nor HOME is set"));
    return errors;
  }
  for (const std::string& file : {PackageFile(), EntryFile()}) {
    std::error_code error;
    // For a file that does not exist, remove returns false without setting the error. A failure
    // here does not keep the other file or the database tools from their turn.
    std::filesystem::remove(file, error);
    if (error) errors.push_back(file + ": " + error.message());
  }
  const struct {
    const char* Tool;
    const char* Package;
    std::string Folder;
  } kTools[] = {{"update-mime-database", "shared-mime-info", fDataHome + "mime"},
                {"update-desktop-database", "desktop-file-utils", fDataHome + "applications"}};
  for (const auto& tool : kTools) {
    std::error_code error;
    // A folder that never was made has no database to rebuild.
    if (!std::filesystem::is_directory(tool.Folder, error)) continue;
    // Caught for each tool, so a missing first tool still lets the second database be rebuilt.
    try {
      RunDesktopDatabaseTool(tool.Tool, tool.Package, tool.Folder);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  }
  return errors;
}

}  // namespace tarvok::gui
