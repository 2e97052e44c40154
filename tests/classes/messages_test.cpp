// Tests of messages and of the Variant values they carry.
#include "classes/messages.h"

#include <gtest/gtest.h>

#include "classes/variant.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

TEST(BaseMessage, InfoOfAChangeMessage) {
  TRef<IBaseMessage> m = NewMessage("CHANGE", 1, {Variant(uint32_t{0x08000000})});
  EXPECT_EQ(m->GetInfo(), "CHANGE 0000000000000001 08000000");
}

TEST(BaseMessage, InfoTextOfEachKind) {
  struct Case {
    Variant Value;
    const char* Text;
  };
  const Case cases[] = {
      {Variant(int32_t{-1}), "FFFFFFFF"},
      {Variant(int32_t{0x1A}), "0000001A"},
      {Variant(uint32_t{0xDEADBEEF}), "DEADBEEF"},
      {Variant(int64_t{-2}), "FFFFFFFFFFFFFFFE"},
      {Variant(1.5), "1.5"},
      {Variant(true), "T"},
      {Variant(false), "F"},
      {Variant("a\xC3\xA9\x01~\x7F"), "a__~\x7F"},
      {Variant::DateTime(45000.75), "15/03/2023"},
      {Variant(), "?"},
  };
  for (const Case& c : cases) {
    TRef<IBaseMessage> m = NewMessage("T", 0x0123456789ABCDEF, {c.Value});
    EXPECT_EQ(m->GetInfo(), std::string("T 0123456789ABCDEF ") + c.Text) << VarTypeName(c.Value.Type());
  }
}

TEST(BaseMessage, DataAccessAndRange) {
  TRef<IBaseMessage> m = NewMessage("EXECUTE", 5, {Variant(7), Variant("x")});
  EXPECT_EQ(m->GetSender(), 5);
  EXPECT_EQ(m->GetMessageType(), "EXECUTE");
  ASSERT_EQ(m->GetDataCount(), 2);
  EXPECT_EQ(m->GetData(1).AsString(), "x");
  EXPECT_THROW(m->GetData(2), ERangeError);
  EXPECT_THROW(m->GetData(-1), ERangeError);
  EXPECT_THROW(NewMessage("EMPTY", 0)->GetData(0), ERangeError);
  EXPECT_GT(m->GetCreated(), 40000.0);
}

TEST(Variant, Conversions) {
  EXPECT_EQ(Variant(" 42 ").AsInt32(), 42);
  EXPECT_EQ(Variant("2.5e1").AsInt64(), 25);
  EXPECT_EQ(Variant(2.5).AsDouble(), 2.5);
  EXPECT_EQ(Variant(int64_t{3000000000}).AsUInt32(), 3000000000u);
  EXPECT_EQ(Variant(true).AsInt32(), 1);
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  EXPECT_EQ(Variant(int32_t{-7}).AsString(), "-7");
  EXPECT_EQ(Variant(0.1).AsString(), "0.1");
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(Variant::DateTime(45000.5).AsString(), "2023-03-15 12:00:00");
  EXPECT_EQ(Variant(uint32_t{5}).AsDateTime(), 5.0);
}

TEST(Variant, ConversionErrors) {
  EXPECT_THROW(Variant("12x").AsInt32(), EConvertError);
  EXPECT_THROW(Variant().AsInt32(), EConvertError);
  EXPECT_THROW(Variant(int64_t{1} << 40).AsInt32(), EIntOverflow);
  EXPECT_THROW(Variant(int32_t{-1}).AsUInt32(), EIntOverflow);
  EXPECT_THROW(Variant(1e300).AsInt64(), EIntOverflow);
  EXPECT_THROW(Variant("x").AsInterface(), EConvertError);
  EXPECT_THROW(Variant("maybe").AsBoolean(), EConvertError);
}

TEST(Variant, KindAndEquality) {
  EXPECT_TRUE(Variant().IsNull());
  EXPECT_EQ(Variant("s").Type(), TVarType::String);
  EXPECT_EQ(Variant(std::string("s")), Variant("s"));
  EXPECT_FALSE(Variant(int32_t{5}) == Variant(int64_t{5}));
  // GCC 12 takes the end of these temporaries for freeing a string held in the double's bytes, a
  // false -Wfree-nonheap-object warning that later compilers do not give.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
  EXPECT_FALSE(Variant(1.0) == Variant::DateTime(1.0));
#pragma GCC diagnostic pop
  TRef<IBaseMessage> m = NewMessage("M", 0);
  Variant v(m);
  EXPECT_EQ(v.Type(), TVarType::Interface);
  EXPECT_EQ(Supports<IBaseMessage>(v.AsInterface()).Get(), m.Get());
}

}  // namespace
}  // namespace tarvok
