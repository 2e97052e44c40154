// The database logging target and the SQL databases module.
#include "instance/database_log.h"

#include "classes/factory.h"
#include "db/sql_connection.h"
#include "db/sql_connection_string.h"
#include "instance/modules.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/templates.h"
#include "scheduler/sql_item_database.h"

namespace tarvok {

// Turns the start and stop reports of playlist items into SQL statements run against a configured
// database, and registers the module's classes with the factory. A report goes to
// ExecuteStatement, which has PrepareLogStatement swap the placeholders for named parameters and
// collect their values, then opens a connection, prepares the rewritten text, binds the values as
// strings and executes it. The two halves share one numbering: Values[i] belongs to parameter
// p(i+1).
std::string TDatabaseLogInterface::DoGetCaption() { return Tr("SQL Database"); }

void TDatabaseLogInterface::DoStartLog(const TRef<IPlaylist>& iItems, uint8_t, const std::string& iUniqueID) {
  // An empty statement switches this report off, and no connection is opened for it. The duration
  // passed at a start is 0.
  if (!fStartStatement.empty()) ExecuteStatement(fStartStatement, iItems, 0, iUniqueID);
}

void TDatabaseLogInterface::DoStopLog(const TRef<IPlaylist>& iItems, uint8_t, const std::string& iUniqueID,
                                      TTimeValue iDuration) {
  if (!fStopStatement.empty()) ExecuteStatement(fStopStatement, iItems, iDuration, iUniqueID);
}

TLogStatement PrepareLogStatement(const std::string& iStatement, const TRef<ITarvokInstance>& iInstance,
                                  const TRef<IPlaylist>& iItems, const std::string& iUniqueID, TTimeValue iDuration) {
  TLogStatement result;
  result.SQL = iStatement;
  // Group 2 holds the plus signs, 3 the letter and 5 the text inside the braces: "%+T{hh:nn}"
  // gives "+", "T" and "hh:nn".
  TTarvokRegExpr placeholder("(%(\\+*)(\\S)(\\{(.*?)\\})?)");
  // Each round replaces the first placeholder left; a replacement holds no "%", so it never matches
  // again and the search can go on from where it stands.
  size_t from = 0;
  for (;;) {
    placeholder.SetInputString(result.SQL.substr(from));
    if (!placeholder.Exec()) break;
    // The match position counts from the start of the substring, hence the added offset. In "(%b,
    // %a)" the first match is at 1 and ":p1" moves the start to 4; the next is found at 2 there,
    // which is 6 in the whole text.
    const size_t position = from + static_cast<size_t>(placeholder.GetMatchPos(0));
    const std::string whole = placeholder.GetMatch(0);
    const size_t entry = placeholder.GetMatch(2).size();
    TRef<IPlaylistItem> item;
    if (iItems && entry < static_cast<size_t>(iItems->GetCount())) item = iItems->GetItem(static_cast<int>(entry));
    const TDateTime now = iInstance ? iInstance->FakeNow() : 0;
    result.Values.push_back(ExpandTemplateVariable(item, iInstance, placeholder.GetMatch(3), placeholder.GetMatch(5),
                                                   iUniqueID, now, iDuration));
    // The value is already stored, so the size is its number counted from 1. A placeholder written
    // twice gets two parameters.
    const std::string name = Format(":p%d", static_cast<int>(result.Values.size()));
    result.SQL.replace(position, whole.size(), name);
    from = position + name.size();
  }
  return result;
}

void TDatabaseLogInterface::ExecuteStatement(const std::string& iStatement, const TRef<IPlaylist>& iItems,
                                             TTimeValue iDuration, const std::string& iUniqueID) {
  TRef<ITarvokInstance> instance = Tarvok();
  const TLogStatement statement = PrepareLogStatement(iStatement, instance, iItems, iUniqueID, iDuration);
  if (instance && (instance->GetOptions() & Bit(goDebugMode)) != 0) {
    if (TRef<ILogger> logger = instance->GetLogger())
      logger->SystemLog(lcInfo, Format("Database log: url=%s", MaskConnectionString(fURL).c_str()));
  }
  TRef<ISQLConnection> connection = CreateSQLConnection(fURL);
  TRef<ISQLPreparedStatement> prepared = connection->PrepareStatement(statement.SQL);
  // The colon belongs to the SQL text only: ":p1" there is bound under the name "p1", with
  // Values[0].
  for (size_t i = 0; i < statement.Values.size(); ++i)
    prepared->SetStringByName(Format("p%d", static_cast<int>(i + 1)), statement.Values[i]);
  prepared->ExecuteUpdatePrepared();
}

void TSQLDatabasesModule::Initialize() {
  IFactory* factory = Factory();
  factory->RegisterClass(IDatabase::IID, CreateAdapter<TSAM4Database>(), 0);
  factory->RegisterClass(ILogInterface::IID, CreateAdapter<TDatabaseLogInterface>(), 0);
  RunModuleRegistrations(GetID(), *factory);
}

}  // namespace tarvok
