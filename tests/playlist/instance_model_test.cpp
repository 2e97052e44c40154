// Tests of the model's functions that ask the instance: the end of an item's fade, the file-dialog
// filters, the standard action lists and the standard attributes merged from the databases.
#include "playlist/action_list.h"


#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/persistent_list.h"
#include "classes/standard_attributes.h"
#include "platform/exceptions.h"
#include "playlist/database.h"
#include "playlist/file_dialog_filters.h"
#include "playlist/file_storage.h"
#include "playlist/playable_item.h"
#include "playlist/playlist_test_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::WriteFile;
namespace fs = std::filesystem;
using TInstanceFixture = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

class ITestThing : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5E0B7C2D-9A41-4F36-8D1E-2C7A6B3F9E10}");
  virtual std::string Name() = 0;
};

// One body serves three classes that differ in their letter, class id and priority attribute,
// which gives the import filter test several distinct factory classes to register.
template <char N>
class TThing : public TInstanceObject, public ITestThing {
 public:
  using TInstanceObject::TInstanceObject;
  std::string Name() override { return std::string(1, N); }
};
class TThingA : public TThing<'A'> {
  TARVOK_CLASS_ATTRIBUTES(TThingA, ClassIDAttribute("Alpha"))
  using TThing::TThing;
};
class TThingB : public TThing<'B'> {
  TARVOK_CLASS_ATTRIBUTES(TThingB, ClassIDAttribute("Beta"), ClassPriorityAttribute(5))
  using TThing::TThing;
};
class TThingC : public TThing<'C'> {
  TARVOK_CLASS_ATTRIBUTES(TThingC, ClassIDAttribute("Gamma"), ClassPriorityAttribute(5))
  using TThing::TThing;
};

// ---- Fade end

TEST(GlobalFadeEnd, Cases) {
  TInstanceFixture f;
  // Set to 3 so that it differs from the 2 used in the other rows. The row with fade duration 0
  // must therefore end at 100 + 3 = 103, which shows that the default was taken.
  f.instance->SetDefaultFadeDuration(3);
  struct TCase {
    TTimeValue FadeOut, CueOut, FadeDuration, Duration;
    bool ToCueOut;
    TTimeValue End;
  };
  // A fade-out at 100 lasting 2 would end at 102. A cue-out at 101 cuts it short, while one at 90
  // lies before the fade starts and leaves the end at 100. Without a fade-out the cue-out counts,
  // and without either, or with a negative fade-out, the end is the full duration of 200.
  const TCase cases[] = {
      {100, 0, 2, 200, false, 102},   {100, 101, 2, 200, false, 101}, {100, 90, 2, 200, false, 100},
      {0, 150, 2, 200, false, 150},   {0, 0, 2, 200, false, 200},     {-1, 0, 2, 200, false, 200},
      {100, 0, 0, 200, false, 103},   // the instance's default fade duration
      {199, 0, 2, 200, false, 200},   // never past the end
      {100, 150, 2, 200, true, 150},  // fade to the cue-out
      {100, 90, 2, 200, true, 100},   {100, 0, 2, 200, true, 102},
  };
  for (const TCase& c : cases) {
    // Value-initialised, so each position not assigned below is 0, which the function takes as not
    // set.
    TCuePositionArray positions{};
    positions[ptFadeOut] = c.FadeOut;
    positions[ptCueOut] = c.CueOut;
    positions[ptStartNext] = 50;  // other positions play no part
    const TGlobalOptions options = f.instance->GetOptions();
    // The bit is set or cleared explicitly for each row because all rows share one instance.
    // Otherwise the option of one row would carry over into the next.
    f.instance->SetOptions(c.ToCueOut ? options | Bit(goFadeOutToCueOut) : options & ~Bit(goFadeOutToCueOut));
    EXPECT_DOUBLE_EQ(ComputeFadeEnd(f.Instance(), positions, c.FadeDuration, c.Duration), c.End)
        << c.FadeOut << " " << c.CueOut << " " << c.ToCueOut;
  }
}

// ---- File-dialog filters

class TTestImporterClass : public TFactoryClassAdapter, public virtual IFileStorageClass {
 public:
  // The class identity comes from the wrapped object class, while the filter lines are canned. Two
  // importers can thus differ in their lines without needing a real file format.
  TTestImporterClass(const TObjectClass& iClass, std::vector<std::string> iLines)
      : TFactoryClassAdapter(iClass), fLines(std::move(iLines)) {}
  bool SupportsExtension(const std::string&) override { return false; }
  // Each line has the form "shown text=patterns". The importer hands the lines over unparsed, so
  // splitting them is left to the code that builds the dialog filter.
  TRef<IStrings> GetFileFilter() override { return NewStrings(fLines); }
  std::string GetDefaultExtension() override { return ""; }

