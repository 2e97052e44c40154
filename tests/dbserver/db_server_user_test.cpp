// Tests of the database server's accounts: their configuration as Python's configparser reads it,
// old MD5 digests made by md5sum, the order of matching, the remembered logins and their
// forgetting, and generated passwords.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "classes/configuration.h"
#include "classes/list_fixtures.h"
#include "classes/run_tool.h"
#include "classes/test_instance.h"
#include "dbserver/db_server_user.h"
#include "dbserver/login_cache.h"
#include "musicdb/db_server_protocol.h"
#include "platform/base64.h"
#include "platform/password_hash.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::RunTool;
using test::TempDir;
using test::TToolResult;
using test::Values;

// Drives the account list through logins and checks the outcome against python3, md5sum or the
// stored value itself. Tests build accounts with clear passwords or load them with stored ones,
// add them to the list and then log in, comparing the account found by identity, since several may
// share a login. The number of remembered logins is read beside the results, because an answer
// from memory has to equal a full password check. Accounts and list share one instance, so the
// list is released first, then the dispatcher is drained and stopped.
class DBServerUserTest : public ::testing::Test {
 protected:
  // A list that reads its configuration creates accounts from sections whose Type names the class,
  // so the class has to be registered before the round trip.
  DBServerUserTest() { instance->Factory().RegisterClass(IDBServerUser::IID, CreateAdapter<TDBServerUser>(), 0); }
  ~DBServerUserTest() override {
    // Released here because members are destroyed only after this body, when the dispatcher has
    // already stopped.
    users = nullptr;
    test::Quiesce(instance->GetMessageDispatcher().Get());
    instance->StopDispatcher();
  }

  // Takes the password as clear text; the level stays at the default, Admin. The account is in no
  // list until the caller adds it.
  TRef<TDBServerUser> NewUser(const std::string& iLogin, const std::string& iPassword,
                              const std::string& iDescription = "") {
    TRef<TDBServerUser> user = MakeRef<TDBServerUser>(instance);
    user->SetLogin(iLogin);
    user->SetPassword(iPassword);
    user->SetDescription(iDescription);
    return user;
  }
  // The account that the list finds, or null.
  TRef<IDBServerUser> Login(const std::string& iLogin, const std::string& iPassword) {
    TRef<IDBServerUser> account;
    // The result and the reference have to agree on every login made through this helper: found
    // with an account, or not found with null.
    const bool found = users->Authenticate(iLogin, iPassword, account);
    EXPECT_EQ(found, account != nullptr);
    return account;
  }
  // The MD5 digest md5sum gives for the bytes.
  std::string Md5sum(const std::string& iBytes) {
    // A file can carry bytes that are not valid UTF-8, such as the lone E4 of the Windows-1252
    // case, without passing them on a command line.
    const std::string file = (dir / "password").string();
    test::WriteFile(file, iBytes);
    const TToolResult r = RunTool({"md5sum", file});
    EXPECT_TRUE(r.started) << "md5sum (coreutils) is missing";
    // md5sum prints 32 hex digits and then the file name; only the digits are kept.
    return r.output.substr(0, 32);
  }
  std::vector<std::string> Warnings() {
    std::vector<std::string> texts;
    for (const auto& [category, text] : log.Entries())
      if (category == lcWarning) texts.push_back(text);
    return texts;
  }

  TempDir dir;
  test::TLogCapture log;
  TRef<test::TListInstance> instance = MakeRef<test::TListInstance>();
  // Built from the instance, so it has to be declared after it.
  TRef<TDBServerUserList> users = MakeRef<TDBServerUserList>(instance);
};

