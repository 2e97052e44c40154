// A playback engine for tests that only need its playlists: no cartwall (asking for it raises),
// no players on air and no desktop; a test engine derives from it and answers the playlists.
#pragma once

#include <string>

#include "classes/interfaces.h"
#include "platform/exceptions.h"
#include "services/services.h"

namespace tarvok::test {

class TStubEngine : public TInterfacedObject, public virtual IEngine {
 public:
  int32_t GetPlayerCount(int32_t) override { return 2; }
  int32_t GetCartPlayerCount() override { return 0; }
  void SetCartPlayerCount(int32_t) override {}
  TRef<ICartwallControl> GetCartwallControl() override { throw EMessage("No cartwall"); }
  TRef<IInterfaceList> GetActivePlayers() override { return nullptr; }
  std::string GetDesktopFilename() override { return ""; }
  bool GetModified() override { return false; }
  void SetModified(bool) override {}
  void LoadDesktop(const std::string&) override { throw EMessage("No desktop"); }
  void SaveDesktop() override { throw EMessage("No desktop"); }
  void SaveDesktopAs(const std::string&) override { throw EMessage("No desktop"); }
  void NewDesktop() override {}
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>&, bool) override { throw EMessage("No desktop"); }
  void LoadFromXML(const TRef<ISXMLNode>&) override { throw EMessage("No desktop"); }
  void Initialize() override {}
  void Finalize() override {}
  void AddDesktopPlugin(const TRef<IEngineDesktopPlugin>&) override {}
  void RemoveDesktopPlugin(const TRef<IEngineDesktopPlugin>&) override {}
};

}  // namespace tarvok::test