 private:
  std::vector<std::string> fLines;
};

TEST(GlobalFileFilters, FixedFilters) {
  // Entries are separated by ";;". The desktop filter for opening starts with an entry combining
  // both extensions. The one for saving leaves it out, since a save needs one definite format.
  const std::pair<std::string, std::string> cases[] = {
      {GetDesktopFileFilter(),
       "All supported files (*.qzd *.qzt);;Tarvok desktop or template (*.qzd *.qzt);;Tarvok desktop (*.qzd);;"
       "Tarvok desktop template (*.qzt);;All files (*)"},
      {GetDesktopSaveFileFilter(), "Tarvok desktop (*.qzd);;Tarvok desktop template (*.qzt);;All files (*)"},
      {GetScriptFileFilter(), "Tarvok Script files (*.qzs);;All files (*)"},
      {GetActionListFileFilter(), "Tarvok Action List (*.qza);;All files (*)"},
  };
  for (const auto& [filter, expected] : cases) EXPECT_EQ(filter, expected);
}

TEST(GlobalFileFilters, AudioFilterListsTheSupportedExtensions) {
  // The extensions are configured as ogg before flac but expected as flac before ogg, so the
  // filter does not simply echo the order of the setting.
  TInstanceFixture f("[Options]\nExtraFileExtensions=ogg flac\n");
  EXPECT_EQ(GetAudioFileFilter(f.Instance()), "Audio files (*.flac *.ogg);;All files (*)");
}

TEST(GlobalFileFilters, PlaylistImportFilterPairsLinesWithClasses) {
  TInstanceFixture f;
  // With no importer registered the combined entry stays, with an empty pattern list, so a caller
  // finds the same first and last entries in either case.
  EXPECT_EQ(GetPlaylistImportFilterString(f.Data()), "All supported files ();;All files (*)");
  auto first = MakeRef<TTestImporterClass>(ClassOf<TThingA>(), std::vector<std::string>{"Own Playlist (*.qzp)=*.qzp"});
  // This importer brings two lines, the second with two patterns. The semicolons in "*.m3u8;*.lst"
  // become spaces in the finished filter, both in its own entry and in the combined one.
  auto second = MakeRef<TTestImporterClass>(
      ClassOf<TThingB>(), std::vector<std::string>{"M3U Playlist (*.m3u)=*.m3u", "Lists (*.m3u8;*.lst)=*.m3u8;*.lst"});
  f.Factory().RegisterClass(IPlaylistImporter::IID, TRef<IFactoryClass>(first.Get()), 0);
  // Registered between the other two, and its adapter is not an IFileStorageClass. It must be
  // passed over without leaving a gap in the class list or an empty entry in the filter.
  f.Factory().RegisterClass(IPlaylistImporter::IID, CreateAdapter<TThingC>(), 0);  // no filter lines
  f.Factory().RegisterClass(IPlaylistImporter::IID, TRef<IFactoryClass>(second.Get()), 0);

  // Filled by the call with one class per filter line, so that a chosen entry can be traced to its
  // importer. The combined entry and "All files" get no class: 1 line + 2 lines = 3 classes.
  std::vector<TRef<IFactoryClass>> classes;
  EXPECT_EQ(GetPlaylistImportFilter(f.Data(), classes),
            "All supported files (*.qzp *.m3u *.m3u8 *.lst);;Own Playlist (*.qzp);;M3U Playlist (*.m3u);;"
            "Lists (*.m3u8 *.lst);;All files (*)");
  // An assertion that ends the test, because the three index accesses below would run past the end
  // of a shorter vector.
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[0].Get(), static_cast<IFactoryClass*>(first.Get()));
  EXPECT_EQ(classes[1].Get(), static_cast<IFactoryClass*>(second.Get()));
  EXPECT_EQ(classes[2].Get(), static_cast<IFactoryClass*>(second.Get()));
}

// ---- Standard action lists

constexpr TGUID kTestActionGUID = TGUID::Parse("{A4C1E7F0-6B2D-4E93-8F15-3D9A0C7B2E61}");

