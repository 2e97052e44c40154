// Tests of the file manager with local files: which copy a file gets, sharing through the registry,
// reads across the switch to the copy, copy failures, database names and names held up on open.
#include "playlist/file_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classes/configuration.h"
#include "playlist/database.h"
#include "playlist/db_connection.h"
#include "platform/exceptions.h"
#include "classes/serializable.h"
#include "services/service_lists.h"
#include "platform/system_utils.h"
#include "playlist/cached_file_data.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/file_manager_fixtures.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::ErrorOf;
using test::TFileTestInstance;

// A gate a seam waits at until the test opens it; it tells the test once someone waits.
class TGate {
 public:
  // Announces the caller before blocking, so the test can tell that a thread has arrived. Once the
  // gate is open it stays open: a seam that calls this again, as one called after each copied
  // block does, passes straight through from then on.
  void Wait() {
    std::unique_lock lock(fMutex);
    ++fWaiting;
    // The arriving thread and the test sleep on the same condition variable with different
    // predicates, so everyone is woken and checks its own. Waking just one sleeper could pick
    // another thread held at the gate.
    fChanged.notify_all();
    fChanged.wait(lock, [&] { return fOpen; });
  }
  void AwaitWaiter() {
    std::unique_lock lock(fMutex);
    // The counter never goes down, so this returns at once when a thread arrived earlier. It does
    // not matter whether the seam or the test gets here first.
    fChanged.wait(lock, [&] { return fWaiting > 0; });
  }
  void Open() {
    std::lock_guard lock(fMutex);
    fOpen = true;
    fChanged.notify_all();
  }

 private:
  std::mutex fMutex;
  std::condition_variable fChanged;
  int fWaiting = 0;
  bool fOpen = false;
};

// The members build on each other: Root comes first because the instance and the cache folder live
// inside it, and being first it is also destroyed last.
struct FileManager : ::testing::Test {
  test::TempDir Root;
  TRef<TFileTestInstance> Instance = TFileTestInstance::Create(Root.Path().string());

  // Runs before the members are destroyed, so the instance shuts down while its folder still
  // exists.
  void TearDown() override { Instance->Finalize(); }

