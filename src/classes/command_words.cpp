// Cue groups, their colours and the command words.
#include "classes/command_words.h"

#include <cctype>

#include "platform/translate.h"

namespace tarvok {

namespace {

// Maps cue position types to group numbers and colours, and cue types and player or cartwall
// commands to their upper-case words. A colour takes two steps: the type gives a group, which
// indexes a colour table. Colours are packed with red in the lowest byte, so 255, 165, 0 becomes
// 0x00A5FF.
constexpr TColor RGB(int r, int g, int b) { return static_cast<TColor>(r | (g << 8) | (b << 16)); }

}  // namespace

int CuePositionTypeToGroup(TCuePositionType iType) {
  switch (iType) {
    case ptCueIn:
      return 0;
    case ptRamp1:
    case ptRamp2:
    case ptRamp3:
      return 1;
    case ptHookIn:
    case ptHookFade:
    case ptHookOut:
      return 2;
    case ptLoopIn:
    case ptLoopOut:
      return 3;
    case ptOutro:
      return 4;
    case ptStartNext:
      return 5;
    case ptFadeIn:
    case ptFadeOut:
      return 6;
    case ptCueOut:
      return 7;
    case ptAnchor:
      return 8;
  }
  // Reached only by a value that no case lists; CueGroupToColor turns this -1 into black.
  return -1;
}

TColor CueGroupToColor(int iGroup) {
  // Indexed by group number, so the order must follow CuePositionTypeToGroup: ptLoopIn gives 3,
  // hence 128, 128, 0.
  static constexpr TColor kColors[] = {RGB(0, 255, 0),     RGB(255, 255, 0), RGB(255, 0, 255),
                                       RGB(255, 165, 0),   RGB(128, 128, 0), RGB(192, 220, 192),
                                       RGB(166, 202, 240), RGB(255, 0, 0),   RGB(255, 128, 64)};
  if (iGroup < 0 || iGroup >= static_cast<int>(std::size(kColors))) return RGB(0, 0, 0);
  return kColors[iGroup];
}

std::string CuePositionTypeToCommand(TCuePositionType iType) {
  std::string word = TEnum<TCuePositionType>::ToKey(iType);
  // The cast to unsigned char matters because toupper is undefined for negative char values.
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

std::string PlayerCommandToString(TPlayerCommand iCommand) {
  static const char* const kWords[] = {nullptr,          "START",          "PAUSE",      "STOP",
                                       "FADEOUT",        "START/PAUSE",    "PAUSE/STOP", "START/PAUSE/STOP",
                                       "START/STOP",     "START/FADEOUT",  "PFL ON",     "PFL OFF",
                                       "PFL ON/OFF",     "RESET",          "CLOSE"};
  // Checks only the number of words; their order must be kept in step with the enum by hand.
  static_assert(std::size(kWords) == TEnum<TPlayerCommand>::kCount);
  // Answered before the lookup, as a std::string cannot be built from the table's null entry.
  if (iCommand == pcNone) return Tr("(none)");
  return kWords[TEnum<TPlayerCommand>::ToOrd(TEnum<TPlayerCommand>::FromOrd(iCommand))];
}

std::string CartwallItemCommandToString(TCartwallItemCommand iCommand) {
  // Indexes match the player table from 1 to 9 only: RESET is 10 here but 13 there.
  static const char* const kWords[] = {"CLICK",      "START",         "PAUSE", "STOP",
                                       "FADEOUT",    "START/PAUSE",   "PAUSE/STOP",
                                       "START/PAUSE/STOP", "START/STOP", "START/FADEOUT",
                                       "RESET",      "CLOSE"};
  static_assert(std::size(kWords) == TEnum<TCartwallItemCommand>::kCount);
  return kWords[TEnum<TCartwallItemCommand>::ToOrd(TEnum<TCartwallItemCommand>::FromOrd(iCommand))];
}

}  // namespace tarvok
