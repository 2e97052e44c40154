// Three small filters of the core: the CSV day plan of database references, the printable HTML page
// of a playlist and the text export whose line the station configures as a %-template.
//
//   07:00,1234            a CSV line: start time, database ID, external ID, file name; in a whole
//   07:15,,EXT-9          file the first item of every hour is hard fixed at its full hour
//   08:00,,,/srv/x.mp3
//
// The HTML page and the custom text are written in the ANSI code page (Windows-1252): the page
// writes every other character as a numeric reference, the text as "?" with one warning that counts
// them.
#pragma once

#include <string>
#include <string_view>

#include "playlist/playlist_storage.h"

namespace tarvok {

class TCSVPlaylistImporter : public TLineBasedPlaylistImporter {
  TARVOK_CLASS_ATTRIBUTES(TCSVPlaylistImporter, ClassIDAttribute("CSV"), ClassDescriptionAttribute("CSV file"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TCSVPlaylistImporter, SupportsExtensionAttribute("csv"),
                                 SupportsHourFilterAttribute(), RequiresDatabaseAttribute())
 public:
  using TLineBasedPlaylistImporter::TLineBasedPlaylistImporter;

 protected:
  void ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour, int32_t iBlock,
                  const TRef<IDatabase>& iReferenceDatabase,
                  const TRef<IProgressIndicator>& iProgressIndicator) override;

 private:
  TRef<IPlaylistItem> CreateItem(const std::vector<std::string>& iValues, const TRef<IDatabase>& iReferenceDatabase);
};

class THTMLPlaylistExporter : public TBasePlaylistExporter {
  TARVOK_CLASS_ATTRIBUTES(THTMLPlaylistExporter, ClassIDAttribute("HTML"), ClassDescriptionAttribute("Printable HTML"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(THTMLPlaylistExporter, SupportsExtensionAttribute("html"))
 public:
  using TBasePlaylistExporter::TBasePlaylistExporter;
  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                    const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// The line template is key "Format" of section "CustomTextExport" of the main configuration.
class TCustomTextPlaylistExporter : public TBasePlaylistExporter {
  TARVOK_CLASS_ATTRIBUTES(TCustomTextPlaylistExporter, ClassIDAttribute("CustomText"),
                          ClassDescriptionAttribute("Custom Text File"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TCustomTextPlaylistExporter, SupportsExtensionAttribute("txt"))
 public:
  using TBasePlaylistExporter::TBasePlaylistExporter;
  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                    const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Text for an HTML page (UTF-8 in, UTF-8 out): every character with a named entity of HTML 4.01, and
// the apostrophe, as that entity ("&amp;", "&apos;", "&nbsp;", "&euro;"); in a run of blanks every
// second one "&nbsp;", so the run keeps its width.
std::string EscapeHTML(std::string_view iText);

// The bytes of a page in Windows-1252, characters outside it as numeric references ("&#1046;").
std::string HTMLToWindows1252(std::string_view iText);

// The bytes of a text in Windows-1252; characters outside it become "?" and are counted in oLost.
std::string TextToWindows1252(std::string_view iText, int& oLost);

// The number of characters of UTF-8 text, and its first iCount characters (never half a character).
size_t Utf8Length(std::string_view iText);
std::string Utf8Left(std::string_view iText, size_t iCount);

}  // namespace tarvok
