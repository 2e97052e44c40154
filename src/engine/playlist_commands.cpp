// The playlist's command patterns, tried in their order, and its notification handler.
#include "engine/playlist_commands.h"

#include <cstdlib>
#include <functional>

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/log_hooks.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "platform/ascii_text.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"
#include "services/bug_report.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// The player type of the error check's player, whose changes leave the times alone.
constexpr int32_t kErrorCheckPlayerType = 2;

// The full set of import steps, handed to the model creators for each item that ADDFILE and
// INSERTFILE build.
const TFileImportTasks kAllImportTasks = {fitMMD,      fitTags,      fitNativeTags, fitDuration,
                                          fitTilde,    fitAutoCue,   fitNormalize,  fitDatabaseLookup};

}  // namespace

// Sorts a queue message by its type. True means it is dealt with here, even when its data is
// missing or its handling failed; false leaves it to the list's own handler. Execute and RunEvent
// catch their own failures, so the catch here mainly covers reading the message and calling the
// target.
bool TPlaylistCommands::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  // The playlist's queue thread ends the process when anything leaves a handler.
  try {
    const std::string& type = iMessage->GetMessageType();
    if (type == "PLAYERCONTROL_CHANGE") {
      // False, not true: the change is not consumed, so the list's own handler still gets it.
      if (iMessage->GetDataCount() > 0 && iMessage->GetData(0).AsInt32() == kErrorCheckPlayerType) return false;
      fTarget.InvalidateTimes();
      return true;
    }
    // Without an event list the condition fails and the message falls through to the final false.
    // With one, a message without data is consumed and runs nothing.
    if (type == "EVENTLIST_EVENT" && fTarget.GetEventList()) {
      // The first value is the event's ID, the optional second one is the force flag. When it is
      // absent the event is not forced, so its mode switches decide.
      if (iMessage->GetDataCount() > 0)
        RunEvent(iMessage->GetData(0).AsInt64(), iMessage->GetDataCount() > 1 && iMessage->GetData(1).AsBoolean());
      return true;
    }
    if (type == "EXECUTE") {
      // The result of Execute is dropped: an EXECUTE message counts as handled even when its line
      // matched no pattern.
      if (iMessage->GetDataCount() > 0) Execute(iMessage->GetData(0).AsString());
      return true;
    }
  } catch (const std::exception& e) {
    SystemLog(lcError, Format(Tr("Playlist %d: handling %s failed: %s"), fTarget.GetCommandIndex() + 1,
                              iMessage->GetMessageType().c_str(), e.what()));
    return true;
  }
  return false;
}

// The barrier around DoExecute. A line that raised still counts as this playlist's, hence true.
bool TPlaylistCommands::Execute(const std::string& iLine) {
  try {
    return DoExecute(iLine);
  } catch (const std::exception& e) {
    SystemLog(lcError, Format(Tr("Playlist %d: the command \"%s\" failed: %s"), fTarget.GetCommandIndex() + 1,
                              iLine.c_str(), e.what()));
    return true;
  }
}

