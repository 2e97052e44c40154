// The file item: effective file names, opening the file's data or source with the backup fall-back,
// the ".mmd" side file, tilde cue points, the cached file type handler, and the expansion of date
// and time placeholders in file names.
#include "playlist/file_playlist_item.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/curl_client.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "playlist/templates.h"
#include "services/logging.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// The file name without its folder; stored names may come from Windows.
// Where the side file of the audio file iFilename lies: in iMMDFolder when one is given, else beside
// the audio file.
std::string MMDFilenameFor(const std::string& iFilename, const std::string& iMMDFolder) {
  if (iMMDFolder.empty()) return iFilename + ".mmd";
  std::string folder = iMMDFolder;
  if (folder.back() != '/') folder += '/';
  return folder + ExtractFileName(iFilename) + ".mmd";
}

}  // namespace

// ---- fields and simple operations ------------------------------------------------------------------

void TFilePlaylistItem::DeclareFields(TFieldDeclarations<TFilePlaylistItem>& f) {
  using T = TFilePlaylistItem;
  f.String("Filename", &T::fFilename).Filter(pidFilename).Change(cdPIItemData);
  f.String("BackupFilename", &T::fBackupFilename).Filter(pidFilename).Change(cdPIItemData);
}

void TFilePlaylistItem::BeforeDestruction() {
  BeginRead();
  TRef<IFileTypeHandler> handler = std::move(fFileTypeHandler);
  fFileTypeHandler = nullptr;
  EndRead();
  if (handler) handler->SetItem(nullptr);
  TCueablePlaylistItem::BeforeDestruction();
}

void TFilePlaylistItem::SetFilename(const std::string& iValue) {
  TRef<IFileTypeHandler> dropped;
  BeginUpdate();
  if (fFilename != iValue) {
    fFilename = iValue;
    dropped = std::move(fFileTypeHandler);
    fFileTypeHandler = nullptr;
    fChanged |= cdPIItemData;
  }
  EndUpdate();
  // Outside the item's lock: a handler that is reading takes its own lock before the item's.
  if (dropped) dropped->SetItem(nullptr);
}

TRef<IFileData> TFilePlaylistItem::GetRAMFileData() {
  TReadLock lock(*this);
  return fRAMFileData;
}

void TFilePlaylistItem::SetRAMFileData(const TRef<IFileData>& iValue) {
  BeginUpdate();
  if (fRAMFileData != iValue) {
    fRAMFileData = iValue;
    fChanged |= cdPIItemData;
  }
  EndUpdate();
}

TPlaylistItemCapabilities TFilePlaylistItem::GetCapabilities() {
  return TCueablePlaylistItem::GetCapabilities() | TPlaylistItemCapabilities{picEditDuration, picAutoCue};
}

std::string TFilePlaylistItem::GetSummary() { return GetFilename(); }

TRef<IStrings> TFilePlaylistItem::DoConsistencyCheck() {
  TRef<IStrings> problems = TCueablePlaylistItem::DoConsistencyCheck();
  if (fFilename.empty()) problems->Add(Tr("Filename/URL must not be empty."));
  return problems;
}

void TFilePlaylistItem::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TCueablePlaylistItem::DoLoadFromXML(iXML);
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (child->GetNodeName() != "URL") continue;
    try {
      fFilename = child->GetNodeText();
    } catch (const EXMLError&) {
      // An element holding elements names no file; the stored name stays.
    }
  }
}

void TFilePlaylistItem::DoAssign(TSerializableObject& iSource, bool iCopy) {
  TCueablePlaylistItem::DoAssign(iSource, iCopy);
  if (TRef<IFilePlaylistItem> source = Supports<IFilePlaylistItem>(&iSource)) fRAMFileData = source->GetRAMFileData();
}

// ---- the file type handler -------------------------------------------------------------------------

