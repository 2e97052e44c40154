// The text-file logging target.
#include "instance/text_file_log.h"

#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/templates.h"

namespace tarvok {

// Writes one text line to a log file when an item starts and another when it stops, each from its
// own template; an empty template turns that event off. Both go through WriteEntry, which expands
// file name and line afresh for each entry, then appends to the file or replaces it.
std::string TFileLogInterface::DoGetCaption() { return Format(Tr("Log file (%s)"), fFilename.c_str()); }

void TFileLogInterface::DoStartLog(const TRef<IPlaylist>& iItems, uint8_t, const std::string& iUniqueID) {
  if (!fStartFormat.empty()) WriteEntry(iItems, fStartFormat, 0, iUniqueID);
}

void TFileLogInterface::DoStopLog(const TRef<IPlaylist>& iItems, uint8_t, const std::string& iUniqueID,
                                  TTimeValue iDuration) {
  if (!fStopFormat.empty()) WriteEntry(iItems, fStopFormat, iDuration, iUniqueID);
}

void TFileLogInterface::WriteEntry(const TRef<IPlaylist>& iItems, const std::string& iFormat, TTimeValue iDuration,
                                   const std::string& iUniqueID) {
  TRef<ITarvokInstance> instance = Tarvok();
  const TDateTime now = Now();
  // The name and the line share one clock reading, so an entry around midnight cannot carry a time
  // from a different day than its file.
  const std::string filename =
      ExpandPlaylistTemplate(fFilename, instance, iItems, iUniqueID, now, iDuration, SanitizeFileNameValue);
  if (filename.empty()) throw EMessage(Tr("No log file name is set"));
  const std::string line = ExpandPlaylistTemplate(iFormat, instance, iItems, iUniqueID, now, iDuration) + "\r\n";
  if (fOverwrite)
    WriteFileAtomic(filename, line);
  else
    AppendToFile(filename, line);
}

}  // namespace tarvok
