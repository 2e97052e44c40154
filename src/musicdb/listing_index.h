// The folder listing data of a music database: derived data beside the versioned schema that lets
// a folder's listing read its items in one range of one table instead of one page per item in
// every table.
//
// listing_items holds a row per folder membership, keyed by (folder, item): the item's summary
// columns, its texts in one column and its attributes in another (TListingFields reads them), so that
// a listing reads few values per item. listing_uses holds a row per
// use of a member on a station, keyed by (station, folder, item, slot), so that a folder's last and
// next uses on a station lie together as well; listing_stations the stations the play history
// names. Triggers on items, item_attributes, item_folders and playlist keep them current.
//
// On SQLite the tables are WITHOUT ROWID tables, so their rows lie in key order, and the triggers
// are temporary ones that each of our connections installs (the file stays writable by any SQLite,
// which knows nothing of them); the data is rebuilt when the fingerprint of items, attributes,
// memberships and play history it was built for (counts, highest ids, latest update) no longer
// matches, that is, when something else wrote to the file. On PostgreSQL the tables are made and
// filled when missing, and kept by triggers of the database that run as their owner.
//
//   TListingIndex listing = PrepareSQLiteListingIndex(backend);   // after the schema check
//   if (listing == TListingIndex::Current) ...                     // a folder listing may read them
//
// Creating what is missing is idempotent; a first build logs an information line. Where the login
// or the file may not have them, one warning, and the listings read the schema's tables as before.
// Nothing of the replies depends on the listing data: it only makes them faster.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvok {

class TSQLDBBackend;

enum class TListingIndex {
  None,     // listings read the schema's tables
  Current,  // listing_items and listing_uses are current and readable for this connection
};

TListingIndex PrepareSQLiteListingIndex(TSQLDBBackend& iBackend);
TListingIndex PreparePostgreSQLListingIndex(TSQLDBBackend& iBackend);

// The item columns that a listing_items row keeps in its column "texts", in this order.
inline constexpr const char* kListingTextColumns[] = {"externalid", "title",    "artist", "type",
                                                      "color",      "filename", "xmltype"};

// The fields of a listing_items row's "texts" (one per kListingTextColumns) or "attributes" (a name
// and a value per attribute, in the order of the names, equal names in the order they were stored):
// each as "<bytes>:<text>", a null as an empty text.
class TListingFields {
 public:
  explicit TListingFields(std::string_view iText) : fText(iText) {}
  // The next field; false at the end and when the text is not of that form (Malformed says so).
  bool Next(std::string_view& oField);
  bool Malformed() const { return fMalformed; }

 private:
  std::string_view fText;
  size_t fPos = 0;
  bool fMalformed = false;
};

}  // namespace tarvok
