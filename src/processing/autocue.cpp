// The AutoCue module's settings and the engine's level searches and peak measurement.
#include "processing/autocue.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/bass_tools.h"
#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/progress_indicator.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// Finds where sound starts and ends in an audio file by comparing the loudest channel of each
// frame with level thresholds, and derives an item's gain from its measured peak. The module keeps
// a switch and a whole-decibel threshold per position; Initialize loads them from the
// configuration and registers the engine, whose constructor throws when it finds no module.
// PerformAutoCue passes through PerformAutoCueSelective, which takes the module's settings into
// SearchAutoCue and writes the results to the item. NormalizeFiles runs NormalizeFile per entry,
// which turns the result of GetPeakLevel into an amplification.
constexpr const char* kCategory = "autocue";
// This order is the index into fEnabled, fThreshold and the engine's wanted and found arrays.
// PerformAutoCueSelective also passes slots 0, 1 and 2 by position as cue-in, fade-out and
// cue-out, so a reordering here must be repeated there.
constexpr TCuePositionType kSearched[3] = {ptCueIn, ptFadeOut, ptCueOut};
// A search buffer beyond this many samples (64 MB) is a typing error, not a wish.
constexpr int32_t kMaxBufferSize = 1 << 24;

// Null when the instance offers no ITarvokInstance; callers test for that and fall back to their
// defaults.
TRef<IConfiguration> ConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// A number with "." or "," as decimal separator and nothing else but blanks around it.
bool ParseDecimal(std::string iText, double& oValue) {
  // "-30,5" parses as -30.5, while "1,234.5" turns into "1.234.5", where strtod stops at the
  // second point and the text is refused.
  std::replace(iText.begin(), iText.end(), ',', '.');
  const char* begin = iText.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  const double value = std::strtod(begin, &end);
  // strtod also accepts "inf" and "nan"; the finite test keeps them out of the settings.
  if (end == begin || errno == ERANGE || !std::isfinite(value)) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Anything left over, as in "-30 dB", refuses the text, and oValue keeps its earlier value.
  if (*end != '\0') return false;
  oValue = value;
  return true;
}

// The frames a decoding channel delivers into ioBuffer, up to iFrames: fewer only at its end.
int64_t ReadFrames(HSTREAM iChannel, std::vector<float>& ioBuffer, int64_t iFrames, int iChans) {
  const int64_t wanted = iFrames * iChans;
  int64_t filled = 0;
  while (filled < wanted) {
    // One call may deliver less than was asked for, so the loop continues behind what has arrived.
    // BASS counts in bytes, hence 4 per float sample.
    const DWORD got = BASS_ChannelGetData(iChannel, ioBuffer.data() + filled, DWORD((wanted - filled) * 4));
    // An error ends the read just as the end of the channel does; the caller sees only a short or
    // zero count.
    if (got == 0xFFFFFFFF || got == 0) break;
    filled += got / 4;
  }
  return filled / iChans;
}

// The largest magnitude among the channels of frame iFrame.
float FrameMagnitude(const std::vector<float>& iBuffer, int64_t iFrame, int iChans) {
  float m = 0;
  const float* frame = iBuffer.data() + iFrame * iChans;
  for (int c = 0; c < iChans; ++c) m = std::max(m, std::fabs(frame[c]));
  return m;
}

// Frees a channel when the scope ends.
struct TChannelHolder {
  // Zero means there is nothing to free, so leaving the scope after a failed open is harmless.
  HSTREAM Handle = 0;
  ~TChannelHolder() {
    if (Handle) BASS_StreamFree(Handle);
  }
};

// Stops an indicator's progress when the scope ends.
struct TProgressStop {
  IProgressIndicator& Indicator;
  ~TProgressStop() { Indicator.StopProgress(); }
};

}  // namespace

// -30 dB gives about 0.0316 and -200 dB gives 1e-10, far below one step of 16-bit audio (about
// 3e-5). At -999 or less the factor is 0, so every non-zero sample counts as sound.
double ThresholdFactor(double iDecibels) { return iDecibels <= -999 ? 0.0 : std::pow(10.0, iDecibels / 20.0); }

// ---- module ----------------------------------------------------------------------------------------

std::string TAutoCueModule::GetDescription() { return Tr("Auto Cue"); }

// -1 marks a type that is not searched: the getters then answer false or 0, and the setters do
// nothing.
int TAutoCueModule::Slot(TCuePositionType iType) {
  for (int i = 0; i < 3; ++i)
    if (kSearched[i] == iType) return i;
  return -1;
}

