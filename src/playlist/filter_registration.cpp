// The registrations of the playlist filters.
#include "playlist/filter_registration.h"

#include "classes/factory.h"
#include "playlist/file_storage.h"
#include "playlist/scheduler_exports.h"
#include "playlist/scheduler_imports.h"
#include "playlist/show_imports.h"
#include "playlist/text_filters.h"

namespace tarvok {

// Fills the factory with adapters for the filter classes, each under the GUID of the interface by
// which callers look it up. The two functions share nothing but the factory passed in, and the
// order of the calls and of the lines within them is the order of registration.
void RegisterTextFilters(IFactory& iFactory) {
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TCSVPlaylistImporter>(), 0);
  iFactory.RegisterClass(IPlaylistExporter::IID, CreateAdapter<THTMLPlaylistExporter>(), 0);
  iFactory.RegisterClass(IPlaylistExporter::IID, CreateAdapter<TCustomTextPlaylistExporter>(), 0);
}

void RegisterImportProFilters(IFactory& iFactory) {
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TTPIPlaylistImporter>(), 0);
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TPowergoldPlaylistImporter>(), 0);
  // Database exporters go under their own GUID, so a search for playlist importers or exporters
  // does not meet them. Their place among the importer lines does not change the order of the
  // importers.
  iFactory.RegisterClass(IDBExporter::IID, CreateAdapter<TPowergoldDBExporter>(), 0);
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TMusicMasterPlaylistImporter>(), 0);
  iFactory.RegisterClass(IDBExporter::IID, CreateAdapter<TMusicMasterDBExporter>(), 0);
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TMusicGenPlaylistImporter>(), 0);
  iFactory.RegisterClass(IDBExporter::IID, CreateAdapter<TMusicGenDBExporter>(), 0);
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TUkimediaPlaylistImporter>(), 0);
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TZillenbillerPlaylistImporter>(), 0);
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TDigASPlaylistImporter>(), 0);
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TCarmenCommercialPlaylistImporter>(), 0);
}

}  // namespace tarvok
