// tarvok-dbreq: sends one request of the music database to the SQL back end of a SQLite file or a
// PostgreSQL database and prints the reply as JSON, or creates a new music database there; a test
// tool, built with the tests and never installed.
//
//   tarvok-dbreq --sqlite lib.qzdb GET /ping                     "pong"
//   tarvok-dbreq --create --sqlite new.qzdb                      the new database ID
//   PGPASSWORD=... tarvok-dbreq --pg "Server=127.0.0.1;Port=5432;Database=lib;User_Name=dj"
//       --level DJ --station 2 --doc '{"Name":"x"}' PUT /playlists/2024/3/5/14 name=value   (one line)
//
// CONNINFO holds the SQL layer's name=value pairs without the driver; the password comes from
// PGPASSWORD only, so that it never shows in a process list. A failure prints its class and text on
// standard error and ends with exit code 1.
#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>

#include "classes/instance_data.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "db/sql_connection.h"
#include "db/sql_connection_string.h"
#include "musicdb/sqlite_db_backend.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/schema_setup.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_item_classes.h"

namespace {

using namespace tarvok;

const char kUsage[] =
    "usage: tarvok-dbreq (--sqlite FILE | --pg CONNINFO) [--level LEVEL] [--station STATION] [--doc JSON]\n"
    "                    METHOD PATH [NAME=VALUE ...]\n"
    "       tarvok-dbreq --create (--sqlite FILE | --pg CONNINFO)\n"
    "The PostgreSQL password is read from PGPASSWORD.\n";

std::string ClassName(const std::exception& iError) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(iError).name(), nullptr, nullptr, &status),
                                                   &std::free);
  std::string text = status == 0 && name ? name.get() : typeid(iError).name();
  const std::string prefix = "tarvok::";
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  return text;
}

std::string Lower(std::string iText) {
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return iText;
}

// "ReadOnly", "Studio", "DJ", "FolderManager", "Manager" or "Admin", in any case.
TDBUserLevel LevelOfKey(const std::string& iKey) {
  for (TDBUserLevel level : {ulReadOnly, ulStudio, ulDJ, ulFolderManager, ulManager, ulAdmin})
    if (Lower(TEnum<TDBUserLevel>::ToKey(level)) == Lower(iKey)) return level;
  throw Exception("Unknown user level: " + iKey);
}

std::string BraceQuoted(const std::string& iValue) {
  std::string quoted = "{";
  for (char c : iValue) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

int Run(int argc, char** argv) {
  std::string sqliteFile, pgInfo, station = "1", document;
  TDBUserLevel level = ulAdmin;
  bool create = false;
  std::string method, path;
  TRef<IStrings> parameters = NewStrings();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw Exception("Missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--create") {
      create = true;
    } else if (arg == "--sqlite") {
      sqliteFile = value();
    } else if (arg == "--pg") {
      pgInfo = value();
    } else if (arg == "--level") {
      level = LevelOfKey(value());
    } else if (arg == "--station") {
      station = value();
    } else if (arg == "--doc") {
      document = value();
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (method.empty()) {
      method = arg;
    } else if (path.empty()) {
      path = arg;
    } else if (arg.find('=') != std::string::npos) {
      parameters->Add(arg);
    } else {
      throw Exception("Not a name=value parameter: " + arg);
    }
  }
  if (create != (method.empty() && path.empty()) || sqliteFile.empty() == pgInfo.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  TRef<IPersistentStorage> upload = document.empty() ? nullptr : PersistentFromJSON(document);
  TRef<ISQLConnection> connection;
  if (!sqliteFile.empty()) {
    connection = CreateSQLConnection("DriverID=SQLite;Database=" + sqliteFile);
  } else {
    const TConnectionParams given = TConnectionParams::Parse(pgInfo);
    for (const TConnectionParam& param : given.Items())
      if (IsSecretConnectionParam(param.Name))
        throw Exception("Give the password in PGPASSWORD, not on the command line");
    std::string text = "DriverID=PG;" + pgInfo;
    if (const char* password = std::getenv("PGPASSWORD")) text += ";Password=" + BraceQuoted(password);
    connection = CreateSQLConnection(text);
  }
  if (create) {
    std::cout << PerformInitialSetup(connection, sqliteFile.empty() ? "pro_pg" : "lite") << "\n";
    return 0;
  }

  // The item routes make items: an instance of the tests' kind with the item classes, on a root
  // folder of its own.
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::RegisterMusicDBItemClasses(env.Factory());
  TRef<IDBBackend> backend;
  if (!sqliteFile.empty())
    backend = MakeRef<TSQLiteDBBackend>(env.Data(), connection, TDBBackendOptions{});
  else
    backend = MakeRef<TPostgreSQLDBBackend>(env.Data(), connection, TDBBackendOptions{});
  TRef<IPersistentStorage> reply =
      backend->ProcessRequest(method, path, station, level, nullptr, upload, parameters, nullptr);
  std::cout << reply->AsJSon(false, false) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << ClassName(e) << ": " << e.what() << "\n";
    return 1;
  }
}