// These names are the keys in the "Enabled" and "Threshold" sections; renaming one would leave
// stored settings unread.
std::string TAutoCueModule::TypeKey(TCuePositionType iType) {
  switch (iType) {
    case ptCueIn:
      return "CueIn";
    case ptFadeOut:
      return "FadeOut";
    case ptCueOut:
      return "CueOut";
    default:
      return {};
  }
}

int32_t TAutoCueModule::DefaultThreshold(TCuePositionType iType) { return iType == ptFadeOut ? -30 : -200; }

void TAutoCueModule::Initialize() {
  TBaseModule::Initialize();
  bool enabled[3];
  int32_t thresholds[3];
  double maxFade = 0;
  TRef<IConfiguration> config = ConfigOf(fInstance);
  // Values are gathered in locals first, so the fields change together in the one update below.
  for (int i = 0; i < 3; ++i) {
    const TCuePositionType type = kSearched[i];
    const std::string key = TypeKey(type);
    const int32_t fallback = DefaultThreshold(type);
    enabled[i] = config ? config->ReadOnOff(kCategory, "Enabled", key, true) : true;
    thresholds[i] = fallback;
    if (!config) continue;
    const std::string text = config->ReadString(kCategory, "Threshold", key, std::to_string(fallback));
    double value = 0;
    // The bounds keep the cast to int32_t defined. The fraction is cut towards zero: "-30,7"
    // becomes -30.
    if (ParseDecimal(text, value) && value > -2147483648.0 && value < 2147483648.0)
      thresholds[i] = int32_t(std::trunc(value));
    else
      InstanceSystemLog(fInstance, lcWarning,
                        Format("Auto Cue: \"%s\" in section \"Threshold\" of \"autocue\" is no number (\"%s\"); %d dB "
                               "is used",
                               key.c_str(), text.c_str(), int(fallback)));
  }
  // A negative length becomes 0, which SearchAutoCue takes as no limit.
  if (config) maxFade = std::max(0, config->ReadInteger(kCategory, "Options", "MaxFadeLength", 0));
  InUpdate(*this, [&] {
    for (int i = 0; i < 3; ++i) {
      fEnabled[i] = enabled[i];
      fThreshold[i] = thresholds[i];
    }
    fMaxFadeLength = maxFade;
  });
  Factory()->RegisterClass(IAutoCueEngine::IID, CreateAdapter<TBassAutoCueEngine>(), 0);
  // The configuration pages come from the GUI's library.
  RunModuleRegistrations(GetID(), *Factory());
}

bool TAutoCueModule::GetEnabled(TCuePositionType iType) {
  const int slot = Slot(iType);
  TReadLock lock(*this);
  return slot >= 0 && fEnabled[slot];
}

void TAutoCueModule::SetEnabled(TCuePositionType iType, bool iValue) {
  const int slot = Slot(iType);
  if (slot < 0) return;
  InUpdate(*this, [&] { SetValueDetails(fEnabled[slot], iValue, 1); });
}

int32_t TAutoCueModule::GetThreshold(TCuePositionType iType) {
  const int slot = Slot(iType);
  TReadLock lock(*this);
  return slot >= 0 ? fThreshold[slot] : 0;
}

void TAutoCueModule::SetThreshold(TCuePositionType iType, int32_t iValue) {
  const int slot = Slot(iType);
  if (slot < 0) return;
  InUpdate(*this, [&] { SetValueDetails(fThreshold[slot], iValue, 1); });
}

double TAutoCueModule::GetMaxFadeLength() {
  TReadLock lock(*this);
  return fMaxFadeLength;
}

void TAutoCueModule::SetMaxFadeLength(double iValue) {
  InUpdate(*this, [&] { SetValueDetails(fMaxFadeLength, iValue, 1); });
}

// ---- engine ----------------------------------------------------------------------------------------

TBassAutoCueEngine::TBassAutoCueEngine(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
  fModule = FindModule<IAutoCueModule>(Supports<ITarvokInstance>(iInstance), false);
  if (!fModule) throw EMessage(Tr("The Auto Cue module is not loaded."));
  if (TRef<IConfiguration> config = ConfigOf(iInstance)) {
    const int32_t size = config->ReadInteger(kCategory, "Options", "AutoCueBufferSize", kDefaultBufferSize);
    // The size counts samples, not bytes or frames; zero and negative values select the default.
    fBufferSize = size > 0 ? std::min(size, kMaxBufferSize) : kDefaultBufferSize;
  }
}

