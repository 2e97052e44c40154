// Tests of the device lists, the base device's locker and the device assignment tree.
#include "sound/device_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "classes/configuration.h"
#include "device_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::IDOf;
using test::TFakeOutput;
using test::TLogCapture;
using test::TTestInstance;
using ::testing::HasSubstr;

// Holds the fake device lists and the assignment tree built over them, so a test can state its
// devices as short specs and ask for results as identifiers. The instance is declared first
// because the initializers of both lists use it. Config is created last, in the constructor's
// body, when the lists already hold their devices.
struct TTree {
  TRef<TTestInstance> Instance = MakeRef<TTestInstance>();
  TRef<TPlaybackDeviceList> Outputs = MakeRef<TPlaybackDeviceList>(Instance);
  TRef<TRecordDeviceList> Inputs = MakeRef<TRecordDeviceList>(Instance);
  TRef<TAudioDeviceConfig> Config;

  explicit TTree(const std::vector<std::string>& iOutputs, const std::vector<std::string>& iInputs = {},
                 std::vector<std::string> iRegions = {"Common"}, IConfiguration* iStore = nullptr) {
    // The order of the specs is the order in the list, and resolution depends on it: the fallback
    // is the first output that is not silent. Output(1) is therefore the second spec.
    for (const std::string& spec : iOutputs) Outputs->Add(test::MakeFakeOutput(Instance, spec));
    for (const std::string& spec : iInputs) Inputs->Add(test::MakeFakeInput(Instance, spec));
    Config = MakeRef<TAudioDeviceConfig>(Instance, Outputs, Inputs, std::move(iRegions), iStore);
  }
  // The node falls back to the node "Default". With iRegions set it also gets a node for each
  // region after the first, such as X_Region1 with the default Default_Region1.
  void AddPlayer(const std::string& iID, bool iRegions = false) {
    Config->AddNode(TAudioDeviceType::adtPlayback, iID, "Default", "Playlist 1\\" + iID, IPlaybackDevice::IID, iRegions);
  }
  // Each line is "node=device". A node needs no line of its own; without one it resolves through
  // its default.
  void Assign(const std::vector<std::string>& iLines) {
    Config->SetAssignment(TAudioDeviceType::adtPlayback, NewStrings(iLines));
  }
  std::string Playback(const std::string& iNode) { return IDOf(Config->GetPlaybackDevice(iNode)); }
  TRef<IAudioDevice> Output(int iIndex) { return Outputs->GetAudioDevice(iIndex); }
};

// Keeps the order in which the warnings were logged, since several tests compare the whole
// sequence. Entries of other categories are left out, so they cannot disturb those comparisons.
std::vector<std::string> SystemLogWarnings(TLogCapture& iLog) {
  std::vector<std::string> lines;
  for (const auto& [category, text] : iLog.Entries())
    if (category == lcWarning) lines.push_back(text);
  return lines;
}

TEST(DeviceAssignment, ResolvesThroughAssignmentDefaultsAndSystemDefault) {
  TLogCapture log;
  struct Case {
    const char* Name;
    std::vector<std::string> Outputs;
    std::vector<std::string> Assigned;
    const char* Node;
    const char* Expected;
  };
  // The silent output stands first on purpose: a fallback that simply took index 0 would give
  // NOAUDIO instead of BASS:1 and fail the cases.
  const std::vector<std::string> cards = {"NOAUDIO", "BASS:1", "BASS:2"};
  const Case cases[] = {
      {"assigned and present", cards, {"Player0_0=BASS:2"}, "Player0_0", "BASS:2"},
      {"assigned but missing: the default node's device", cards, {"Player0_0=BASS:9", "Default=BASS:2"}, "Player0_0",
       "BASS:2"},
      {"missing all along the chain: the first device that is not silent", cards, {"Player0_0=BASS:9"}, "Player0_0",
       "BASS:1"},
      {"identifiers compare with case", cards, {"Player0_0=bass:2"}, "Player0_0", "BASS:1"},
      {"only silent devices: the last one", {"NOAUDIO", "~second"}, {}, "Player0_0", "~second"},
      {"an empty list: none", {}, {"Player0_0=BASS:1"}, "Player0_0", ""},
      {"DefaultPFL follows Default", cards, {"Default=BASS:2"}, "DefaultPFL", "BASS:2"},
      {"a node nobody added: the system default", cards, {"Default=BASS:2"}, "Player7_7", "BASS:1"},
  };
  // Each case builds its own tree, so no assignment or resolved device carries over. In the second
  // case BASS:9 is not listed, Player0_0 moves on to Default, and Default's BASS:2 is present.
  // Player7_7 is never added, so it has no default to follow, and Default's BASS:2 does not reach
  // it.
  for (const Case& c : cases) {
    TTree tree(c.Outputs);
    tree.AddPlayer("Player0_0");
    tree.Assign(c.Assigned);
    EXPECT_EQ(tree.Playback(c.Node), c.Expected) << c.Name;
  }
}

