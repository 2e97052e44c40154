// The text-file logging target.
#include "instance/text_file_log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>

#include "classes/exceptions.h"
#include "instance/templates.h"
#include "platform/atomic_file.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// One write, so that a line is never split by another writer of the same file.
void AppendToFile(const std::string& iFilename, const std::string& iText) {
  const int fd = ::open(iFilename.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    throw EOSError(Format("%s: %s", iFilename.c_str(), SystemErrorText(error).c_str()), error);
  }
  size_t done = 0;
  while (done < iText.size()) {
    const ssize_t n = ::write(fd, iText.data() + done, iText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      throw EOSError(Format("%s: %s", iFilename.c_str(), SystemErrorText(error).c_str()), error);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    throw EOSError(Format("%s: %s", iFilename.c_str(), SystemErrorText(error).c_str()), error);
  }
}

// The computer's clock, for an object made without the running instance.
TDateTime LocalClockNow() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  tm local;
  localtime_r(&secs, &local);
  return (static_cast<double>(secs) + static_cast<double>(local.tm_gmtoff) + tv.tv_usec / 1e6) / SecsPerDay + 25569.0;
}

}  // namespace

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
  const TDateTime now = instance ? instance->FakeNow() : LocalClockNow();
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