TEST_F(DBServerUserTest, ConfigurationRoundTripAsConfigParserReadsIt) {
  // The password holds a space and a two-byte UTF-8 letter, so the login after reading back also
  // shows that such bytes reach the hash unchanged.
  users->Add(TRef<IInterface>(NewUser("studio", "Geheim \xC3\xA4", "Studio A").Get()));
  TRef<TDBServerUser> dj = NewUser("dj", "spin");
  dj->SetUserLevel(ulDJ);
  users->Add(TRef<IInterface>(dj.Get()));
  {
    TRef<IConfiguration> config = MakeRef<TIniFileConfiguration>(dir.Path().string());
    // Each account becomes a section named by the prefix and its index, here User0 and User1, so
    // the order of the list survives in the file.
    config->WriteMultiSectionValues("dbserver", "User", users->GetConfig());
    // Python opens the file next, so the values have to be on disk by then.
    config->Flush();
  }
  const std::string file = (dir / "dbserver.ini").string();
  // Interpolation is off so that a % in a value stays plain text, and optionxform keeps the case
  // of the keys, which configparser would otherwise turn to lower case. The last line printed
  // looks for both clear passwords in the whole file, hence the expected "False False".
  const TToolResult r = RunTool(
      {"python3", "-c",
       "import configparser, sys\n"
       "c = configparser.ConfigParser(interpolation=None)\n"
       "c.optionxform = str\n"
       "c.read(sys.argv[1], encoding='utf-8')\n"
       "for s in c.sections():\n"
       "    u = c[s]\n"
       "    print(s, u['Type'], u['Login'], u['Password'].startswith('pbkdf2-sha256$'), repr(u['Description']),"
       " u['UserLevel'])\n"
       "print('Geheim' in open(sys.argv[1], encoding='utf-8').read(), 'spin' in open(sys.argv[1]).read())\n",
       file});
  ASSERT_TRUE(r.started) << "python3 is missing (scripts/install-deps installs it)";
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output,
            "User0 DBServerUser studio True 'Studio A' Admin\n"
            "User1 DBServerUser dj True '' DJ\n"
            "False False\n");

  // Read back by a list of its own: the same accounts log in.
  TRef<TDBServerUserList> loaded = MakeRef<TDBServerUserList>(instance);
  loaded->SetConfig(MakeRef<TIniFileConfiguration>(dir.Path().string())->ReadMultiSectionValues("dbserver", "User"));
  ASSERT_EQ(loaded->GetCount(), 2);
  TRef<IDBServerUser> account;
  ASSERT_TRUE(loaded->Authenticate("dj", "spin", account));
  EXPECT_EQ(account->GetUserLevel(), ulDJ);
  ASSERT_TRUE(loaded->Authenticate("studio", "Geheim \xC3\xA4", account));
  // The caption adds the description in brackets only if there is one; the account without a
  // description shows just its login.
  EXPECT_EQ(account->GetCaption(), "studio (Studio A)");
  EXPECT_EQ(loaded->GetItem(1)->GetCaption(), "dj");
  // Loading takes the stored hash as it stands. Were it hashed again on the way in, the two texts
  // would differ and the password would no longer match.
  EXPECT_EQ(account->GetPassword(), users->GetItem(0)->GetPassword());
}

TEST_F(DBServerUserTest, UserLevelIsReadByKeyAndKeptWhenMissingOrUnknown) {
  TRef<TDBServerUser> user = MakeRef<TDBServerUser>(instance);
  EXPECT_EQ(user->GetUserLevel(), ulAdmin);
  // Moved off the default first, so that a kept level can be told from one reset to Admin.
  user->SetUserLevel(ulDJ);
  // The steps build on each other, as one account goes through them all: Boss and the missing key
  // leave DJ, Manager and ReadOnly replace it, and the empty value leaves ReadOnly.
  const std::pair<std::vector<std::string>, TDBUserLevel> steps[] = {
      {{"Login=a", "UserLevel=Boss"}, ulDJ},
      {{"Login=a"}, ulDJ},
      {{"UserLevel=Manager"}, ulManager},
      {{"UserLevel=ReadOnly"}, ulReadOnly},
      {{"UserLevel="}, ulReadOnly},
  };
  for (const auto& [lines, level] : steps) {
    SCOPED_TRACE(lines.back());
    user->SetConfig(Values(lines));
    EXPECT_EQ(user->GetUserLevel(), level);
  }
  // Missing texts are empty.
  user->SetConfig(Values({"Login=a", "Description=d"}));
  // This configuration names neither login nor description, so the values of the one before must
  // go, unlike the level, which would be kept.
  user->SetConfig(Values({"UserLevel=DJ"}));
  EXPECT_EQ(user->GetLogin(), "");
  EXPECT_EQ(user->GetDescription(), "");
}