TEST(DeviceAssignment, AircheckInputsDefaultToTheSilentInputNotTheSystemDefault) {
  // BASS:0 comes first so that the two possible fallbacks differ: the system default would be
  // BASS:0, while the node's own default names NOAUDIO.
  TTree tree({}, {"BASS:0", "NOAUDIO"});
  tree.Config->AddNode(TAudioDeviceType::adtRecording, "Aircheck_Input1", "NOAUDIO", "Aircheck\\Aircheck Input 1",
                       IRecordDevice::IID, false);
  EXPECT_EQ(IDOf(tree.Config->GetRecordDevice("Aircheck_Input1")), "NOAUDIO");
  // Playback and recording nodes of one name are two nodes.
  EXPECT_EQ(IDOf(tree.Config->GetRecordDevice("Default")), "BASS:0");
  // The tree has no outputs, so the playback node "Default" has no device, although the recording
  // node of that name just resolved to BASS:0.
  EXPECT_EQ(tree.Playback("Default"), "");
}

TEST(DeviceAssignment, RegionNodesFollowTheDefaultsRegions) {
  // The first region, "Common", gets no node of its own. North is number 1 and South number 2 in
  // the _Region suffixes.
  TTree tree({"BASS:1", "BASS:2", "BASS:3"}, {}, {"Common", "North", "South"});
  tree.AddPlayer("X", true);
  tree.Config->AddNode(TAudioDeviceType::adtPlayback, "Y", "", "Y", IPlaybackDevice::IID, false);

  std::vector<std::string> nodes;
  for (int i = 0; i < tree.Config->GetNodeCount(); ++i) {
    const TAudioDeviceNodeInfo node = tree.Config->GetNode(i);
    // Joining the three fields lets one match check that identifier, default and path belong to
    // the same node.
    nodes.push_back(node.ID + "|" + node.DefaultID + "|" + node.ReadablePath);
  }
  EXPECT_THAT(nodes, ::testing::Contains("X|Default|Playlist 1\\X"));
  EXPECT_THAT(nodes, ::testing::Contains("X_Region1|Default_Region1|Playlist 1\\X\\North"));
  EXPECT_THAT(nodes, ::testing::Contains("X_Region2|Default_Region2|Playlist 1\\X\\South"));
  EXPECT_THAT(nodes, ::testing::Contains("DefaultPFL_Region2|Default_Region2|Default devices\\Default PFL device\\South"));

  // X_Region1 has its own line and gives BASS:2. X_Region2 has none, so it follows its default,
  // Default_Region2, to BASS:3. The list leaves out the first region: item 0 is region 1 and item
  // 1 is region 2.
  tree.Assign({"Default_Region2=BASS:3", "X_Region1=BASS:2"});
  TRef<IPlaybackDeviceList> regions = tree.Config->GetRegionDevices("X");
  ASSERT_EQ(regions->GetCount(), 2);
  EXPECT_EQ(IDOf(regions->GetItem(0)), "BASS:2");
  EXPECT_EQ(IDOf(regions->GetItem(1)), "BASS:3");
  // Y has no region nodes: every region plays on the system default.
  TRef<IPlaybackDeviceList> missing = tree.Config->GetRegionDevices("Y");
  ASSERT_EQ(missing->GetCount(), 2);
  EXPECT_EQ(IDOf(missing->GetItem(0)), "BASS:1");
  EXPECT_EQ(IDOf(missing->GetItem(1)), "BASS:1");
}

