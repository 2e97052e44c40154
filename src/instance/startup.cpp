// The start-up routine: from the command line to an existing root folder.
#include "instance/startup.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "platform/version.h"

namespace tarvok {
namespace {

// Guards gFatalHook, which may be replaced on one thread while another shows a message.
std::mutex gFatalHookMutex;
TMessageSink gFatalHook;

TStartupState gStartupState;

// An empty string stays empty; adding a slash would turn "no folder" into the file system's root.
std::string WithTrailingSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

// Works on the text alone: nothing has to exist and symbolic links are not resolved. "../data"
// against "/srv/app" becomes "/srv/data". An empty path stays empty, which lets RunStartup go on
// to its next source for the root folder.
std::string ExpandPath(const std::string& iPath, const std::string& iCurrentDirectory) {
  if (iPath.empty()) return iPath;
  std::filesystem::path p(iPath);
  if (p.is_relative() && !iCurrentDirectory.empty()) p = std::filesystem::path(iCurrentDirectory) / p;
  return p.lexically_normal().string();
}

// Whole decimal numbers only; the clamp keeps seconds × 1000 within a signed 32-bit count.
int32_t ParseSleepSeconds(const std::string& iText, const TMessageSink& iWarn) {
  size_t i = 0;
  bool negative = false;
  // At most one sign is consumed; a sign with nothing after it counts as 0, like an empty text.
  if (i < iText.size() && (iText[i] == '+' || iText[i] == '-')) negative = iText[i++] == '-';
  if (i == iText.size()) return 0;
  uint64_t value = 0;
  bool huge = false;
  for (; i < iText.size(); ++i) {
    if (iText[i] < '0' || iText[i] > '9') return 0;
    // Once the value exceeds 2^40 it is no longer accumulated, so it cannot wrap around. The loop
    // still checks the remaining characters, because a later non-digit must turn the whole text
    // into 0.
    if (!huge) {
      value = value * 10 + static_cast<uint64_t>(iText[i] - '0');
      huge = value > (uint64_t{1} << 40);
    }
  }
  int32_t result = 0;
  if (negative) {
    // Negative values down to -2^31 are returned unchanged and without a warning; RunStartup waits
    // only for values above 0. Anything lower becomes 0 with a warning.
    if (!huge && value <= uint64_t{1} << 31) return static_cast<int32_t>(-static_cast<int64_t>(value));
    result = 0;
  } else {
    // 2147483 passes, as 2147483000 ms still fits. 2147484 would give 2147484000, above the limit
    // of 2147483647, and is clamped with a warning.
    if (!huge && value <= static_cast<uint64_t>(kMaxSleepSeconds)) return static_cast<int32_t>(value);
    result = kMaxSleepSeconds;
  }
  if (iWarn) iWarn(Format(Tr("Warning: \"-sleep %s\" is out of range; waiting %d seconds"), iText.c_str(), result));
  return result;
}

bool ForceDirectories(const std::string& iFolder) {
  std::filesystem::path p(iFolder);
  if (!p.has_filename()) p = p.parent_path();  // "a/b/" names the folder "a/b"
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  // The return value of create_directories is no use here, as it is false for a folder that
  // already exists. The error code and the final check decide, so a plain file of that name counts
  // as failure.
  return !ec && std::filesystem::is_directory(p, ec);
}

}  // namespace

void WriteStderrLine(const std::string& iText) { std::fprintf(stderr, "%s\n", iText.c_str()); }

// An empty function removes the hook, leaving stderr as the only output.
void SetFatalMessageHook(TMessageSink iHook) {
  std::lock_guard lock(gFatalHookMutex);
  gFatalHook = std::move(iHook);
}

void ShowFatalMessage(const std::string& iMessage) {
  WriteStderrLine(iMessage);
  TMessageSink hook;
  {
    std::lock_guard lock(gFatalHookMutex);
    // The hook is copied under the lock and called after its release. It may thus block, or
    // install another hook, without deadlocking on the non-recursive mutex.
    hook = gFatalHook;
  }
  if (hook) hook(iMessage);
}

void ParseCommandLine(const std::vector<std::string>& iArgs, const std::string& iCurrentDirectory,
                      TStartupState& ioState, const TMessageSink& iWarn) {
  for (size_t i = 1; i < iArgs.size(); ++i) {
    const std::string& arg = iArgs[i];
    const bool is_switch = arg == "-rootfolder" || arg == "-mode" || arg == "-sleep";
    if (!is_switch) {
      ioState.parameters->Add(arg);
      continue;
    }
    // The next argument is consumed whatever it looks like: in "-sleep -mode x", "-mode" is the
    // sleep value, which parses to 0, and "x" becomes a parameter.
    const std::string value = i + 1 < iArgs.size() ? iArgs[++i] : std::string();
    if (arg == "-rootfolder") ioState.rootFolder = ExpandPath(value, iCurrentDirectory);
    else if (arg == "-mode") ioState.modeWord = value;
    else ioState.sleepSeconds = ParseSleepSeconds(value, iWarn);
  }
}

TStartupEnvironment TStartupEnvironment::FromProcess(int argc, char** argv) {
  TStartupEnvironment env;
  // A null entry becomes an empty string, so the remaining arguments keep their positions.
  for (int i = 0; i < argc; ++i) env.args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  std::error_code ec;
  // With the error code overload a failure yields an empty path instead of an exception;
  // ExpandPath then leaves a relative folder relative.
  env.currentDirectory = std::filesystem::current_path(ec).string();
  env.exeFolder = GetExeFolder();
  env.commonAppDataFolder = GetCommonAppDataFolder();
  env.localSettings = ProcessLocalSettings();
  return env;
}

TStartupOutcome RunStartup(const TStartupEnvironment& iEnv) {
  TStartupOutcome outcome;
  TStartupState& state = outcome.state;
  const TMessageSink warn = iEnv.warn ? iEnv.warn : TMessageSink(WriteStderrLine);
  const TMessageSink show_fatal = iEnv.showFatal ? iEnv.showFatal : TMessageSink(ShowFatalMessage);
  // Records the failure, shows it and returns a copy of the outcome, including the state settled
  // so far, so that callers can leave with a single return.
  auto fatal = [&](const std::string& message) {
    outcome.ok = false;
    outcome.fatalMessage = message;
    show_fatal(message);
    return outcome;
  };

  // The text domain first, so that every message below is translated.
  state.localeFolder = iEnv.localSettings.Read("Locale");
  InitTranslation(state.localeFolder);

  ParseCommandLine(iEnv.args, iEnv.currentDirectory, state, warn);

  // Nothing of the installation is touched before the wait: "-sleep" lets a network share or a
  // disk come up first.
  if (state.sleepSeconds > 0) {
    const std::chrono::milliseconds wait(int64_t{state.sleepSeconds} * 1000);
    if (iEnv.sleep) iEnv.sleep(wait);
    else std::this_thread::sleep_for(wait);
  }

  // Each source is tried only while the folder is still empty, so the command line wins. The value
  // from the settings is taken as written, without ExpandPath.
  if (state.rootFolder.empty()) state.rootFolder = iEnv.localSettings.Read("RootFolder");
  if (state.rootFolder.empty()) {
    std::error_code ec;
    // The name is simply appended because exeFolder ends in a slash. If the check itself fails,
    // the folder counts as absent and the data folder is used.
    if (!iEnv.exeFolder.empty() && std::filesystem::is_directory(iEnv.exeFolder + "config", ec)) {
      state.rootFolder = iEnv.exeFolder;
    } else {
      state.rootFolder =
          WithTrailingSlash(iEnv.commonAppDataFolder) + kProductName + "/" + GetVersionString(false, false);
    }
  }

  // Must come before "config" is appended below, since a folder from the command line or the
  // settings may lack the slash.
  state.rootFolder = WithTrailingSlash(state.rootFolder);
  if (!ForceDirectories(state.rootFolder))
    return fatal(Format(Tr("Fatal: Unable to create root folder %s"), state.rootFolder.c_str()));
  const std::string config_folder = state.rootFolder + "config";
  if (!ForceDirectories(config_folder))
    return fatal(Format(Tr("Fatal: Unable to create config folder %s"), config_folder.c_str()));

  outcome.ok = true;
  return outcome;
}

// Returns a reference to the global state, not a copy, so a later SetStartupState changes what its
// holders see. No lock protects it: set it before other threads read it.
const TStartupState& GetStartupState() { return gStartupState; }

void SetStartupState(TStartupState iState) { gStartupState = std::move(iState); }

}  // namespace tarvok
