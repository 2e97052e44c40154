// Tests of messages and of the Variant values they carry.
#include "classes/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

// Up to two values live in the message itself, more in a list of their own; both ways of passing
// them give the same message.
TEST(BaseMessage, AnyNumberOfValuesKeepsItsOrder) {
  for (int n : {0, 1, 2, 3, 7}) {
    TVariantArray values;
    for (int i = 0; i < n; ++i) values.push_back(Variant("v" + std::to_string(i)));
    TRef<IBaseMessage> fromArray = NewMessage("T", 1, values);
    TRef<IBaseMessage> fromList = n == 0   ? NewMessage("T", 1, {})
                                  : n == 1 ? NewMessage("T", 1, {values[0]})
                                  : n == 2 ? NewMessage("T", 1, {values[0], values[1]})
                                           : NewMessage("T", 1, {values[0], values[1], values[2]});
    if (n > 3) fromList = NewMessage("T", 1, TVariantArray(values));
    for (const TRef<IBaseMessage>& m : {fromArray, fromList}) {
      ASSERT_EQ(m->GetDataCount(), n);
      for (int i = 0; i < n; ++i) EXPECT_EQ(m->GetData(i).AsString(), "v" + std::to_string(i)) << n;
      EXPECT_THROW(m->GetData(n), ERangeError);
    }
  }
}

// Messages made on one thread and freed on another, also after the making thread has ended: the
// recycled memory never mixes two messages up.
TEST(BaseMessage, MessagesFreedOnOtherThreadsStayIntact) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::vector<TRef<IBaseMessage>>> made(kThreads);
  std::vector<std::thread> makers;
  for (int t = 0; t < kThreads; ++t)
    makers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        made[t].push_back(NewMessage("M" + std::to_string(t), t, {Variant(i), Variant(std::string(40, 'a' + t))}));
    });
  for (std::thread& m : makers) m.join();
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> freers;
    for (int t = 0; t < kThreads; ++t)
      freers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          TRef<IBaseMessage>& m = made[t][i];
          ASSERT_EQ(m->GetMessageType(), "M" + std::to_string(t));
          ASSERT_EQ(m->GetData(0).AsInt32(), i);
          ASSERT_EQ(m->GetData(1).AsString(), std::string(40, 'a' + t));
          // The first round replaces every other message (on another thread than made it), the
          // second checks them all and frees them.
          if (round == 0 && i % 2 == 0)
            m = NewMessage("M" + std::to_string(t), t, {Variant(i), Variant(std::string(40, 'a' + t))});
          else if (round == 1)
            m = nullptr;
        }
      });
    for (std::thread& f : freers) f.join();
  }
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