TEST(DeviceAssignment, KeepsTheLastRebuildsDeviceUntilUpdateDevices) {
  TTree tree({"BASS:1", "BASS:2"});
  tree.AddPlayer("Player0_0");
  tree.Assign({"Player0_0=BASS:2"});
  // This reference keeps the device alive after its deletion from the list, so the very same
  // object can be added again below.
  TRef<IAudioDevice> second = tree.Output(1);

  tree.Outputs->Delete(1);
  EXPECT_EQ(tree.Playback("Player0_0"), "BASS:2") << "the cache is only rebuilt on request";
  // "Nobody" has no node and so no cached result. It is resolved against the list as it is now,
  // where BASS:1 is the only output left.
  EXPECT_EQ(tree.Playback("Nobody"), "BASS:1") << "a node-less identifier is computed now";
  tree.Config->UpdateDevices();
  EXPECT_EQ(tree.Playback("Player0_0"), "BASS:1");

  // The stored text stays, so the card is used again once it is back.
  tree.Outputs->Add(second);
  tree.Config->UpdateDevices();
  EXPECT_EQ(tree.Playback("Player0_0"), "BASS:2");
  EXPECT_EQ(tree.Config->GetAssignment(TAudioDeviceType::adtPlayback)->GetValue("Player0_0"), "BASS:2");
}

TEST(DeviceAssignment, DeleteNodesByPrefixKeepsOtherNodes) {
  TTree tree({"BASS:1"}, {}, {"Common", "North"});
  tree.AddPlayer("Player0_0", true);
  // This identifier starts with "Player" too, so the deletion must take it and its region node
  // along with Player0_0 and Player0_0_Region1.
  tree.Config->AddNode(TAudioDeviceType::adtPlayback, "Player0_0_PFL", "DefaultPFL", "P", IPlaybackDevice::IID, true);
  tree.Config->DeleteNodesByPrefix(TAudioDeviceType::adtPlayback, "Player");
  std::vector<std::string> ids;
  for (int i = 0; i < tree.Config->GetNodeCount(); ++i) ids.push_back(tree.Config->GetNode(i).ID);
  // "Default" appears twice because playback and recording each have such a node. The playback
  // nodes come first; the recording one is last and has no region node, although a second region
  // exists.
  EXPECT_EQ(ids, (std::vector<std::string>{"Default", "Default_Region1", "DefaultPFL", "DefaultPFL_Region1", "Default"}));
}

TEST(DeviceAssignment, OneNotificationPerOutermostUpdate) {
  TTree tree({"BASS:1"});
  // The recorder is attached after the tree is built, so nothing from the construction shows up in
  // the first Take.
  test::TChangeRecorder changes(tree.Instance->Dispatcher(), *tree.Config, "AUDIODEVICECONFIG_CHANGE");
  tree.AddPlayer("Player0_0");
  // Bit 1 stands for changed nodes and bit 2 for a changed assignment, as the next two
  // expectations show.
  EXPECT_EQ(changes.Take(), std::vector<uint32_t>{1});
  tree.Assign({"Player0_0=BASS:1"});
  EXPECT_EQ(changes.Take(), std::vector<uint32_t>{2});
  // Both kinds of change fall inside one update. Their bits are collected and sent once when the
  // outermost update ends: 1 | 2 = 3.
  tree.Config->BeginUpdate();
  tree.AddPlayer("Player0_1");
  tree.Config->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Player0_1", "BASS:1");
  EXPECT_TRUE(changes.Take().empty());
  tree.Config->EndUpdate();
  EXPECT_EQ(changes.Take(), std::vector<uint32_t>{3});
  tree.Config->UpdateDevices();
  tree.Config->DeleteNodesByPrefix(TAudioDeviceType::adtPlayback, "Nothing");
  EXPECT_TRUE(changes.Take().empty()) << "a rebuild or a deletion of nothing changes no node";
}