TEST_F(DBServerUserTest, LegacyDigestsLogInOnceAndAreReplacedByAHash) {
  struct TCase {
    std::string Password;
    std::string DigestOf;  // the bytes an older configuration hashed
    bool UpperCase;
  };
  const TCase cases[] = {
      {"pw", "pw", false},
      {"K\xC3\xA4se", "K\xC3\xA4se", false},  // UTF-8 bytes
      {"K\xC3\xA4se", "K\xE4se", true},       // Windows-1252 bytes, digest in capitals
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Password + (c.UpperCase ? " upper" : ""));
    std::string digest = Md5sum(c.DigestOf);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    if (c.UpperCase)
      for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The last two cases share login and password, so an account left over from the second would
    // answer the third before its own digest was tried.
    users->Clear();
    TRef<TDBServerUser> user = MakeRef<TDBServerUser>(instance);
    // The digest goes in through the configuration because SetPassword takes clear text and would
    // hash the digest itself.
    user->SetConfig(Values({"Login=u", "Password=" + digest}));
    users->Add(TRef<IInterface>(user.Get()));

    // The refusals come before the first good login, so that the digest can be checked as
    // untouched by failed attempts.
    EXPECT_FALSE(Login("U", c.Password)) << "the login's letter case counts";
    EXPECT_FALSE(Login("u", "PW")) << "the password's letter case counts";
    EXPECT_EQ(user->GetPassword(), digest);
    EXPECT_EQ(Login("u", c.Password).Get(), static_cast<IDBServerUser*>(user.Get()));
    const std::string stored = user->GetPassword();
    EXPECT_TRUE(IsPasswordHash(stored)) << stored;
    // The new hash is made from the password as typed now, in UTF-8, even where the digest came
    // from Windows-1252 bytes.
    EXPECT_TRUE(VerifyPasswordHash(stored, c.Password));
    EXPECT_EQ(users->GetConfig()->GetItem(0)->ReadString("Password", ""), stored);  // the next save writes it
    // Asks the account directly, past the list's memory, so the new hash is really checked; the
    // value must then stay as it is.
    EXPECT_TRUE(user->Authenticate("u", c.Password));
    EXPECT_EQ(user->GetPassword(), stored);
  }
}

TEST_F(DBServerUserTest, TheFirstMatchingAccountWinsAlsoAfterChanges) {
  TRef<TDBServerUser> first = NewUser("studio", "pw", "first"), second = NewUser("studio", "pw", "second");
  TRef<TDBServerUser> other = NewUser("studio", "other", "other");
  // The list starts as other, first, second: all share a login, and the last two share the
  // password as well.
  for (const auto& user : {other, first, second}) users->Add(TRef<IInterface>(user.Get()));
  for (int round = 0; round < 2; ++round) {  // the second from memory
    EXPECT_EQ(Login("studio", "pw").Get(), static_cast<IDBServerUser*>(first.Get()));
    EXPECT_EQ(Login("studio", "other").Get(), static_cast<IDBServerUser*>(other.Get()));
  }
  // Four logins succeeded, but with two different pairs of login and password, so two are
  // remembered.
  EXPECT_EQ(users->RememberedLogins(), 2u);
  users->Move(2, 0);  // second, other, first
  // The order decides who wins, so a move has to empty the memory; otherwise studio with pw would
  // still give first, although second now stands before it.
  EXPECT_EQ(users->RememberedLogins(), 0u);
  EXPECT_EQ(Login("studio", "pw").Get(), static_cast<IDBServerUser*>(second.Get()));
  EXPECT_EQ(Login("studio", "other").Get(), static_cast<IDBServerUser*>(other.Get()));
  // An earlier account that takes the same password is the match at once.
  second->SetPassword("other");
  EXPECT_EQ(Login("studio", "other").Get(), static_cast<IDBServerUser*>(second.Get()));
  EXPECT_EQ(Login("studio", "pw").Get(), static_cast<IDBServerUser*>(first.Get()));
}

