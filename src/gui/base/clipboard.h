// The clipboard functions of the playlist views, the cartwall and the drop targets, over the desktop
// clipboard. Formats are MIME types; the program's playlist format "Tarvok Playlist" is
// "application/x-tarvok-playlist", holding the playlist's indented XML in UTF-8.
//
// The desktop clipboard takes all the formats of one copy at once, so writers fill one QMimeData and
// put it with SetClipboardMimeData (list_view.h); readers look at the clipboard, or at the data of a
// drop when given one:
//
//   auto* data = new QMimeData();
//   SetClipboardWideText(*data, RegisterClipboardFormatName("Tarvok Playlist"), xml);
//   SetClipboardFiles(*data, files);
//   SetClipboardMimeData(data);
//   ...
//   if (ClipboardHasFiles()) playlist->InsertFiles(0, GetClipboardFiles(), tasks);
//
// GUI thread only, as the clipboard itself.
#pragma once

#include <QString>

#include <string>

#include "classes/interfaces.h"

class QMimeData;

namespace tarvok {
class IPlaylist;
class ISXMLDocument;
class IStrings;
}  // namespace tarvok

namespace tarvok::gui {

// The MIME type of a named format: "application/x-" and the name in lower case, blanks as "-".
QString RegisterClipboardFormatName(const std::string& iName);
// Whether the clipboard (or iData) offers the format.
bool IsClipboardFormatPresent(const QString& iFormat, const QMimeData* iData = nullptr);

// Puts the text under the format: its bytes as they are (8-bit text), or as UTF-8 text ("text/plain"
// as the desktop's text).
void SetClipboardAnsiText(QMimeData& ioData, const QString& iFormat, const std::string& iText);
void SetClipboardWideText(QMimeData& ioData, const QString& iFormat, const std::string& iText);
// The text under the format; EMessage "Cannot read clipboard data: %s" with the reason when the
// clipboard (or iData) does not offer it.
std::string GetClipboardWideText(const QString& iFormat, const QMimeData* iData = nullptr);
// That text parsed as XML; EMessage "Cannot read clipboard data: %s" also for text that is no XML.
TRef<ISXMLDocument> GetClipboardXML(const QString& iFormat, const QMimeData* iData = nullptr);

// Whether the clipboard (or iData) offers a list of files: a uri-list with at least one "file:" URL.
bool ClipboardHasFiles(const QMimeData* iData = nullptr);
// Puts the names as a uri-list: absolute paths as "file:" URLs, "http:", "https:" and "ftp:" addresses
// as they are; other names mean nothing to other programs and are left out: the program's own
// addresses ("dbserver:", "ram:") and paths stored on Windows ("C:\...", "\\server\..."), which
// only the program maps to local folders. Nothing when no name remains.
void SetClipboardFiles(QMimeData& ioData, const TRef<IStrings>& iFiles);
// The local files of the uri-list, in order, of any length; EMessage "Cannot read clipboard data: %s"
// when there is no file list.
TRef<IStrings> GetClipboardFiles(const QMimeData* iData = nullptr);

// The three forms of a playlist: its XML under the playlist format and as text, and the names of its
// file items as a file list (only when it has one). The caller owns the data (the clipboard, a drag).
QMimeData* NewPlaylistMimeData(const TRef<IPlaylist>& iPlaylist);
// Puts NewPlaylistMimeData on the clipboard. False, and an error in the system log, when the
// clipboard did not take it (another program holds it), so that Cut keeps its items.
bool CopyPlaylistToClipboard(const TRef<IPlaylist>& iPlaylist);

}  // namespace tarvok::gui
