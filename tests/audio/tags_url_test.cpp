// Container tags (Vorbis comments, MP4, RIFF INFO, broadcast-wave and display chunks) and channels
// read from URLs, with ICY stream titles, against a small HTTP server inside the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio_fixtures.h"

namespace tarvok {
namespace {

using test::DecodeAll;

// The zero-terminated strings of a tag block, up to the empty one.
std::vector<std::string> TagLines(const char* block) {
  std::vector<std::string> lines;
  // A null block gives an empty list, so callers can pass a failed tag lookup straight in. For the
  // bytes "A\0BC\0\0" the steps are 2 and 3, and the loop ends on the last zero.
  while (block && *block) {
    lines.emplace_back(block);
    block += lines.back().size() + 1;
  }
  return lines;
}

// Lowest byte first, whatever the host's byte order: 44100 is 0xAC44 and becomes 44 AC 00 00.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char((v >> (8 * i)) & 0xFF);
  return s;
}

// The stored size leaves out the padding byte that brings an odd body to an even length. A body of
// 7 bytes is written with size 7 but takes 8, and a reader must skip the extra one to find the
// next chunk.
std::string Chunk(const std::string& id, const std::string& body) {
  std::string c = id + Le32(uint32_t(body.size())) + body;
  if (body.size() & 1) c += '\0';
  return c;
}

TEST(Tags, VorbisCommentsOfOggAndFlacKeepTheirNames) {
  struct TCase {
    const char* fixture;
    DWORD ctype;
    std::vector<std::string> wanted;
  } cases[] = {
      {"ogg", BASS_CTYPE_VORBIS, {"TITLE=Tone", "DATE=2003-05-01"}},
      {"flac", BASS_CTYPE_FLAC, {"ISRC=XX1234567890", "MOOD=calm"}},
  };
  for (const TCase& c : cases) {
    const test::TFixture& f = test::FixtureNamed(c.fixture);
    if (f.name.empty()) {
      // An absent fixture fails the test but does not end it, so the other format is still
      // checked.
      ADD_FAILURE() << test::MissingFixture(c.fixture);
      continue;
    }
    SCOPED_TRACE(c.fixture);
    HSTREAM h = BASS_StreamCreateFile(false, f.path.c_str(), 0, 0, BASS_STREAM_DECODE);
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(info.ctype, c.ctype);
    const std::vector<std::string> lines = TagLines(BASS_ChannelGetTags(h, BASS_TAG_OGG));
    for (const std::string& w : c.wanted) EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << w;
    // Asking for a kind of tag the file does not have gives null and sets the error code, which is
    // read at once because a later call may replace it.
    EXPECT_EQ(BASS_ChannelGetTags(h, BASS_TAG_MP4), nullptr);
    EXPECT_EQ(BASS_ErrorGetCode(), beNotAvailable);
    BASS_StreamFree(h);
  }
}

TEST(Tags, MP4Tags) {
  const test::TFixture& f = test::FixtureNamed("m4a");
  ASSERT_FALSE(f.name.empty()) << test::MissingFixture("m4a");
  HSTREAM h = BASS_StreamCreateFile(false, f.path.c_str(), 0, 0, BASS_STREAM_DECODE);
  BASS_CHANNELINFO info;
  ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
  EXPECT_EQ(info.ctype, BASS_CTYPE_MP4);
  const std::vector<std::string> lines = TagLines(BASS_ChannelGetTags(h, BASS_TAG_MP4));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "title=Tone"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "artist=Maker"), lines.end());
  BASS_StreamFree(h);
}