bool TPlaylistCommands::DoExecute(const std::string& iLine) {
  const int number = fTarget.GetCommandIndex() + 1;
  TTarvokRegExpr re;
  // The whitespace after the number keeps playlists apart: for playlist 1, "AUTOMATION 12 ON" does
  // not match, since a 2 follows the 1. A word that Automation does not know still returns true
  // here.
  if (re.Matches(Format("AUTOMATION\\s%d\\s(.+)$", number), iLine)) {
    Automation(re.GetMatch(1));
    return true;
  }
  // The blank at the end has the same job as above: "^PLAYLIST 1 " does not match a line for
  // playlist 12.
  const std::string prefix = Format("^PLAYLIST %d ", number);
  if (re.Matches(prefix + "NEXT", iLine)) {
    fTarget.AssistNext();
    return true;
  }
  // The pattern takes digits only, so a line with a negative number is no SWAP line and never
  // reaches the range check in Swap.
  if (re.Matches(prefix + "SWAP\\s+(\\d+)\\s+(\\d+)", iLine)) {
    Swap(re.GetMatch(1), re.GetMatch(2));
    return true;
  }
  // The switch word in any case, as people type it ("cleanuphistory off").
  if (re.Matches(prefix + "OPTION\\s+(.*)\\s+((?i)ON|OFF|ON/OFF)$", iLine)) {
    // Option compares the switch word exactly, so it is raised to capitals here; the option's name
    // is raised there.
    Option(re.GetMatch(1), UpperAscii(re.GetMatch(2)));
    return true;
  }
  if (re.Matches(prefix + "CHECK$", iLine)) {
    Check();
    return true;
  }

  // The file commands: what each does with the file, and its texts of success and failure.
  TPlaylist& playlist = fTarget.GetCommandPlaylist();
  const TRef<IInstanceData>& instance = playlist.Instance();
  // Reads the file into a separate new playlist, so a file that fails to load raises before this
  // playlist is touched.
  auto loadPlaylist = [&](const std::string& iFile) {
    IFactory* factory = instance->GetFactory();
    if (!factory) throw EMessage("No class factory");
    TRef<IPlaylist> loaded = factory->GetModelCreators()->CreatePlaylist(instance);
    loaded->LoadFromFile(iFile);
    return loaded;
  };
  // Raises when the creators return no item, so the commands below never add or insert a null one.
  auto createItem = [&](const std::string& iFile) {
    IFactory* factory = instance->GetFactory();
    if (!factory) throw EMessage("No class factory");
    TRef<IPlaylistItem> item = factory->GetModelCreators()->CreatePlaylistItemFromFile(instance, iFile, kAllImportTasks);
    if (!item) throw EMessage(Format(Tr("Cannot create an item from %s"), iFile.c_str()));
    return item;
  };
  // One row for each file command. Done takes the file name, Failed the file name and then the
  // error text; the loop below passes both through Tr before formatting, so a changed text must
  // keep the number and order of its %s.
  struct TFileCommand {
    const char* Word;
    const char* Done;
    const char* Failed;
    std::function<void(const std::string&)> Run;
  };
  const TFileCommand commands[] = {
      {"LOAD", "Loaded %s", "Error loading %s: %s", [&](const std::string& f) { playlist.LoadFromFile(f); }},
      {"INSERT", "Inserted %s", "Error inserting %s: %s",
       [&](const std::string& f) {
         TRef<IPlaylist> loaded = loadPlaylist(f);
         playlist.InsertList(fTarget.GetNextIndex(), TRef<IBaseList>(loaded.Get()), false);
       }},
      {"APPEND", "Appended %s", "Error appending %s: %s",
       [&](const std::string& f) { playlist.Append(TRef<IBaseList>(loadPlaylist(f).Get()), true); }},
      {"ADDFILE", "Added %s", "Error adding %s: %s",
       [&](const std::string& f) { playlist.Add(TRef<IInterface>(createItem(f).Get())); }},
      {"INSERTFILE", "Inserted %s", "Error inserting %s: %s",
       [&](const std::string& f) {
         // The item is built before the next index is asked for: reading the file can take a
         // while, and the index should be the one that holds at the moment of inserting.
         TRef<IPlaylistItem> item = createItem(f);
         playlist.Insert(fTarget.GetNextIndex(), TRef<IInterface>(item.Get()));
       }},
  };
  for (const TFileCommand& command : commands) {
    // Whitespace must follow the word, so "INSERTFILE x" does not match INSERT and the order of
    // the table does not matter. The rest of the line is the file name, blanks included.
    if (!re.Matches(prefix + command.Word + "\\s+(.*)", iLine)) continue;
    const std::string file = re.GetMatch(1);
    // Caught here and not in Execute, so that the log gets the command's own failure text with the
    // file name.
    try {
      command.Run(file);
      SystemLog(lcInfo, Format(Tr(command.Done), file.c_str()));
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr(command.Failed), file.c_str(), e.what()));
    }
    return true;
  }

  // These lines carry no playlist number, so each playlist that receives one acts on it. The
  // prefix is 12 characters long, which is where the comparison below starts.
  if (iLine.rfind("ALL PLAYERS ", 0) == 0) {
    for (int ordinal = 0; ordinal < TEnum<TPlayerCommand>::kCount; ++ordinal) {
      const auto command = TPlayerCommand(ordinal);
      // The whole remainder must equal the command's word, capitals included. If no word fits, the
      // loop ends and the line is reported as not matched.
      if (iLine.compare(12, std::string::npos, PlayerCommandToString(command)) != 0) continue;
      fTarget.AllPlayersCommand(command);
      return true;
    }
  }
  return false;
}

