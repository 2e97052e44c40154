// The option sets of the instance as the main configuration stores them, and the run modes.
#include "services/tarvok_instance.h"

#include "classes/configuration.h"
#include "classes/remote_controller.h"
#include "services/logging.h"

namespace tarvok {

namespace {

template <class T>
std::string MemberKey(T iValue, const std::string& iPrefix) {
  std::string key = TEnum<T>::ToKey(iValue);
  if (key.compare(0, iPrefix.size(), iPrefix) == 0) key.erase(0, iPrefix.size());
  return key;
}

// A set as one on/off key per member, iDefault giving the members of a missing key.
template <class T>
uint16_t ReadSet(IConfiguration& iConfig, const std::string& iSection, const std::string& iPrefix,
                 uint16_t iDefault) {
  uint16_t result = 0;
  for (int i = 0; i < TEnum<T>::kCount; ++i) {
    const std::string key = MemberKey(static_cast<T>(i), iPrefix);
    if (iConfig.ReadOnOff(ccMain, iSection, key, (iDefault & Bit(i)) != 0)) result |= Bit(i);
  }
  return result;
}

}  // namespace

TGlobalOptions ReadGlobalOptions(IConfiguration& iConfig) {
  return ReadSet<TGlobalOption>(iConfig, "Options", "go", kDefaultGlobalOptions);
}

TFileImportOptions ReadFileImportOptions(IConfiguration& iConfig) {
  // Section "FileImport", where the configuration pages write them; a key missing there is still
  // taken from "Options", where earlier versions of this program looked.
  const uint16_t older = ReadSet<TFileImportOption>(iConfig, "Options", "fio", kDefaultFileImportOptions);
  return ReadSet<TFileImportOption>(iConfig, "FileImport", "fio", older);
}

TTarvokFeatures ReadFeatures(IConfiguration& iConfig) {
  return ReadSet<TTarvokFeature>(iConfig, "EnabledFeatures", "mf", kDefaultFeatures);
}

TRunMode RunModeFromModeWord(const std::string& iMode) {
  if (iMode.empty() || iMode == "playout" || iMode == "layout") return rmPlayout;
  if (iMode == "db") return rmDatabase;
  if (iMode == "config") return rmConfig;
  if (iMode == "tag") return rmTagging;
  if (iMode == "dbserver") return rmDBServer;
  return rmUnknown;
}

void InstanceSystemLog(const TRef<IInstanceData>& iInstance, TLogCategory iCategory, const std::string& iText) {
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (TRef<ILogger> logger = instance ? instance->GetLogger() : nullptr)
    logger->SystemLog(iCategory, iText);
  else
    SystemLog(iCategory, iText);
}

TRef<IObservable> RemoteControllerOf(const TRef<IInstanceData>& iInstance) {
  const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(iInstance);
  return tarvok ? Supports<IObservable>(tarvok->GetRemoteController()) : nullptr;
}

}  // namespace tarvok