TRef<IFileTypeHandler> TFilePlaylistItem::GetFileTypeHandler() {
  TRef<IFileTypeHandler> result;
  TRef<IFileTypeHandler> stale;
  // Under the update lock, so that two threads asking at once share one handler.
  BeginUpdate();
  try {
    if (fFileTypeHandler && fHandlerFilename == fFilename) {
      result = fFileTypeHandler;
    } else {
      // A load or an assignment changed the name since the handler was made.
      stale = std::move(fFileTypeHandler);
      fFileTypeHandler = nullptr;
      bool bound = false;
      result = CreateFileTypeHandler(fInstance, TRef<IFilePlaylistItem>(this), bound);
      if (bound) {
        fFileTypeHandler = result;
        fHandlerFilename = fFilename;
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  if (stale) stale->SetItem(nullptr);
  return result;
}

std::string TFilePlaylistItem::GetFileTagData(const std::string& iTag) {
  TRef<IFileTypeHandler> handler = GetFileTypeHandler();
  if (!handler->GetCapabilities().Contains(fthcGetTagData)) return {};
  return handler->GetTagData(iTag);
}

// ---- opening the file ------------------------------------------------------------------------------

void TFilePlaylistItem::GetEffectiveFilenames(std::string& oFilename, std::string& oBackupFilename,
                                              std::string& oStoredFilename, std::string& oStoredBackupFilename) {
  bool expand = false;
  {
    TReadLock lock(*this);
    oStoredFilename = fFilename;
    oStoredBackupFilename = fBackupFilename;
    expand = fOptions.Contains(pioExpandVariables);
  }
  oFilename = oStoredFilename;
  oBackupFilename = oStoredBackupFilename;
  if (!expand) return;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  const TDateTime now = instance ? instance->FakeNow() : 0;
  // Every placeholder of the template engine, the item's fields and the runtime data too; their
  // values cannot take the name out of the folder the stored name gives.
  const TRef<IPlaylistItem> self(this);
  oFilename = ExpandTemplate(oStoredFilename, instance, self, "", now, 0, SanitizeFileNameValue);
  oBackupFilename = ExpandTemplate(oStoredBackupFilename, instance, self, "", now, 0, SanitizeFileNameValue);
}

TRef<IFileData> TFilePlaylistItem::OpenFileData(const std::string& iFilename, const std::string& iStoredFilename) {
  if (GetFilenameKind(iStoredFilename) == fltRAM) {
    TRef<IFileData> data = GetRAMFileData();
    if (!data) throw EMessage(Format(Tr("No audio data in memory for %s"), iStoredFilename.c_str()));
    return data;
  }
  if (GetFilenameKind(iFilename) == fltEmpty) throw EMessage(Tr("Filename/URL must not be empty."));
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IFileManager> manager = instance ? instance->GetFileManager() : nullptr;
  if (!manager) throw EMessage(Format(Tr("Cannot open %s: there is no file manager"), iFilename.c_str()));
  TRef<IFileData> data = manager->CreateStreamDataForFile(iFilename);
  if (!data) throw EMessage(Format(Tr("Cannot open %s"), iFilename.c_str()));
  // The caller wants the whole file. No lock of the item is held here: a download may take long.
  while (data->IsIncomplete()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A download that ended in error must not reach a player as a short file: raising here lets the
  // backup file be tried.
  if (TRef<IFileDataStatus> status = Supports<IFileDataStatus>(data)) {
    const std::string error = status->GetErrorText();
    if (!error.empty()) throw EMessage(error);
  }
  return data;
}

TRef<IAudioSource> TFilePlaylistItem::BuildSourceFor(const TRef<IPlaybackDevice>& iDevice, const std::string& iFilename,
                                                     const std::string& iStoredFilename) {
  TRef<IPlaylistItem> self(this);
  if (GetFilenameKind(iFilename) == fltLocal && GetFilenameKind(iStoredFilename) != fltRAM) {
    TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
    TRef<IFileManager> manager = instance ? instance->GetFileManager() : nullptr;
    if (GetOptions().Contains(pioNoFileManager) || !manager || !manager->GetEnabled())
      return iDevice->BuildFileSource(self, iFilename);
  }
  return iDevice->BuildFileDataSource(self, OpenFileData(iFilename, iStoredFilename));
}

void TFilePlaylistItem::Warn(const std::string& iText) {
  InstanceSystemLog(fInstance, lcWarning, iText);
}

template <class TResult, class TOpen>
TResult TFilePlaylistItem::WithBackup(const TOpen& iOpen) {
  std::string filename, backupFilename, storedFilename, storedBackupFilename;
  GetEffectiveFilenames(filename, backupFilename, storedFilename, storedBackupFilename);
  try {
    return iOpen(filename, storedFilename);
  } catch (const std::exception& e) {
    if (backupFilename.empty()) throw;
    // Credentials of an address stay out of the log.
    Warn(Format(Tr("Error opening %s: %s. Trying backup file: %s"), URLForText(filename).c_str(), e.what(),
                URLForText(backupFilename).c_str()));
  }
  return iOpen(backupFilename, storedBackupFilename);
}

TRef<IAudioSource> TFilePlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                  const TRef<IPlaybackDeviceList>&) {
  if (!iDevice) throw EMessage(Tr("No playback device to build the source on"));
  return WithBackup<TRef<IAudioSource>>([&](const std::string& iFilename, const std::string& iStoredFilename) {
    return BuildSourceFor(iDevice, iFilename, iStoredFilename);
  });
}

TRef<IFileData> TFilePlaylistItem::CreateFileData() {
  return WithBackup<TRef<IFileData>>([&](const std::string& iFilename, const std::string& iStoredFilename) {
    return OpenFileData(iFilename, iStoredFilename);
  });
}

// ---- the side file -----------------------------------------------------------------------------------

bool TFilePlaylistItem::LoadMMD() {
  const std::string filename = GetFilename();
  if (GetFilenameKind(filename) != fltLocal) return false;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  const std::string folder = instance ? instance->GetMMDFolder() : std::string();
  std::string mmd;
  if (!folder.empty() && PathExists(MMDFilenameFor(filename, folder)))
    mmd = MMDFilenameFor(filename, folder);
  else if (PathExists(MMDFilenameFor(filename, "")))
    mmd = MMDFilenameFor(filename, "");
  else
    return false;
  try {
    // Parsed before the item is touched, so that a damaged file changes nothing.
    TRef<ISXMLNode> root = CreateXMLDocFromFile(mmd)->GetDocumentElement();
    if (!root) throw EMessage(Tr("The file holds no item description"));
    BeginUpdate();
    // The side file holds neither file names nor database link: the item keeps its own.
    const std::string keptFilename = fFilename, keptBackup = fBackupFilename, keptDatabase = fDatabase,
                      keptDatabaseID = fDatabaseID;
    auto restore = [&] {
      fFilename = keptFilename;
      fBackupFilename = keptBackup;
      fDatabase = keptDatabase;
      fDatabaseID = keptDatabaseID;
    };
    // A well-formed file can still fail part-way (a class no longer known): the item goes back to
    // what it was.
    TRef<ISerializable> kept;
    try {
      kept = Clone();
      LoadFromXML(root);
    } catch (...) {
      try {
        if (kept) Assign(kept);
      } catch (...) {
        // The load's own error is the one to report.
      }
      restore();
      EndUpdate();
      throw;
    }
    restore();
    EndUpdate();
    return true;
  } catch (const std::exception& e) {
    Warn(Format(Tr("Error loading MMD file %s: %s"), mmd.c_str(), e.what()));
    return false;
  }
}

void TFilePlaylistItem::SaveMMD() {
  const std::string filename = GetFilename();
  if (GetFilenameKind(filename) != fltLocal) return;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  const std::string target = MMDFilenameFor(filename, instance ? instance->GetMMDFolder() : std::string());
  TRef<ISXMLDocument> document = fInstance && fInstance->GetFactory() ? fInstance->GetFactory()->CreateXMLDocument()
                                                                       : CreateXMLDoc();
  {
    TReadLock lock(*this);
    document->SetDocumentElement(SaveAsXML(document, pidFilename | pidDatabaseLink));
  }
  // Written outside the item's lock; the file is replaced atomically.
  document->SaveToFile(target, true);
}

// ---- tilde cue points and auto cue -----------------------------------------------------------------

TCuePositionTypes TFilePlaylistItem::UpdateTilde() {
  // Most names hold no tilde at all: they are passed over before the pattern is compiled, which
  // costs more than the rest of adding a file.
  const std::string name = ExtractFileNameWithoutExt(GetFilename());
  if (name.find('~') == std::string::npos) return {};
  TTarvokRegExpr expr("~(\\d+(\\.(\\d+))?)$");
  if (!expr.Exec(name)) return {};
  const double number = StrToFloatAnySeparator(expr.GetMatch(1));
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  const uint16_t options = instance ? instance->GetFileImportOptions() : 0;
  static const std::pair<TFileImportOption, TCuePositionType> kTargets[] = {
      {fioTildeAsStartNext, ptStartNext}, {fioTildeAsOutro, ptOutro}, {fioTildeAsFadeOut, ptFadeOut}};
  TCuePositionTypes result;
  BeginUpdate();
  try {
    // Before the duration is known the position would lie before the start: nothing is set then.
    const TTimeValue position = fDuration - number;
    for (const auto& [option, type] : kTargets) {
      if ((options & Bit(option)) == 0 || !(position > 0)) continue;
      SetCuePosition(type, position);
      result.Include(type);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return result;
}

void TFilePlaylistItem::AutoSearchPosition(TCuePositionType iType) {
  IFactory* factory = fInstance ? fInstance->GetFactory() : nullptr;
  std::vector<TRef<IFactoryClass>> classes;
  if (factory) classes = factory->GetClasses(IAutoCueEngine::IID);
  if (classes.empty()) throw EMessage(Tr("Auto Cue is not available."));
  TRef<IAutoCueEngine> engine = Supports<IAutoCueEngine>(classes.front()->CreateInstance(fInstance));
  if (!engine) throw EIntfCastError(Format("Class %s is no auto-cue engine", classes.front()->GetClassID().c_str()));
  engine->PerformAutoCueSelective(TRef<IFilePlaylistItem>(this), TCuePositionTypes{iType});
}

}  // namespace tarvok
