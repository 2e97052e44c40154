// The clipboard functions over QClipboard and QMimeData.
#include "gui/base/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <cctype>
#include <exception>

#include "classes/log_hooks.h"
#include "classes/strings.h"
#include "classes/sxml.h"
#include "gui/base/list_view.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"

namespace tarvok::gui {

namespace {

// The one format that goes through Qt's text functions instead of raw bytes.
const QString kPlainTextType = QStringLiteral("text/plain");

// Data passed in, such as that of a drop, takes precedence over the clipboard. The result is
// borrowed and may be null, so callers test it and do not keep it.
const QMimeData* ClipboardSource(const QMimeData* iData) {
  if (iData != nullptr) return iData;
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard != nullptr ? clipboard->mimeData() : nullptr;
}

// Being noreturn lets callers go on without a null check after it, and lets GetClipboardXML end in
// its catch block without a return value.
[[noreturn]] void RaiseCannotRead(const std::string& iReason) {
  throw EMessage(Format(Tr("Cannot read clipboard data: %s"), iReason.c_str()));
}

// A name with an address scheme of more than one letter ("http:", not the drive "C:").
QString SchemeOf(const std::string& iName) {
  const size_t colon = iName.find(':');
  if (colon == std::string::npos || colon < 2) return {};
  for (size_t i = 0; i < colon; ++i) {
    const char c = iName[i];
    // A blank or slash before the colon means the text is an ordinary name, not an address.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
  }
  return QString::fromStdString(iName.substr(0, colon)).toLower();
}

}  // namespace

QString RegisterClipboardFormatName(const std::string& iName) { return ListMimeType(iName); }

bool IsClipboardFormatPresent(const QString& iFormat, const QMimeData* iData) {
  const QMimeData* data = ClipboardSource(iData);
  // No data at all counts as the format not being there, without an exception.
  return data != nullptr && data->hasFormat(iFormat);
}

void SetClipboardAnsiText(QMimeData& ioData, const QString& iFormat, const std::string& iText) {
  ioData.setData(iFormat, QByteArray::fromStdString(iText));
}

void SetClipboardWideText(QMimeData& ioData, const QString& iFormat, const std::string& iText) {
  // Decoding replaces malformed UTF-8 in plain text, whereas the other formats carry the bytes
  // unchanged.
  if (iFormat == kPlainTextType)
    ioData.setText(QString::fromUtf8(iText));
  else
    ioData.setData(iFormat, QByteArray::fromStdString(iText));
}

std::string GetClipboardWideText(const QString& iFormat, const QMimeData* iData) {
  const QMimeData* data = ClipboardSource(iData);
  if (data == nullptr) RaiseCannotRead(Tr("there is no clipboard"));
  if (!data->hasFormat(iFormat))
    RaiseCannotRead(Format(Tr("the clipboard holds no %s"), iFormat.toStdString().c_str()));
  if (iFormat == kPlainTextType) return data->text().toStdString();
  return data->data(iFormat).toStdString();
}

TRef<ISXMLDocument> GetClipboardXML(const QString& iFormat, const QMimeData* iData) {
  // Read outside the try block, because its EMessage already has the "Cannot read clipboard data"
  // wording and would get it twice if caught below.
  const std::string text = GetClipboardWideText(iFormat, iData);
  try {
    return CreateXMLDocFromXML(text);
  } catch (const std::exception& e) {
    RaiseCannotRead(e.what());
  }
}

bool ClipboardHasFiles(const QMimeData* iData) {
  const QMimeData* data = ClipboardSource(iData);
  // hasUrls is also true for a list of web addresses only, hence the search for a local file
  // below.
  if (data == nullptr || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return true;
  return false;
}

void SetClipboardFiles(QMimeData& ioData, const TRef<IStrings>& iFiles) {
  if (!iFiles) return;
  QList<QUrl> urls;
  for (int i = 0; i < iFiles->GetCount(); ++i) {
    const std::string name = iFiles->GetItem(i);
    if (name.empty()) continue;
    if (name.front() == '/') {
      // fromLocalFile escapes special characters, so a name such as "a#1.mp3" stays whole and is
      // not cut at the "#".
      urls.append(QUrl::fromLocalFile(QString::fromStdString(name)));
      continue;
    }
    const QString scheme = SchemeOf(name);
    if (scheme == "http" || scheme == "https" || scheme == "ftp") urls.append(QUrl(QString::fromStdString(name)));
  }
  // An empty list is not set, so that data without usable names does not offer a file list to
  // readers.
  if (!urls.isEmpty()) ioData.setUrls(urls);
}

TRef<IStrings> GetClipboardFiles(const QMimeData* iData) {
  const QMimeData* data = ClipboardSource(iData);
  // Only a missing list raises. A list holding nothing but web addresses gives an empty result,
  // the case in which ClipboardHasFiles returns false.
  if (data == nullptr || !data->hasUrls()) RaiseCannotRead(Tr("the clipboard holds no file list"));
  TRef<IStrings> files = NewStrings();
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files->Add(url.toLocalFile().toStdString());
  return files;
}

QMimeData* NewPlaylistMimeData(const TRef<IPlaylist>& iPlaylist) {
  std::string xml;
  TRef<IStrings> files = NewStrings();
  {
    // One consistent state for all three forms.
    TListReadLock lock(iPlaylist.Get());
    // The XML and the file names are read under the same lock, which ends with this block, before
    // the clipboard data is built. iPlaylist must not be null.
    xml = iPlaylist->GetXML(true);
    for (int i = 0; i < iPlaylist->GetCount(); ++i)
      if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iPlaylist->GetItem(i)))
        files->Add(file->GetFilename());
  }
  QMimeData* data = NewListMimeData(RegisterClipboardFormatName(iPlaylist->GetClipboardFormatName()), xml);
  SetClipboardFiles(*data, files);
  return data;
}

bool CopyPlaylistToClipboard(const TRef<IPlaylist>& iPlaylist) {
  // The data is handed over here and not touched again, whether the call succeeds or not.
  if (SetClipboardMimeData(NewPlaylistMimeData(iPlaylist))) return true;
  SystemLog(lcError, Tr("Cannot copy to the clipboard: another program holds it"));
  return false;
}

}  // namespace tarvok::gui
