// The registrations of the playlist filters, in the order the modules make them: the core's
// text filters (after the own playlist file, playlist_filters.h) and those of the import and export
// of other systems' formats.
#pragma once

namespace tarvok {

class IFactory;

// CSV day plans, the printable page and the custom text export.
void RegisterTextFilters(IFactory& iFactory);

// Other systems' playlist imports and the music scheduler exports. Their "txt" importers come after
// the core's filters, so that a ".txt" file opened without a chosen filter goes to the first of
// them, the TPI import.
void RegisterImportProFilters(IFactory& iFactory);

}  // namespace tarvok
