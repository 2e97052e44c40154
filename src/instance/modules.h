// The built-in modules in their load order, the marker interfaces by which other parts find some of
// them, and the two core modules that register the basic classes of the playlist model.
//
// A module of an area that is not built yet is its place in the order: it keeps its identifier and
// gains its registrations when its area comes.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "classes/instance_data.h"
#include "instance/album_art_service.h"
#include "instance/cartwall_module.h"
#include "instance/db_server_module.h"
#include "instance/misc_databases_module.h"
#include "processing/autocue.h"
#include "processing/hosted_plugins.h"
#include "processing/mix_editor_module.h"
#include "processing/processing_modules.h"
#include "processing/vt_module.h"
#include "scheduler/advertising_module.h"
#include "services/module.h"

namespace tarvok {

class IAdvancedCoreModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{23A42BA2-1006-471F-B3A4-1723D8B1B32C}");
};

// Lets the playout mode start while another playout copy runs (unless "only one instance" is set).
class IMultiInstanceModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9482182D-EB43-4952-8B8E-77E218482D03}");
};

class IPlayoutModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F11A11D0-F769-4EBF-8B76-107EB470950A}");
};

class ILayoutSkinModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4A8050E9-B71E-4772-9786-710D805FFBF3}");
};

class IDBLiteModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{87076C00-D39F-4673-B7BE-45447F73FD76}");
};

class TCoreModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

class TAdvancedCoreModule : public TBaseModule, public virtual IAdvancedCoreModule {
 public:
  using TBaseModule::TBaseModule;
  void Initialize() override;
};

// Registers the text-file logging target, then what the GUI adds for this module (its dialog).
class TCoreLoggingModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

class TMultiInstanceModule : public TBaseModule, public virtual IMultiInstanceModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
};

// Registers the playlist imports of other systems and the music scheduler exports.
class TPlaylistImportProModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// Registers the Norvo library import.
class TNorvoModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// Registers the exported playlist package: its exporter, then its importer.
class TPlaylistExportModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// Registers the MP3 handler, then the MP2 handler.
// The live feed items; their editor page registers with the GUI.
class TLiveFeedModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

class TAudioFileTypesModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// Registers the region container item.
class TRegionsModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// The playout mode's main-window class, which the GUI adds (AddModuleRegistration).
class TPlayoutModule : public TBaseModule, public virtual IPlayoutModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// The free-layout modes' main-window classes ("layout", then "designer"), which the GUI adds.
class TLayoutSkinModule : public TBaseModule, public virtual ILayoutSkinModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// The module that owns the album-art service of the playlist views.
class ICoreGUIModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B82DFA13-8731-4E27-AED0-4C8A43DB9417}");
  // Null before Initialize and after Finalize.
  virtual TRef<IAlbumArtService> GetAlbumArtService() = 0;
};

// The GUI's classes and the GUI's part of the command vocabulary, both of which the GUI adds
// (AddModuleRegistration, AddModuleCommandList). Initialize first makes the album-art service, which
// prunes its cache once, then runs the registrations and declares the output of the PFL player
// screen object ("PFLScreenObject").
class TCoreGUIModule : public TBaseModule, public virtual ICoreGUIModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  void Finalize() override;
  TRef<IAlbumArtService> GetAlbumArtService() override;
  // The lines the GUI adds for the playlists and players of the instance's engine information (the
  // running engine, else the configuration).
  TRef<IStrings> GetCommandList() override;

 private:
  std::mutex fAlbumArtLock;
  TRef<IAlbumArtService> fAlbumArtService;
};

// The GUI's further tool windows (the event countdown and the talk timer), which the GUI adds
// (AddModuleRegistration); Initialize runs them.
class TAdvancedCoreGUIModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  void Initialize() override;
};

// The music database in local mode and what local and network mode share: registers the SQLite
// connection and the hour template, then what the GUI adds for this module, and declares the database window's
// pre-listening output ("TarvokDB").
class TDBLiteModule : public TBaseModule, public virtual IDBLiteModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// The music database in network mode: registers the PostgreSQL and MS SQL connections, then what
// the GUI adds for this module.
class TDBProModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

#define TARVOK_PLAIN_MODULE(Name)  \
  class Name : public TBaseModule { \
   public:                          \
    using TBaseModule::TBaseModule; \
  }

TARVOK_PLAIN_MODULE(TCartwallPlayoutModule);
TARVOK_PLAIN_MODULE(TScriptingModule);
TARVOK_PLAIN_MODULE(TCoreRemoteModule);
TARVOK_PLAIN_MODULE(TAdvancedCoreRemoteModule);
TARVOK_PLAIN_MODULE(TWindowsMixerModule);
TARVOK_PLAIN_MODULE(TWindowsMidiModule);
TARVOK_PLAIN_MODULE(TWindowsJoystickModule);
TARVOK_PLAIN_MODULE(TIOWarriorModule);
TARVOK_PLAIN_MODULE(TSASModule);
TARVOK_PLAIN_MODULE(TWMClientModule);
TARVOK_PLAIN_MODULE(TDMAXModule);
TARVOK_PLAIN_MODULE(TInpOut32Module);
TARVOK_PLAIN_MODULE(TDHDModule);
TARVOK_PLAIN_MODULE(TRESTModule);
TARVOK_PLAIN_MODULE(TAxiaModule);
TARVOK_PLAIN_MODULE(TVinrelModule);
TARVOK_PLAIN_MODULE(TTamselModule);
TARVOK_PLAIN_MODULE(TSorbelModule);
TARVOK_PLAIN_MODULE(TVellemanModule);
TARVOK_PLAIN_MODULE(TSMTPModule);

#undef TARVOK_PLAIN_MODULE

using TModuleCreator = std::function<TRef<IModule>(const TRef<IInstanceData>& iInstance)>;

// The 54 built-in modules in the order the instance loads them.
const std::vector<TModuleCreator>& BuiltInModules();

}  // namespace tarvok
