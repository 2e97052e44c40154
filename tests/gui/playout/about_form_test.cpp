// Tests of the about box: the version line and the library lines of the credits, the translation
// catalogue's header on the Localization tab (compared with what msgunfmt prints, and empty for a
// missing, header-less or damaged catalogue), the three ways to close it, and a screenshot.
#include "gui/playout/about_form.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "gui/base/gui_fixture.h"
#include "gui/base/png_store.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "services/test_tarvok_instance.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using gui::TAboutForm;

// Fixture whose tests change three process-wide settings: the folder bound to the text domain, the
// LANGUAGE variable and the LC_MESSAGES locale. SetUp records all three and TearDown puts them
// back, since they would otherwise carry over into later tests of the same process.
class AboutForm : public ::testing::Test {
 public:
  // Asking for the store serves as a probe: an EMessage is taken to mean that the images are not
  // set up yet, so they are initialised only when no earlier suite of this process has done it.
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    try {
      gui::PNGStore();
    } catch (const EMessage&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  void SetUp() override {
    // With a null folder bindtextdomain only reports the current binding. The text belongs to
    // gettext, so it is copied before a test binds another folder.
    const char* bound = bindtextdomain(kTextDomain, nullptr);
    fOldBinding = bound ? bound : "";
    const char* language = std::getenv("LANGUAGE");
    // An unset variable is kept apart from an empty one, because TearDown has to unset it in the
    // first case and restore the empty text in the second.
    fOldLanguage = language ? std::optional<std::string>(language) : std::nullopt;
    // A null locale makes setlocale a query. Its result may be overwritten by the next setlocale
    // call, hence the copy.
    fOldLocale = std::setlocale(LC_MESSAGES, nullptr);
  }
  void TearDown() override {
    if (fOldLanguage)
      setenv("LANGUAGE", fOldLanguage->c_str(), 1);
    else
      unsetenv("LANGUAGE");
    std::setlocale(LC_MESSAGES, fOldLocale.c_str());
    if (!fOldBinding.empty()) bindtextdomain(kTextDomain, fOldBinding.c_str());
  }

  // The catalogue file of language iLanguage under the test's folder.
  std::filesystem::path CataloguePath(const std::string& iLanguage) {
    // This is the layout in which gettext looks below a bound folder: "de" gives
    // de/LC_MESSAGES/Tarvok.mo.
    return fCatalogues.Path() / iLanguage / "LC_MESSAGES" / "Tarvok.mo";
  }
  // Compiles iPo with msgfmt into the catalogue of iLanguage.
  std::filesystem::path Compile(const std::string& iLanguage, const std::string& iPo) {
    const std::filesystem::path mo = CataloguePath(iLanguage);
    // msgfmt does not create the folders of its output file, so they must exist before it runs.
    std::filesystem::create_directories(mo.parent_path());
    const std::filesystem::path po = fCatalogues.Path() / (iLanguage + ".po");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before msgfmt reads it.
    std::ofstream(po, std::ios::binary) << iPo;
    test::TProgramResult r = test::RunProgram({"msgfmt", "-o", mo.string(), po.string()});
    // These are EXPECT checks because ASSERT macros need a function that returns void. After a
    // failure the path is still returned, though no file may be there.
    EXPECT_TRUE(r.started) << "msgfmt is not installed (scripts/install-deps installs gettext)";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return mo;
  }
  // Makes iLanguage the active language of the "Tarvok" domain, bound to the test's folder.
  void Activate(const std::string& iLanguage) {
    // gettext ignores LANGUAGE under the "C" locale; C.UTF-8 is enough.
    ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
    // For gettext LANGUAGE takes precedence over the language of the locale, so no locale for the
    // tested language has to be installed.
    setenv("LANGUAGE", iLanguage.c_str(), 1);
    InitTranslation(fCatalogues.Path().string());
  }

  test::TInstanceOnRoot<test::TServicesTestInstance> fRoot;
  test::TempDir fCatalogues;
  std::string fOldBinding;
  std::optional<std::string> fOldLanguage;
  std::string fOldLocale;
};

// The header entry as msgunfmt prints it: the strings after the first msgstr, unescaped, split at
// the line breaks.
QStringList HeaderFromMsgunfmt(const std::filesystem::path& iMo) {
  test::TProgramResult r = test::RunProgram({"msgunfmt", iMo.string()});
  EXPECT_TRUE(r.started) << "msgunfmt is not installed (scripts/install-deps installs gettext)";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string header;
  bool inHeader = false;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!inHeader) {
      // A catalogue is sorted by msgid and the header's msgid is empty, so the first msgstr is the
      // header's. Everything before it is skipped.
      inHeader = line.rfind("msgstr ", 0) == 0;
      if (!inHeader) continue;
      // Dropping the seven characters of "msgstr " leaves a quoted string, which the code below
      // then treats like the continuation lines.
      line = line.substr(7);
    }
    // The first line that is not a quoted string, normally the blank one between two entries, ends
    // the header.
    if (line.empty() || line.front() != '"') break;
    // The loop starts behind the opening quote and stops before the closing one. For the five
    // characters "a\n" with its quotes, i visits a at 1 and the backslash at 2, takes the n at 3
    // and ends at 4.
    for (size_t i = 1; i + 1 < line.size(); ++i) {
      if (line[i] != '\\') {
        header += line[i];
        continue;
      }
      // The escaped character is consumed here, so an escaped quote or backslash is added as
      // itself and is not read as a new escape.
      const char escaped = line[++i];
      header += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
    }
  }
  QStringList result = QString::fromStdString(header).split('\n');
  // A header ends in a line break, so split returns one empty part too many: "A: 1\nB: 2\n" gives
  // three parts, of which two stay. An empty header gives a single empty part and thus an empty
  // list.
  if (!result.isEmpty() && result.last().isEmpty()) result.removeLast();
  return result;
}