TEST(Tags, RiffInfoBroadcastWaveAndDisplayChunks) {
  std::string samples;
  // One frame of 16-bit stereo: 16 on the left, -16 on the right. The length is given because the
  // literal contains a zero byte, where the string would otherwise end.
  for (int i = 0; i < 4410; ++i) samples += std::string("\x10\x00\xF0\xFF", 4);
  // The block is filled with zeros, so both texts copied into it are already terminated when they
  // are read back as C strings below.
  std::string bext(602, '\0');
  std::memcpy(bext.data(), "News jingle", 11);
  std::memcpy(bext.data() + 256, "Studio B", 8);
  // PCM with 2 channels: 44100 frames a second, 44100 * 4 = 176400 bytes a second, 4 bytes a frame
  // and 16 bits a sample.
  std::string fmt = std::string("\x01\x00\x02\x00", 4) + Le32(44100) + Le32(44100 * 4) + std::string("\x04\x00\x10\x00", 4);
  // The lengths take in the terminating zero: "Title" is 6 bytes, while "Artist" is 7 and so also
  // exercises the padding in Chunk.
  std::string info = "INFO" + Chunk("INAM", std::string("Title", 6)) + Chunk("IART", std::string("Artist", 7)) +
                     Chunk("BEND", std::string("F", 2));
  // The number in front of the display text belongs to the chunk but not to the tag: the check
  // below expects the text alone.
  std::string body = "WAVE" + Chunk("fmt ", fmt) + Chunk("bext", bext) + Chunk("LIST", info) +
                     Chunk("DISP", Le32(1) + std::string("Shown title", 12)) + Chunk("data", samples);
  // The outer size counts from "WAVE" on, without the 8 bytes of "RIFF" and the size itself.
  const std::string wav = "RIFF" + Le32(uint32_t(body.size())) + body;
  test::TempDir dir;
  test::WriteFile(dir / "tagged.WAV", wav);

  HSTREAM h = BASS_StreamCreateFile(false, (dir / "tagged.WAV").c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  BASS_CHANNELINFO ci;
  ASSERT_TRUE(BASS_ChannelGetInfo(h, &ci));
  // Compared under the mask, because a WAV type may carry further bits that tell the sample
  // format.
  EXPECT_EQ(ci.ctype & BASS_CTYPE_WAV, BASS_CTYPE_WAV);
  EXPECT_EQ(TagLines(BASS_ChannelGetTags(h, BASS_TAG_RIFF_INFO)),
            (std::vector<std::string>{"INAM=Title", "IART=Artist", "BEND=F"}));
  const char* b = BASS_ChannelGetTags(h, BASS_TAG_RIFF_BEXT);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, "News jingle");
  EXPECT_STREQ(b + 256, "Studio B");
  EXPECT_STREQ(BASS_ChannelGetTags(h, BASS_TAG_RIFF_DISP), "Shown title");
  // 4410 frames of 2 floats are 35280 bytes, twice the 17640 bytes of samples in the file.
  EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), 4410u * 4 * 2);  // 16-bit stereo as float
  BASS_StreamFree(h);
}

