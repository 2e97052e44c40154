// Tests of inline binary data: hash, size, Base64 text, files, streams and change notifications.
#include "playlist/inline_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <thread>
#include <string>
#include <vector>

#include "classes/run_tool.h"
#include "classes/test_instance.h"
#include "platform/exceptions.h"
#include "test_util.h"

#include <unistd.h>

namespace tarvok {
namespace {

using test::RunTool;
using test::TempDir;
using test::TTestInstance;

// Fills inline data from Base64 text, raw writes, files, streams and other blobs, and compares its
// bytes, its upper-case MD5 hash and the change notices it posts. Most tests use a fixture whose
// direct queue records a notice during the call that causes it, so counts can be checked right
// after. Hash and notice belong to a marked change, not to a raw Write, and several tests rest on
// that difference. Failing inputs must leave bytes, hash and notice count as they were. A large
// file is checked against the system's own md5sum and base64 tools.
constexpr char kEmptyMD5[] = "D41D8CD98F00B204E9800998ECF8427E";

// The same seed gives the same bytes on every run, so a failure can be repeated. Zero bytes can
// occur, which shows up code that treats the data as a C string.
std::string RandomBytes(size_t iCount, unsigned iSeed) {
  std::mt19937 random(iSeed);
  std::string bytes(iCount, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Upper(std::string iText) {
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : iText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return iText;
}

// Inline data whose change notifications are recorded synchronously.
struct TDataFixture {
  TRef<TTestInstance> Instance = MakeRef<TTestInstance>();
  TRef<TInlineData> Data = MakeRef<TInlineData>(Instance);
  std::vector<uint32_t> Posted;

  TDataFixture() {
    // The last argument makes the queue direct: the handler runs inside the post, so Posted needs
    // no lock or wait in these tests. The handler holds this, so a fixture must stay where it was
    // made.
    TMessageHandle handle = Instance->Dispatcher().CreateQueue(
        [this](const TRef<IBaseMessage>& m) {
          EXPECT_EQ(m->GetMessageType(), "CHANGE");
          Posted.push_back(m->GetData(0).AsUInt32());
        },
        true);
    Data->AddObserver(handle);
  }
};

// Writes itself as the given bytes, or fails.
class TTestPersist : public TInterfacedObject, public IStreamPersist {
 public:
  explicit TTestPersist(std::string iBytes, bool iFail = false) : fBytes(std::move(iBytes)), fFail(iFail) {}
  // The bytes go out before the throw, so a failing save leaves partial output behind, which the
  // receiver must not take over.
  void SaveToStream(std::ostream& iStream) override {
    iStream.write(fBytes.data(), static_cast<std::streamsize>(fBytes.size()));
    if (fFail) throw EMessage("picture is damaged");
  }

 private:
  std::string fBytes;
  bool fFail;
};

// A stream buffer that gives some bytes, then fails to read; it cannot seek.
class TFailingBuffer : public std::streambuf {
 public:
  explicit TFailingBuffer(int iGoodBytes) : fGood(iGoodBytes, 'x') {
    // The read area points into fGood, so the good bytes are served first and underflow is called
    // only once they are used up.
    setg(fGood.data(), fGood.data(), fGood.data() + fGood.size());
  }

 protected:
  // An istream catches this exception and by default only sets its badbit, so a reader that does
  // not check the stream's state would take the failure for the end of the data.
  int_type underflow() override { throw std::runtime_error("device error"); }

 private:
  std::string fGood;
};

TEST(InlineData, LargeFileMatchesCoreutils) {
  TempDir dir;
  const auto path = dir / "blob.bin";
  const std::string bytes = RandomBytes(5 * 1024 * 1024, 104);
  test::WriteFile(path, bytes);

  TDataFixture f;
  f.Data->LoadFromFile(path.string());
  EXPECT_EQ(f.Data->GetSize(), static_cast<int64_t>(bytes.size()));
  // Compared as a bool, so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(f.Data->AsString() == bytes);
  EXPECT_EQ(f.Posted, std::vector<uint32_t>{0xFFFFFFFF});

  const auto md5sum = RunTool({"md5sum", path.string()});
  ASSERT_TRUE(md5sum.started && md5sum.exit_code == 0) << md5sum.output;
  // md5sum prints 32 lower-case hex digits and then the file name; only the digits are compared,
  // in upper case.
  EXPECT_EQ(f.Data->GetHash(), Upper(md5sum.output.substr(0, 32)));

  // Base64 as coreutils writes it: the same text on one line, and read back from lines of 76.
  const auto oneLine = RunTool({"base64", "-w", "0", path.string()});
  ASSERT_EQ(oneLine.exit_code, 0);
  const std::string text = f.Data->GetBase64String();
  EXPECT_TRUE(text == oneLine.output);
  const auto wrapped = RunTool({"base64", path.string()});
  ASSERT_EQ(wrapped.exit_code, 0);
  // Makes sure the text really has line breaks, or the decoding below would not test skipping
  // them.
  ASSERT_NE(wrapped.output.find('\n'), std::string::npos);
  TDataFixture g;
  g.Data->SetBase64String(wrapped.output);
  EXPECT_EQ(g.Data->GetHash(), f.Data->GetHash());
  EXPECT_TRUE(g.Data->AsString() == bytes);
}

TEST(InlineData, Base64Decoding) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Bytes;
  };
  // Each character gives 6 bits, and only whole bytes are kept: "TWE" is 18 bits and gives 2
  // bytes, while a lone last character has too few for one. Padding does not end the text:
  // "TQ==TQ==" is read as "TQTQ", whose 24 bits are 4D 04 D0.
  const Case cases[] = {
      {"padded", "TWFu", "Man"},
      {"one padding character", "TWE=", "Ma"},
      {"two padding characters", "TQ==", "M"},
      {"last group of three characters gives two bytes", "TWE", "Ma"},
      {"last group of two characters gives one byte", "TQ", "M"},
      {"a lone last character gives nothing", "TWFuT", "Man"},
      {"line breaks and blanks are skipped", "TW\r\nF u\tTWE=\n", "ManMa"},
      {"padding inside the text is skipped too", "TQ==TQ==", "M\x04\xD0"},
      {"garbage is skipped", "T!W#F$u\x01\xFF*", "Man"},
      {"nothing in the alphabet", "==\r\n!!", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataFixture f;
    f.Data->SetBase64String(c.Text);
    EXPECT_EQ(f.Data->AsString(), c.Bytes);
    EXPECT_EQ(f.Data->HasData(), !c.Bytes.empty());
    // One notice for each call, even when the text decodes to nothing.
    EXPECT_EQ(f.Posted.size(), 1u);
  }
}

TEST(InlineData, Base64EncodingRoundTrips) {
  TDataFixture f;
  for (size_t size : {0, 1, 2, 3, 4, 255, 256}) {
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    // Empties the data and puts the position back at the start; otherwise Write would overwrite
    // only the front of a longer blob from the round before.
    f.Data->SetBase64String("");
    f.Data->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    const std::string text = f.Data->GetBase64String();
    // Every started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8, and 0
    // bytes give 0.
    EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    f.Data->SetBase64String(text);
    EXPECT_EQ(f.Data->AsString(), bytes);
  }
  f.Data->SetBase64String("");
  // The bits of FB FF split into 62, 63 and 60, which covers the two alphabet characters that are
  // neither letters nor digits.
  f.Data->Write("\xFB\xFF", 2);
  EXPECT_EQ(f.Data->GetBase64String(), "+/8=");
}

TEST(InlineData, ClearAndTheEmptyHash) {
  TDataFixture f;
  EXPECT_EQ(f.Data->GetHash(), "");  // no change has ended yet
  EXPECT_FALSE(f.Data->HasData());
  f.Data->SetBase64String("AAEC");
  EXPECT_TRUE(f.Data->HasData());
  EXPECT_EQ(f.Data->GetHash(), "B95F67F61EBB03619622D798F45FC2D3");  // MD5 of 00 01 02
  f.Data->Clear();
  EXPECT_FALSE(f.Data->HasData());
  EXPECT_EQ(f.Data->GetSize(), 0);
  // Clearing is a marked change, so the hash becomes the MD5 of no bytes and does not go back to
  // the empty string of new data.
  EXPECT_EQ(f.Data->GetHash(), kEmptyMD5);
  EXPECT_EQ(f.Posted, (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST(InlineData, WriteMarksNoChange) {
  TDataFixture f;
  f.Data->Write("abc", 3);
  f.Data->Write("def", 3);
  EXPECT_EQ(f.Data->AsString(), "abcdef");
  EXPECT_EQ(f.Data->GetHash(), "");
  EXPECT_TRUE(f.Posted.empty());

  // A marked change hashes what was written and moves the position to the start: the next Write
  // overwrites from there and keeps the old hash.
  f.Data->Invalidate();
  const std::string hashOfWritten = f.Data->GetHash();
  EXPECT_EQ(hashOfWritten, "E80B5017098950FC58AAD83C8C14978E");  // MD5 of "abcdef"
  f.Data->Write("XY", 2);
  // Only the two bytes at the start are replaced; the size stays at 6.
  EXPECT_EQ(f.Data->AsString(), "XYcdef");
  EXPECT_EQ(f.Data->GetHash(), hashOfWritten);
  EXPECT_EQ(f.Posted.size(), 1u);

  // A count of zero or less returns before the pointer is looked at, so null is accepted there.
  // With a positive count, null throws.
  f.Data->Write("ignored", 0);
  f.Data->Write(nullptr, -5);
  EXPECT_THROW(f.Data->Write(nullptr, 1), EInvalidPointer);
  EXPECT_EQ(f.Data->AsString(), "XYcdef");
}

TEST(InlineData, AssignCopiesBytesAndHash) {
  TDataFixture source, target;
  source.Data->SetBase64String("3q2+7w==");
  target.Data->SetBase64String("AAAA");
  target.Data->Assign(source.Data);
  EXPECT_EQ(target.Data->AsString(), "\xDE\xAD\xBE\xEF");
  EXPECT_EQ(target.Data->GetHash(), source.Data->GetHash());
  // One notice from SetBase64String and one from Assign.
  EXPECT_EQ(target.Posted.size(), 2u);

  // Assigned to itself, a blob keeps its bytes.
  target.Data->Assign(target.Data);
  // An Assign that emptied the target before reading the source would lose the bytes here.
  EXPECT_EQ(target.Data->AsString(), "\xDE\xAD\xBE\xEF");
  EXPECT_THROW(target.Data->Assign(nullptr), EInvalidPointer);
  EXPECT_EQ(target.Data->GetHash(), source.Data->GetHash());

  // Assigning an empty blob empties this one.
  TDataFixture empty;
  // The source has never had a marked change, so its own hash is still the empty string. The
  // target must nevertheless end with the MD5 of no bytes, so copying the source's hash would not
  // do.
  target.Data->Assign(empty.Data);
  EXPECT_FALSE(target.Data->HasData());
  EXPECT_EQ(target.Data->GetHash(), kEmptyMD5);
}

TEST(InlineData, UnreadableFileChangesNothing) {
  TempDir dir;
  test::WriteFile(dir / "locked.bin", "secret");
  std::filesystem::permissions(dir / "locked.bin", std::filesystem::perms::none);
  struct Case {
    const char* Name;
    std::string Path;
  };
  std::vector<Case> cases = {{"missing file", (dir / "missing.bin").string()}, {"folder", dir.Path().string()}};
  // Root may read the file whatever its permissions, so under root this case would not fail as
  // expected.
  if (::geteuid() != 0) cases.push_back({"no read permission", (dir / "locked.bin").string()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataFixture f;
    // This is "keep" in Base64. It posts the single notice counted below, so the failed load must
    // add none.
    f.Data->SetBase64String("a2VlcA==");
    const std::string hash = f.Data->GetHash();
    EXPECT_THROW(f.Data->LoadFromFile(c.Path), EOSError);
    EXPECT_EQ(f.Data->AsString(), "keep");
    EXPECT_EQ(f.Data->GetHash(), hash);
    EXPECT_EQ(f.Posted.size(), 1u);
  }

  // An empty file is data of no bytes.
  test::WriteFile(dir / "empty.bin", "");
  TDataFixture f;
  f.Data->SetBase64String("a2VlcA==");
  f.Data->LoadFromFile((dir / "empty.bin").string());
  EXPECT_FALSE(f.Data->HasData());
  EXPECT_EQ(f.Data->GetHash(), kEmptyMD5);
}

TEST(InlineData, Streams) {
  TDataFixture f;
  std::istringstream in("0123456789");
  in.seekg(4);
  f.Data->LoadFromStream(in);
  EXPECT_EQ(f.Data->AsString(), "0123456789");  // from the start, wherever the stream stood

  // With ate, writing starts after the prefix; without it the data would overwrite the prefix.
  std::ostringstream out("prefix:", std::ios::ate);
  f.Data->WriteToStream(out);
  EXPECT_EQ(out.str(), "prefix:0123456789");
  EXPECT_EQ(f.Posted.size(), 1u);  // writing out marks nothing

  std::istringstream empty;
  f.Data->LoadFromStream(empty);
  EXPECT_FALSE(f.Data->HasData());

  f.Data->LoadFromStreamPersist(MakeRef<TTestPersist>("picture"));
  EXPECT_EQ(f.Data->AsString(), "picture");
  // Three loads, three notices; the one from the empty stream counts as a change too.
  EXPECT_EQ(f.Posted.size(), 3u);

  // Failures leave the data and its hash as they were.
  const std::string hash = f.Data->GetHash();
  EXPECT_THROW(f.Data->LoadFromStreamPersist(MakeRef<TTestPersist>("pic", true)), EMessage);
  EXPECT_THROW(f.Data->LoadFromStreamPersist(nullptr), EInvalidPointer);
  // With 0 the very first read fails; with 2 some bytes arrive before the error, and they must not
  // replace the old data.
  for (int goodBytes : {0, 2}) {
    TFailingBuffer buffer(goodBytes);
    std::istream broken(&buffer);
    EXPECT_THROW(f.Data->LoadFromStream(broken), EOSError);
  }
  std::ostringstream closed;
  // The stream is already bad, so nothing can be written, and WriteToStream has to report that
  // instead of returning quietly.
  closed.setstate(std::ios::badbit);
  EXPECT_THROW(f.Data->WriteToStream(closed), EOSError);
  EXPECT_EQ(f.Data->AsString(), "picture");
  EXPECT_EQ(f.Data->GetHash(), hash);
  EXPECT_EQ(f.Posted.size(), 3u);
}

TEST(InlineData, SharesItsOwnersLock) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<IMutex> ownerLock = MakeRef<TMutex>();
  TRef<IInlineData> data = MakeRef<TInlineData>(instance, ownerLock);
  ownerLock->Lock();
  // Starts as true, so that only a refused attempt can make the test pass.
  bool obtained = true;
  // The attempt is made on another thread, so the result does not depend on whether the mutex lets
  // its holder lock it again.
  std::thread other([&] { obtained = data->BeginUpdateWithTimeout(10); });
  // Joined before the unlock, so the lock is held for the whole attempt, and obtained is read only
  // after the thread has written it.
  other.join();
  ownerLock->Unlock();
  EXPECT_FALSE(obtained);
  EXPECT_TRUE(Supports<IUpdateObject>(data));
}

}  // namespace
}  // namespace tarvok
