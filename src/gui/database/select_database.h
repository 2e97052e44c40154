// The start-up choice of the music database: which of the instance's databases the database window
// or the database server works with, and its connection, with the "Database Login" dialog where a
// choice or a login is needed.
//
//   TRef<IDBConnection> db;
//   if (!SelectAndConnectDatabase<ILocalDBConnection>(instance, dboDBServerLogin, db)) return;
//
// The connect runs on a worker while the GUI thread goes on with its events (a local event loop),
// as the start-up connect of the playout does.
#pragma once

#include <functional>

#include "classes/instance_data.h"
#include "playlist/db_connection.h"

namespace tarvok::gui {

// The enabled databases of the instance that are music-database connections and pass iSupports;
// none: "No database connections found." and false. Exactly one whose options lack the option
// iOption (an index past the last option counts as not set): connected without a dialog. Otherwise
// "Database Login" until a database connects (true) or the dialog is cancelled (false); a server
// connection connects with the login entered there. A failed connect shows "Connection to database
// failed: %s" (and, with the dialog, offers it again).
bool SelectAndConnectDatabase(const TRef<IInstanceData>& iInstance,
                              const std::function<bool(const TRef<IDatabase>&)>& iSupports, int iOption,
                              TRef<IDBConnection>& oConnection);

// The same for the databases that have the interface I.
template <class I>
bool SelectAndConnectDatabase(const TRef<IInstanceData>& iInstance, int iOption, TRef<IDBConnection>& oConnection) {
  return SelectAndConnectDatabase(
      iInstance, [](const TRef<IDatabase>& iDatabase) { return Supports<I>(iDatabase) != nullptr; }, iOption,
      oConnection);
}

}  // namespace tarvok::gui