// An observer that resolves its nodes after taking the generation has seen every notice up to it:
// the notices queued behind the one it handled need no handling.
TEST(DeviceAssignment, ANoticeCarriesTheGenerationThatAResolutionAfterItCovers) {
  TTree tree({"BASS:1"});
  test::TChangeRecorder changes(tree.Instance->Dispatcher(), *tree.Config, "AUDIODEVICECONFIG_CHANGE");
  tree.AddPlayer("Player0_0");
  const TRef<IBaseMessage> added = changes.Last();
  ASSERT_TRUE(added);
  // Item 0 holds the change bits and item 1 the generation that the tree had reached with this
  // change.
  ASSERT_EQ(added->GetDataCount(), 2);
  EXPECT_EQ(added->GetData(1).AsInt64(), tree.Config->GetGeneration());
  TDeviceChangesSeen seen;
  EXPECT_FALSE(seen.Covers(added)) << "nothing resolved yet";
  seen.Seen(tree.Config->GetGeneration());
  // The assignment raises the generation after it was passed to Seen. The older notice is covered
  // by that resolution, but this one is not until Seen is called again.
  tree.Assign({"Player0_0=BASS:1"});
  const TRef<IBaseMessage> assigned = changes.Last();
  EXPECT_TRUE(seen.Covers(added));
  EXPECT_FALSE(seen.Covers(assigned)) << "a change after the resolution";
  seen.Seen(tree.Config->GetGeneration());
  // A lower generation must not replace a higher one, or notices already dealt with would count as
  // new again.
  seen.Seen(0);
  EXPECT_TRUE(seen.Covers(assigned)) << "what was seen never goes back";
  EXPECT_FALSE(seen.Covers(NewMessage("AUDIODEVICECONFIG_CHANGE", 0, {Variant(uint32_t(2))}))) << "no generation";
  // The generation 0 here is lower than what was seen, so the message type is what has to rule
  // this notice out.
  EXPECT_FALSE(seen.Covers(NewMessage("PLAYLIST_CHANGE", 0, {Variant(uint32_t(2)), Variant(int64_t(0))})));
}

TEST(DeviceAssignment, ReadsTheAssignmentFromTheDevicesFile) {
  test::TempDir dir;
  // The assignment for Player0_0 is in the file before the tree has that node. It must be kept
  // until AddPlayer adds the node, and then apply to it.
  test::WriteFile(dir / "devices.ini",
                  "[Playback]\r\nPlayer0_0=BASS:2\r\nDefaultPFL=BASS:3\r\n[Recording]\r\nAircheck_Input1=BASS:0\r\n");
  auto store = MakeRef<TIniFileConfiguration>(dir.Path().string());
  // The tree gets a plain pointer to the store. The local reference is declared before the tree,
  // so it is released after it.
  TTree tree({"BASS:1", "BASS:2", "BASS:3"}, {"NOAUDIO", "BASS:0"}, {"Common"}, store.Get());
  tree.AddPlayer("Player0_0");
  tree.Config->AddNode(TAudioDeviceType::adtRecording, "Aircheck_Input1", "NOAUDIO", "A", IRecordDevice::IID, false);
  EXPECT_EQ(tree.Playback("Player0_0"), "BASS:2");
  EXPECT_EQ(tree.Playback("DefaultPFL"), "BASS:3");
  EXPECT_EQ(IDOf(tree.Config->GetRecordDevice("Aircheck_Input1")), "BASS:0");

  // Handing the tree a new assignment writes no file: the configuration page does that.
  tree.Assign({"Player0_0=BASS:1"});
  // Flush writes out whatever the store still holds back, so an assignment that had wrongly
  // reached the store would now show in the file.
  store->Flush();
  EXPECT_THAT(test::ReadFile(dir / "devices.ini"), HasSubstr("Player0_0=BASS:2"));
}

TEST(DeviceAssignment, AMissingAssignedDeviceIsReportedOncePerNodeAndDevice) {
  TLogCapture log;
  TTree tree({"BASS:1", "BASS:2"});
  tree.AddPlayer("Player0_0");
  tree.AddPlayer("Player0_1");
  tree.Assign({"Player0_0=BASS:2", "Player0_1=BASS:2"});
  TRef<IAudioDevice> second = tree.Output(1);
  tree.Outputs->Delete(1);
  // Two rebuilds follow with the card still missing. The second must add nothing, which leaves one
  // warning per node, two in total.
  tree.Config->UpdateDevices();
  tree.Config->UpdateDevices();
  EXPECT_THAT(SystemLogWarnings(log),
              ::testing::ElementsAre(
                  "The audio device \"BASS:2\" assigned to Player0_0 is missing; \"BASS:1\" is used instead",
                  "The audio device \"BASS:2\" assigned to Player0_1 is missing; \"BASS:1\" is used instead"));

  // Back and gone again: reported again; another missing device for a node is a new report.
  tree.Outputs->Add(second);
  // A rebuild that finds the card present is what makes its next loss a new report. Without this
  // call the tree would not notice that the card had been back.
  tree.Config->UpdateDevices();
  tree.Outputs->Delete(1);
  // Setting the assignment resolves the nodes at once, without UpdateDevices. Player0_0 reports
  // BASS:2 again and Player0_1 reports BASS:7, so the two earlier warnings become four. Player0_1
  // does not report BASS:2 again, since its assignment changed before the next resolution.
  tree.Config->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Player0_1", "BASS:7");
  EXPECT_EQ(SystemLogWarnings(log).size(), 4u);
  EXPECT_THAT(SystemLogWarnings(log).back(), HasSubstr("\"BASS:7\" assigned to Player0_1"));
}