QStringList ListLines(QListWidget* iList) {
  QStringList result;
  for (int i = 0; i < iList->count(); ++i) result << iList->item(i)->text();
  return result;
}

TEST_F(AboutForm, CreditsBeginWithTheVersionAndNameTheLibrariesInUse) {
  // The application font is shared by all widgets, so it is kept here and put back at the end. The
  // fixed one must be set before the form is built, as the size check and the screenshot depend on
  // it.
  const QFont appFont = QApplication::font();
  QApplication::setFont(QFont("DejaVu Sans", 9));
  TAboutForm form(nullptr, fRoot.Data());
  EXPECT_EQ(form.windowTitle(), "About J&T BRENLO...");
  EXPECT_EQ(form.size(), QSize(505, 414));
  ASSERT_EQ(form.pcAbout->count(), 2);
  EXPECT_EQ(form.pcAbout->tabText(0), "Credits");
  EXPECT_EQ(form.pcAbout->tabText(1), "Localization");
  EXPECT_EQ(form.pcAbout->currentWidget(), form.tsCredits);
  EXPECT_FALSE(form.Image1->pixmap().isNull()) << "the oem__about picture";

  const QStringList credits = ListLines(form.lbCredits);
  // The test has to stop here on an empty list, because first() may only be called on a list with
  // elements.
  ASSERT_FALSE(credits.isEmpty());
  EXPECT_EQ(credits.first().toStdString(), "Version " + GetVersionString(true, true));
  EXPECT_TRUE(credits.first().contains(" Build "));
  // The libraries are the ones this build links, with the versions they report at run time.
  EXPECT_TRUE(credits.contains("* Qt " + QString::fromLatin1(qVersion())));
  // The blank after each name requires something to follow it, the version. Exactly one match also
  // rules out a library listed twice.
  for (const char* library : {"* FFmpeg ", "* PortAudio ", "* JACK ", "* SQLite ", "* libpq ", "* ICU ", "* PCRE2 ",
                              "* pugixml ", "* nlohmann-json ", "* TagLib ", "* Rubber Band ", "* libcurl ",
                              "* OpenSSL ", "* zlib "}) {
    EXPECT_EQ(credits.filter(QString::fromLatin1(library)).size(), 1) << library;
  }
  // contains on a string list compares whole lines, so this entry must stand without a version.
  EXPECT_TRUE(credits.contains("* unixODBC"));
  for (const QString& line : credits) EXPECT_FALSE(line.contains("BASS")) << line.toStdString();

  form.show();
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(form.grab().save(QString::fromStdString((folder / "about_form.png").string()), "PNG"));
  QApplication::setFont(appFont);
}

