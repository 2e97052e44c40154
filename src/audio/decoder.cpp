// Decoding channels over FFmpeg: local files, memory, user file procedures and URLs, with exact frame
// positions, an optional packet prescan, container tags and ICY stream titles.
//
// Frame 0 is the first sample the decoder delivers from the start of the file. While decoding runs
// on, positions are counted; a demuxer seek lands a little before the target (a codec-dependent
// preroll that lets lossy decoders settle) and decodes forward, placing the frames by their
// timestamps and dropping those before the target. When timestamps cannot be trusted the seek falls
// back to decoding from the start, which is exact by definition.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio/channel.h"
#include "audio/library_info.h"
#include "classes/log_hooks.h"
#include "platform/curl_client.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok::audio {

namespace {

constexpr int kIOBufferSize = 64 * 1024;

// While this thread opens a network input: the target of the redirect FFmpeg's HTTP client refused
// (it names it only in its header trace).
struct TRedirectSeen {
  int Status = 0;        // of the last response head
  std::string Location;  // its "Location" header
};
thread_local TRedirectSeen* tRedirectSeen = nullptr;

void LogCallback(void* avcl, int level, const char* fmt, va_list vl) {
  if (tRedirectSeen != nullptr && level == AV_LOG_TRACE &&
      (std::strncmp(fmt, "header=", 7) == 0 || std::strncmp(fmt, "http_code=", 10) == 0)) {
    char line[2048];
    va_list copy;
    va_copy(copy, vl);
    std::vsnprintf(line, sizeof line, fmt, copy);
    va_end(copy);
    std::string text = line;
    if (text.rfind("http_code=", 0) == 0) {
      tRedirectSeen->Status = std::atoi(text.c_str() + 10);
      tRedirectSeen->Location.clear();
    } else {
      constexpr std::string_view kLocation = "header='location:";
      std::string lower = text.substr(0, kLocation.size());
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (lower == kLocation) {
        text = text.substr(kLocation.size());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\'')) text.pop_back();
        tRedirectSeen->Location = text.substr(std::min(text.find_first_not_of(' '), text.size()));
      }
    }
  }
  av_log_default_callback(avcl, level, fmt, vl);
}

void InitFFmpegOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_FATAL);
    av_log_set_callback(&LogCallback);
    avformat_network_init();
  });
}

// Watches the openings of network inputs on this thread for a redirect; no redirect is followed
// (an https address would go on over plain http, and a checked address elsewhere).
class TRedirectWatch {
 public:
  TRedirectWatch() : fOuter(tRedirectSeen) { tRedirectSeen = &fSeen; }
  ~TRedirectWatch() { tRedirectSeen = fOuter; }
  TRedirectWatch(const TRedirectWatch&) = delete;
  TRedirectWatch& operator=(const TRedirectWatch&) = delete;
  // After a failed opening of iURL: true (and logged) when a redirect made it fail.
  bool Refused(const std::string& iURL) const {
    if (fSeen.Status < 300 || fSeen.Status > 399 || fSeen.Location.empty()) return false;
    SystemLog(lcWarning, Format(Tr("Stream %s: the redirect to %s was refused"), URLForText(iURL).c_str(),
                                URLForText(fSeen.Location).c_str()));
    return true;
  }

 private:
  TRedirectSeen* fOuter;
  TRedirectSeen fSeen;
};

int MapOpenError(int err, bool network);

int64_t SteadyNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

DWORD NetSetting(DWORD option, DWORD fallback) {
  DWORD value = 0;
  return ReadLibrarySetting(option, value) && value > 0 ? value : fallback;
}

// The options of a network input: the kept settings, the client's name, and peers of https verified.
void NetworkOptions(const std::string& url, AVDictionary** options) {
  av_dict_set(options, "protocol_whitelist", "http,https,tls,tcp,ftp", 0);
  // A redirect fails the opening (TRedirectWatch names its target).
  av_dict_set(options, "max_redirects", "0", 0);
  av_dict_set_int(options, "rw_timeout", int64_t(NetSetting(BASS_CONFIG_NET_READTIMEOUT, 15000)) * 1000, 0);
  av_dict_set(options, "icy", "1", 0);
  // A live stream comes at its own pace: opening waits only for what the format needs (FFmpeg's
  // defaults read up to seconds of it). A stream joined between frames scores too low for the format
  // probe to stop early, so that decides on what 8 KB show (the content type usually decides first).
  av_dict_set(options, "formatprobesize", "8192", 0);
  av_dict_set(options, "probesize", "2048", 0);
  av_dict_set(options, "analyzeduration", "100000", 0);
  const std::string agent = ReadLibraryText(BASS_CONFIG_NET_AGENT);
  if (!agent.empty()) av_dict_set(options, "user_agent", agent.c_str(), 0);
  if (url.rfind("https://", 0) == 0) {
    // FFmpeg's TLS accepts any certificate unless told to check.
    av_dict_set(options, "tls_verify", "1", 0);
    const std::string caFile = ReadLibraryText(BASS_CONFIG_NET_CAFILE);
    if (!caFile.empty()) av_dict_set(options, "ca_file", caFile.c_str(), 0);
  }
}

// Interrupts an opening that takes longer than the connection time-out.
struct TOpenDeadline {
  int64_t At = 0;
  static int Callback(void* self) { return SteadyNs() > static_cast<TOpenDeadline*>(self)->At ? 1 : 0; }
};

int64_t OpenDeadline() { return SteadyNs() + int64_t(NetSetting(BASS_CONFIG_NET_TIMEOUT, 5000)) * 1000000; }

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

bool IsPlaylistURL(const std::string& url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  return EndsWithNoCase(path, ".pls") || EndsWithNoCase(path, ".m3u");
}

