// The request back ends' common base, the disconnected back end and the user levels.
#include <gtest/gtest.h>

#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "db/db_backend.h"
// The instance interface is only named here: back ends of these tests run without an instance.
#include "classes/instance_data.h"

namespace tarvok {
namespace {

// Runs request back ends without a database or an instance: each is built from a null first
// argument and dbboDummy options. One test sends requests to the disconnected back end and expects
// the same exception for each of them. Another derives a small back end that answers
// ProcessRequest and leaves the rest to the base class, then reads those inherited answers. The
// last test pins the keys, captions and order of the user levels that both back ends report.
TEST(DisconnectedBackend, RefusesEveryRequestAndIsReadOnly) {
  TRef<IDBBackend> backend = MakeRef<TDisconnectedDBBackend>(nullptr, TDBBackendOptions{dbboDummy});
  EXPECT_EQ(backend->GetUserLevel(), ulReadOnly);
  EXPECT_FALSE(backend->IsConnectionAlive());
  struct TRequest {
    const char* Method;
    const char* URL;
    bool WithArguments;
  };
  const TRequest requests[] = {
      {"GET", "/ping", false}, {"GET", "/ping", true}, {"PUT", "/config", true},
      {"POST", "/items/", true}, {"DELETE", "/stations/1", false}, {"", "", false},
  };
  for (const TRequest& r : requests) {
    TRef<IPersistentStorage> upload;
    TRef<IStrings> parameters;
    TRef<IProgressIndicator> progress;
    // Without arguments the three references stay null, so the refusal has to come before any of
    // them is used.
    if (r.WithArguments) {
      upload = MakeRef<TPersistentObject>();
      parameters = NewStrings({"a=1"});
      progress = MakeRef<TDummyProgressIndicator>();
    }
    try {
      backend->ProcessRequest(r.Method, r.URL, "1", ulAdmin, MakeRef<TDummyPermissions>(), upload, parameters,
                              progress);
      // Reached only when no exception came; a non-fatal failure, so the remaining requests are
      // still tried.
      ADD_FAILURE() << r.Method << " " << r.URL << " was answered";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Not connected.");
    }
  }
}

// Overrides ProcessRequest alone, so the level, liveness and options read from it below are the
// base class's own.
class TPongBackend : public TBaseDBBackend {
 public:
  using TBaseDBBackend::TBaseDBBackend;
  TRef<IPersistentStorage> ProcessRequest(const std::string&, const std::string&, const std::string&, TDBUserLevel,
                                          const TRef<IDBPermissions>&, const TRef<IPersistentStorage>&,
                                          const TRef<IStrings>&, const TRef<IProgressIndicator>&) override {
    return MakeRef<TPersistentString>("pong");
  }
};

TEST(BaseBackend, GrantsAdminAndLivesUntilTold) {
  TRef<TPongBackend> backend = MakeRef<TPongBackend>(nullptr, TDBBackendOptions{dbboDummy});
  EXPECT_EQ(backend->GetUserLevel(), ulAdmin);
  EXPECT_TRUE(backend->IsConnectionAlive());
  EXPECT_EQ(backend->GetOptions(), TDBBackendOptions{dbboDummy});
  // The null permissions, upload, parameters and progress do no harm here because TPongBackend
  // ignores its arguments.
  TRef<IDBBackend> asInterface(backend.Get());
  EXPECT_EQ(Supports<IPersistentString>(
                asInterface->ProcessRequest("GET", "/ping", "1", ulDJ, nullptr, nullptr, nullptr, nullptr))
                ->GetValue(),
            "pong");
}

TEST(DBUserLevel, KeysCaptionsAndOrder) {
  EXPECT_EQ(TEnum<TDBUserLevel>::ToKey(ulFolderManager), "FolderManager");
  EXPECT_EQ(TEnum<TDBUserLevel>::ToCaption(ulReadOnly), "read-only");
  EXPECT_EQ(TEnum<TDBUserLevel>::ToCaption(ulAdmin), "Administrator");
  // The fallback is ulAdmin, so getting ulDJ proves that the lower-case key was found; the next
  // line shows the fallback itself.
  EXPECT_EQ(TEnum<TDBUserLevel>::FromKey("dj", ulAdmin), ulDJ);
  EXPECT_EQ(TEnum<TDBUserLevel>::FromKey("Nobody", ulAdmin), ulAdmin);
  // Levels are compared with "<", so their order in the enum carries meaning.
  EXPECT_LT(ulReadOnly, ulStudio);
  EXPECT_LT(ulManager, ulAdmin);
  EXPECT_EQ(TEnum<TDBUserLevel>::kCount, 6);
}

}  // namespace
}  // namespace tarvok
