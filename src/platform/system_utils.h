// Small services of the operating system: tick count, host name, folders, priority, shell open,
// file copy and reading, and memory figures.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvok {

// Milliseconds of a monotonic clock (CLOCK_MONOTONIC); only differences of two readings mean
// anything. Any thread may call it.
uint64_t TickCount64();

// Atomic increment or decrement; the result is the new value.
int32_t AtomicIncrement(std::atomic<int32_t>& ioCounter);
int32_t AtomicDecrement(std::atomic<int32_t>& ioCounter);

// Copies a file. The destination is written through a temporary file in its folder and renamed
// into place, so it is never seen half-written. With iOverwrite false an existing destination
// makes the copy fail. Raises EOSError with the system's text on failure.
void CopyFileChecked(const std::string& iSource, const std::string& iDestination, bool iOverwrite);

// The whole content of a file. Raises EOSError ("Cannot open file \"%s\"", "Cannot read file
// \"%s\"") with the system's text for a missing, unreadable or folder path.
std::string ReadFileBytes(const std::string& iFilename);

// True for a network path of the form "\\server\share" or "//server/share".
bool IsUNCPath(const std::string& iPath);

// $TMPDIR when set, else "/tmp"; always with a trailing "/".
std::string GetTempFolder();
// The folder of this user's own temporary files, "tarvok-<uid>/" in the temporary folder, made with
// mode 0700 when missing. Raises EOSError when it cannot be made, or when what stands there is no
// folder of this user closed to others (a link or another user's folder is never used).
std::string GetPrivateTempFolder();

// The executable file iName (a bare name, no "/") in the first absolute folder of $PATH that holds
// one; empty when there is none. The working folder is never searched.
std::string FindProgramOnPath(const std::string& iName);

// Starts iProgram (a path) with iArgs as its arguments, without a shell, and waits for its end.
// Standard input comes from the file iStdin, output and error output go to the files iStdout and
// iStderr (made with mode 0600); an empty name stands for /dev/null. The working folder stays the
// caller's. Answers the exit code (128 + the signal number when a signal ended it). Raises EOSError
// when the program cannot be started (missing, not executable) or a redirection cannot be opened.
int RunProgramWithFiles(const std::string& iProgram, const std::vector<std::string>& iArgs,
                        const std::string& iStdin, const std::string& iStdout, const std::string& iStderr);

enum class TShowMode { Visible, Hidden };

// Opens a file or URL the way the desktop does (xdg-open). When iFile is an executable program,
// it is started directly with iParameters (split at blanks, double quotes grouping) as its
// arguments. Never goes through a shell; returns without waiting for the program. Raises EOSError
// when the program cannot be started. The show mode has no effect on Linux.
void ShellOpen(const std::string& iFile, const std::string& iParameters, TShowMode iShow);
void ShellOpenVisible(const std::string& iFile, const std::string& iParameters);
void ShellOpenHidden(const std::string& iFile, const std::string& iParameters);

// The kernel's id of the calling thread.
uint32_t CurrentThreadID();

// The folder of the running executable (from /proc/self/exe), with a trailing "/". Raises EOSError
// when it cannot be read.
std::string GetExeFolder();

// The host name (gethostname); empty when it cannot be read.
std::string GetComputerNameStr();

enum class TSpecialFolder {
  CommonAppData,  // $XDG_DATA_HOME, default ~/.local/share
  Music,          // XDG_MUSIC_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else ~/Music
};

// The folder with a trailing "/"; empty when it cannot be found (no home folder).
std::string GetSpecialFolder(TSpecialFolder iFolder);
std::string GetCommonAppDataFolder();

// Process priority classes by index: 0 realtime (nice -20, the highest normal priority), 1 high
// (nice -10), 2 above normal (nice -5), 3 normal (nice 0), 4 below normal (nice 5), 5 idle
// (nice 19). No class makes a thread real-time: only the audio device threads ask for SCHED_FIFO,
// and a class set later leaves threads that run real-time as they are. A real-time calling thread
// still counts as class 0.
inline constexpr int kPriorityClassCount = 6;

// The index of the process's current class; a nice value between two classes counts as the class
// nearer to normal.
int GetPriorityClassIndex();

// Sets every thread of the process to the class, real-time threads apart; threads created later
// inherit it. An index outside 0..5 raises ERangeError. When the system does not permit the change,
// a warning goes to stderr, the priority stays as it was and the result is false.
bool SetPriorityClassIndex(int iIndex);

// Bytes of physical memory available to programs (MemAvailable of /proc/meminfo).
uint64_t GetAvailablePhysicalMemory();

}  // namespace tarvok