// The first stream a .pls ("FileN=") or .m3u (the first line that is no comment) lists; empty when none.
std::string FirstPlaylistEntry(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first);
    if (line.size() > 4 && (line[0] == 'F' || line[0] == 'f') && (line.compare(1, 3, "ile") == 0 || line.compare(1, 3, "ILE") == 0)) {
      const size_t equals = line.find('=');
      if (equals != std::string::npos) line = line.substr(equals + 1);
    }
    if (line.rfind("http://", 0) == 0 || line.rfind("https://", 0) == 0 || line.rfind("ftp://", 0) == 0) return line;
  }
  return {};
}

// Follows playlist URLs to the stream they name, through at most 3 of them.
int ResolvePlaylists(std::string& url) {
  for (int depth = 0; IsPlaylistURL(url); ++depth) {
    if (depth == 3) return beFileFormat;
    AVDictionary* options = nullptr;
    NetworkOptions(url, &options);
    av_dict_set(&options, "icy", "0", 0);
    TOpenDeadline deadline{OpenDeadline()};
    const AVIOInterruptCB interrupt{&TOpenDeadline::Callback, &deadline};
    AVIOContext* io = nullptr;
    TRedirectWatch redirect;
    const int err = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    if (err < 0 && redirect.Refused(url)) return beFileOpen;
    if (err < 0) return SteadyNs() > deadline.At ? beTimeout : MapOpenError(err, true);
    std::string text;
    unsigned char buffer[4096];
    while (text.size() < 64 * 1024) {
      const int got = avio_read(io, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(reinterpret_cast<const char*>(buffer), size_t(got));
    }
    avio_closep(&io);
    const std::string next = FirstPlaylistEntry(text);
    if (next.empty()) return beFileFormat;
    url = next;
  }
  return beOK;
}

// A byte source behind our own AVIOContext.
class TReader {
 public:
  virtual ~TReader() = default;
  // The count read, 0 at the end, -1 when the data cannot be read.
  virtual int64_t Read(uint8_t* buffer, int64_t count) = 0;
  virtual bool Seek(int64_t position) = 0;
  // -1 when unknown.
  virtual int64_t Size() = 0;
  int64_t fPosition = 0;
  bool fFailed = false;
};

class TFileReader final : public TReader {
 public:
  ~TFileReader() override {
    if (fFd >= 0) ::close(fFd);
  }
  // Returns beOK or the error code.
  int Open(const char* path, uint64_t offset, uint64_t length) {
    fFd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fFd < 0) return errno == ENOMEM ? beMemory : beFileOpen;
    struct stat st {};
    if (::fstat(fFd, &st) != 0 || !S_ISREG(st.st_mode)) return beFileOpen;
    const uint64_t size = uint64_t(st.st_size);
    if (offset > size) return beIllegalParam;
    fBase = int64_t(offset);
    fSize = int64_t(length == 0 || length > size - offset ? size - offset : length);
    return beOK;
  }
  int64_t Read(uint8_t* buffer, int64_t count) override {
    count = std::min(count, fSize - fPosition);
    if (count <= 0) return 0;
    ssize_t n;
    do {
      n = ::pread(fFd, buffer, size_t(count), fBase + fPosition);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      fFailed = true;
      return -1;
    }
    fPosition += n;
    return n;
  }
  bool Seek(int64_t position) override {
    if (position < 0 || position > fSize) return false;
    fPosition = position;
    return true;
  }
  int64_t Size() override { return fSize; }

 private:
  int fFd = -1;
  int64_t fBase = 0;
  int64_t fSize = 0;
};

class TMemoryReader final : public TReader {
 public:
  TMemoryReader(const uint8_t* data, int64_t size) : fData(data), fSize(size) {}
  int64_t Read(uint8_t* buffer, int64_t count) override {
    count = std::min(count, fSize - fPosition);
    if (count <= 0) return 0;
    std::memcpy(buffer, fData + fPosition, size_t(count));
    fPosition += count;
    return count;
  }
  bool Seek(int64_t position) override {
    if (position < 0 || position > fSize) return false;
    fPosition = position;
    return true;
  }
  int64_t Size() override { return fSize; }

 private:
  const uint8_t* fData;
  int64_t fSize;
};

class TProcReader final : public TReader {
 public:
  TProcReader(const BASS_FILEPROCS& procs, void* user) : fProcs(procs), fUser(user) {}
  ~TProcReader() override {
    if (fProcs.close) fProcs.close(fUser);
  }
  int64_t Read(uint8_t* buffer, int64_t count) override {
    DWORD n = fProcs.read(buffer, DWORD(std::min<int64_t>(count, 0x7FFFFFFF)), fUser);
    if (n == 0xFFFFFFFF) {
      fFailed = true;
      return -1;
    }
    n = DWORD(std::min<int64_t>(n, count));
    fPosition += n;
    return n;
  }
  bool Seek(int64_t position) override {
    if (position < 0 || fProcs.seek == nullptr || !fProcs.seek(QWORD(position), fUser)) return false;
    fPosition = position;
    return true;
  }
  int64_t Size() override {
    QWORD size = fProcs.length ? fProcs.length(fUser) : 0;
    return size == 0 || size > QWORD(INT64_MAX) ? -1 : int64_t(size);
  }

 private:
  BASS_FILEPROCS fProcs;
  void* fUser;
};

int ReadPacketCallback(void* opaque, uint8_t* buffer, int size) {
  int64_t n = static_cast<TReader*>(opaque)->Read(buffer, size);
  if (n < 0) return AVERROR(EIO);
  if (n == 0) return AVERROR_EOF;
  return int(n);
}

int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<TReader*>(opaque);
  if (whence & AVSEEK_SIZE) {
    int64_t size = r->Size();
    return size >= 0 ? size : AVERROR(ENOSYS);
  }
  whence &= ~AVSEEK_FORCE;
  int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = r->fPosition + offset; break;
    case SEEK_END: {
      int64_t size = r->Size();
      if (size < 0) return AVERROR(ENOSYS);
      target = size + offset;
      break;
    }
    default: return AVERROR(EINVAL);
  }
  return r->Seek(target) ? target : AVERROR(EIO);
}