  // Makes a manager of its own for each call, apart from the one the instance holds. An empty
  // cache directory is replaced by the test's folder, so that CacheFiles() sees the copies; a
  // directory that a test has set stays as it is.
  TRef<TFileManager> Manager(TFileManagerSettings iSettings = {}, TFileManagerSeams iSeams = {}) {
    if (iSettings.CacheDirectory.empty()) iSettings.CacheDirectory = Cache();
    return MakeRef<TFileManager>(TRef<IInstanceData>(Instance.Get()), iSettings, std::move(iSeams));
  }
  // The limit counts kilobytes, not bytes: 2048 admits a file of 2000000 bytes and turns away one
  // of 3000000.
  static TFileManagerSettings Settings(int32_t iLimit, TFileManagementOptions iOptions) {
    TFileManagerSettings settings;
    settings.MemoryFileLimit = iLimit;
    settings.Options = iOptions;
    return settings;
  }
  test::TCacheFolder CacheFolder{Root};
  std::string Cache() { return CacheFolder.Path(); }
  std::vector<std::string> CacheFiles() { return CacheFolder.Files(); }
  // A file of iSize bytes that differ from block to block.
  std::string Source(const std::string& iName, size_t iSize) {
    std::string bytes(iSize, '\0');
    // The term i * 7 alone repeats every 256 bytes, which would make all blocks of 4096 bytes
    // alike. Adding i / 4096 shifts each block by one: byte 0 is 0 and byte 4096 is 1, so data
    // read from a neighbouring block does not compare equal. The pattern starts over after 1048576
    // bytes.
    for (size_t i = 0; i < iSize; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    const std::string path = (Root / iName).string();
    test::WriteFile(path, bytes);
    return path;
  }
  std::vector<std::string> Warnings() { return Instance->LogTexts(lcWarning); }
};

// Goes through two layers, the manager's wrapper and the cached file inside it, and throws when
// either is of another type, so a test stops there instead of using a null pointer. The result is
// a plain reference: the caller has to hold iData for as long as it is used.
TCachedFileData& Cached(const TRef<IFileData>& iData) {
  auto* wrapper = dynamic_cast<TFileManagerFileData*>(iData.Get());
  if (!wrapper) throw std::runtime_error("not the file manager's data");
  auto* cached = dynamic_cast<TCachedFileData*>(wrapper->GetChild().Get());
  if (!cached) throw std::runtime_error("not a cached local file");
  return *cached;
}

// ---- choosing the copy -----------------------------------------------------------------------------

TEST_F(FileManager, TheSizeAndTheOptionsChooseTheCopy) {
  const std::string small = Source("small.mp3", 1000);
  const std::string two = Source("two.mp3", 2000000);
  const std::string three = Source("three.mp3", 3000000);
  // The same file by a "//server/share" form of its name.
  const std::string unc = "/" + small;
  struct Case {
    std::string Name;
    std::string File;
    int32_t Limit;
    TFileManagementOptions Options;
    bool OnNetwork;
    TCacheTarget Target;
  };
  // Memory wins whenever the file fits the limit, even for a locked file. Above the limit a
  // temporary file is made if an option asks for a copy: all files, files on the network, or
  // locked files. Otherwise the file is read in place. With a limit of 0 even the file of 1000
  // bytes does not go to memory.
  const Case cases[] = {
      {"limit 0, no options", small, 0, {}, false, TCacheTarget::ctNone},
      {"within the limit", two, 2048, {}, false, TCacheTarget::ctMemory},
      {"above the limit", three, 2048, {}, false, TCacheTarget::ctNone},
      {"above the limit, cache all", three, 2048, {fmoCacheAllFiles}, false, TCacheTarget::ctTempFile},
      {"network mount", small, 0, {fmoCacheNetworkFiles}, true, TCacheTarget::ctTempFile},
      {"local disk", small, 0, {fmoCacheNetworkFiles}, false, TCacheTarget::ctNone},
      {"server/share name", unc, 0, {fmoCacheNetworkFiles}, false, TCacheTarget::ctTempFile},
      {"network mount, not asked", small, 0, {}, true, TCacheTarget::ctNone},
      {"locked, above the limit", small, 0, {fmoLockFiles}, false, TCacheTarget::ctTempFile},
      {"locked, within the limit", small, 2048, {fmoLockFiles}, false, TCacheTarget::ctMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFileManagerSeams seams;
    // The seam stands for the mount check only: a "//" name is told by its form.
    seams.IsNetworkFile = [&](const std::string& iName) { return c.OnNetwork || IsUNCPath(iName); };
    // The manager is a temporary here, so the test holds just the data afterwards. Reading and
    // copying have to work without the test keeping the manager.
    TRef<IFileData> data = Manager(Settings(c.Limit, c.Options), seams)->CreateStreamDataForFile(c.File);
    TCachedFileData& cached = Cached(data);
    // The target is settled when the data is created, so it can be checked before the copy has
    // finished.
    EXPECT_EQ(cached.GetTarget(), c.Target);
    // The copy is made in the background. Without this wait the next check could still find the
    // data served from the source. With no copy to make, the call simply returns.
    cached.WaitForCopy();
    EXPECT_EQ(cached.IsServedFromCopy(), c.Target != TCacheTarget::ctNone);
    EXPECT_EQ(data->GetSize(), int64_t(std::filesystem::file_size(c.File)));
    EXPECT_EQ(test::ReadAll(*data, 65536), test::ReadFile(c.File));
    if (c.Target == TCacheTarget::ctTempFile) {
      // Made in the cache folder, with the file's extension; the same bytes as the file.
      const std::string copy = cached.GetCacheFilename();
      EXPECT_EQ(std::filesystem::path(copy).parent_path(), std::filesystem::path(Cache()));
      EXPECT_EQ(std::filesystem::path(copy).extension(), ".mp3");
      // Searching backwards from position 0 can match at the very start only, so a result of 0
      // means that the name begins with the prefix. The rest of the name differs from copy to
      // copy.
      EXPECT_EQ(std::filesystem::path(copy).filename().string().rfind("Tarvok-", 0), 0u);
      // An outside program compares the two files, so the check does not depend on the reading
      // code under test. Whether it started is asserted separately, to keep a missing tool apart
      // from files that differ.
      test::TProgramResult cmp = test::RunProgram({"cmp", copy, c.File});
      ASSERT_TRUE(cmp.started) << "cmp is missing (diffutils)";
      EXPECT_EQ(cmp.exitCode, 0) << cmp.out;
    } else {
      EXPECT_EQ(cached.GetCacheFilename(), "");
    }
    // This was the last reference, so the temporary file has to be gone by the next line. The
    // reference taken from Cached() must not be used past this point.
    data = nullptr;
    EXPECT_TRUE(CacheFiles().empty()) << "the temporary copy goes with the data";
  }
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(FileManager, SettingsAreReadOnceWithTheirDefaults) {
  TRef<IConfiguration> config = Instance->GetConfig();
  TFileManagerSettings defaults = ReadFileManagerSettings(*config);
  EXPECT_TRUE(defaults.Enabled);
  // Out of the box just files on the network are copied. Together with the memory limit of 0, a
  // local file is read in place by default.
  EXPECT_EQ(defaults.Options, TFileManagementOptions{fmoCacheNetworkFiles});
  EXPECT_EQ(defaults.MemoryFileLimit, 0);
  EXPECT_EQ(defaults.CacheDirectory, "");
  // The instance's own manager keeps its cache files in the temporary folder.
  auto* own = dynamic_cast<TFileManager*>(Instance->GetFileManager().Get());
  ASSERT_NE(own, nullptr);
  // The manager keeps its folder with a slash at the end so that file names can be appended. The
  // expected value gets one only where the temporary folder lacks it: "/tmp" becomes "/tmp/",
  // while "/tmp/" stays.
  EXPECT_EQ(own->GetCacheDirectory(), (Instance->GetTempDir().back() == '/' ? Instance->GetTempDir()
                                                                            : Instance->GetTempDir() + "/"));

  // Each value written here differs from its default checked above, so a setting that the
  // constructor failed to read would show up as the default.
  config->WriteOnOff(ccMain, "FileManagement", "Enabled", false);
  config->WriteOnOff(ccMain, "FileManagement", "CacheNetworkFiles", false);
  config->WriteOnOff(ccMain, "FileManagement", "LockFiles", true);
  config->WriteInteger(ccMain, "FileManagement", "MemoryFileLimit", 20480);
  config->WriteString(ccMain, "FileManagement", "CacheDirectory", Cache());
  // Built without a settings argument, the manager reads them from the instance's configuration.
  // The writes above therefore have to come first.
  TRef<TFileManager> manager = MakeRef<TFileManager>(TRef<IInstanceData>(Instance.Get()));
  EXPECT_FALSE(manager->GetEnabled());
  EXPECT_EQ(manager->GetOptions(), TFileManagementOptions{fmoLockFiles});
  EXPECT_EQ(manager->GetMemoryFileLimit(), 20480);
  EXPECT_EQ(manager->GetCacheDirectory(), Cache() + "/");
  // Setters change the running object only.
  manager->SetMemoryFileLimit(1);
  // The fallback of 0 tells the three outcomes apart: 20480 is the stored value, 1 would mean that
  // the setter wrote through, and 0 that the entry was lost.
  EXPECT_EQ(config->ReadInteger(ccMain, "FileManagement", "MemoryFileLimit", 0), 20480);
}

// ---- sharing ---------------------------------------------------------------------------------------

TEST_F(FileManager, RequestsShareOneCopyWhileAnyoneHoldsIt) {
  // Caching all files with a limit of 0 forces a temporary file, whose name can be followed
  // through the test. A copy in memory would leave nothing to look for on disk.
  TRef<TFileManager> manager = Manager(Settings(0, {fmoCacheAllFiles}));
  const std::string file = Source("song.mp3", 100000);
  TRef<IFileData> first = manager->CreateStreamDataForFile(file);
  TRef<IFileData> second = manager->CreateStreamDataForFile(file);
  // Compares the objects, not their contents: both requests get the very same data.
  EXPECT_EQ(first, second);
  Cached(first).WaitForCopy();
  const std::string copy = Cached(first).GetCacheFilename();

  // The first holder lets go: the others keep the entry, so a later request still shares the copy.
  first = nullptr;
  TRef<IFileData> third = manager->CreateStreamDataForFile(file);
  EXPECT_EQ(third, second);
  // Three requests for the same name leave a single entry, listed under the full path.
  EXPECT_EQ(manager->GetRegisteredNames(), std::vector<std::string>{file});

  second = nullptr;
  third = nullptr;
  // The entry and its file go with the last reference, on the thread that lets go of it, so
  // nothing has to be waited for here.
  EXPECT_TRUE(manager->GetRegisteredNames().empty());
  EXPECT_FALSE(std::filesystem::exists(copy));
  TRef<IFileData> fresh = manager->CreateStreamDataForFile(file);
  Cached(fresh).WaitForCopy();
  // A different file name proves that the copy was made again, since the first one was deleted
  // with its data.
  EXPECT_NE(Cached(fresh).GetCacheFilename(), copy) << "a new request after all released builds a new copy";
}

TEST_F(FileManager, ANameHeldUpOnOpenDelaysNoOtherName) {
  const std::string slow = Source("slow.mp3", 5000), fast = Source("fast.mp3", 5000);
  TGate gate;
  TFileManagerSeams seams;
  // The seam runs for every name that is opened, so it has to pick out the slow one. Waiting for
  // all names would hold up the fast file too, and the test would hang.
  seams.BeforeOpen = [&](const std::string& iName) {
    if (iName == slow) gate.Wait();
  };
  TRef<TFileManager> manager = Manager({}, seams);
  // The launch policy matters: a deferred task would not start before get(), and the wait for
  // someone at the gate would never end.
  auto first = std::async(std::launch::async, [&] { return manager->CreateStreamDataForFile(slow); });
  // Makes sure that the first request is inside its open before the others start. Otherwise the
  // fast file could be opened before anything was held up, and the test would show nothing.
  gate.AwaitWaiter();
  // A second request for the held-up name waits for it ...
  auto second = std::async(std::launch::async, [&] { return manager->CreateStreamDataForFile(slow); });
  // ... while another name opens at once.
  TRef<IFileData> other = manager->CreateStreamDataForFile(fast);
  EXPECT_EQ(test::ReadAll(*other), test::ReadFile(fast));
  // Running out of time is the expected result: a request that did not wait for the held-up open
  // would be ready by now.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Has to come before the two get() calls, which would otherwise wait for threads that nobody
  // lets go.
  gate.Open();
  TRef<IFileData> a = first.get(), b = second.get();
  EXPECT_EQ(a, b);
}

TEST_F(FileManager, ARequestThatWaitedForAFailedOpenGetsItsError) {
  const std::string missing = (Root / "gone.mp3").string();
  TGate gate;
  TFileManagerSeams seams;
  seams.BeforeOpen = [&](const std::string& iName) {
    if (iName == missing) gate.Wait();
  };
  TRef<TFileManager> manager = Manager({}, seams);
  // The error is caught on the thread that made the request and turned into its text, so the
  // futures carry strings that can be compared after both threads are done.
  auto open = [&] { return ErrorOf([&] { manager->CreateStreamDataForFile(missing); }); };
  auto first = std::async(std::launch::async, open);
  gate.AwaitWaiter();
  // The second request waits for the first one's open and is given the error it ends with (one
  // error object, read on both threads and freed by the last).
  auto second = std::async(std::launch::async, open);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.Open();
  const std::string expected = "Cannot open file " + missing + ": No such file or directory";
  EXPECT_EQ(first.get(), expected);
  EXPECT_EQ(second.get(), expected);
  // The failed open leaves no entry behind, although two requests were attached to it.
  EXPECT_TRUE(manager->GetRegisteredNames().empty());
}

// ---- reading across the switch ---------------------------------------------------------------------

TEST_F(FileManager, ReadsGoOnFromTheFirstMomentAcrossTheSwitchAndAfterTheSourceChanges) {
  const std::string file = Source("song.mp3", 200000);
  const std::string original = test::ReadFile(file);
  for (bool lock : {false, true}) {
    SCOPED_TRACE(lock ? "locked" : "not locked");
    // A new gate for each pass, since an opened one no longer holds anything. It is declared
    // before the data, so it outlives the copy that waits at it.
    TGate gate;
    TFileManagerSeams seams;
    seams.AfterCopyBlock = [&](const std::string&, int64_t) { gate.Wait(); };
    TRef<IFileData> data =
        Manager(Settings(0, lock ? TFileManagementOptions{fmoLockFiles} : TFileManagementOptions{fmoCacheAllFiles}),
                seams)
            ->CreateStreamDataForFile(file);
    gate.AwaitWaiter();
    EXPECT_FALSE(Cached(data).IsServedFromCopy());
    // The copy is held at the gate, so these bytes come from the source. A read that waited for
    // the copy would hang here, because the gate opens further down.
    EXPECT_EQ(test::ReadAll(*data, 1000), original);
    gate.Open();
    Cached(data).WaitForCopy();
    EXPECT_TRUE(Cached(data).IsServedFromCopy());

    // A writer that asks for a lock is refused while a locked file plays.
    const int writer = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Zeroed fields make the lock cover the whole file: it starts at offset 0, and a length of 0
    // means up to the end. Locks of an open file description also require the process field to be
    // 0.
    struct flock writeLock {};
    writeLock.l_type = F_WRLCK;
    // Locks of this kind belong to the open file and not to the process, so the manager's lock
    // conflicts with this one although both are taken in the same process. The call does not wait:
    // it fails at once when the file is locked and succeeds when it is not.
    EXPECT_EQ(::fcntl(writer, F_OFD_SETLK, &writeLock) == 0, !lock);
    writeLock.l_type = F_UNLCK;
    ::fcntl(writer, F_OFD_SETLK, &writeLock);
    // What plays is the private copy: rewriting the file in place changes nothing of it.
    const std::string other(original.size(), 'x');
    // The locks are advisory, so this write goes through in both passes, even where the lock was
    // refused. It overwrites the same file with as many bytes, which a reader still using the
    // source would notice.
    ASSERT_EQ(::pwrite(writer, other.data(), other.size(), 0), ssize_t(other.size()));
    ::close(writer);
    EXPECT_EQ(test::ReadAll(*data, 4096), original);
    // Puts the content back for the next pass and for the part after the loop, which compare with
    // the original again.
    test::WriteFile(file, original);
  }
  // Without a lock the file may go while its copy plays on.
  TRef<IFileData> data = Manager(Settings(0, {fmoCacheAllFiles}))->CreateStreamDataForFile(file);
  // The file may be removed only after the copy is complete; from then on the reads no longer need
  // the source.
  Cached(data).WaitForCopy();
  std::filesystem::remove(file);
  EXPECT_EQ(test::ReadAll(*data), original);
}

// ---- failures --------------------------------------------------------------------------------------

TEST_F(FileManager, NamesThatCannotBeServedRaiseAndRegisterNothing) {
  TRef<TFileManager> manager = Manager();
  const std::string missing = (Root / "gone.mp3").string();
  struct Case {
    std::string Name, Error;
  };
  // The "ram:" prefix is recognised in either case, and the database name fails because no
  // database has been added to this instance. The missing file and the folder carry the system's
  // own reason after the name.
  const Case cases[] = {
      {"", "No filename given"},
      {"ram:x", "Cannot access RAM data from here."},
      {"RAM:cart 1", "Cannot access RAM data from here."},
      {"dbserver:1234", "Cannot resolve URL: dbserver:1234"},
      {missing, "Cannot open file " + missing + ": No such file or directory"},
      {Root.Path().string(), "Cannot open file " + Root.Path().string() + ": Is a directory"},
      {"gopher://x", "Invalid protocol: gopher"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { manager->CreateStreamDataForFile(c.Name); }), c.Error) << c.Name;
    EXPECT_TRUE(manager->GetRegisteredNames().empty()) << c.Name;
  }
  // After a failure the name is tried afresh.
  test::WriteFile(missing, "now here");
  // The same manager gets the name that failed in the loop, so an error it had remembered would
  // come up again here.
  EXPECT_EQ(test::ReadAll(*manager->CreateStreamDataForFile(missing)), "now here");
}

TEST_F(FileManager, AFailedCopyIsLoggedAndReadsGoOnFromTheFile) {
  const std::string file = Source("growing.mp3", 100000);
  const std::string original = test::ReadFile(file);
  TFileManagerSeams seams;
  seams.AfterCopyBlock = [&](const std::string&, int64_t iCopied) {
    // Adds four bytes to the source after the first 16384 have been copied, so the file grows from
    // 100000 to 100004 bytes in the middle of the copy. The first 100000 bytes stay the same,
    // which lets the reads below still be compared with the original.
    if (iCopied == 16384) test::WriteFile(file, original + "more");
  };
  TRef<IFileData> data = Manager(Settings(2048, {}), seams)->CreateStreamDataForFile(file);
  Cached(data).WaitForCopy();
  EXPECT_FALSE(Cached(data).IsServedFromCopy());
  EXPECT_EQ(test::ReadAll(*data), original) << "the size of the file when it was opened";
  // Asserted rather than expected, because the next line takes the first element of the list.
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0].rfind("Error caching " + file + ": Stream size differs: ", 0), 0u) << Warnings()[0];