TEST_F(DBServerUserTest, ChangedOrRemovedAccountsRefuseTheOldLoginAtOnce) {
  enum class TChange { Password, Login, Config, Delete };
  for (TChange change : {TChange::Password, TChange::Login, TChange::Config, TChange::Delete}) {
    for (bool remembered : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(change)) + (remembered ? " remembered" : " fresh"));
      users = MakeRef<TDBServerUserList>(instance);
      TRef<TDBServerUser> user = NewUser("studio", "old");
      users->Add(TRef<IInterface>(user.Get()));
      // A fresh list refuses by the password check alone; a remembered login must also be
      // forgotten when the account changes.
      if (remembered) {
        ASSERT_TRUE(Login("studio", "old"));
        ASSERT_EQ(users->RememberedLogins(), 1u);
      }
      switch (change) {
        case TChange::Password: user->SetPassword("new"); break;
        case TChange::Login: user->SetLogin("booth"); break;
        // A configuration carries the stored form, so the new password is hashed first.
        case TChange::Config: user->SetConfig(Values({"Login=studio", "Password=" + HashPassword("new")})); break;
        case TChange::Delete: users->Delete(0); break;
      }
      EXPECT_FALSE(Login("studio", "old"));
      EXPECT_EQ(users->RememberedLogins(), 0u);
      // After a new login or a deletion no account is called studio, so there is no new password
      // to try.
      if (change == TChange::Password || change == TChange::Config) {
        EXPECT_TRUE(Login("studio", "new"));
      }
    }
  }
}

TEST_F(DBServerUserTest, BadHeadersAndEmptyLoginsMatchNoAccount) {
  // An account with an empty login and the password x exists so that the header for ":x" would
  // find a match if empty logins were allowed.
  users->Add(TRef<IInterface>(NewUser("", "x").Get()));
  users->Add(TRef<IInterface>(NewUser("studio", "pw").Get()));
  // Among these are a missing colon, characters outside Base64, a wrong scheme and a password with
  // an added newline. Cutting the first character of the encoded pair leaves 11 of 12, which is no
  // whole number of Base64 groups.
  const std::string headers[] = {
      "", "Basic", "Basic ", "Basic " + Base64Encode("studio"), "Basic " + Base64Encode("studio") + "!",
      "Basic %%%%", "Basic " + Base64Encode(":x"), "Basic " + Base64Encode("studio:pw").substr(1),
      "Digest " + Base64Encode("studio:pw"), "Basic " + Base64Encode("studio:pw\n"),
  };
  for (const std::string& header : headers) {
    SCOPED_TRACE(header);
    std::string login, password;
    TRef<IDBServerUser> account;
    // A header may be turned down by the parser or by the list; either way nothing may be thrown
    // and the account has to stay null.
    EXPECT_NO_THROW({
      if (ParseBasicAuthorization(header, login, password)) users->Authenticate(login, password, account);
    });
    EXPECT_EQ(account.Get(), nullptr);
  }
  EXPECT_TRUE(Login("studio", "pw"));
  EXPECT_EQ(users->RememberedLogins(), 1u);  // failures are never remembered
}

