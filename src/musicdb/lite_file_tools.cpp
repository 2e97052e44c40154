// Replacing a local database file and converting one of the old encoding through "sqlite3".
#include "musicdb/lite_file_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/text_encoding.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

constexpr const char* kProgramName = "sqlite3";
constexpr const char* kProgramPackage = "sqlite3";
constexpr const char* kSideSuffixes[] = {"-journal", "-wal", "-shm"};

// A folder of the temporary folder that only this user may enter, removed with all it holds.
class TPrivateFolder {
 public:
  explicit TPrivateFolder(std::string iParent) {
    if (iParent.empty()) iParent = GetTempFolder();
    if (iParent.back() != '/') iParent += '/';
    std::string pattern = iParent + "tarvokdb-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      RaiseOSError(Format("Cannot create a folder in \"%s\"", iParent.c_str()), errno);
    fPath = pattern + "/";
  }
  ~TPrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

bool IsRegularFile(const std::string& iPath) {
  struct stat info {};
  return ::stat(iPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Absolute, so that no name can be taken for an option of the program ("-cmd").
std::string AbsolutePath(const std::string& iPath) {
  return std::filesystem::absolute(iPath).lexically_normal().string();
}

// A statement of the dump ends with ";" at the end of its last line.
bool EndsStatement(std::string_view iLine) {
  while (!iLine.empty() && (iLine.back() == ' ' || iLine.back() == '\t' || iLine.back() == '\r'))
    iLine.remove_suffix(1);
  return !iLine.empty() && iLine.back() == ';';
}

std::string JoinArgs(const std::vector<std::string>& iArgs) {
  std::string text;
  for (const std::string& arg : iArgs) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// Runs the program; a non-zero exit raises "Error executing ..." after logging what it wrote to its
// error output.
template <class TError>
void RunStep(const std::string& iProgram, const std::vector<std::string>& iArgs, const std::string& iStdin,
             const std::string& iStdout, const std::string& iErrors, const TLiteConversionLog& iLog) {
  int code = 0;
  try {
    code = RunProgramWithFiles(iProgram, iArgs, iStdin, iStdout, iErrors);
  } catch (const EOSError& e) {
    throw TError(e.what());
  }
  if (code == 0) return;
  std::ifstream errors(iErrors);
  for (std::string line; std::getline(errors, line);)
    if (!line.empty()) iLog(line);
  throw TError(Format(Tr("Error executing %s %s. Exit code %d"), iProgram.c_str(), JoinArgs(iArgs).c_str(),
                      code));
}

void SyncFile(const std::string& iPath) {
  const int fd = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseOSError(Format("Cannot open file \"%s\"", iPath.c_str()), errno);
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0) RaiseOSError(Format("Cannot write file \"%s\"", iPath.c_str()), error);
}

void SyncFolder(const std::string& iFolder) {
  const int fd = ::open(iFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void RemoveLiteDatabaseFile(const std::string& iFilename) {
  // The journals first: a crash in between must not leave one beside a file it does not belong to.
  for (const char* suffix : kSideSuffixes) {
    const std::string side = iFilename + suffix;
    if (::unlink(side.c_str()) != 0 && errno != ENOENT)
      RaiseOSError(Format("Cannot delete file \"%s\"", side.c_str()), errno);
  }
  if (::unlink(iFilename.c_str()) != 0 && errno != ENOENT)
    RaiseOSError(Format("Cannot delete file \"%s\"", iFilename.c_str()), errno);
}

std::string FindLiteProgram() {
  const std::string path = FindProgramOnPath(kProgramName);
  if (path.empty())
    throw EMessage(Format(Tr("The program \"%s\" was not found. Please install the package \"%s\"."),
                          kProgramName, kProgramPackage));
  return path;
}

void ConvertLegacyDump(std::istream& iIn, std::ostream& oOut, const TLiteConversionLog& iLog) {
  bool inView = false;
  int count = 0;
  for (std::string line; std::getline(iIn, line);) {
    // sqlite3 ends well even when it could not read the file, and says so inside the dump.
    if (line.starts_with("/**** ERROR:")) throw Exception(Tr("The database dump reports an error: ") + line);
    if (!inView && line.starts_with("CREATE VIEW v_items")) inView = true;
    if (inView) {
      // The old item view refers to tables the new program no longer has: the whole statement goes.
      inView = !EndsStatement(line);
    } else {
      oOut << BytesToUtf8(line) << '\n';
    }
    if (++count % 500 == 0 && iLog) iLog(Format(Tr("%d lines..."), count));
  }
  oOut << "UPDATE playlist SET slot=strftime('%Y-%m-%d %H:%M:%f', slot);\n"
       << "UPDATE playlist_attributes SET slot=strftime('%Y-%m-%d %H:%M:%f', slot);\n";
}

void ConvertLiteDatabaseToUnicode(const TLiteUnicodeConversion& iJob, const TLiteConversionLog& iLog) {
  iLog(Tr("Conversion process started"));
  const std::string input = AbsolutePath(iJob.Input);
  const std::string output = AbsolutePath(iJob.Output);
  // sqlite3 would make an empty database of a missing name and dump that.
  if (!IsRegularFile(input)) throw ELiteDumpError(Tr("File not found.") + std::string(" ") + input);

  std::unique_ptr<TPrivateFolder> folder;
  try {
    folder = std::make_unique<TPrivateFolder>(iJob.TempFolder);
  } catch (const EOSError& e) {
    throw ELiteDumpError(e.what());
  }
  const std::string dump = folder->Path() + kLiteDumpFile;
  const std::string unicodeDump = folder->Path() + kLiteUnicodeDumpFile;
  const std::string errors = folder->Path() + "sqlite3-errors.txt";

  // Step 3: "-init /dev/null" keeps a ~/.sqliterc from changing the output, "-readonly" keeps the
  // input as it is.
  iLog(Format(Tr("Creating text dump of %s to %s"), input.c_str(), dump.c_str()));
  RunStep<ELiteDumpError>(iJob.Program, {"-init", "/dev/null", "-batch", "-readonly", input, ".dump"}, "", dump,
                          errors, iLog);

  // Step 4.
  iLog(Format(Tr("Converting dump from  %s to %s"), dump.c_str(), unicodeDump.c_str()));
  {
    std::ifstream in(dump, std::ios::binary);
    if (!in) RaiseOSError(Format("Cannot open file \"%s\"", dump.c_str()), errno);
    std::ofstream out(unicodeDump, std::ios::binary | std::ios::trunc);
    if (!out) RaiseOSError(Format("Cannot create file \"%s\"", unicodeDump.c_str()), errno);
    ConvertLegacyDump(in, out, iLog);
    out.flush();
    if (!out || in.bad()) RaiseOSError(Format("Cannot write file \"%s\"", unicodeDump.c_str()), errno);
  }

  // Step 5: built under a temporary name beside the output, so that a failed run leaves no
  // half-made database under the output's name.
  iLog(Format(Tr("Creating %s from %s"), output.c_str(), unicodeDump.c_str()));
  const std::filesystem::path target(output);
  std::string building = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(building.data());
  if (fd < 0) RaiseOSError(Format("Cannot create file \"%s\"", output.c_str()), errno);
  ::close(fd);
  try {
    RunStep<Exception>(iJob.Program, {"-init", "/dev/null", "-batch", "-bail", building}, unicodeDump, "", errors,
                       iLog);
    SyncFile(building);
    for (const char* suffix : kSideSuffixes) ::unlink((output + suffix).c_str());
    if (::rename(building.c_str(), output.c_str()) != 0)
      RaiseOSError(Format("Cannot rename \"%s\" to \"%s\"", building.c_str(), output.c_str()), errno);
    SyncFolder(target.parent_path().string());
  } catch (...) {
    try {
      RemoveLiteDatabaseFile(building);
    } catch (const EOSError&) {
      // The step's own error is the one to report.
    }
    throw;
  }
  iLog(Tr("Finished"));
}

}  // namespace tarvok