  // A cache folder that cannot hold files.
  test::WriteFile(Root / "plain", "");
  TFileManagerSettings settings = Settings(0, {fmoCacheAllFiles});
  // The path leads through a plain file, so the folder can neither be found nor made. Because it
  // is not empty, Manager() does not replace it with the test's cache folder.
  settings.CacheDirectory = (Root / "plain" / "cache").string();
  data = Manager(settings)->CreateStreamDataForFile(file);
  Cached(data).WaitForCopy();
  EXPECT_FALSE(Cached(data).IsServedFromCopy());
  // The new manager has a registry of its own and opens the file afresh, so it sees all 100004
  // bytes, while the earlier data kept to the size it had found.
  EXPECT_EQ(test::ReadAll(*data), original + "more");
  // The log belongs to the instance and keeps the warning of the first half, so the new one is the
  // second.
  ASSERT_EQ(Warnings().size(), 2u);
  EXPECT_EQ(Warnings()[1].rfind("Error caching " + file + ": Cannot create file " + settings.CacheDirectory + "/Tarvok-", 0),
            0u)
      << Warnings()[1];
}

// ---- database names --------------------------------------------------------------------------------

// Resolves the names it was given; counts the questions.
class TServerDatabase : public TConfigObject, public virtual IDBClientDatabase {
  TARVOK_CLASS_ATTRIBUTES(TServerDatabase, ClassIDAttribute("ServerDatabase"))
  TARVOK_SERIALIZABLE(TServerDatabase, TConfigObject)
 public:
  TServerDatabase(const TRef<IInstanceData>& iInstance, std::map<std::string, std::string> iNames)
      : TConfigObject(iInstance), Names(std::move(iNames)) {}
  void SetActiveSync() override {}
  std::string GetUniqueID() override { return "server" + std::to_string(Names.size()); }
  TDBOptions GetOptions() override { return {}; }
  TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string&, bool) override { return nullptr; }
  std::string GetHost() override { return {}; }
  void SetHost(const std::string&) override {}
  int32_t GetPort() override { return 0; }
  void SetPort(int32_t) override {}
  bool GetUseSSL() override { return false; }
  void SetUseSSL(bool) override {}
  void GetDownloadLogin(std::string& oUser, std::string& oPassword) override {
    oUser.clear();
    oPassword.clear();
  }
  // Counts the question before looking, so names it does not know count as well. On failure oURL
  // is left untouched.
  bool ResolveDBUrl(const std::string& iFilename, std::string& oURL) override {
    ++Asked;
    auto it = Names.find(iFilename);
    if (it == Names.end()) return false;
    oURL = it->second;
    return true;
  }
  std::map<std::string, std::string> Names;
  int Asked = 0;
};

