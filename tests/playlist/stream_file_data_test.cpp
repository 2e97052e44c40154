// Tests of growing file data: appends in pieces and from a stream, each read seeing what is there.
#include "playlist/stream_file_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "services/file_data_fixtures.h"

namespace tarvok {
namespace {

TEST(StreamFileData, AppendsAndStreamsGrowTheDataAndReadsSeeWhatIsThere) {
  auto data = MakeRef<TStreamFileData>(std::make_unique<TMemoryStream>());
  EXPECT_EQ(data->GetSize(), 0);
  EXPECT_EQ(data->Append("abc", 3), 3);
  EXPECT_EQ(data->Append("x", 0), 0);
  EXPECT_EQ(test::ReadAll(*data), "abc");

  // More than one block of the copy, and a last block shorter than it.
  std::string source(70000, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i % 251);
  TFileDataStream stream(TRef<IFileData>(MakeRef<test::TTestFileData>(source).Get()));
  stream.Seek(10, soBeginning);
  data->AppendFrom(stream);
  EXPECT_EQ(data->GetSize(), int64_t(3 + source.size() - 10));
  EXPECT_EQ(data->GetDownloadPosition(), data->GetSize());
  EXPECT_FALSE(data->IsIncomplete());
  EXPECT_EQ(test::ReadAll(*data, 999), "abc" + source.substr(10));
}

}  // namespace
}  // namespace tarvok
