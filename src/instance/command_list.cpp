// The remote-command vocabulary of a station layout.
#include "instance/command_list.h"

#include <algorithm>
#include <cctype>

#include "classes/command_words.h"
#include "platform/ascii_text.h"
#include "platform/strformat.h"
#include "playlist/control_options.h"
#include "services/service_lists.h"
#include "services/services.h"

namespace tarvok {
namespace {

// Crosses the counts reported by the engine with fixed words and enum names to spell out command
// lines as plain text; nothing here runs a command. One pass goes through players, automation,
// PFL, cartwall, playlists and on-air state, then takes in the modules' own lines, all through one
// local list. The enum loops run up to kCount, so they follow the enums rather than a list kept
// here. No state survives a call, so a list reflects the layout at that moment and must be rebuilt
// after the layout changes.
const char* const kOnOffWords[] = {"ON", "OFF", "ON/OFF"};

}  // namespace

TRef<IStrings> BuildCommandList(IEngineInfo& iInfo, IModuleList* iModules) {
  TRef<IStrings> list = NewStrings();
  // Sorting makes the order of the blocks below irrelevant to the order of the result.
  list->SetSorted(true);
  auto add = [&](const std::string& iLine) { list->Add(iLine); };

  const int playlists = iInfo.GetPlaybackControlCount();
  const int carts = iInfo.GetCartPlayerCount();

  for (int p = 1; p <= playlists; ++p) {
    // Playlists are numbered from 1 in the command text, but GetPlayerCount takes an index from 0,
    // hence p - 1.
    const int players = iInfo.GetPlayerCount(p - 1);
    for (int n = 1; n <= players; ++n) {
      // Playlist first, then player: p = 2, n = 1 gives "PLAYER 2-1 ". The trailing space lets the
      // words be appended directly.
      const std::string prefix = Format("PLAYER %d-%d ", p, n);
      // Command 0 is "no command" and has no line.
      for (int c = 1; c < TEnum<TPlayerCommand>::kCount; ++c)
        add(prefix + PlayerCommandToString(static_cast<TPlayerCommand>(c)));
      add(prefix + "VOLUME");
      for (int o = 0; o < TEnum<TPlayerControlOption>::kCount; ++o) {
        const std::string key = TEnum<TPlayerControlOption>::ToKey(static_cast<TPlayerControlOption>(o));
        for (const char* word : kOnOffWords) add(prefix + "OPTION " + key + " " + word);
      }
    }
  }
  add("ALL PLAYERS START");
  add("ALL PLAYERS STOP");

  for (int p = 1; p <= playlists; ++p) {
    for (const char* word : {"ON", "OFF", "ON/OFF", "PLAY", "NEXT", "FORCENEXT", "STOP", "BREAK"})
      add(Format("AUTOMATION %d %s", p, word));
  }

  for (const char* line : {"PFL PLAY", "PFL 0", "PFL PAUSE", "PFL END MON"}) add(line);
  for (int t = 0; t < TEnum<TCuePositionType>::kCount; ++t) {
    // Position names go out in upper case, whereas the option keys keep the spelling that ToKey
    // returns.
    const std::string position = UpperAscii(TEnum<TCuePositionType>::ToKey(static_cast<TCuePositionType>(t)));
    for (const char* word : {"PLUS", "MINUS", "SET", "TEST", "DELETE"}) add("PFL " + position + " " + word);
  }
  for (const char* line :
       {"EXTRAPFL SAVE", "EXTRAPFL SAVE DATABASE", "EXTRAPFL SAVE TAG", "EXTRAPFL SAVE MMD", "EXTRAPFL CLOSE"})
    add(line);

  // Without cart players even the unnumbered mode and show/hide lines are left out.
  if (carts > 0) {
    for (const char* line : {"CARTWALL MODE ON AIR", "CARTWALL MODE OFF AIR", "CARTWALL MODE OFF AIR IF PFL",
                             "CARTWALL MODE PFL", "CARTWALL MODE PFL IF OFF AIR", "CARTWALL SHOW", "CARTWALL HIDE",
                             "CARTWALL SHOW/HIDE"})
      add(line);
    for (int n = 1; n <= carts; ++n) {
      // Starts at 0, unlike the player commands, so the first enum value gets a line too.
      for (int c = 0; c < TEnum<TCartwallItemCommand>::kCount; ++c)
        add(Format("CARTWALL %d ", n) + CartwallItemCommandToString(static_cast<TCartwallItemCommand>(c)));
    }
  }

  for (int p = 1; p <= playlists; ++p) {
    const std::string prefix = Format("PLAYLIST %d ", p);
    for (const char* word : {"NEXT", "CURSOR UP", "CURSOR DOWN", "MOVE UP", "MOVE DOWN", "EXTRAPFL ON",
                             "EXTRAPFL OFF", "EXTRAPFL ON/OFF", "EDIT", "DELETE", "CHECK"})
      add(prefix + word);
    const int players = iInfo.GetPlayerCount(p - 1);
    // Starting j at i + 1 lists each pair once, lower number first: three players give "SWAP 1 2",
    // "SWAP 1 3" and "SWAP 2 3", and a single player gives none.
    for (int i = 1; i <= players; ++i)
      for (int j = i + 1; j <= players; ++j) add(prefix + Format("SWAP %d %d", i, j));
    for (const char* word : {"RECYCLE", "RECYCLE ALL", "MARKASPLAYED", "SKIPTOHERE", "EVENTS",
                             "MIXEDITOR SELECTION", "MIXEDITOR PREVIOUS", "MIXEDITOR NEXT"})
      add(prefix + word);
    // The first option, allowing automation, is no run-time switch.
    for (int o = 1; o < TEnum<TPlaybackControlOption>::kCount; ++o) {
      const std::string key = TEnum<TPlaybackControlOption>::ToKey(static_cast<TPlaybackControlOption>(o));
      for (const char* word : kOnOffWords) add(prefix + "OPTION " + key + " " + word);
    }
  }

  for (const char* line : {"ON AIR", "OFF AIR", "ON/OFF AIR"}) add(line);

  if (iModules) {
    const int count = iModules->GetCount();
    for (int i = 0; i < count; ++i) {
      TRef<IModule> module = iModules->GetItem(i);
      if (!module) continue;
      for (const std::string& line : StringsToVector(module->GetCommandList())) add(line);
    }
  }
  return list;
}

}  // namespace tarvok