void TPlaylistCommands::RunEvent(TObjectID iID, bool iForce) {
  try {
    const TRef<IEventList> events = fTarget.GetEventList();
    // An unknown ID, or an entry that is not an event list item, ends as null and is left without
    // a log entry.
    const TRef<IEventListItem> event = events ? Supports<IEventListItem>(events->FindByID(iID)) : nullptr;
    if (!event) return;
    const bool automation = fTarget.GetAutomation();
    // The switch that counts is the one for the current mode: an event with only RunInAssist set
    // is skipped while automation is on, unless it is forced.
    if (!iForce && !(automation ? event->GetRunInAutomation() : event->GetRunInAssist())) return;
    SystemLog(lcInfo, Format(Tr("Executing event %s"), event->GetDescription().c_str()));
    // The playlist's index from 0 becomes the default playlist of the actions, with a time offset
    // of 0.
    event->GetActions()->ExecuteAsync(fTarget.GetCommandIndex(), 0);
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
    SaveBugReport(Supports<ITarvokInstance>(fTarget.GetCommandPlaylist().Instance()));
  }
}

// Compares words exactly and in capitals; an unknown word changes nothing and is not logged.
// ON/OFF reads the present mode and sets the opposite.
void TPlaylistCommands::Automation(const std::string& iWord) {
  if (iWord == "ON")
    fTarget.SetAutomation(true);
  else if (iWord == "OFF")
    fTarget.SetAutomation(false);
  else if (iWord == "ON/OFF")
    fTarget.SetAutomation(!fTarget.GetAutomation());
  else if (iWord == "PLAY")
    fTarget.AutomationPlay();
  else if (iWord == "NEXT")
    fTarget.AutomationNext();
  else if (iWord == "FORCENEXT")
    fTarget.AutomationForceNext();
  else if (iWord == "STOP")
    fTarget.AutomationStop();
  else if (iWord == "BREAK")
    fTarget.AutomationBreak();
}

void TPlaylistCommands::Swap(const std::string& iFirst, const std::string& iSecond) {
  const int count = fTarget.GetPlayerCount();
  // The digits are read as long; a number too large for it becomes the largest long and fails the
  // range check like any other number above count.
  const long first = std::strtol(iFirst.c_str(), nullptr, 10), second = std::strtol(iSecond.c_str(), nullptr, 10);
  if (first < 1 || second < 1 || first > count || second > count || first == second) {
    SystemLog(lcWarning, Format(Tr("Playlist %d: SWAP %s %s names no two players of the %d there are"),
                                fTarget.GetCommandIndex() + 1, iFirst.c_str(), iSecond.c_str(), count));
    return;
  }
  // Command lines count players from 1 and the target from 0: "SWAP 1 3" swaps players 0 and 2.
  // The casts lose nothing, as both numbers are at most count.
  fTarget.SwapPlayers(int(first) - 1, int(second) - 1);
}

void TPlaylistCommands::Option(const std::string& iName, const std::string& iSwitch) {
  // Both names are compared in capitals, so "cleanuphistory" finds its option however it is typed.
  // A name that fits none leaves the options as they are, without a log entry.
  const std::string name = UpperAscii(iName);
  // Never plcoAllowAutomation: a command line cannot take the mode away from the configuration.
  for (int ordinal = int(plcoAutomationSinglePlayer); ordinal <= int(plcoLiveBacktiming); ++ordinal) {
    const auto option = TPlaybackControlOption(ordinal);
    if (UpperAscii(TEnum<TPlaybackControlOption>::ToKey(option)) != name) continue;
    TPlaybackControlOptions options = fTarget.GetOptions();
    // ON/OFF turns the option on only when it is not set yet. With OFF, or ON/OFF on a set option,
    // the result is false and the option is taken out.
    const bool on = iSwitch == "ON" || (iSwitch == "ON/OFF" && !options.Contains(option));
    if (on)
      options.Include(option);
    else
      options.Exclude(option);
    fTarget.SetOptions(options);
    return;
  }
}

void TPlaylistCommands::Check() {
  // Only the number of errors is used here; the string list is a temporary made for the call.
  const int errors = fTarget.GetCommandPlaylist().ErrorCheck(NewStrings(), nullptr);
  if (errors > 0)
    SystemLog(lcError, Format(Tr("Error check completed, %d errors found"), errors));
  else
    SystemLog(lcInfo, Tr("Error check completed, no errors found"));
}

}  // namespace tarvok