// A small HTTP server on 127.0.0.1: "/file.mp3" with ranges, "/live" as an ICY stream whose titles
// change, anything else 404. Each connection has its own thread.
class THttpServer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back; test runs
  // side by side do not collide. When a step fails, no acceptor is started and fPort stays 0.
  explicit THttpServer(std::string body) : fBody(std::move(body)) {
    fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fListen, 16) != 0 ||
        ::getsockname(fListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    fPort = ntohs(a.sin_port);
    fAcceptor = std::thread([this] { AcceptLoop(); });
  }
  // The order matters. The listening socket is shut down first to wake the acceptor, and once that
  // is joined neither fClients nor fThreads can grow. Then the client sockets are shut down to
  // wake threads blocked in recv or send. Those threads are joined after fLock is released,
  // because Serve takes it on its way out and would otherwise deadlock with the join.
  ~THttpServer() {
    fStop = true;
    ::shutdown(fListen, SHUT_RDWR);
    ::close(fListen);
    if (fAcceptor.joinable()) fAcceptor.join();
    {
      std::lock_guard g(fLock);
      for (int fd : fClients) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : fThreads) t.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(fPort) + path; }

 private:
  void AcceptLoop() {
    while (!fStop) {
      int fd = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard g(fLock);
      // The socket is listed before its thread starts, so the erase at the end of Serve finds it.
      fClients.push_back(fd);
      fThreads.emplace_back([this, fd] { Serve(fd); });
    }
  }
  // One send may take just part of the data, so it loops until all is out. MSG_NOSIGNAL turns a
  // client that hung up into a false result; without it the signal would end the whole test
  // process.
  static bool Send(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  void Serve(int fd) {
    std::string req;
    char buf[2048];
    // A request can arrive in several pieces; the blank line marks the end of its headers.
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, size_t(n));
    }
    // The path lies between the 4 characters of "GET " and the next space: "GET /live HTTP/1.1"
    // has that space at 9, and the 5 characters from 4 on are "/live".
    const std::string path = req.substr(4, req.find(' ', 4) - 4);
    if (path == "/file.mp3") {
      size_t from = 0;
      size_t r = req.find("Range: bytes=");
      // The number ends at the dash, so "bytes=1000-" gives 1000.
      if (r != std::string::npos) from = std::stoul(req.substr(r + 13));
      // Keeps the subtraction for Content-Length from wrapping and substr from throwing. With a
      // body of 10000 bytes and from 1000, the answer is 9000 bytes long and its range reads
      // 1000-9999/10000.
      from = std::min(from, fBody.size());
      std::string head = from ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
      head += "Content-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: " +
              std::to_string(fBody.size() - from) + "\r\n";
      if (from)
        head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(fBody.size() - 1) + "/" +
                std::to_string(fBody.size()) + "\r\n";
      // The body is not tried when the head could not be sent.
      Send(fd, head + "\r\n") && Send(fd, fBody.substr(from));
    } else if (path == "/live") {
      // The file three times over, long enough that the second title comes after the reading ahead
      // that opening the stream does.
      const size_t metaint = 4096;
      const std::string stream = fBody + fBody + fBody;
      Send(fd, "ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Test\r\nicy-metaint: 4096\r\nConnection: close\r\n\r\n");
      const char* titles[] = {"StreamTitle='First';", "StreamTitle='Second';"};
      for (size_t pos = 0, block = 0; pos < stream.size(); pos += metaint, ++block) {
        std::string out = stream.substr(pos, metaint);
        if (out.size() < metaint) break;  // the server goes off air between two blocks
        std::string meta;
        // The second title follows 21 blocks of audio, 21 * 4096 = 86016 bytes. The blocks between
        // carry a length of zero, which means that the title has not changed.
        if (block == 0 || block == 20) meta = titles[block == 0 ? 0 : 1];
        // Metadata is padded to a multiple of 16 and its length byte counts sixteens. The first
        // title has 20 characters, is padded to 32 and gets the byte 2; an empty one stays empty
        // and gets 0.
        meta.resize((meta.size() + 15) / 16 * 16, '\0');
        out += char(meta.size() / 16);
        out += meta;
        if (!Send(fd, out)) break;
      }
    } else {
      Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    ::shutdown(fd, SHUT_WR);
    // The sending side is closed already; reading on until the client closes too avoids a reset,
    // which closing with unread input would cause and which could cost the client the end of the
    // data.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    // Closing and unlisting happen under one lock, so the destructor cannot shut down a descriptor
    // number that was closed here and given out again.
    std::lock_guard g(fLock);
    ::close(fd);
    std::erase(fClients, fd);
  }

  // Read by the serving threads without the lock, so it must not change after construction.
  std::string fBody;
  int fListen = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::thread fAcceptor;
  // Guards fClients, which the acceptor, the serving threads and the destructor all use.
  std::mutex fLock;
  std::vector<int> fClients;
  std::vector<std::thread> fThreads;
};

class UrlTest : public ::testing::Test {
 protected:
  // The reference is decoded from the local file and the server hands out the same bytes, so
  // differences in the tests come from the way over HTTP. A failed ASSERT here keeps the test body
  // from running.
  void SetUp() override {
    const test::TFixture& f = test::FixtureNamed("mp3cbr");
    ASSERT_FALSE(f.name.empty()) << test::MissingFixture("mp3cbr");
    HSTREAM h = BASS_StreamCreateFile(false, f.path.c_str(), 0, 0, BASS_STREAM_DECODE);
    fExpected = DecodeAll(h);
    BASS_StreamFree(h);
    fServer = std::make_unique<THttpServer>(test::ReadFile(f.path));
  }
  std::vector<float> fExpected;
  std::unique_ptr<THttpServer> fServer;
};

