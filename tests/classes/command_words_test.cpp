// Tests of cue groups and colours, command words and the text form of number sets.
#include "classes/command_words.h"

#include <gtest/gtest.h>

#include "classes/set_of_byte.h"
#include "platform/exceptions.h"
#include "test_instance.h"

namespace tarvok {
namespace {

// Red sits in the low byte, so RGB(255, 165, 0) is 255 + 165 * 256 = 42495, or 0x00A5FF. The parts
// are not masked: each must lie in 0 to 255, or it spills into the next one.
constexpr TColor RGB(int r, int g, int b) { return r | (g << 8) | (b << 16); }

TEST(CueGroups, GroupColourAndCommandOfEveryPosition) {
  struct TCase {
    TCuePositionType Type;
    int Group;
    TColor Color;
    const char* Command;
  } cases[] = {
      {ptCueIn, 0, RGB(0, 255, 0), "CUEIN"},          {ptFadeIn, 6, RGB(166, 202, 240), "FADEIN"},
      {ptRamp1, 1, RGB(255, 255, 0), "RAMP1"},        {ptRamp2, 1, RGB(255, 255, 0), "RAMP2"},
      {ptRamp3, 1, RGB(255, 255, 0), "RAMP3"},        {ptHookIn, 2, RGB(255, 0, 255), "HOOKIN"},
      {ptHookFade, 2, RGB(255, 0, 255), "HOOKFADE"},  {ptHookOut, 2, RGB(255, 0, 255), "HOOKOUT"},
      {ptLoopIn, 3, RGB(255, 165, 0), "LOOPIN"},      {ptLoopOut, 3, RGB(255, 165, 0), "LOOPOUT"},
      {ptOutro, 4, RGB(128, 128, 0), "OUTRO"},        {ptStartNext, 5, RGB(192, 220, 192), "STARTNEXT"},
      {ptFadeOut, 6, RGB(166, 202, 240), "FADEOUT"},  {ptCueOut, 7, RGB(255, 0, 0), "CUEOUT"},
      {ptAnchor, 8, RGB(255, 128, 64), "ANCHOR"},
  };
  // Ties the table to the enumeration: a position type added without a row here fails before the
  // loop starts.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(TEnum<TCuePositionType>::kCount));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    EXPECT_EQ(CuePositionTypeToGroup(c.Type), c.Group);
    EXPECT_EQ(CueGroupToColor(c.Group), c.Color);
    EXPECT_EQ(CuePositionTypeToCommand(c.Type), c.Command);
  }
  // Numbers just outside the groups 0 to 8 give colour 0 instead of an error.
  EXPECT_EQ(CueGroupToColor(9), 0);
  EXPECT_EQ(CueGroupToColor(-1), 0);
}

TEST(CommandWords, PlayerAndCartwallWords) {
  // The words stand in ordinal order, because the loop uses one index for both the ordinal and the
  // array. The array therefore needs a word for each ordinal below kCount.
  const char* player[] = {"(none)",        "START",      "PAUSE",      "STOP",       "FADEOUT",
                          "START/PAUSE",   "PAUSE/STOP", "START/PAUSE/STOP", "START/STOP", "START/FADEOUT",
                          "PFL ON",        "PFL OFF",    "PFL ON/OFF", "RESET",      "CLOSE"};
  for (int i = 0; i < TEnum<TPlayerCommand>::kCount; ++i)
    EXPECT_EQ(PlayerCommandToString(TEnum<TPlayerCommand>::FromOrd(i)), player[i]);
  // Has no PFL words, so the later ordinals differ from the player's: RESET is 10 here and 13
  // there.
  const char* cart[] = {"CLICK",      "START",      "PAUSE",         "STOP",  "FADEOUT", "START/PAUSE",
                        "PAUSE/STOP", "START/PAUSE/STOP", "START/STOP", "START/FADEOUT", "RESET", "CLOSE"};
  for (int i = 0; i < TEnum<TCartwallItemCommand>::kCount; ++i)
    EXPECT_EQ(CartwallItemCommandToString(TEnum<TCartwallItemCommand>::FromOrd(i)), cart[i]);
  // The last word, CLOSE, has ordinal 14, so 15 is the first value without a word.
  EXPECT_THROW(PlayerCommandToString(static_cast<TPlayerCommand>(15)), ERangeError);
}

// The numbers must lie in 0 to 255; the cast would turn a negative one into a huge index.
TSetOfByte Bytes(std::initializer_list<int> iNumbers) {
  TSetOfByte set;
  for (int n : iNumbers) set.set(static_cast<size_t>(n));
  return set;
}

// Neighbouring numbers join into a range even when there are just two of them, so {3, 4} gives
// "3-4", while 0, 2 and 4 stay single.
TEST(SetOfByte, ToString) {
  struct TCase {
    TSetOfByte Set;
    const char* Text;
  } cases[] = {
      {{}, ""},
      {Bytes({1, 2, 3, 4, 5, 7, 10, 11, 12}), "1-5, 7, 10-12"},
      {Bytes({3, 4}), "3-4"},
      {Bytes({255}), "255"},
      {Bytes({254, 255}), "254-255"},
      {Bytes({0, 2, 4}), "0, 2, 4"},
      {SetOfByteRange(0, 255), "0-255"},
  };
  for (const TCase& c : cases) EXPECT_EQ(SetOfByteToString(c.Set), c.Text);
}

TEST(SetOfByte, FromStoredText) {
  const TSetOfByte kAll = SetOfByteRange(0, 255);
  struct TCase {
    const char* Text;
    // Numbers outside Allowed are dropped without making the text invalid: "0-13" with 1 to 12
    // allowed gives 1 to 12 and still counts as valid. A number above 255 does make its part
    // invalid.
    TSetOfByte Allowed;
    TSetOfByte Expected;
    bool Valid;
  } cases[] = {
      {"1-3, 7", kAll, Bytes({1, 2, 3, 7}), true},
      {"7,1-3", kAll, Bytes({1, 2, 3, 7}), true},
      {" 1 - 3 ,  7 ", kAll, Bytes({1, 2, 3, 7}), true},
      {"1-3,7,", kAll, Bytes({1, 2, 3, 7}), true},
      {"", kAll, {}, true},
      {"0-13", SetOfByteRange(1, 12), SetOfByteRange(1, 12), true},
      {"254-255", kAll, Bytes({254, 255}), true},
      {"007", kAll, Bytes({7}), true},
      // An invalid part empties what was read before it; later parts still count.
      {"1,x,5", kAll, Bytes({5}), false},
      {"1,5-5,6", kAll, Bytes({6}), false},
      {"1,9-3", kAll, {}, false},
      {"300,2", kAll, Bytes({2}), false},
      {"2,1-300", kAll, {}, false},
      {"1,,2", kAll, Bytes({2}), false},
      {"1-2-3", kAll, {}, false},
      {"-4", kAll, {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TSetOfByte set;
    EXPECT_EQ(TryStringToSetOfByte(c.Text, c.Allowed, set), c.Valid);
    EXPECT_EQ(set, c.Expected);
    // Created after the TryStringToSetOfByte call, so that the entries counted below belong to
    // StringToSetOfByte alone.
    test::TLogCapture log;
    EXPECT_EQ(StringToSetOfByte(c.Text, c.Allowed), c.Expected);
    auto entries = log.Entries();
    if (c.Valid) {
      EXPECT_TRUE(entries.empty());
    } else {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].first, lcWarning);
      // The warning must quote the whole stored text, not just the part that could not be read.
      EXPECT_NE(entries[0].second.find(std::string("\"") + c.Text + "\""), std::string::npos) << entries[0].second;
    }
  }
}

TEST(SetOfByte, FirstLastNext) {
  TSetOfByte set = Bytes({3, 200});
  EXPECT_EQ(SetOfByteFirst(set), 3);
  EXPECT_EQ(SetOfByteLast(set), 200);
  // The search includes its start: from 3 it finds 3 itself, from 4 it goes on to 200.
  EXPECT_EQ(SetOfByteNext(set, 0), 3);
  EXPECT_EQ(SetOfByteNext(set, 3), 3);
  EXPECT_EQ(SetOfByteNext(set, 4), 200);
  // 0 means that no member follows. It cannot be mistaken for the member 0, because a search from
  // 201 could not return a smaller number.
  EXPECT_EQ(SetOfByteNext(set, 201), 0);
  EXPECT_EQ(SetOfByteLast(Bytes({255})), 255);
  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and could not share one list.
  for (auto call : {+[] { SetOfByteFirst({}); }, +[] { SetOfByteLast({}); }, +[] { SetOfByteNext({}, 0); }}) {
    try {
      call();
      ADD_FAILURE() << "no error for the empty set";
    } catch (const ERangeError& e) {
      EXPECT_STREQ(e.what(), "Set is empty");
    }
  }
}

}  // namespace
}  // namespace tarvok
