// A toy binding for the registry tests: animals, a dog declared forward, two consoles' remotes.
#pragma once

#include <atomic>
#include <memory>

#include "platform/exceptions.h"
#include "classes/interfaces.h"
#include "scriptlang/bindings.h"

namespace tarvok::scriptlang::test {

// Defines a few native interfaces with simple implementations and registers them, along with
// constants, types and functions, for scripts to use. TToyWorld owns the objects and the registry;
// the registered functions hand out references to those same objects, so a test can inspect
// natively what a script did. IDog is declared ahead both here and in the registry, because
// IAnimal returns an IDog while IDog itself derives from IAnimal. The constructor makes all
// registrations and then freezes the registry.
class IDog;

// The virtual bases let a class that implements several of these interfaces hold a single
// IInterface. Each derived interface declares an IID of its own, which hides the inherited one.
class IAnimal : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0A1B2C3D-0000-4000-8000-000000000001}");
  virtual std::string GetName() = 0;
  // Covers both by-reference directions: ioAmount is read and changed, oLeft is only written. With
  // TDog an amount of 10 comes back as 7 and oLeft as "bone".
  virtual void Feed(int32_t& ioAmount, std::string& oLeft) = 0;
  virtual TRef<IDog> GetFriend() = 0;
  virtual int32_t GetLegs() = 0;
};

class IDog : public virtual IAnimal {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0A1B2C3D-0000-4000-8000-000000000002}");
  virtual std::string Bark(int32_t iTimes) = 0;
  virtual void Fail() = 0;
};

class ICat : public virtual IAnimal {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0A1B2C3D-0000-4000-8000-000000000003}");
  virtual void Purr() = 0;
};

class TDog : public TInterfacedObject, public IDog {
 public:
  // The é takes two bytes in UTF-8 but one UTF-16 unit, so a conversion left out on the way to the
  // script would show.
  std::string GetName() override { return "Rex é"; }
  void Feed(int32_t& ioAmount, std::string& oLeft) override {
    ioAmount -= 3;
    oLeft = "bone";
  }
  // A dog is its own friend: the caller gets another reference to this object, not a new dog.
  TRef<IDog> GetFriend() override { return TRef<IDog>(this); }
  int32_t GetLegs() override { return 4; }
  std::string Bark(int32_t iTimes) override {
    std::string r;
    // Zero or a negative count gives an empty string.
    for (int i = 0; i < iTimes; ++i) r += "Woof";
    return r;
  }
  void Fail() override { throw EMessage("The dog refuses"); }
};

class IConsoleRemote : public virtual IInterface {
 public:
  virtual void SetPlayerOptions(int32_t iPlaylist, int32_t iPlayer, TSetBits iValue) = 0;
  virtual TSetBits GetPlayerOptions(int32_t iPlaylist, int32_t iPlayer) = 0;
};

// Playlist and player are ignored, so one value serves all of them and the last one set wins.
class TConsoleRemote : public TInterfacedObject, public IConsoleRemote {
 public:
  void SetPlayerOptions(int32_t, int32_t, TSetBits iValue) override { options = iValue; }
  TSetBits GetPlayerOptions(int32_t, int32_t) override { return options; }
  TSetBits options;
};

// The registered lambdas capture this, so a world must stay at its address and outlive the scripts
// that call them; a copy's registry would still use the first world's objects.
struct TToyWorld {
  TRef<TDog> dog = MakeRef<TDog>();
  TRef<TConsoleRemote> vinrel = MakeRef<TConsoleRemote>();
  TRef<TConsoleRemote> sorbel = MakeRef<TConsoleRemote>();
  // Holds the callback last passed to Keep; a further call replaces it.
  TScriptCallback stored;
  std::shared_ptr<TBindingRegistry> registry;