// A minimal action with one stored string. That is enough to see whether a list comes back from
// its file with the same items in the same order.
class TTestAction : public TPersistentListItem {
  TARVOK_CLASS_ATTRIBUTES(TTestAction, ClassIDAttribute("TestAction"))
  TARVOK_SERIALIZABLE(TTestAction, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;
  std::string Command;

 private:
  // The node and field names fix the stored form, <Action
  // Class="TestAction"><Command>...</Command></Action>. The damaged file below is written by hand
  // in that form, so both must change together.
  static void DeclareFields(TFieldDeclarations<TTestAction>& f) {
    f.NodeName("Action");
    f.String("Command", &TTestAction::Command);
  }
};

// Stands in for the action list that the standard list functions get from the factory. It names
// kTestActionGUID as the id of its items, the same id under which SetUp registers TTestAction.
class TTestActionList : public TPersistentList, public virtual IActionList {
  TARVOK_CLASS_ATTRIBUTES(TTestActionList, ClassIDAttribute("ActionList"))
  TARVOK_SERIALIZABLE(TTestActionList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IActionList::IID, kTestActionGUID)
 public:
  explicit TTestActionList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, true) {}
  // Returns null because the tests read items through GetPersistentListItem instead. Executing
  // does nothing, as only storage is tested here.
  TRef<IAction> GetItem(int) override { return nullptr; }
  void Execute(int32_t, int32_t) override {}
  void ExecuteAsync(int32_t, int32_t) override {}

 private:
  static void DeclareFields(TFieldDeclarations<TTestActionList>& f) { f.NodeName("ActionList"); }
};

class GlobalActionListTest : public ::testing::Test {
 protected:
  // Both registrations must come before a list is made or loaded: ListOf asks the factory for
  // IActionList, and loading needs the action class to be known by its id.
  void SetUp() override {
    f.Factory().RegisterClass(IActionList::IID, CreateAdapter<TTestActionList>(), 0);
    f.Factory().RegisterClass(kTestActionGUID, CreateAdapter<TTestAction>(), 0);
  }
  TRef<IActionList> ListOf(const std::vector<std::string>& iCommands) {
    TRef<IActionList> list = Supports<IActionList>(f.Factory().CreateObject(IActionList::IID, 0));
    for (const std::string& command : iCommands) {
      auto action = MakeRef<TTestAction>(f.Data());
      action->Command = command;
      list->Add(TRef<IInterface>(static_cast<IPersistentListItem*>(action.Get())));
    }
    return list;
  }
  // Each item must be a TTestAction, since the result of the cast is used unchecked.
  static std::vector<std::string> Commands(const TRef<IActionList>& iList) {
    std::vector<std::string> result;
    for (int i = 0; i < iList->GetCount(); ++i)
      result.push_back(dynamic_cast<TTestAction*>(iList->GetPersistentListItem(i).Get())->Command);
    return result;
  }
  TInstanceFixture f;
};

TEST_F(GlobalActionListTest, FileNamesFollowTheKeys) {
  // The file name is a key followed by "Actions.qza", in the config folder below the instance's
  // root. For example, salOnAir gives "OnAirActions.qza".
  const std::pair<TStandardActionList, const char*> cases[] = {
      {salMenu, "MenuActions.qza"},       {salStartup, "StartupActions.qza"},
      {salPlaylistEmpty, "PlaylistEmptyActions.qza"}, {salOnAir, "OnAirActions.qza"},
      {salPFLOff, "PFLOffActions.qza"}};
  for (const auto& [list, name] : cases)
    EXPECT_EQ(GetStandardActionListFilename(f.Instance(), list), (f.root / "config" / name).string());
}

TEST_F(GlobalActionListTest, SavedListsLoadBackAndMissingFilesGiveEmptyLists) {
  // Nothing has been saved yet, so the file is missing. The caller still gets a list it can use,
  // not null, and the last check of this test shows that a missing file causes no warning.
  EXPECT_EQ(LoadStandardActionList(f.Instance(), salOnAir)->GetCount(), 0);
  SaveStandardActionList(f.Instance(), salOnAir, ListOf({"PLAYER 1-1 START", "ON AIR"}));
  EXPECT_EQ(Commands(LoadStandardActionList(f.Instance(), salOnAir)),
            (std::vector<std::string>{"PLAYER 1-1 START", "ON AIR"}));
  // Another list is still empty after the save, so each standard list has a file of its own.
  EXPECT_EQ(LoadStandardActionList(f.Instance(), salOffAir)->GetCount(), 0);
  EXPECT_FALSE(f.Logged(lcWarning, "Error loading"));
}