void TBassAutoCueEngine::PerformAutoCue(const TRef<IFilePlaylistItem>& iItem) {
  PerformAutoCueSelective(iItem, TCuePositionTypes{ptCueIn, ptFadeOut, ptCueOut});
}

void TBassAutoCueEngine::PerformAutoCueSelective(const TRef<IFilePlaylistItem>& iItem,
                                                 const TCuePositionTypes& iTypes) {
  if (!iItem) throw EInvalidPointer();
  bool wanted[3];
  // A position must be both requested by the caller and enabled in the module.
  for (int i = 0; i < 3; ++i) wanted[i] = iTypes.Contains(kSearched[i]) && fModule->GetEnabled(kSearched[i]);
  if (!wanted[0] && !wanted[1] && !wanted[2]) return;
  double found[3] = {0, 0, 0};
  // The search runs before the item is touched, so a file that cannot be decoded changes nothing.
  SearchAutoCue(iItem->GetFilename(), wanted[0], wanted[1], wanted[2], fModule->GetThreshold(ptCueIn),
                fModule->GetThreshold(ptFadeOut), fModule->GetThreshold(ptCueOut), found[0], found[1], found[2]);
  // Positions that were not wanted keep their value in the item. A wanted one without any sound
  // above its level is set to 0.
  InUpdate(*iItem, [&] {
    for (int i = 0; i < 3; ++i)
      if (wanted[i]) iItem->SetCuePosition(kSearched[i], found[i]);
  });
}

