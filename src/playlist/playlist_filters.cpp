// The filters of the own playlist file and of the first playlist of a desktop.
#include "playlist/playlist_filters.h"

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist.h"

namespace tarvok {
// ---- the own playlist file ---------------------------------------------------------------------------

TRef<IPlaylist> TQZPPlaylistImporter::DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                                     const TRef<IProgressIndicator>&) {
  // Declared outside the call so that the parsed document stays referenced until LoadFromXML has
  // finished with its element.
  TRef<ISXMLDocument> document;
  TRef<ISXMLNode> root = ReadPlaylistElement(iFilename, document);
  // Made only after the file has yielded an element, so a failed read throws before any playlist
  // exists.
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(fInstance);
  playlist->LoadFromXML(root);
  return TRef<IPlaylist>(playlist.Get());
}

// Static, so a caller needs no importer object. oDocument is assigned before the check for an
// element, so it already holds the new document when the EMessage is thrown.
TRef<ISXMLNode> TQZPPlaylistImporter::ReadPlaylistElement(const std::string& iFilename,
                                                          TRef<ISXMLDocument>& oDocument) {
  oDocument = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> root = oDocument->GetDocumentElement();
  if (!root) throw EMessage(Format("%s holds no playlist", iFilename.c_str()));
  return root;
}

void TQZPPlaylistExporter::SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                                        const TRef<IProgressIndicator>&) {
  // Checked before anything is built or written, so a null playlist leaves an existing file as it
  // was.
  if (!iPlaylist) throw EMessage("No playlist to save");
  IFactory* factory = fInstance->GetFactory();
  // An instance without a factory still saves, through CreateXMLDoc.
  TRef<ISXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDoc();
  // The document is built under the playlist's read lock; its text and the file come after it.
  document->SetDocumentElement(iPlaylist->SaveAsXML(document, 0));
  // Reached only when the whole element has been built: an exception from SaveAsXML leaves the
  // file on disk untouched.
  document->SaveToFile(iFilename, true);
}

// ---- the first playlist of a desktop -------------------------------------------------------------------

TRef<IPlaylist> TQZDPlaylistImporter::DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                                     const TRef<IProgressIndicator>&) {
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> root = document->GetDocumentElement();
  // The path is absolute, so it is matched from the top of the document, not below root. Without a
  // document element the list stays null and ends in the same error as zero matches.
  TRef<ISXMLNodeList> found = root ? root->SelectNodes("/Tarvok/PlaybackControl/Playlist") : nullptr;
  if (!found || found->GetCount() == 0) throw EMessage("Cannot find playlist in desktop file.");
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(fInstance);
  // With three matching playlists, item 0 is loaded and items 1 and 2 are ignored.
  playlist->LoadFromXML(found->GetItem(0));
  return TRef<IPlaylist>(playlist.Get());
}

void RegisterPlaylistFilters(IFactory& iFactory) {
  // Both importers share one interface and priority, but their extensions do not overlap ("qzp"
  // against "qzd" and "qzt"), so their order between themselves decides nothing.
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TQZPPlaylistImporter>(), 0);
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TQZDPlaylistImporter>(), 0);
  iFactory.RegisterClass(IPlaylistExporter::IID, CreateAdapter<TQZPPlaylistExporter>(), 0);
}

}  // namespace tarvok
