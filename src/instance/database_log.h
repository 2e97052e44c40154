// The database logging target: one SQL statement of the station's own per start or stop of an item,
// run against any database the SQL layer opens, and the SQL databases module that registers it.
//
//   [LogInterface1]
//   Type=Database
//   URL=DriverID=SQLite;Database=/var/lib/tarvok/plays.db
//   StartStatement=INSERT INTO plays (title, artist, started) VALUES (%b, %a, %T{yyyy-mm-dd hh:nn:ss})
//   StopStatement=UPDATE plays SET seconds = %e WHERE started = %T{yyyy-mm-dd hh:nn:ss}
//
// Every placeholder becomes a text parameter (:p1, :p2, ... in the order they stand) holding its
// expansion, so a title never becomes part of the SQL. A "%" before a non-blank character is always
// a placeholder, also inside quotes (where it is no parameter and the statement fails). Each report
// opens its own connection and closes it again; a failure is one "Logging error (SQL Database): ..."
// entry, and the report is lost for this target.
#pragma once

#include <string>
#include <vector>

#include "instance/log_interface.h"
#include "services/module.h"

namespace tarvok {

class IDatabaseLogInterface : public virtual ILogInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2206467E-3BC5-4940-A973-F987B0FD9B7E}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
  virtual std::string GetStartStatement() = 0;
  virtual void SetStartStatement(const std::string& iValue) = 0;
  virtual std::string GetStopStatement() = 0;
  virtual void SetStopStatement(const std::string& iValue) = 0;
};

class TDatabaseLogInterface : public TBaseLogInterface, public virtual IDatabaseLogInterface {
  TARVOK_CLASS_ATTRIBUTES(TDatabaseLogInterface, ClassIDAttribute("Database"), ClassDescriptionAttribute("SQL Database"))
  TARVOK_SERIALIZABLE(TDatabaseLogInterface, TBaseLogInterface)
 public:
  using TBaseLogInterface::TBaseLogInterface;

  std::string GetURL() override { return GetValue(fURL); }
  void SetURL(const std::string& iValue) override { SetValueDetails(fURL, iValue, cdCOGeneral); }
  std::string GetStartStatement() override { return GetValue(fStartStatement); }
  void SetStartStatement(const std::string& iValue) override { SetValueDetails(fStartStatement, iValue, cdCOGeneral); }
  std::string GetStopStatement() override { return GetValue(fStopStatement); }
  void SetStopStatement(const std::string& iValue) override { SetValueDetails(fStopStatement, iValue, cdCOGeneral); }

 protected:
  // "SQL Database".
  std::string DoGetCaption() override;
  void DoStartLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID) override;
  void DoStopLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID,
                 TTimeValue iDuration) override;

  // A connection-definition string of the SQL layer; its password is never logged.
  std::string fURL;
  std::string fStartStatement;
  std::string fStopStatement;

 private:
  static void DeclareFields(TFieldDeclarations<TDatabaseLogInterface>& f) {
    f.String("URL", &TDatabaseLogInterface::fURL).Change(cdCOGeneral);
    f.String("StartStatement", &TDatabaseLogInterface::fStartStatement).Change(cdCOGeneral);
    f.String("StopStatement", &TDatabaseLogInterface::fStopStatement).Change(cdCOGeneral);
  }
  // Lock held.
  void ExecuteStatement(const std::string& iStatement, const TRef<IPlaylist>& iItems, TTimeValue iDuration,
                        const std::string& iUniqueID);
};

// A statement with its placeholders turned into parameters.
struct TLogStatement {
  // The text with ":p1", ":p2", ... in place of the placeholders.
  std::string SQL;
  // The value of parameter p(i+1).
  std::vector<std::string> Values;
};

// Rewrites iStatement: each placeholder ("%", any "+", a non-blank letter, an optional "{...}"), from
// the first on, becomes the next parameter, whose value is the placeholder's expansion for entry k
// of iItems (k: the number of "+"; beyond the list, without an item).
TLogStatement PrepareLogStatement(const std::string& iStatement, const TRef<ITarvokInstance>& iInstance,
                                  const TRef<IPlaylist>& iItems, const std::string& iUniqueID, TTimeValue iDuration);

// Registers the song-list item source, the database logging target, then what the GUI adds for this
// module (the dialogs).
class TSQLDatabasesModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  void Initialize() override;
};

}  // namespace tarvok