// Inputs we open ourselves may not make FFmpeg open further files or URLs (playlist formats would).
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

int MapOpenError(int err, bool network) {
  if (err == AVERROR(ENOMEM)) return beMemory;
  if (err == AVERROR(ETIMEDOUT)) return beTimeout;
  if (err == AVERROR_INVALIDDATA || err == AVERROR_STREAM_NOT_FOUND || err == AVERROR_EOF) return beFileFormat;
  if (err == AVERROR_DECODER_NOT_FOUND || err == AVERROR_PATCHWELCOME) return beCodec;
  if (network) {
    if (err == AVERROR_HTTP_BAD_REQUEST || err == AVERROR_HTTP_UNAUTHORIZED || err == AVERROR_HTTP_FORBIDDEN ||
        err == AVERROR_HTTP_NOT_FOUND || err == AVERROR_HTTP_OTHER_4XX || err == AVERROR_HTTP_SERVER_ERROR ||
        err == AVERROR_PROTOCOL_NOT_FOUND || err == AVERROR(ENOENT) || err == AVERROR(EPERM))
      return beFileOpen;
    return beNoNet;
  }
  if (err == AVERROR(ENOENT) || err == AVERROR(EACCES) || err == AVERROR(EIO)) return beFileOpen;
  return beFileFormat;
}

bool IsLosslessOrPCM(AVCodecID id) {
  if (id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT) return true;  // the PCM family
  switch (id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_TTA:
    case AV_CODEC_ID_APE:
    case AV_CODEC_ID_TAK:
    case AV_CODEC_ID_MLP:
    case AV_CODEC_ID_TRUEHD:
      return true;
    default:
      return false;
  }
}

// Appends "name=value\0" to a tag block.
void AddTag(std::string& block, const std::string& name, const char* value) {
  block += name;
  block += '=';
  block += value;
  block += '\0';
}

class TDecoder final : public TChannel {
 public:
  TDecoder() = default;
  ~TDecoder() override;

  // Opens the input (a reader, or a URL when reader is null); returns beOK or the error code.
  int Open(std::unique_ptr<TReader> reader, const char* name, bool network, DWORD flags);
  void Abort() override { fAbort.store(true, std::memory_order_relaxed); }

 protected:
  int64_t DoRead(float* out, int64_t frames) override;
  bool DoSeek(int64_t& frame) override;
  int64_t DoLength() override { return fLength; }
  const char* DoGetTags(DWORD kind) override;
  bool DoCopyTags(DWORD kind, std::string& out) override;