TEST_F(DBServerUserTest, AStoredValueOfNeitherFormNeverMatchesAndIsLoggedOnce) {
  // The last value has the 32 characters of an MD5 digest but ends in g, which is no hex digit;
  // the second has only the prefix of a hash. An empty value must not let an empty password in.
  const std::string values[] = {"clear-secret", "pbkdf2-sha256$x$y$z", "", "0123456789abcdef0123456789abcdeg"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    users = MakeRef<TDBServerUserList>(instance);
    TRef<TDBServerUser> user = MakeRef<TDBServerUser>(instance);
    user->SetConfig(Values({"Login=studio", "Password=" + value}));
    users->Add(TRef<IInterface>(user.Get()));
    // The log runs on through all the values, so only the growth is counted.
    const size_t before = Warnings().size();
    for (const std::string& password : {value, std::string("clear-secret"), std::string()})
      EXPECT_FALSE(Login("studio", password));
    // The fourth attempt, made at the account itself, shares the single warning with the three
    // made through the list.
    EXPECT_FALSE(user->Authenticate("studio", value));
    const std::vector<std::string> warnings = Warnings();
    ASSERT_EQ(warnings.size(), before + 1);
    EXPECT_NE(warnings.back().find("studio"), std::string::npos) << warnings.back();
    // The warning names the login but must not show the stored value, which may be a clear
    // password. An empty text is found in any string, so it is left out.
    if (!value.empty()) {
      EXPECT_EQ(warnings.back().find(value), std::string::npos) << warnings.back();
    }
  }
}

TEST_F(DBServerUserTest, RememberedLoginsHoldUnderConcurrentRequests) {
  TRef<TDBServerUser> studio = NewUser("studio", "pw"), other = NewUser("other", "x");
  users->Add(TRef<IInterface>(studio.Get()));
  users->Add(TRef<IInterface>(other.Get()));
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        TRef<IDBServerUser> account;
        if (!users->Authenticate("studio", "pw", account) || account.Get() != static_cast<IDBServerUser*>(studio.Get()))
          ++wrong;
        // A wrong password for the same login runs between the good ones, so a remembered success
        // must not cover other passwords.
        if (users->Authenticate("studio", "nope", account)) ++wrong;
      }
    });
  // Each change of another account makes the threads check the password again.
  for (int i = 0; i < 3; ++i) {
    other->SetDescription("round " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Set before joining, as the threads loop until they see it.
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(DBServerUserTest, LoginCacheKeepsTheNewestLoginsUpToItsCapacity) {
  TLoginCache cache;
  TRef<IDBServerUser> account(NewUser("studio", "pw").Get());
  std::vector<TLoginCache::TKey> keys;
  // Ten more than fit: keys 0 to 9 have to go, so key 9 is the last one dropped and key 10 the
  // oldest one kept.
  for (size_t i = 0; i < TLoginCache::kCapacity + 10; ++i) {
    keys.push_back(TLoginCache::KeyOf("user" + std::to_string(i), "pw"));
    cache.Remember(keys.back(), account);
  }
  EXPECT_EQ(cache.Size(), TLoginCache::kCapacity);
  EXPECT_FALSE(cache.Find(keys[9]));
  EXPECT_TRUE(cache.Find(keys[10]));
  EXPECT_TRUE(cache.Find(keys.back()));
  // Keys tell login and password apart wherever the boundary lies.
  EXPECT_NE(TLoginCache::KeyOf("ab", "c"), TLoginCache::KeyOf("a", "bc"));
  EXPECT_EQ(TLoginCache::KeyOf("a", "bc"), TLoginCache::KeyOf("a", "bc"));
  EXPECT_EQ(std::set<TLoginCache::TKey>(keys.begin(), keys.end()).size(), keys.size());
  cache.Clear();
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(DBServerPassword, GeneratedPasswordsAreTwelveLettersOrDigitsAndAllDifferent) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::set<std::string> drawn;
  std::set<char> used;
  for (int i = 0; i < 1000; ++i) {
    const std::string password = GenerateServerPassword();
    ASSERT_EQ(password.size(), 12u);
    for (char c : password) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << password;
      used.insert(c);
    }
    drawn.insert(password);
  }
  // There are 62 to the power of 12 possible passwords, about 3.2e21, so a repeat within 1000
  // draws is practically ruled out.
  EXPECT_EQ(drawn.size(), 1000u);
  // 12,000 draws leave no letter of the 62 out unless the draw is skewed.
  EXPECT_EQ(used.size(), alphabet.size());
}

}  // namespace
}  // namespace tarvok