TEST(DeviceAssignment, NoAudioAssignedIsAChoiceAndNeverReportedMissing) {
  TLogCapture log;
  // Before the silent devices are listed (as while the audio module starts) and once they are.
  TTree tree({"BASS:1"}, {"BASS:0"});
  tree.AddPlayer("Player0_0");
  // Neither list has a NOAUDIO device yet. An ordinary missing device would fall back to BASS:1
  // with a warning; this identifier must give no device and no warning.
  tree.Assign({"Default=NOAUDIO"});
  tree.Config->SetAssignment(TAudioDeviceType::adtRecording, NewStrings({"Default=NOAUDIO"}));
  EXPECT_EQ(tree.Playback("Player0_0"), "") << "no sound card stands in for the choice of none";
  EXPECT_EQ(IDOf(tree.Config->GetRecordDevice("Default")), "");
  tree.Outputs->Add(test::MakeFakeOutput(tree.Instance, "NOAUDIO"));
  tree.Config->UpdateDevices();
  EXPECT_EQ(tree.Playback("Player0_0"), "NOAUDIO");
  EXPECT_THAT(SystemLogWarnings(log), ::testing::IsEmpty());
}

TEST(DeviceAssignment, DefaultsThatFormALoopResolveToTheSystemDefault) {
  TLogCapture log;
  TTree tree({"NOAUDIO", "BASS:1"});
  // A names B before B exists. The bracket makes the three additions one update, so the loop is
  // complete when it ends.
  tree.Config->BeginUpdate();
  tree.Config->AddNode(TAudioDeviceType::adtPlayback, "A", "B", "A", IPlaybackDevice::IID, false);
  tree.Config->AddNode(TAudioDeviceType::adtPlayback, "B", "A", "B", IPlaybackDevice::IID, false);
  tree.Config->AddNode(TAudioDeviceType::adtPlayback, "Self", "Self", "S", IPlaybackDevice::IID, false);
  tree.Config->EndUpdate();
  EXPECT_EQ(tree.Playback("A"), "BASS:1");
  EXPECT_EQ(tree.Playback("B"), "BASS:1");
  EXPECT_EQ(tree.Playback("Self"), "BASS:1");
  // A further rebuild must not repeat the warnings. There is one per loop, not per node: A and B
  // lie on the same loop and share a single line.
  tree.Config->UpdateDevices();
  EXPECT_THAT(SystemLogWarnings(log), ::testing::ElementsAre(HasSubstr("A -> B -> A form a loop"),
                                                              HasSubstr("Self -> Self form a loop")));
}

TEST(BaseAudioDevice, AFailedOpeningGivesAWarningAndAnEmptyLocker) {
  TLogCapture log;
  auto instance = MakeRef<TTestInstance>();
  auto device = MakeRef<TFakeOutput>(instance, "BASS:3");
  // With this text set, the fake raises an error instead of creating its locker. GetLocker turns
  // that into the warning and still returns an object, which holds nothing open, so the device's
  // count stays at zero.
  device->fOpenError = "can't find a free sound driver (BASS error 3)";
  TRef<IInterface> locker = device->GetLocker();
  EXPECT_TRUE(locker);
  EXPECT_FALSE(device->Open());
  EXPECT_THAT(SystemLogWarnings(log), ::testing::ElementsAre("Error opening audio device Fake BASS:3: can't find "
                                                              "a free sound driver (BASS error 3)"));
}

TEST(BaseAudioDevice, EveryHolderKeepsTheDeviceOpen) {
  auto instance = MakeRef<TTestInstance>();
  auto device = MakeRef<TFakeOutput>(instance, "BASS:1");
  TRef<IInterface> player = device->GetLocker();
  TRef<IInterface> cart = device->GetLocker();
  // Dropping one of two holders must leave the device open; it closes when the last one goes.
  player = nullptr;
  EXPECT_TRUE(device->Open());
  cart = nullptr;
  EXPECT_FALSE(device->Open());
}