 private:
  const std::string* TagText(DWORD kind);
  static int InterruptCallback(void* self) {
    auto* decoder = static_cast<TDecoder*>(self);
    if (decoder->fAbort.load(std::memory_order_relaxed)) return 1;
    const int64_t deadline = decoder->fOpenDeadline.load(std::memory_order_relaxed);
    if (deadline == 0) return 0;
    // The time-out is the connection's: once the server answered, the input reads as any other.
    if (decoder->fFormat && decoder->fFormat->pb) {
      decoder->fOpenDeadline.store(0, std::memory_order_relaxed);
      return 0;
    }
    return SteadyNs() > deadline ? 1 : 0;
  }
  int OpenInput();
  // FFmpeg's own opening of a network input, which then takes the demuxer the server's content type
  // names: a live stream gives the probe only a few bytes a second.
  static int OpenNetworkInput(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
  int OpenCodec();
  void CloseInput();
  // Opens the input afresh: decoding from the start, exactly as at creation.
  bool Reopen();
  void Prescan();
  // Decodes the next frame into fBuf; false once the decoder is drained.
  bool DecodeFrame();
  bool ConvertFrame();
  void ResetDecoder();
  // Drops frames until the next frame to deliver is frame (or the end); returns the frame reached.
  int64_t SkipTo(int64_t frame);
  bool SeekToStart();
  void ReadRiffChunks();
  void CollectContainerTags();
  void CheckStreamTitle();
  void NoteInputFailure(int err);
  void FixTimestamps();

  std::atomic<bool> fAbort{false};
  // While a network input opens: when the connection time-out runs out (steady ns), else 0.
  std::atomic<int64_t> fOpenDeadline{0};
  int (*fDefaultIoOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
  std::unique_ptr<TReader> fReader;
  AVIOContext* fIO = nullptr;
  AVFormatContext* fFormat = nullptr;
  AVCodecContext* fCodec = nullptr;
  SwrContext* fSwr = nullptr;
  AVPacket* fPacket = nullptr;
  AVFrame* fFrame = nullptr;
  int fStreamIndex = -1;
  AVRational fTimeBase{1, 1};
  bool fNetwork = false;
  std::string fName;
  int64_t fFirstTs = AV_NOPTS_VALUE;  // timestamp of the input's first packet
  int64_t fPrescanFirstTs = AV_NOPTS_VALUE;
  bool fFirstPacketSeen = false;
  bool fSeekable = false;

  // The conversion's input side, to notice a change of format in the middle of a stream.
  int fSwrInFormat = -1;
  int fSwrInRate = 0;
  AVChannelLayout fSwrInLayout{};
  AVChannelLayout fOutLayout{};
  int fRate = 0;
  int fChans = 0;

  std::vector<float> fBuf;
  int64_t fBufFrames = 0;
  int64_t fBufPos = 0;
  int64_t fFramePts = AV_NOPTS_VALUE;  // timestamp of fBuf's first frame, in frames
  int64_t fDecPos = 0;                 // position of the next frame DoRead delivers
  bool fInputDone = false;
  bool fDrained = false;

  int64_t fOrigin = 0;  // timestamp (in frames) of frame 0
  bool fHavePts = true;
  int64_t fPreroll = 0;
  int64_t fLength = -1;
  // Timestamps of the packets as a straight read from the start gives them, by byte position (from
  // the prescan). Some demuxers compute other timestamps after a seek (Ogg's last page); the first
  // packet after a seek corrects them all.
  std::vector<std::pair<int64_t, int64_t>> fPacketIndex;
  bool fPtsFixPending = false;
  int64_t fPtsDelta = 0;
  bool fCapAtLength = false;  // the decoder's frames past fLength are not delivered

  std::string fOggTags, fMP4Tags, fRiffInfo, fRiffBext, fRiffDisp;
  // Recent stream titles; older pointers stay valid for a few updates.
  std::array<std::string, 8> fMeta;
  size_t fMetaIndex = 0;
};

}  // namespace

TDecoder::~TDecoder() {
  swr_free(&fSwr);
  av_frame_free(&fFrame);
  av_packet_free(&fPacket);
  CloseInput();
  av_channel_layout_uninit(&fSwrInLayout);
  av_channel_layout_uninit(&fOutLayout);
}

int TDecoder::Open(std::unique_ptr<TReader> reader, const char* name, bool network, DWORD flags) {
  InitFFmpegOnce();
  fNetwork = network;
  fName = name;
  fReader = std::move(reader);
  fPacket = av_packet_alloc();
  fFrame = av_frame_alloc();
  if (!fPacket || !fFrame) return beMemory;
  if (fReader) ReadRiffChunks();
  if (fNetwork) fOpenDeadline.store(OpenDeadline());
  int r = OpenInput();
  const int64_t deadline = fOpenDeadline.exchange(0);
  if (r != beOK) {
    if (deadline != 0 && SteadyNs() > deadline) r = beTimeout;
    return r;
  }
  if (flags & BASS_STREAM_PRESCAN) Prescan();

  // Frame 0 is the first frame the decoder delivers; decode it now, which also proves the input.
  bool decoded = DecodeFrame();
  if (decoded && fPrescanFirstTs != AV_NOPTS_VALUE && fFirstTs != fPrescanFirstTs) {
    decoded = Reopen() && DecodeFrame();  // the seek back after the prescan missed the start
  }
  if (!decoded) return fEndError == beUnknown ? beFileOpen : beFileFormat;
  const AVStream* st = fFormat->streams[fStreamIndex];
  const AVCodecParameters* par = st->codecpar;
  const std::string formatName = fFormat->iformat->name;
  const bool mp4 = formatName.find("mp4") != std::string::npos;
  fHavePts = fFramePts != AV_NOPTS_VALUE;
  fOrigin = fHavePts ? fFramePts : 0;
  // The container's own length is exact for most formats; elementary streams (MP3, ADTS) only have
  // an estimate or a header figure that counts the encoder's padding, so there the prescan counts.
  const bool containerTimed = formatName != "mp3" && formatName != "aac" && formatName != "ac3" &&
                              formatName != "eac3" && fFormat->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
  int64_t containerLength = -1;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    containerLength = av_rescale_q(st->duration, fTimeBase, AVRational{1, fRate});
    // MP3 counts the decoder delay into its duration and reports it as the start time.
    if (par->codec_id == AV_CODEC_ID_MP3 && st->start_time != AV_NOPTS_VALUE && st->start_time > 0)
      containerLength -= av_rescale_q(st->start_time, fTimeBase, AVRational{1, fRate});
  } else if (fFormat->duration != AV_NOPTS_VALUE && fFormat->duration > 0) {
    containerLength = av_rescale_q(fFormat->duration, AV_TIME_BASE_Q, AVRational{1, fRate});
  }
  if (fLength >= 0 && (!containerTimed || containerLength < 0)) {
    fLength -= fOrigin;  // the prescan measured the end as a timestamp
  } else {
    fLength = containerLength;
  }
  // MP4 states the length of the audio in its edit list; what the decoder gives beyond is padding.
  fCapAtLength = fLength > 0 && mp4;
  CollectContainerTags();
  if (network) CheckStreamTitle();

  DWORD ctype = BASS_CTYPE_UNKNOWN;
  switch (par->codec_id) {
    case AV_CODEC_ID_VORBIS: ctype = BASS_CTYPE_VORBIS; break;
    case AV_CODEC_ID_FLAC: ctype = formatName == "ogg" ? BASS_CTYPE_FLAC_OGG : BASS_CTYPE_FLAC; break;
    case AV_CODEC_ID_MP3: ctype = BASS_CTYPE_MP3; break;
    case AV_CODEC_ID_MP2: ctype = BASS_CTYPE_MP2; break;
    case AV_CODEC_ID_MP1: ctype = BASS_CTYPE_MP1; break;
    case AV_CODEC_ID_OPUS: ctype = BASS_CTYPE_OPUS; break;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_WMAPRO:
    case AV_CODEC_ID_WMALOSSLESS: ctype = BASS_CTYPE_WMA; break;
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC: ctype = mp4 ? BASS_CTYPE_MP4 : BASS_CTYPE_AAC; break;
    default: break;
  }
  if (formatName == "wav" || formatName == "w64") ctype = BASS_CTYPE_WAV | (par->codec_tag & 0xFFFF);
  SetFormat(DWORD(fRate), DWORD(fChans), flags, ctype);
  return beOK;
}

