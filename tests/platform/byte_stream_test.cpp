// Tests of the byte streams: reads at offsets and past the end, appends, and temporary files that
// go with their stream.
#include "platform/byte_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/exceptions.h"
#include "test_util.h"

namespace tarvok {
namespace {

std::string ReadAt(TByteStream& iStream, int64_t iOffset, int32_t iCount) {
  std::string buffer(size_t(std::max(iCount, 0)), '\0');
  buffer.resize(size_t(iStream.ReadAt(iOffset, buffer.data(), iCount)));
  return buffer;
}

TEST(ByteStream, EveryKindReadsWhatWasAppendedAndNothingPastTheEnd) {
  test::TempDir dir;
  std::unique_ptr<TByteStream> streams[] = {std::make_unique<TMemoryStream>(4),
                                            TFileStream::Create((dir / "plain").string()),
                                            TTempFileStream::Create((dir / "temp").string())};
  for (auto& stream : streams) {
    stream->Append("hello ", 6);
    stream->Append("world", 5);
    EXPECT_EQ(stream->GetSize(), 11);
    EXPECT_EQ(ReadAt(*stream, 0, 100), "hello world");
    EXPECT_EQ(ReadAt(*stream, 6, 3), "wor");
    EXPECT_EQ(ReadAt(*stream, 11, 4), "");
    EXPECT_EQ(ReadAt(*stream, -1, 4), "");
    EXPECT_EQ(ReadAt(*stream, 0, -4), "");
  }
}

TEST(ByteStream, ATemporaryFileGoesWithItsStream) {
  test::TempDir dir;
  const std::string created = (dir / "a.tmp").string(), adopted = (dir / "b.tmp").string();
  {
    auto stream = TTempFileStream::Create(created);
    EXPECT_THROW(TTempFileStream::Create(created), EOSError) << "an existing file is never taken over by Create";
    test::WriteFile(adopted, "downloaded");
    auto other = TTempFileStream::Adopt(adopted);
    EXPECT_EQ(ReadAt(*other, 0, 100), "downloaded");
    EXPECT_TRUE(std::filesystem::exists(created));
  }
  EXPECT_FALSE(std::filesystem::exists(created));
  EXPECT_FALSE(std::filesystem::exists(adopted));
  try {
    TTempFileStream::Adopt((dir / "missing").string());
    FAIL() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + (dir / "missing").string() + ": No such file or directory");
  }
}

}  // namespace
}  // namespace tarvok