TEST_F(AboutForm, LocalizationShowsTheCatalogueHeaderLineByLine) {
  // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
  // and the e of "en" is one.
  const std::filesystem::path mo = Compile(
      "de", "msgid \"\"\nmsgstr \"\"\n\"Project-Id-Version: Tarvok 1.0\\n\"\n"
            "\"Last-Translator: Zo\xC3\xAB Example <zoe@example.org>\\n\"\n\"Language: de\\n\"\n"
            "\"MIME-Version: 1.0\\n\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
            "\"Content-Transfer-Encoding: 8bit\\n\"\n\nmsgid \"Close\"\nmsgstr \"Schlie\xC3\x9F" "en\"\n");
  Activate("de");
  // msgunfmt reads the same file independently of the form, so the expected lines do not come from
  // the code under test.
  const QStringList expected = HeaderFromMsgunfmt(mo);
  ASSERT_GE(expected.size(), 6);
  TAboutForm form(nullptr, fRoot.Data());
  EXPECT_EQ(ListLines(form.lbLocalization), expected);
  // Checked against a literal as well, so that a wrong decoding of the two bytes C3 AB shared by
  // both sides would still show.
  EXPECT_EQ(ListLines(form.lbLocalization)[1], QString::fromUtf8("Last-Translator: Zo\xC3\xAB Example <zoe@example.org>"));
}

// The stored language of the user interface chooses a catalogue of the bound folder; it is not a
// folder itself.
TEST_F(AboutForm, TheChosenLanguagePicksItsCatalogue) {
  Compile("de", "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                "msgid \"Close\"\nmsgstr \"Schlie\xC3\x9F" "en\"\n");
  // Under the "C" locale gettext does not translate, so the German text below can appear only if
  // SelectTranslationLanguage itself deals with the locale.
  std::setlocale(LC_MESSAGES, "C");
  InitTranslation(fCatalogues.Path().string());
  SelectTranslationLanguage("de");
  EXPECT_STREQ(Tr("Close"), "Schlie\xC3\x9F" "en");
  EXPECT_EQ(TranslationLanguages(), std::vector<std::string>{"de"});
  // There is no catalogue for "en" in the folder, so Tr gives back the msgid.
  SelectTranslationLanguage("en");
  EXPECT_STREQ(Tr("Close"), "Close");
  EXPECT_EQ(std::string(bindtextdomain(kTextDomain, nullptr)), fCatalogues.Path().string());
}

TEST_F(AboutForm, LocalizationIsEmptyWithoutAUsableHeader) {
  struct Case {
    const char* language;
    // The fixture is handed in as an argument, which lets the lambdas do without captures and
    // still use its catalogue helpers.
    std::function<void(AboutForm&)> prepare;
  };
  const Case cases[] = {
      {"fr", [](AboutForm&) {}},  // no catalogue for the language
      {"it", [](AboutForm& t) { t.Compile("it", "msgid \"Close\"\nmsgstr \"Chiudi\"\n"); }},  // no header entry
      {"nl",
       [](AboutForm& t) {  // not a catalogue at all
         std::filesystem::create_directories(t.CataloguePath("nl").parent_path());
         std::ofstream(t.CataloguePath("nl"), std::ios::binary) << "this is no catalogue, only some text";
       }},
      {"pl",
       [](AboutForm& t) {  // cut off inside its header
         const std::filesystem::path mo =
             t.Compile("pl", "msgid \"\"\nmsgstr \"Language: pl\\n\"\n\nmsgid \"Close\"\nmsgstr \"Zamknij\"\n");
         // The first 12 bytes keep the magic number of a catalogue, so unlike the "nl" text this
         // file begins like a real one.
         std::filesystem::resize_file(mo, 12);
       }},
  };
  // Each case has its own language and therefore its own path, so neither a file nor a catalogue
  // already loaded by gettext can serve the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    c.prepare(*this);
    Activate(c.language);
    TAboutForm form(nullptr, fRoot.Data());
    EXPECT_EQ(form.lbLocalization->count(), 0);
  }
}

TEST_F(AboutForm, CloseEnterAndEscapeCloseIt) {
  const std::function<void(TAboutForm&)> ways[] = {
      [](TAboutForm& f) { f.btnClose->click(); },
      [](TAboutForm& f) { QTest::keyClick(&f, Qt::Key_Return); },
      [](TAboutForm& f) { QTest::keyClick(&f, Qt::Key_Escape); },
  };
  for (const auto& way : ways) {
    TAboutForm form(nullptr, fRoot.Data());
    // open() returns at once, whereas exec() would block the test before it could close the form.
    form.open();
    QApplication::processEvents();
    ASSERT_TRUE(form.isVisible());
    // Return is sent to the form and not to the button, so it works only through the default
    // button.
    EXPECT_TRUE(form.btnClose->isDefault());
    way(form);
    QApplication::processEvents();
    EXPECT_FALSE(form.isVisible());
  }
}

}  // namespace
}  // namespace tarvok