int TDecoder::OpenInput() {
  fFormat = avformat_alloc_context();
  if (!fFormat) return beMemory;
  fFormat->interrupt_callback = {&TDecoder::InterruptCallback, this};
  fFormat->max_index_size = 16 << 20;
  AVDictionary* options = nullptr;
  if (fReader) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    if (!buffer) return beMemory;
    fIO = avio_alloc_context(buffer, kIOBufferSize, 0, fReader.get(), &ReadPacketCallback, nullptr,
                             &SeekCallback);
    if (!fIO) {
      av_free(buffer);
      return beMemory;
    }
    fIO->seekable = fReader->Seek(0) ? AVIO_SEEKABLE_NORMAL : 0;
    fReader->fFailed = false;
    fFormat->pb = fIO;
    fFormat->io_open = &RefuseNestedOpen;
  } else {
    NetworkOptions(fName, &options);
    fFormat->opaque = this;
    fDefaultIoOpen = fFormat->io_open;
    fFormat->io_open = &OpenNetworkInput;
  }
  TRedirectWatch redirect;
  int err = avformat_open_input(&fFormat, fName.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (err < 0 && fNetwork && redirect.Refused(fName)) return beFileOpen;
  if (err < 0) return MapOpenError(err, fNetwork);  // avformat_open_input freed the context
  fSeekable = fFormat->pb && (fFormat->pb->seekable & AVIO_SEEKABLE_NORMAL);
  fFirstTs = AV_NOPTS_VALUE;
  fFirstPacketSeen = false;
  return OpenCodec();
}

int TDecoder::OpenNetworkInput(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                               AVDictionary** options) {
  auto* self = static_cast<TDecoder*>(s->opaque);
  const int r = self->fDefaultIoOpen(s, pb, url, flags, options);
  if (r < 0 || s->iformat != nullptr || *pb == nullptr) return r;
  uint8_t* mime = nullptr;
  if (av_opt_get(*pb, "mime_type", AV_OPT_SEARCH_CHILDREN, &mime) < 0 || mime == nullptr) return r;
  std::string type = reinterpret_cast<const char*>(mime);
  av_free(mime);
  type = type.substr(0, type.find(';'));
  for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kDemuxers[] = {
      {"audio/mpeg", "mp3"},      {"audio/mp3", "mp3"},     {"audio/x-mpeg", "mp3"}, {"audio/aac", "aac"},
      {"audio/aacp", "aac"},      {"audio/x-aac", "aac"},   {"audio/ogg", "ogg"},    {"application/ogg", "ogg"},
      {"audio/flac", "flac"},
  };
  for (const auto& [name, demuxer] : kDemuxers)
    if (type == name) s->iformat = av_find_input_format(demuxer);
  return r;
}

void TDecoder::CloseInput() {
  avcodec_free_context(&fCodec);
  avformat_close_input(&fFormat);
  if (fIO) {
    av_freep(&fIO->buffer);
    avio_context_free(&fIO);
  }
}

bool TDecoder::Reopen() {
  CloseInput();
  if (OpenInput() != beOK) {
    CloseInput();  // the channel is left without input: it ends, with an error
    fBufFrames = fBufPos = 0;
    fInputDone = fDrained = true;
    fEndError = beUnknown;
    return false;
  }
  ResetDecoder();
  fDecPos = 0;
  return true;
}

