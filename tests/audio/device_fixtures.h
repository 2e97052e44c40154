// Helpers of the device tests: tones in memory, programs started with an argument vector, and the
// tone measurement of sox.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "mixer_fixtures.h"

extern char** environ;

namespace tarvok::test {

inline std::vector<float> Sine(int rate, int chans, int64_t frames, double hz, float amp) {
  std::vector<float> s(size_t(frames) * chans);
  for (int64_t f = 0; f < frames; ++f)
    for (int c = 0; c < chans; ++c) s[size_t(f * chans + c)] = amp * float(std::sin(2 * M_PI * hz * double(f) / rate));
  return s;
}

// A decoding channel over a float WAV image that lives as long as this object.
struct TMemSource {
  std::string image;
  HSTREAM Open(int rate, int chans, const std::vector<float>& samples) {
    image = FloatWavImage(rate, chans, samples);
    return BASS_StreamCreateFile(true, image.data(), 0, image.size(), BASS_STREAM_DECODE);
  }
};

// Starts a program in the background with its output discarded; 0 when it cannot be started.
inline pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

inline void Terminate(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

// Runs a program to its end and returns what it wrote to stdout and stderr.
inline std::string RunOutput(std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string out;
  char b[4096];
  ssize_t k;
  while ((k = read(fds[0], b, sizeof b)) > 0) out.append(b, size_t(k));
  close(fds[0]);
  int status;
  if (pid > 0) waitpid(pid, &status, 0);
  return out;
}

// The value after a label in sox's "stat" report, NaN when missing.
inline double SoxStat(const std::string& report, const std::string& label) {
  const size_t at = report.find(label);
  if (at == std::string::npos) return NAN;
  const size_t colon = report.find(':', at);
  return colon == std::string::npos ? NAN : std::strtod(report.c_str() + colon + 1, nullptr);
}

}  // namespace tarvok::test