TEST_F(FileManager, ADatabaseNameOpensTheAddressTheFirstAnsweringDatabaseGives) {
  const std::string file = Source("from the server.mp3", 3000), other = Source("other.mp3", 10);
  TRef<IInstanceData> data(Instance.Get());
  auto silent = MakeRef<TServerDatabase>(data, std::map<std::string, std::string>{});
  auto answering = MakeRef<TServerDatabase>(data, std::map<std::string, std::string>{{"dbserver:7", file}});
  auto late = MakeRef<TServerDatabase>(data, std::map<std::string, std::string>{{"dbserver:7", other}});
  // The databases are asked in the order in which they are added here: one that knows no name, one
  // that gives the right file, and one that would give the wrong file for the same name.
  for (const auto& db : {silent, answering, late}) Instance->GetDatabases()->Add(TRef<IInterface>(db.Get()));

  TRef<TFileManager> manager = Manager();
  TRef<IFileData> byName = manager->CreateStreamDataForFile("dbserver:7");
  EXPECT_EQ(test::ReadAll(*byName), test::ReadFile(file));
  // The entry is kept under the address the name was resolved to, not under the database name.
  // That is why the request by path on the next line shares the same data.
  EXPECT_EQ(manager->GetRegisteredNames(), std::vector<std::string>{file});
  EXPECT_EQ(manager->CreateStreamDataForFile(file), byName);
  // The search ended at the first answer. This has to be checked before the next request: no
  // database knows "dbserver:8", so the search for it can go on to the last one.
  EXPECT_EQ(late->Asked, 0);
  EXPECT_EQ(ErrorOf([&] { manager->CreateStreamDataForFile("dbserver:8"); }), "Cannot resolve URL: dbserver:8");
}

}  // namespace
}  // namespace tarvok
