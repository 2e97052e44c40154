// Audio fixtures for the audio layer tests: a 1 kHz sine made by sox and encoded by lame, oggenc,
// flac and ffmpeg once per test run, plus helpers to run tools, probe lengths and decode channels.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok::test {

// Runs a program (no shell) and returns its exit code; its standard output (with mergeStderr its
// error output too) goes to out.
inline int RunTool(const std::vector<std::string>& args, std::string* out = nullptr, bool mergeStderr = false) {
  TProgramResult r = RunProgram(args, {.env = {}, .mergeStderr = mergeStderr});
  if (out) *out = r.out;
  return r.started ? r.exitCode : -1;
}

struct TFixture {
  std::string name;
  std::filesystem::path path;
  bool exact;          // PCM or lossless: decoding must match bit for bit
  int64_t codecFrame;  // frames per codec frame (the allowed length difference for lossy codecs)
};

inline constexpr int kRate = 44100;
inline constexpr int64_t kFrames = 110250;  // 2.5 s

// The fixture files, made once per test run.
inline const std::vector<TFixture>& Fixtures() {
  static TempDir dir;
  static std::vector<TFixture> files = [] {
    auto p = [](const char* n) { return (dir / n).string(); };
    std::vector<TFixture> f;
    if (RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", p("sine.wav"), "synth", "2.5", "sine", "1000",
                 "vol", "0.5"}) != 0)
      return f;
    f.push_back({"wav", p("sine.wav"), true, 1});
    if (RunTool({"flac", "-s", "-f", "-T", "ISRC=XX1234567890", "-T", "MOOD=calm", "-o", p("sine.flac"),
                 p("sine.wav")}) == 0)
      f.push_back({"flac", p("sine.flac"), true, 1});
    if (RunTool({"lame", "--quiet", "-b", "128", p("sine.wav"), p("cbr.mp3")}) == 0)
      f.push_back({"mp3cbr", p("cbr.mp3"), false, 1152});
    if (RunTool({"lame", "--quiet", "-V", "4", p("sine.wav"), p("vbr.mp3")}) == 0)
      f.push_back({"mp3vbr", p("vbr.mp3"), false, 1152});
    if (RunTool({"oggenc", "-Q", "-q", "3", "-c", "TITLE=Tone", "-c", "DATE=2003-05-01", "-o", p("sine.ogg"),
                 p("sine.wav")}) == 0)
      f.push_back({"ogg", p("sine.ogg"), false, 2048});
    // Without noise substitution: its noise comes from the decoder's random generator, so no seek
    // can reproduce it.
    if (RunTool({"ffmpeg", "-v", "error", "-y", "-i", p("sine.wav"), "-c:a", "aac", "-aac_pns", "0", "-b:a", "128k", "-metadata",
                 "title=Tone", "-metadata", "artist=Maker", p("sine.m4a")}) == 0)
      f.push_back({"m4a", p("sine.m4a"), false, 1024});
    return f;
  }();
  return files;
}

// Why a fixture is missing: the tool that makes it could not run. Tests that need the fixture fail
// with this text; they never pass having run nothing.
inline std::string MissingFixture(const std::string& name) {
  const std::map<std::string, std::string> tools = {{"wav", "sox"},     {"flac", "flac"},  {"mp3cbr", "lame"},
                                                    {"mp3vbr", "lame"}, {"ogg", "oggenc"}, {"m4a", "ffmpeg"}};
  const auto tool = tools.find(name);
  return "The audio fixture \"" + name + "\" could not be made: " +
         (tool == tools.end() ? std::string("it is unknown") : tool->second + " is missing or failed") +
         " (scripts/install-deps installs the fixture tools: sox, flac, lame, vorbis-tools, ffmpeg)";
}

// The fixture of that name; one whose name is empty could not be made (see MissingFixture).
inline const TFixture& FixtureNamed(const std::string& name) {
  for (const TFixture& f : Fixtures())
    if (f.name == name) return f;
  static TFixture none{"", "", false, 0};
  return none;
}

// ffprobe's length of the first audio stream in frames (its duration less its start time, which
// for MP3 is the decoder delay that players skip).
inline int64_t ProbeFrames(const std::filesystem::path& file) {
  std::string out;
  if (RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
               "stream=duration,start_time,sample_rate", "-of", "default=noprint_wrappers=1", file.string()},
              &out) != 0)
    return -1;
  std::map<std::string, std::string> v;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t eol = out.find('\n', pos);
    std::string line = out.substr(pos, eol - pos);
    size_t eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
    pos = eol == std::string::npos ? out.size() : eol + 1;
  }
  double duration = std::atof(v["duration"].c_str());
  double start = v["start_time"] == "N/A" ? 0 : std::atof(v["start_time"].c_str());
  return std::llround((duration - start) * std::atof(v["sample_rate"].c_str()));
}

// Every frame a channel delivers from its position to its end.
inline std::vector<float> DecodeAll(HSTREAM h, DWORD chunkBytes = 16384) {
  std::vector<float> all;
  std::vector<float> buf(chunkBytes / 4);
  for (;;) {
    DWORD got = BASS_ChannelGetData(h, buf.data(), chunkBytes);
    if (got == 0xFFFFFFFF) break;
    all.insert(all.end(), buf.begin(), buf.begin() + got / 4);
  }
  return all;
}

// The error of b against the reference a in dB relative to a's energy (-inf when equal).
inline double ErrorDB(const float* a, const float* b, size_t n) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    signal += double(a[i]) * a[i];
    noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  if (noise == 0) return -INFINITY;
  return 10 * std::log10(noise / std::max(signal, 1e-30));
}

}  // namespace tarvok::test