TEST_F(UrlTest, FileOverHttpDecodesAndSeeksLikeTheFile) {
  HSTREAM h = BASS_StreamCreateURL(fServer->Url("/file.mp3").c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  int downloads = 0;
  BASS_ChannelSetSync(h, BASS_SYNC_DOWNLOAD, 0, [](HSYNC, DWORD, DWORD, void* u) { ++*static_cast<int*>(u); },
                      &downloads);
  EXPECT_NE(BASS_ChannelGetLength(h, BASS_POS_BYTE), ~QWORD(0));
  EXPECT_EQ(DecodeAll(h), fExpected);
  // Checked before the seek, so it counts the first read through the file alone.
  EXPECT_EQ(downloads, 1);
  // A stereo float frame is 8 bytes: frame 50000 is byte 400000 and sample 100000 of the
  // reference, where the comparison below starts.
  ASSERT_TRUE(BASS_ChannelSetPosition(h, 50000 * 8, BASS_POS_BYTE)) << BASS_ErrorGetCode();
  std::vector<float> part(2000);
  ASSERT_EQ(BASS_ChannelGetData(h, part.data(), 8000), 8000u);
  // After a seek the decoder starts in mid-stream, so the samples need to be close, not identical
  // as in the full decode.
  EXPECT_LT(test::ErrorDB(fExpected.data() + 100000, part.data(), part.size()), -80.0);
  BASS_StreamFree(h);
}

TEST_F(UrlTest, LiveStreamReportsTitleUpdates) {
  HSTREAM h = BASS_StreamCreateURL(fServer->Url("/live").c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), ~QWORD(0));  // a live stream has no length
  EXPECT_EQ(BASS_ErrorGetCode(), beNotAvailable);
  // The first title comes with the first metadata block: known at the opening when the opening read
  // that far (a live stream's opening reads no more than its format needs), else reported by the sync.
  const char* atOpen = BASS_ChannelGetTags(h, BASS_TAG_META);
  if (atOpen) {
    EXPECT_STREQ(atOpen, "StreamTitle='First';");
  }
  // The sync is set after the opening, so a title already known by then is not expected from it.
  std::vector<std::string> expected{"StreamTitle='Second';"};
  if (!atOpen) expected.insert(expected.begin(), "StreamTitle='First';");
  struct TTitles {
    HSTREAM h;
    std::vector<std::string> seen;
  } titles{h, {}};
  BASS_ChannelSetSync(
      h, BASS_SYNC_META, 0,
      [](HSYNC, DWORD channel, DWORD, void* u) {
        // The tag is read inside the callback, while the title that caused the call is the current
        // one.
        static_cast<TTitles*>(u)->seen.emplace_back(BASS_ChannelGetTags(channel, BASS_TAG_META));
      },
      &titles);
  const std::vector<float> got = DecodeAll(h);
  // An endless stream that the server closes has broken off: FFmpeg reads it as an I/O error.
  EXPECT_EQ(BASS_ErrorGetCode(), beUnknown);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  // The stream is the file three times over, cut at the last whole block, so it must give more
  // than two files' worth of samples.
  EXPECT_GT(got.size(), fExpected.size() * 2);
  EXPECT_STREQ(BASS_ChannelGetTags(h, BASS_TAG_META), "StreamTitle='Second';");
  // Each title is reported once and in order; the empty metadata blocks between them cause no
  // calls.
  EXPECT_EQ(titles.seen, expected);
  // A live stream cannot go back.
  EXPECT_FALSE(BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE));
  BASS_StreamFree(h);
}

TEST_F(UrlTest, UrlErrors) {
  // The server answers this path with 404, which is to end as a failed opening with no handle.
  EXPECT_EQ(BASS_StreamCreateURL(fServer->Url("/missing.mp3").c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), beFileOpen);
  // Only network URLs: a local path or another FFmpeg protocol is not opened.
  for (const char* url : {"file:///etc/passwd", "/etc/passwd", "pipe:0", "concat:a|b"}) {
    EXPECT_EQ(BASS_StreamCreateURL(url, 0, BASS_STREAM_DECODE, nullptr, nullptr), 0u) << url;
    EXPECT_EQ(BASS_ErrorGetCode(), beFileOpen);
  }
}

}  // namespace
}  // namespace tarvok