TEST(AudioDeviceList, FindsByExactIDComparesByIdentityAndDeletesByClass) {
  auto instance = MakeRef<TTestInstance>();
  auto list = MakeRef<TPlaybackDeviceList>(instance);
  auto a = MakeRef<TFakeOutput>(instance, "BASS:1", "BASS");
  auto b = MakeRef<TFakeOutput>(instance, "NOAUDIO", "NOAUDIO");
  auto c = MakeRef<TFakeOutput>(instance, "BASS:2", "BASS");
  // The devices go in as IAudioDevice here and as IPlaybackDevice in the list below. Equals
  // therefore has to recognise one object behind different interfaces and cannot rely on the
  // interface types.
  for (auto* d : {a.Get(), b.Get(), c.Get()}) list->Add(TRef<IAudioDevice>(d));
  EXPECT_EQ(list->IndexOfID("BASS:2"), 2);
  EXPECT_EQ(list->IndexOfID("bass:2"), -1);
  EXPECT_EQ(IDOf(list->GetItem(1)), "NOAUDIO");

  auto same = MakeRef<TPlaybackDeviceList>(instance);
  for (auto* d : {a.Get(), b.Get()}) same->Add(TRef<IPlaybackDevice>(d));
  // The second list holds the same first two devices but lacks the third, so a matching beginning
  // is not enough.
  EXPECT_FALSE(list->Equals(TRef<IAudioDeviceList>(same.Get())));
  same->Add(TRef<IPlaybackDevice>(c.Get()));
  EXPECT_TRUE(list->Equals(TRef<IAudioDeviceList>(same.Get()))) << "the same objects, held as other interfaces";
  auto twin = MakeRef<TPlaybackDeviceList>(instance);
  for (const char* id : {"BASS:1", "NOAUDIO", "BASS:2"}) twin->Add(test::MakeFakeOutput(instance, id));
  EXPECT_FALSE(list->Equals(TRef<IAudioDeviceList>(twin.Get()))) << "equal identifiers are not the same devices";
  EXPECT_FALSE(list->Equals(TRef<IAudioDeviceList>()));

  // The first and third devices are of this class. Removing both, with the survivor between them,
  // also checks that deleting one entry does not make the loop skip another.
  list->DeleteByDeviceClass("BASS");
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(IDOf(list->GetAudioDevice(0)), "NOAUDIO");
}

TEST(DeviceAssignment, ResolvingWhileAnotherThreadChangesTheListIsClean) {
  TLogCapture log;  // the assigned cards come and go
  TTree tree({"NOAUDIO", "BASS:1"});
  for (int i = 0; i < 8; ++i) tree.AddPlayer("Player0_" + std::to_string(i));
  tree.Assign({"Player0_0=BASS:2", "Player0_3=BASS:3"});
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    int n = 0;
    while (!stop.load()) {
      // The number alternates between 2 and 3, which are the cards assigned to Player0_0 and
      // Player0_3, so their assigned devices keep appearing and vanishing.
      TRef<IInterface> device = test::MakeFakeOutput(tree.Instance, "BASS:" + std::to_string(2 + n % 2));
      tree.Outputs->Insert(0, device);
      // The silent output was made with the default class "FAKE" as well, so the first round
      // removes it too. Until the next line adds BASS:1, the list is empty.
      tree.Outputs->DeleteByDeviceClass("FAKE");
      tree.Outputs->Add(test::MakeFakeOutput(tree.Instance, "BASS:1"));
      ++n;
    }
  });
  for (int i = 0; i < 300; ++i) {
    tree.Config->UpdateDevices();
    const std::string id = tree.Playback("Player0_" + std::to_string(i % 8));
    // Which device comes back depends on the moment, and an empty identifier is right while the
    // list is empty. What is checked is that the answer is one of the possible ones.
    EXPECT_TRUE(id.empty() || id.rfind("BASS:", 0) == 0 || id == "NOAUDIO") << id;
    tree.Config->GetRegionDevices("Player0_1");
  }
  // The flag must be set before the join, or the changer would never leave its loop. The join must
  // come before the tree goes, because the thread uses it by reference.
  stop = true;
  changer.join();
}

}  // namespace
}  // namespace tarvok