int TDecoder::OpenCodec() {
  int idx = av_find_best_stream(fFormat, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVStream* st = idx >= 0 ? fFormat->streams[idx] : nullptr;
  if (!st || st->codecpar->sample_rate <= 0 || st->codecpar->ch_layout.nb_channels <= 0) {
    if (avformat_find_stream_info(fFormat, nullptr) < 0) return beFileFormat;
    idx = av_find_best_stream(fFormat, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (idx < 0) return idx == AVERROR_DECODER_NOT_FOUND ? beCodec : beFileFormat;
    st = fFormat->streams[idx];
  }
  fStreamIndex = idx;
  fTimeBase = st->time_base;
  for (unsigned i = 0; i < fFormat->nb_streams; ++i) {
    if (int(i) != idx) fFormat->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return beCodec;
  fCodec = avcodec_alloc_context3(codec);
  if (!fCodec) return beMemory;
  if (avcodec_parameters_to_context(fCodec, st->codecpar) < 0) return beCodec;
  fCodec->pkt_timebase = st->time_base;
  fCodec->thread_count = 1;
  if (avcodec_open2(fCodec, codec, nullptr) < 0) return beCodec;
  fPreroll = IsLosslessOrPCM(st->codecpar->codec_id) ? 0 : std::max(8192, st->codecpar->sample_rate * 2 / 5);
  return beOK;
}

void TDecoder::Prescan() {
  if (!fSeekable) return;  // nothing to come back to: the length stays the container's
  int64_t end = AV_NOPTS_VALUE;  // in frames, as a timestamp
  int64_t firstPts = AV_NOPTS_VALUE;
  const AVRational frames{1, fCodec->sample_rate > 0 ? fCodec->sample_rate : 1};
  while (av_read_frame(fFormat, fPacket) >= 0) {
    if (fPacket->stream_index == fStreamIndex) {
      int64_t pts = fPacket->pts != AV_NOPTS_VALUE ? fPacket->pts : fPacket->dts;
      if (pts == AV_NOPTS_VALUE && end != AV_NOPTS_VALUE) pts = av_rescale_q(end, frames, fTimeBase);
      if (pts != AV_NOPTS_VALUE) {
        if (firstPts == AV_NOPTS_VALUE) firstPts = pts;
        if (fPacket->pos >= 0 && (fPacketIndex.empty() || fPacket->pos > fPacketIndex.back().first))
          fPacketIndex.emplace_back(fPacket->pos, pts);
        int64_t e = av_rescale_q(pts + fPacket->duration, fTimeBase, frames);
        size_t size = 0;
        const uint8_t* skip = av_packet_get_side_data(fPacket, AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (skip && size >= 8) e -= AV_RL32(skip + 4);
        if (end == AV_NOPTS_VALUE || e > end) end = e;
      }
    }
    av_packet_unref(fPacket);
  }
  if (firstPts != AV_NOPTS_VALUE && end != AV_NOPTS_VALUE) fLength = end;
  fPrescanFirstTs = firstPts;
  if (fFormat->pb) {
    fFormat->pb->eof_reached = 0;
    fFormat->pb->error = 0;
  }
  if (av_seek_frame(fFormat, fStreamIndex, firstPts != AV_NOPTS_VALUE ? firstPts : 0, AVSEEK_FLAG_BACKWARD) < 0)
    av_seek_frame(fFormat, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
  if (fReader) fReader->fFailed = false;
}

void TDecoder::NoteInputFailure(int err) {
  const bool ioFailed = (fReader && fReader->fFailed) || fAbort.load(std::memory_order_relaxed) ||
                        err == AVERROR(EIO) || err == AVERROR(ETIMEDOUT) || err == AVERROR(ECONNRESET) ||
                        err == AVERROR(EPIPE) || err == AVERROR_EXIT ||
                        (fFormat->pb && fFormat->pb->error < 0 && fFormat->pb->error != AVERROR_EOF);
  if (ioFailed) fEndError = beUnknown;
}

void TDecoder::FixTimestamps() {
  fPtsFixPending = false;
  fPtsDelta = 0;
  const int64_t pts = fPacket->pts != AV_NOPTS_VALUE ? fPacket->pts : fPacket->dts;
  if (fPacket->pos < 0 || pts == AV_NOPTS_VALUE) return;
  auto it = std::lower_bound(fPacketIndex.begin(), fPacketIndex.end(), std::make_pair(fPacket->pos, INT64_MIN));
  if (it != fPacketIndex.end() && it->first == fPacket->pos) fPtsDelta = it->second - pts;
}

bool TDecoder::DecodeFrame() {
  if (!fCodec) {
    fDrained = true;
    return false;
  }
  for (;;) {
    int r = avcodec_receive_frame(fCodec, fFrame);
    if (r == 0) {
      if (ConvertFrame()) return true;
      continue;
    }
    if (r == AVERROR_EOF || fInputDone) {
      fDrained = true;
      return false;
    }
    r = av_read_frame(fFormat, fPacket);
    if (r < 0) {
      NoteInputFailure(r);
      fInputDone = true;
      avcodec_send_packet(fCodec, nullptr);
      if (fNetwork) FireSyncs(BASS_SYNC_DOWNLOAD);
      continue;
    }
    if (fPacket->stream_index == fStreamIndex) {
      if (!fFirstPacketSeen) {
        fFirstPacketSeen = true;
        fFirstTs = fPacket->pts != AV_NOPTS_VALUE ? fPacket->pts : fPacket->dts;
      }
      if (fPtsFixPending) FixTimestamps();
      if (fPtsDelta != 0) {
        if (fPacket->pts != AV_NOPTS_VALUE) fPacket->pts += fPtsDelta;
        if (fPacket->dts != AV_NOPTS_VALUE) fPacket->dts += fPtsDelta;
      }
      avcodec_send_packet(fCodec, fPacket);  // a damaged packet is skipped, as players do
    }
    av_packet_unref(fPacket);
    if (fNetwork) CheckStreamTitle();
  }
}

bool TDecoder::ConvertFrame() {
  const int n = fFrame->nb_samples;
  if (n <= 0 || fFrame->sample_rate <= 0 || fFrame->ch_layout.nb_channels <= 0) {
    av_frame_unref(fFrame);
    return false;
  }
  if (fRate == 0) {  // the first frame fixes the channel's format
    fRate = fFrame->sample_rate;
    fChans = fFrame->ch_layout.nb_channels;
    if (fFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&fOutLayout, fChans);
    else
      av_channel_layout_copy(&fOutLayout, &fFrame->ch_layout);
  }
  if (!fSwr || fSwrInFormat != fFrame->format || fSwrInRate != fFrame->sample_rate ||
      av_channel_layout_compare(&fSwrInLayout, &fFrame->ch_layout) != 0) {
    swr_free(&fSwr);
    av_channel_layout_uninit(&fSwrInLayout);
    av_channel_layout_copy(&fSwrInLayout, &fFrame->ch_layout);
    AVChannelLayout in{};
    if (fFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, fFrame->ch_layout.nb_channels);
    else
      av_channel_layout_copy(&in, &fFrame->ch_layout);
    int err = swr_alloc_set_opts2(&fSwr, &fOutLayout, AV_SAMPLE_FMT_FLT, fRate, &in, AVSampleFormat(fFrame->format),
                                  fFrame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (err < 0 || swr_init(fSwr) < 0) {
      swr_free(&fSwr);
      av_frame_unref(fFrame);
      return false;
    }
    fSwrInFormat = fFrame->format;
    fSwrInRate = fFrame->sample_rate;
  }
  const int cap = swr_get_out_samples(fSwr, n);
  if (cap <= 0) {
    av_frame_unref(fFrame);
    return false;
  }
  if (fBuf.size() < size_t(cap) * fChans) fBuf.resize(size_t(cap) * fChans);
  auto* out = reinterpret_cast<uint8_t*>(fBuf.data());
  int got = swr_convert(fSwr, &out, cap, const_cast<const uint8_t**>(fFrame->extended_data), n);
  int64_t pts = fFrame->pts != AV_NOPTS_VALUE ? fFrame->pts : fFrame->best_effort_timestamp;
  fFramePts = pts != AV_NOPTS_VALUE ? av_rescale_q(pts, fTimeBase, AVRational{1, fRate}) : AV_NOPTS_VALUE;
  av_frame_unref(fFrame);
  fBufFrames = std::max(got, 0);
  fBufPos = 0;
  return fBufFrames > 0;
}

int64_t TDecoder::DoRead(float* out, int64_t frames) {
  int64_t done = 0;
  if (fCapAtLength) frames = std::min(frames, std::max<int64_t>(fLength - fDecPos, 0));
  while (done < frames) {
    if (fBufPos < fBufFrames) {
      int64_t n = std::min(frames - done, fBufFrames - fBufPos);
      std::memcpy(out + done * fChans, fBuf.data() + fBufPos * fChans, size_t(n) * fChans * sizeof(float));
      fBufPos += n;
      fDecPos += n;
      done += n;
      continue;
    }
    if (fDrained || !DecodeFrame()) {
      fLength = fDecPos;  // now the count is known exactly
      break;
    }
  }
  return done;
}

void TDecoder::ResetDecoder() {
  avcodec_flush_buffers(fCodec);
  if (fSwr && fSwrInRate != fRate) {
    swr_close(fSwr);
    swr_init(fSwr);
  }
  fBufFrames = fBufPos = 0;
  fInputDone = fDrained = false;
  fPtsFixPending = false;
  fPtsDelta = 0;
  fEndError = beEnded;
  if (fReader) fReader->fFailed = false;
  if (fFormat->pb) {
    fFormat->pb->eof_reached = 0;
    fFormat->pb->error = 0;
  }
}

int64_t TDecoder::SkipTo(int64_t frame) {
  while (fDecPos < frame) {
    if (fBufPos < fBufFrames) {
      int64_t n = std::min(frame - fDecPos, fBufFrames - fBufPos);
      fBufPos += n;
      fDecPos += n;
      continue;
    }
    if (fDrained || !DecodeFrame()) {
      fLength = fDecPos;
      break;
    }
  }
  return fDecPos;
}

bool TDecoder::SeekToStart() {
  // A demuxer seek to the first packet does not restore everything a fresh open sets up (priming
  // and skip state differ between containers), so the start is always a fresh open.
  return Reopen();
}

bool TDecoder::DoSeek(int64_t& frame) {
  const int64_t bufStart = fDecPos - fBufPos;
  if (frame >= bufStart && frame < bufStart + fBufFrames) {  // inside the frame decoded last
    fBufPos = frame - bufStart;
    fDecPos = frame;
    return true;
  }
  // Short hops forward, and any hop forward on input that cannot seek, decode and drop.
  if (frame > fDecPos && (!fSeekable || frame - fDecPos <= std::max<int64_t>(fRate, fPreroll * 2))) {
    frame = SkipTo(frame);
    return true;
  }
  if (!fSeekable) {
    SetError(bePosition);
    return false;
  }
  if (fHavePts) {
    int64_t preroll = fPreroll;
    for (int attempt = 0; attempt < 3 && frame - preroll > 0; ++attempt, preroll = preroll * 4 + 4096) {
      int64_t ts = av_rescale_q(frame - preroll + fOrigin, AVRational{1, fRate}, fTimeBase);
      if (av_seek_frame(fFormat, fStreamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0) break;
      ResetDecoder();
      fPtsFixPending = !fPacketIndex.empty();
      if (!DecodeFrame() || fFramePts == AV_NOPTS_VALUE) break;
      int64_t at = fFramePts - fOrigin;
      if (at < 0) break;
      if (at > frame) continue;  // landed too late: back off further
      fDecPos = at;
      frame = SkipTo(frame);
      return true;
    }
  }
  if (!SeekToStart()) {
    frame = fDecPos;  // the input could not be opened again: the channel ends where it stands
    return true;
  }
  frame = SkipTo(frame);
  return true;
}

void TDecoder::ReadRiffChunks() {
  auto read = [&](void* p, int64_t n) {
    auto* b = static_cast<uint8_t*>(p);
    int64_t got = 0;
    while (got < n) {
      int64_t r = fReader->Read(b + got, n - got);
      if (r <= 0) return false;
      got += r;
    }
    return true;
  };
  // Data that cannot seek would lose what the look took; its chunks are not read.
  uint8_t head[12];
  if (!fReader->Seek(0)) return;
  if (!read(head, 12)) {
    fReader->Seek(0);
    return;
  }
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  if ((std::memcmp(head, "RIFF", 4) != 0 && !rf64) || std::memcmp(head + 8, "WAVE", 4) != 0) {
    fReader->Seek(0);
    return;
  }
  int64_t pos = 12;
  uint64_t dataSize64 = 0;
  const int64_t size = fReader->Size();
  // The part of a chunk's body the file holds: a chunk that the end of the file cuts short gives
  // what it has.
  auto held = [&](uint64_t iLength) {
    return size >= 0 ? std::min<uint64_t>(iLength, uint64_t(std::max<int64_t>(size - pos - 8, 0))) : iLength;
  };
  for (int chunks = 0; chunks < 256; ++chunks) {
    uint8_t ch[8];
    if (!fReader->Seek(pos) || !read(ch, 8)) break;
    uint64_t len = AV_RL32(ch + 4);
    if (std::memcmp(ch, "ds64", 4) == 0 && len >= 16) {
      uint8_t ds[16];
      if (!read(ds, 16)) break;
      dataSize64 = AV_RL64(ds + 8);
    } else if (std::memcmp(ch, "data", 4) == 0 && len == 0xFFFFFFFF) {
      len = dataSize64;
    } else if ((std::memcmp(ch, "LIST", 4) == 0 || std::memcmp(ch, "bext", 4) == 0 ||
                std::memcmp(ch, "DISP", 4) == 0) &&
               held(len) <= (1u << 20)) {
      std::string body(held(len), '\0');
      if (!read(body.data(), int64_t(body.size()))) break;
      if (std::memcmp(ch, "bext", 4) == 0) {
        fRiffBext = body;
        if (fRiffBext.size() < 602) fRiffBext.resize(602, '\0');
      } else if (std::memcmp(ch, "DISP", 4) == 0) {
        if (body.size() > 4 && AV_RL32(body.data()) == 1)  // text
          fRiffDisp = std::string(body.c_str() + 4);
      } else if (body.size() >= 4 && body.compare(0, 4, "INFO") == 0) {
        size_t p = 4;
        while (p + 8 <= body.size()) {
          uint32_t n = AV_RL32(body.data() + p + 4);
          if (p + 8 + n > body.size()) break;
          std::string value(body.data() + p + 8, n);
          value.resize(std::strlen(value.c_str()));
          AddTag(fRiffInfo, body.substr(p, 4), value.c_str());
          p += 8 + n + (n & 1);
        }
      }
    }
    pos += 8 + int64_t(len) + int64_t(len & 1);
    if (size >= 0 && pos >= size) break;
  }
  if (!fRiffInfo.empty()) fRiffInfo += '\0';
  fReader->Seek(0);
}

void TDecoder::CollectContainerTags() {
  // FFmpeg renames a few Vorbis comments to its own names; give them back their names.
  static constexpr std::array<std::pair<const char*, const char*>, 4> kVorbisNames{{
      {"album_artist", "ALBUMARTIST"}, {"track", "TRACKNUMBER"}, {"disc", "DISCNUMBER"}, {"comment", "DESCRIPTION"}}};
  const AVCodecID id = fFormat->streams[fStreamIndex]->codecpar->codec_id;
  const bool vorbisComments = id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_OPUS;
  const bool mp4 = std::string(fFormat->iformat->name).find("mp4") != std::string::npos;
  if (!vorbisComments && !mp4) return;
  std::string& block = vorbisComments ? fOggTags : fMP4Tags;
  for (AVDictionary* dict : {fFormat->metadata, fFormat->streams[fStreamIndex]->metadata}) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
      std::string name = e->key;
      if (vorbisComments) {
        if (name == "encoder") continue;  // the encoder's vendor string, not a comment
        for (const auto& [ours, theirs] : kVorbisNames)
          if (name == ours) name = theirs;
      }
      AddTag(block, name, e->value);
    }
  }
  if (!block.empty()) block += '\0';
}

void TDecoder::CheckStreamTitle() {
  if (!fFormat->pb) return;
  uint8_t* value = nullptr;
  if (av_opt_get(fFormat->pb, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &value) < 0 || !value) return;
  const bool changed = value[0] != '\0' && fMeta[fMetaIndex] != reinterpret_cast<const char*>(value);
  if (changed) {
    fMetaIndex = (fMetaIndex + 1) % fMeta.size();
    fMeta[fMetaIndex] = reinterpret_cast<const char*>(value);
  }
  av_free(value);
  if (changed) FireSyncs(BASS_SYNC_META);
}

const std::string* TDecoder::TagText(DWORD kind) {
  const std::string* s = nullptr;
  switch (kind) {
    case BASS_TAG_OGG: s = &fOggTags; break;
    case BASS_TAG_MP4: s = &fMP4Tags; break;
    case BASS_TAG_RIFF_INFO: s = &fRiffInfo; break;
    case BASS_TAG_RIFF_BEXT: s = &fRiffBext; break;
    case BASS_TAG_RIFF_DISP: s = &fRiffDisp; break;
    case BASS_TAG_META: s = &fMeta[fMetaIndex]; break;
    default: return nullptr;
  }
  return s->empty() ? nullptr : s;
}

const char* TDecoder::DoGetTags(DWORD kind) {
  const std::string* s = TagText(kind);
  return s ? s->c_str() : nullptr;
}

bool TDecoder::DoCopyTags(DWORD kind, std::string& out) {
  const std::string* s = TagText(kind);
  if (!s) return false;
  out = *s;
  return true;
}

namespace {

HSTREAM Finish(std::shared_ptr<TDecoder> decoder, int result) {
  if (result != beOK) {
    SetError(result);
    return 0;
  }
  HSTREAM h = RegisterChannel(std::move(decoder));
  SetError(beOK);
  return h;
}

}  // namespace

}  // namespace tarvok::audio

namespace tarvok {

using audio::SetError;

HSTREAM BASS_StreamCreateFile(bool mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
  if (file == nullptr) {
    SetError(beIllegalParam);
    return 0;
  }
  try {
    auto decoder = std::make_shared<audio::TDecoder>();
    if (mem) {
      if (length == 0 || offset != 0) {
        SetError(beIllegalParam);
        return 0;
      }
      auto reader = std::make_unique<audio::TMemoryReader>(static_cast<const uint8_t*>(file), int64_t(length));
      return audio::Finish(decoder, decoder->Open(std::move(reader), "", false, flags));
    }
    auto reader = std::make_unique<audio::TFileReader>();
    const char* path = static_cast<const char*>(file);
    int r = reader->Open(path, offset, length);
    if (r != beOK) {
      SetError(r);
      return 0;
    }
    return audio::Finish(decoder, decoder->Open(std::move(reader), path, false, flags));
  } catch (const std::bad_alloc&) {
    SetError(beMemory);
    return 0;
  }
}

HSTREAM BASS_StreamCreateFileUser(DWORD system, DWORD flags, const BASS_FILEPROCS* procs, void* user) {
  if (procs == nullptr || procs->read == nullptr || system > STREAMFILE_BUFFER) {
    SetError(beIllegalParam);
    return 0;
  }
  try {
    auto decoder = std::make_shared<audio::TDecoder>();
    return audio::Finish(decoder, decoder->Open(std::make_unique<audio::TProcReader>(*procs, user), "", false, flags));
  } catch (const std::bad_alloc&) {
    SetError(beMemory);
    return 0;
  }
}

HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, DOWNLOADPROC proc, void* user) {
  if (url == nullptr || offset != 0 || proc != nullptr) {
    SetError(beIllegalParam);
    return 0;
  }
  const std::string u = url;
  if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0 && u.rfind("ftp://", 0) != 0) {
    SetError(beFileOpen);
    return 0;
  }
  try {
    std::string target = u;
    if (DWORD playlists = 0; audio::ReadLibrarySetting(BASS_CONFIG_NET_PLAYLIST, playlists) && playlists != 0) {
      const int resolved = audio::ResolvePlaylists(target);
      if (resolved != beOK) {
        SetError(resolved);
        return 0;
      }
    }
    auto decoder = std::make_shared<audio::TDecoder>();
    return audio::Finish(decoder, decoder->Open(nullptr, target.c_str(), true, flags));
  } catch (const std::bad_alloc&) {
    SetError(beMemory);
    return 0;
  }
}

}  // namespace tarvok