  TToyWorld() {
    registry = std::make_shared<TBindingRegistry>();
    auto& r = *registry;
    r.AddExceptionClass<EMessage>("EMessage", "TOBJECT");
    r.AddConstant("MIN_DB", -999);
    r.AddForwardInterface("IDog", IDog::IID);
    // The declarations are Pascal text and the C++ parameters match them by position: a var
    // integer is an int32_t&, an out string a std::string&. Read is declared with nullptr, so no
    // native method stands behind it.
    r.AddInterface<IAnimal>("IAnimal", "IUnknown", IAnimal::IID)
        .Method("Function GetName : string", &IAnimal::GetName)
        .Method("Function Read( Buffer : pointer; Count : Integer) : Integer", nullptr)
        .Method("Procedure Feed( var ioAmount : integer; out oLeft : string)", &IAnimal::Feed)
        .Method("Function GetFriend : IDog", &IAnimal::GetFriend)
        .Method("Function GetLegs : integer", &IAnimal::GetLegs);
    r.AddInterface<IDog>("IDog", "IAnimal", IDog::IID)
        .Method("Function Bark( iTimes : integer) : string", &IDog::Bark)
        .Method("Procedure Fail", &IDog::Fail);
    // No class here implements ICat, so the dog does not provide it.
    r.AddInterface<ICat>("ICat", "IAnimal", ICat::IID).Method("Procedure Purr", &ICat::Purr);
    r.AddType("TPos", "record X, Y : integer; Name : string; Owner : IAnimal; end");
    r.AddType("TNotify", "Procedure ( iValue : integer)");
    r.AddFunction("function Dog: IDog;", [this]() { return TRef<IDog>(dog.Get()); });
    r.AddFunction("function NoAnimal: IAnimal;", []() { return TRef<IAnimal>(); });
    // Fields are read by their position in TPos: X is 0, Y 1, Name 2 and Owner 3, so reordering
    // the record means changing these indexes. X = 1, Y = 2 and Name = 'a' give "a@1,2", with
    // "+owner" added when Owner is set.
    r.AddFunction("function Describe(const iPos: TPos): string;", [](const TScriptRecord& p) {
      return p[2].AsString() + "@" + p[0].AsString() + "," + p[1].AsString() + (p[3].AsInterface() ? "+owner" : "");
    });
    r.AddFunction("procedure Keep(iProc: TNotify);", [this](TScriptCallback c) { stored = c; });
    // Throws a plain C++ exception instead of the registered EMessage. The return type is written
    // out because a body without a return statement would be deduced as void.
    r.AddFunction("function Boom(iText: string): integer;", [](std::string t) -> int32_t { throw std::runtime_error(t); });
    // Both consoles get enumerations with the same element names, so apoPFL alone does not tell
    // which type is meant. The enumeration is added before the set type that names it.
    for (const char* console : {"Vinrel", "Sorbel"}) {
      std::string c = console;
      r.AddType("T" + c + "PlayerOption", "( apoPFL, apoUsePause )");
      r.AddType("T" + c + "PlayerOptions", "set of T" + c + "PlayerOption");
      r.AddType("T" + c + "CartwallButtons", "( acbAButtons, acbBButtons )");
    }
    // One C++ interface is registered under two script names, each with its own GUID. TSetBits
    // carries either console's set type, so the same member functions serve both registrations.
    r.AddInterface<IConsoleRemote>("IVinrelRemote", "IUnknown", TGUID::Parse("{2D2E0107-4F01-4E76-8C45-CC13496D765D}"))
        .Method("Procedure SetPlayerOptions( iPlaylist, iPlayer : integer; iValue : TVinrelPlayerOptions)",
                &IConsoleRemote::SetPlayerOptions)
        .Method("Function GetPlayerOptions( iPlaylist, iPlayer : integer) : TVinrelPlayerOptions",
                &IConsoleRemote::GetPlayerOptions);
    r.AddInterface<IConsoleRemote>("ISorbelRemote", "IUnknown", TGUID::Parse("{C1EB7D3A-DF79-4611-B90A-DCAFB109D219}"))
        .Method("Procedure SetPlayerOptions( iPlaylist, iPlayer : integer; iValue : TSorbelPlayerOptions)",
                &IConsoleRemote::SetPlayerOptions)
        .Method("Function GetPlayerOptions( iPlaylist, iPlayer : integer) : TSorbelPlayerOptions",
                &IConsoleRemote::GetPlayerOptions);
    // The index is ignored; each call refers to the same remote, whose options a test can read
    // through vinrel.
    r.AddFunction("function VinrelRemote(iIndex: integer): IVinrelRemote;",
                  [this](int32_t) { return TRef<IConsoleRemote>(vinrel.Get()); });
    r.AddFunction("function SorbelRemote(iIndex: integer): ISorbelRemote;",
                  [this](int32_t) { return TRef<IConsoleRemote>(sorbel.Get()); });
    r.Freeze();
  }
};

}  // namespace tarvok::scriptlang::test
