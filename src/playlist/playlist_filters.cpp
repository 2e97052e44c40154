// The factory adapter of playlist filter classes and the filters of the own playlist file.
#include "playlist/playlist_filters.h"

#include <algorithm>
#include <cctype>

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist.h"

namespace tarvok {
namespace {

std::string LowerASCII(std::string iText) {
  std::transform(iText.begin(), iText.end(), iText.begin(), [](unsigned char c) { return std::tolower(c); });
  return iText;
}

}  // namespace

TFileStorageClassAdapter::TFileStorageClassAdapter(const TObjectClass& iClass, std::vector<std::string> iExtensions)
    : TFactoryClassAdapter(iClass), fExtensions(std::move(iExtensions)) {
  for (std::string& extension : fExtensions) extension = LowerASCII(extension);
}

bool TFileStorageClassAdapter::SupportsExtension(const std::string& iExtension) {
  if (iExtension.empty()) return false;
  return std::find(fExtensions.begin(), fExtensions.end(), LowerASCII(iExtension)) != fExtensions.end();
}

TRef<IStrings> TFileStorageClassAdapter::GetFileFilter() {
  TRef<IStrings> filter = NewStrings();
  for (const std::string& extension : fExtensions) {
    const std::string mask = "*." + extension;
    filter->Add(Format("%s (%s)=%s", GetClassDescription().c_str(), mask.c_str(), mask.c_str()));
  }
  return filter;
}

std::string TFileStorageClassAdapter::GetDefaultExtension() {
  return fExtensions.empty() ? std::string() : fExtensions[0];
}

// ---- the own playlist file ---------------------------------------------------------------------------

TRef<IPlaylist> TQZPPlaylistImporter::DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>&,
                                                     const TRef<IProgressIndicator>&) {
  TRef<ISXMLDocument> document;
  TRef<ISXMLNode> root = ReadPlaylistElement(iFilename, document);
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(fInstance);
  playlist->LoadFromXML(root);
  return TRef<IPlaylist>(playlist.Get());
}

TRef<ISXMLNode> TQZPPlaylistImporter::ReadPlaylistElement(const std::string& iFilename,
                                                          TRef<ISXMLDocument>& oDocument) {
  oDocument = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> root = oDocument->GetDocumentElement();
  if (!root) throw EMessage(Format("%s holds no playlist", iFilename.c_str()));
  return root;
}

void TQZPPlaylistExporter::SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                                        const TRef<IProgressIndicator>&) {
  if (!iPlaylist) throw EMessage("No playlist to save");
  IFactory* factory = fInstance->GetFactory();
  TRef<ISXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDoc();
  // The document is built under the playlist's read lock; its text and the file come after it.
  document->SetDocumentElement(iPlaylist->SaveAsXML(document, 0));
  document->SaveToFile(iFilename, true);
}

void RegisterPlaylistFilters(IFactory& iFactory) {
  iFactory.RegisterClass(IPlaylistImporter::IID, CreateAdapter<TQZPPlaylistImporter>(), 0);
  iFactory.RegisterClass(IPlaylistExporter::IID, CreateAdapter<TQZPPlaylistExporter>(), 0);
}

}  // namespace tarvok
