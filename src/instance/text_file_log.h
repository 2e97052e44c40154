// The text-file logging target: one line per start or stop of an item, in a file whose name is a
// template too (a daily file, a now-playing file that holds only the latest line).
//
//   [LogInterface0]
//   Type=File
//   Filename=/srv/logs/%Y-%M-%D.log          ; a new file every day of the corrected clock
//   StartFormat=%h:%m:%s%t%a - %b%tnext: %+b
//   StopFormat=%h:%m:%s%tstopped after %e s
//   Overwrite=off
//
// The file is opened for each line and closed again. Values substituted into the file name cannot
// lead out of the folders the template names (a title "../x" stays a name within them). Errors reach
// the interface list, which logs "Logging error (%s): %s" and goes on with the next target.
#pragma once

#include "instance/log_interface.h"

namespace tarvok {

class IFileLogInterface : public virtual IBaseFileLogInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{32D3D093-EA61-4187-8FDE-C726FE6468E0}");
};

class TFileLogInterface : public TBaseFileLogInterface, public virtual IFileLogInterface {
  TARVOK_CLASS_ATTRIBUTES(TFileLogInterface, ClassIDAttribute("File"), ClassDescriptionAttribute("Log file"))
  TARVOK_SERIALIZABLE(TFileLogInterface, TBaseFileLogInterface)
 public:
  using TBaseFileLogInterface::TBaseFileLogInterface;

 protected:
  // "Log file (%s)" with the file name template.
  std::string DoGetCaption() override;
  void DoStartLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID) override;
  void DoStopLog(const TRef<IPlaylist>& iItems, uint8_t iRegion, const std::string& iUniqueID,
                 TTimeValue iDuration) override;

  std::string fStartFormat;
  std::string fStopFormat;

 private:
  static void DeclareFields(TFieldDeclarations<TFileLogInterface>& f) {
    f.String("StartFormat", &TFileLogInterface::fStartFormat).Change(cdCOGeneral);
    f.String("StopFormat", &TFileLogInterface::fStopFormat).Change(cdCOGeneral);
  }
  // Appends (or, with "Overwrite", replaces the file with) the expanded line. Lock held.
  void WriteEntry(const TRef<IPlaylist>& iItems, const std::string& iFormat, TTimeValue iDuration,
                  const std::string& iUniqueID);
};

}  // namespace tarvok
