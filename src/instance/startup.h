// The start-up of the program: command line, root folder and its "config" folder.
//
// The routine runs on the main thread before any other thread exists. It takes everything it
// learns from the process through TStartupEnvironment, so that it can run with an explicit command
// line and folders, and it returns what it settled instead of ending the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classes/strings.h"
#include "instance/local_settings.h"

namespace tarvok {

// The longest wait "-sleep" asks for: its milliseconds must fit a signed 32-bit count.
inline constexpr int32_t kMaxSleepSeconds = 2147483;

struct TStartupState {
  std::string rootFolder;  // with a trailing "/" once settled
  std::string modeWord;    // empty when none was given
  int32_t sleepSeconds = 0;
  // Every argument that is not a switch or a switch value, in command-line order.
  TRef<IStrings> parameters = NewStrings();
  std::string localeFolder;  // "Locale" of "LocalSettings.ini", with a trailing "/"; may be empty
};

using TMessageSink = std::function<void(const std::string&)>;

// Writes the line to stderr.
void WriteStderrLine(const std::string& iText);

// Shows a fatal start-up message: on stderr, and through the hook once one is installed (the GUI
// library installs a message box).
void SetFatalMessageHook(TMessageSink iHook);
void ShowFatalMessage(const std::string& iMessage);

// Walks iArgs from index 1 (index 0 is the executable): "-rootfolder", "-mode" and "-sleep" take the
// next argument as their value (empty when none follows) and a later one overrides an earlier one;
// every other argument is a parameter. A relative root folder is made absolute against
// iCurrentDirectory. A "-sleep" value that is not a whole decimal number counts as 0; one above
// kMaxSleepSeconds (or beyond 32 bits) is clamped and reported through iWarn.
void ParseCommandLine(const std::vector<std::string>& iArgs, const std::string& iCurrentDirectory,
                      TStartupState& ioState, const TMessageSink& iWarn = WriteStderrLine);

struct TStartupEnvironment {
  std::vector<std::string> args;          // the command line; argument 0 is the executable
  std::string currentDirectory;           // against which a relative "-rootfolder" is expanded
  std::string exeFolder;                  // with a trailing "/"
  std::string commonAppDataFolder;        // with a trailing "/"
  TLocalSettings localSettings;           // also carries the host name
  std::function<void(std::chrono::milliseconds)> sleep;  // default: sleep the calling thread
  TMessageSink showFatal;                 // default: ShowFatalMessage
  TMessageSink warn;                      // default: WriteStderrLine

  // The environment of this process: its command line, working folder, executable folder,
  // data folder and "LocalSettings.ini".
  static TStartupEnvironment FromProcess(int argc, char** argv);
};

struct TStartupOutcome {
  bool ok = false;
  std::string fatalMessage;  // what was shown when ok is false
  TStartupState state;
};

// Sets up translation, reads the command line, waits "-sleep" seconds, settles the root folder
// (command line, "RootFolder" of "LocalSettings.ini", the executable's folder when it holds
// "config", else the data folder + "J&T BRENLO/" + major.minor) and creates it and its "config"
// folder. A folder that cannot be created is shown as fatal and the outcome is not ok.
TStartupOutcome RunStartup(const TStartupEnvironment& iEnv);

// The state the process settled, for the parts that start after the start-up routine.
const TStartupState& GetStartupState();
void SetStartupState(TStartupState iState);

}  // namespace tarvok
