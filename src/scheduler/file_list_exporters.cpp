// The album and rotation file lists.
#include "scheduler/file_list_exporters.h"

#include "classes/strings.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist_item.h"

namespace tarvok {
namespace {

// The file name of a file item; raises for any other item.
std::string ListedFilename(const TRef<IPlaylistItem>& iItem) {
  // The check comes before AsFile is used. The exception leaves ExportItem too, so one unsuitable
  // item stops the export.
  if (!iItem->IsFile())
    throw EMessage(Format(Tr("Error: Cannot export the item \"%s\" - only files are supported."),
                          iItem->GetTitle().c_str()));
  return iItem->AsFile()->GetFilename();
}

}  // namespace

std::string TBaseRadugaAlbumDBExporter::ExportItem(const TRef<IDBConnection>&, const TRef<IPlaylistItem>& iItem) {
  return ListedFilename(iItem);
}

void TBaseRadugaRotationDBExporter::BeginExport(int32_t iCount, const TRef<IStrings>& iLines) {
  TLineBasedDBExporter::BeginExport(iCount, iLines);
  // ExportItem increments before it formats, so starting from 0 makes the first entry "File1".
  fEntry = 0;
  iLines->Add("[playlist]");
  // The count is written before any item has been seen, so it has to equal the number of items
  // exported afterwards, or the header disagrees with the entries.
  iLines->Add(Format("NumberOfEntries=%d", iCount));
  iLines->Add("NextIndex=1");
}

std::string TBaseRadugaRotationDBExporter::ExportItem(const TRef<IDBConnection>&, const TRef<IPlaylistItem>& iItem) {
  // Fetched before the counter moves, so an item that raises uses up no number.
  const std::string filename = ListedFilename(iItem);
  // With fEntry at 1, the next file becomes "File2=..." and fEntry stays at 2.
  return Format("File%d=%s", ++fEntry, filename.c_str());
}

void RegisterFileListExporters(IFactory& iFactory) {
  iFactory.RegisterClass(IDBExporter::IID, CreateAdapter<TRadugaAlbumDBExporter>(), 0);
  iFactory.RegisterClass(IDBExporter::IID, CreateAdapter<TShuffledRadugaAlbumDBExporter>(), 0);
  iFactory.RegisterClass(IDBExporter::IID, CreateAdapter<TRadugaRotationDBExporter>(), 0);
  iFactory.RegisterClass(IDBExporter::IID, CreateAdapter<TShuffledRadugaRotationDBExporter>(), 0);
}

}  // namespace tarvok
