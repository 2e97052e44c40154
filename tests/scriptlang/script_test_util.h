// Helpers of the script language tests: the corpus, in-memory include files and fpc.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scriptlang/parser.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok::scriptlang::test {

// Locates the script tests' data on disk, serves include files from memory and builds programs
// with the external fpc compiler. ScriptTestDir is the shared base: FilesIn lists a folder below
// it, and FpcCompile gives its corpus folder to fpc as a unit search path. A build reports failure
// through the returned TFpcBuild, so a caller reads ok before it uses exe.
inline std::filesystem::path ScriptTestDir() {
  return std::filesystem::path(TARVOK_TEST_DATA).parent_path() / "scriptlang";
}

inline std::vector<std::filesystem::path> FilesIn(const std::string& iFolder, const std::string& iExt) {
  std::vector<std::filesystem::path> r;
  for (const auto& e : std::filesystem::directory_iterator(ScriptTestDir() / iFolder))
    if (e.path().extension() == iExt) r.push_back(e.path());
  // Directory iteration has no fixed order; sorting gives the same sequence on each machine.
  std::sort(r.begin(), r.end());
  return r;
}

// Include files held in memory, resolved by name alone.
inline TIncludeResolver MemoryResolver(std::map<std::string, std::string> iFiles) {
  // The closure owns the map, so the resolver can outlive the caller's copy. Names must match
  // exactly, case included.
  return [files = std::move(iFiles)](const std::string& iName, const std::string&, std::string& oResolved,
                                     std::string& oBytes, std::string& oReason) {
    auto it = files.find(iName);
    if (it == files.end()) {
      oReason = "File not found";
      return false;
    }
    oResolved = iName;
    oBytes = it->second;
    return true;
  };
}

// Compiles a program with fpc in Delphi Unicode mode; the message says why when it failed.
struct TFpcBuild {
  bool ok = false;
  std::string message;
  std::filesystem::path exe;
};

inline TFpcBuild FpcCompile(const std::filesystem::path& iSource, const std::filesystem::path& iOutDir,
                            const std::vector<std::string>& iExtra = {}) {
  TFpcBuild r;
  // The options differ by case: -FU sets where compiled units go, -Fu adds a folder to search.
  std::vector<std::string> args = {"fpc", "-Mdelphiunicode", "-FU" + iOutDir.string(),
                                   "-FE" + iOutDir.string(),
                                   "-Fu" + (ScriptTestDir() / "corpus").string()};
  args.insert(args.end(), iExtra.begin(), iExtra.end());
  args.push_back(iSource.string());
  tarvok::test::TRunOptions options;
  options.mergeStderr = true;
  auto run = tarvok::test::RunProgram(args, options);
  if (!run.started) {
    r.message = "fpc is not installed (Debian package fp-compiler; scripts/install-deps installs it)";
    return r;
  }
  r.ok = run.exitCode == 0;
  r.message = run.out;
  // The stem drops folder and extension: a/b.pas gives iOutDir/b.
  r.exe = iOutDir / iSource.stem();
  return r;
}

}  // namespace tarvok::scriptlang::test