void TBassAutoCueEngine::SearchAutoCue(const std::string& iFilename, bool iWantCueIn, bool iWantFadeOut,
                                       bool iWantCueOut, double iCueInThreshold, double iFadeOutThreshold,
                                       double iCueOutThreshold, double& oCueIn, double& oFadeOut, double& oCueOut) {
  if (!iWantCueIn && !iWantFadeOut && !iWantCueOut) return;
  TRef<IConfiguration> config = ConfigOf(fInstance);
  const bool exactSeeking = config ? config->ReadOnOff(kCategory, "Options", "SetPos", true) : true;
  // All three results are cleared, wanted or not, so 0 can mean either the very start or nothing
  // found. When nothing is wanted, the return above leaves them untouched.
  oCueIn = oFadeOut = oCueOut = 0;
  // An empty file has no sound anywhere; the decoder would refuse it as no audio at all.
  std::error_code error;
  if (std::filesystem::is_regular_file(iFilename, error) && std::filesystem::file_size(iFilename, error) == 0 &&
      !error)
    return;
  TChannelHolder channel;
  // The pre-scan makes length and seeking exact for formats such as MP3, at the cost of reading
  // the file first. The backward search below computes its positions from both.
  channel.Handle = BASS_StreamCreateFile(false, iFilename.c_str(), 0, 0,
                                         BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_UNICODE |
                                             (exactSeeking ? BASS_STREAM_PRESCAN : 0));
  if (!channel.Handle) RaiseBassError("BASS_StreamCreateFile");
  BASS_CHANNELINFO info;
  if (!BASS_ChannelGetInfo(channel.Handle, &info) || info.chans == 0 || info.freq == 0)
    RaiseBassError("BASS_ChannelGetInfo");
  const int chans = int(info.chans);
  const double rate = info.freq;
  // Whole frames only, so that a block never splits one.
  const int64_t bufferFrames = std::max<int64_t>(1, fBufferSize / chans);
  // With 10001 samples and stereo this holds 5000 frames, or 10000 floats.
  std::vector<float> buffer(size_t(bufferFrames * chans));

  // Compared as the samples are stored, so that a sample exactly at the level does not count.
  const float cueInFactor = float(ThresholdFactor(iCueInThreshold));
  const float fadeOutFactor = float(ThresholdFactor(iFadeOutThreshold));
  const float cueOutFactor = float(ThresholdFactor(iCueOutThreshold));

  bool wantIn = iWantCueIn, wantFade = iWantFadeOut, wantOut = iWantCueOut;
  const QWORD length = BASS_ChannelGetLength(channel.Handle, BASS_POS_BYTE);
  if (length == ~QWORD(0)) {
    // No length to seek back from: one pass forwards, keeping the last frames above the tail levels.
    int64_t frame = 0;
    // With only the cue-in wanted, reading stops after the block that contains it; a wanted tail
    // position keeps the loop going to the end, since a later frame may still be louder.
    for (int64_t got; (wantIn || wantFade || wantOut) &&
                      (got = ReadFrames(channel.Handle, buffer, bufferFrames, chans)) > 0;
         frame += got)
      for (int64_t f = 0; f < got; ++f) {
        const float m = FrameMagnitude(buffer, f, chans);
        if (wantIn && m > cueInFactor) {
          oCueIn = double(frame + f) / rate;
          wantIn = false;
        }
        // Each louder frame overwrites the previous hit, so the last one remains. Tail positions
        // use the end of the frame (f + 1), the cue-in its beginning.
        if (iWantFadeOut && m > fadeOutFactor) oFadeOut = double(frame + f + 1) / rate;
        if (iWantCueOut && m > cueOutFactor) oCueOut = double(frame + f + 1) / rate;
      }
    // The backward search needs a length and must not run. If wantIn is still set, the channel is
    // at its end and the scan below stops at its first read.
    wantFade = wantOut = false;
  }

  int64_t frame = 0;  // of the next frame the forward scan reads
  while (wantIn) {
    const int64_t got = ReadFrames(channel.Handle, buffer, bufferFrames, chans);
    if (got == 0) break;
    for (int64_t f = 0; f < got; ++f)
      if (FrameMagnitude(buffer, f, chans) > cueInFactor) {
        oCueIn = double(frame + f) / rate;
        wantIn = false;
        break;
      }
    frame += got;
  }

  // Notes a frame's magnitude for the tail positions; true while one is still wanted.
  auto noteTail = [&](float iMagnitude, int64_t iFrameEnd) {
    // Blocks are visited from the end, so the first hit is the last frame above the level.
    // Clearing the flag keeps earlier frames from replacing it.
    if (wantFade && iMagnitude > fadeOutFactor) {
      oFadeOut = double(iFrameEnd) / rate;
      wantFade = false;
    }
    if (wantOut && iMagnitude > cueOutFactor) {
      oCueOut = double(iFrameEnd) / rate;
      wantOut = false;
    }
    return wantFade || wantOut;
  };
  // A stereo frame takes 8 bytes, so 800000 bytes are 100000 frames.
  int64_t end = length == ~QWORD(0) ? 0 : int64_t(length / QWORD(4 * chans));
  while ((wantFade || wantOut) && end > 0) {
    const int64_t count = std::min(bufferFrames, end);
    // With 100000 frames and blocks of 30000, the starts are 70000, 40000, 10000 and 0, the last
    // block holding only 10000 frames.
    const int64_t start = end - count;
    if (!BASS_ChannelSetPosition(channel.Handle, QWORD(start) * QWORD(4 * chans), BASS_POS_BYTE)) break;
    const int64_t got = ReadFrames(channel.Handle, buffer, count, chans);
    if (got == 0) break;
    // Starting from got rather than count keeps stale buffer contents out when a block comes back
    // short.
    for (int64_t f = got - 1; f >= 0; --f)
      if (!noteTail(FrameMagnitude(buffer, f, chans), start + f + 1)) break;
    end = start;
  }

  const double maxFade = fModule->GetMaxFadeLength();
  // With a fade-out at 170 s, a cue-out at 200 s and a limit of 20 s, the cue-out moves to 190 s.
  // Both must be wanted, because an unwanted one is still 0 and the difference would mean nothing.
  if (iWantFadeOut && iWantCueOut && maxFade > 0 && oCueOut - oFadeOut > maxFade) oCueOut = oFadeOut + maxFade;
}