TEST_F(GlobalActionListTest, ADamagedFileIsLoggedAndNotOverwrittenUnasked) {
  const fs::path file = f.root / "config" / "ShutdownActions.qza";
  // The first action is valid and the second has a class id that no one registered, as when the
  // module that provides it is not loaded. Saving what could be read would lose that second
  // action.
  const std::string damaged = "<ActionList><Action Class=\"TestAction\"><Command>STOP</Command></Action>"
                              "<Action Class=\"FromAnotherModule\"/></ActionList>";
  WriteFile(file, damaged);

  TRef<IActionList> loaded = LoadStandardActionList(f.Instance(), salShutdown);
  EXPECT_TRUE(f.Logged(lcWarning, "Error loading " + file.string() + ": Unknown class: FromAnotherModule"));
  // The refusal must come before the file is touched. The comparison below therefore checks that
  // its text is unchanged, not merely that an exception was thrown.
  EXPECT_THROW(SaveStandardActionList(f.Instance(), salShutdown, loaded), EMessage);
  EXPECT_EQ(test::ReadFile(file), damaged);

  // The last argument is the explicit consent to replace the damaged file. Afterwards the file
  // loads normally again.
  SaveStandardActionList(f.Instance(), salShutdown, ListOf({"STOP"}), true);
  EXPECT_EQ(Commands(LoadStandardActionList(f.Instance(), salShutdown)), std::vector<std::string>{"STOP"});
}

// ---- Standard attributes of the instance and its databases

class TAttributeDatabase : public TConfigObject, public virtual IDatabase {
  TARVOK_CLASS_ATTRIBUTES(TAttributeDatabase, ClassIDAttribute("AttributeDatabase"))
  TARVOK_SERIALIZABLE(TAttributeDatabase, TConfigObject)
 public:
  TAttributeDatabase(const TRef<IInstanceData>& iInstance, std::vector<std::string> iNames)
      : TConfigObject(iInstance), fNames(std::move(iNames)) {}
  void SetActiveSync() override {}
  std::string GetUniqueID() override { return "DB"; }
  TRef<IStandardAttributeList> GetStandardAttributes() override {
    // No names means no list at all, not an empty one. The merge has to cope with a null answer
    // from a database in the middle of the row.
    if (fNames.empty()) return nullptr;
    auto list = MakeRef<TStandardAttributeList>(fInstance);
    for (const std::string& name : fNames) {
      TRef<IStandardAttribute> attribute = list->NewAttribute();
      attribute->SetName(name);
      list->Add(TRef<IInterface>(attribute.Get()));
    }
    return TRef<IStandardAttributeList>(list.Get());
  }

 private:
  std::vector<std::string> fNames;
};

TEST(GlobalStandardAttributes, AllMergesTheDatabasesInOrderIntoAClone) {
  TInstanceFixture f;
  TRef<IStandardAttributeList> own = f.instance->GetStandardAttributes();
  // NewAttribute is called on the concrete list class, hence the query. The attribute is not in
  // the list until it is added below.
  TRef<IStandardAttribute> genre = Supports<TStandardAttributeList>(own)->NewAttribute();
  genre->SetName("Genre");
  own->Add(TRef<IInterface>(genre.Get()));
  // The names are chosen to collide: "genre" differs from the instance's own "Genre" only in case,
  // and "Mood" comes from two databases. The second database has no names and so returns null.
  for (const auto& names : {std::vector<std::string>{"Mood", "genre"}, std::vector<std::string>{},
                            std::vector<std::string>{"Tempo", "Mood"}}) {
    auto database = MakeRef<TAttributeDatabase>(f.Data(), names);
    f.instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(database.Get())));
  }

  TRef<IStandardAttributeList> all = GetAllStandardAttributes(f.Instance());
  // The instance's Genre comes first. The first database adds Mood, its "genre" being taken as
  // already present, and the third adds Tempo, its Mood being a duplicate. The first spelling and
  // the first place win.
  EXPECT_EQ(all->GetNames()->GetCommaText(), "Genre,Mood,Tempo");
  // The merge must not write into the instance's own list, or names from the databases would
  // become part of the instance's settings.
  EXPECT_EQ(own->GetCount(), 1);
}

}  // namespace
}  // namespace tarvok