double TBassAutoCueEngine::GetPeakLevel(const TRef<IFileData>& iFileData, const TRef<IProgressIndicator>& iProgress) {
  TRef<IProgressIndicator> progress = iProgress;
  EnsureProgressIndicator(progress);
  // The channel receives only a raw pointer to this stream. It is declared before the holder so
  // that the channel is freed first.
  TRef<TFileDataStream> stream = MakeRef<TFileDataStream>(iFileData);
  TChannelHolder channel;
  // Read straight through once: no pre-scan, whose index of the packets would grow with the file;
  // the container's length is close enough for the progress.
  channel.Handle = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT,
                                             &StreamFileProcs, static_cast<IStream*>(stream.Get()));
  if (!channel.Handle)
    throw EBassAudio(Format("BASS_StreamCreateFile: Error %s", BassErrorText(BASS_ErrorGetCode()).c_str()));
  const QWORD length = BASS_ChannelGetLength(channel.Handle, BASS_POS_BYTE);

  progress->SetTitle(Tr("Normalizing..."));
  progress->SetRateMode(rmPercent);
  progress->SetMax(1000);
  progress->StartProgress();
  // Covers the exceptions below as well as the normal return, so a cancelled or failed measurement
  // also stops the progress.
  TProgressStop stop{*progress};

  std::vector<float> buffer(static_cast<size_t>(fBufferSize));
  float peak = 0;
  uint64_t decoded = 0;  // bytes
  for (;;) {
    const DWORD got = BASS_ChannelGetData(channel.Handle, buffer.data(), DWORD(buffer.size() * 4));
    if (got == 0xFFFFFFFF) {
      // Reaching the end is reported as an error code too; any other code throws, so a broken read
      // yields no level.
      if (BASS_ErrorGetCode() != beEnded) RaiseBassError("BASS_ChannelGetData");
      break;
    }
    if (got == 0) break;
    // Channels need no separating here: the peak is the largest magnitude among all samples.
    for (size_t i = 0, n = got / 4; i < n; ++i) peak = std::max(peak, std::fabs(buffer[i]));
    decoded += got;
    if (length != ~QWORD(0) && length > 0)
      progress->SetPosition(std::clamp<int64_t>(std::llround(double(decoded) / double(length) * 1000.0), 0, 1000));
    // A partial measurement must never reach an item.
    if (progress->WasCanceled()) throw EAbort();
  }
  // A peak of 0.5 gives about -6.02 dB, and float samples above 1.0 give a positive level. Zero
  // has no logarithm, so -999 stands for silence, which NormalizeFile tests for.
  return peak > 0 ? 20.0 * std::log10(double(peak)) : -999.0;
}

void TBassAutoCueEngine::NormalizeFile(const TRef<IPlaylistItem>& iItem, const TRef<IProgressIndicator>& iProgress) {
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem);
  if (!file) throw EMessage(Tr("not a file"));
  const double peak = GetPeakLevel(file->CreateFileData(), iProgress);
  // Digital silence has no level to raise to the target.
  if (peak <= -999) throw EMessage(Tr("silent"));
  TRef<IConfiguration> config = ConfigOf(fInstance);
  const double target = config ? config->ReadFloat(ccMain, "Normalization", "PeakTargetLevel", 0) : 0;
  // A target of -1 dB and a peak of -6 dB give +5 dB. Only the item's amplification changes; the
  // audio data is not rewritten.
  iItem->SetAmplification(float(target - peak));
}

void TBassAutoCueEngine::NormalizeFiles(const TRef<IPlaylist>& iItems, const TRef<IProgressIndicator>& iProgress) {
  TRef<IProgressIndicator> progress = iProgress;
  EnsureProgressIndicator(progress);
  // A null list counts as empty: the progress starts and stops without any item.
  const int count = iItems ? iItems->GetCount() : 0;
  progress->SetMax(count);
  progress->StartProgress();
  TProgressStop stop{*progress};
  for (int i = 0; i < count; ++i) {
    TRef<IPlaylistItem> item = iItems->GetItem(i);
    // GetPeakLevel sets its own maximum of 1000 on the indicator it receives; a sub-indicator
    // keeps that apart from the item count here.
    TRef<IProgressIndicator> sub = progress->CreateSubIndicator();
    const std::string summary = item ? item->GetSummary() : std::string();
    progress->SetCurrentItem(summary);
    try {
      // A failure, such as a silent file, becomes a message and the loop goes on with the next
      // item.
      NormalizeFile(item, sub);
      progress->AddMessage(Format("%s: %.1f dBFS", summary.c_str(), double(item->GetAmplification())));
    } catch (const EAbort&) {
      // Cancelling ends the whole run instead of being noted as one item's failure. Items already
      // done keep their new amplification.
      throw;
    } catch (const std::exception& e) {
      progress->AddMessage(Format("%s: %s", summary.c_str(), e.what()));
    }
    progress->StepIt();
    // Catches a cancel that arrived after the measurement's last check, or while an item was
    // failing.
    if ((sub && sub->WasCanceled()) || progress->WasCanceled()) throw EAbort();
  }
}

}  // namespace tarvok
