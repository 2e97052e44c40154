// Tests of the clock, LED clock and comment viewer browsers: the clock's text in the locale's long
// time format on a set corrected clock, the LED clock filling its form and its element, and the
// comment viewer's skin and drops.
#include "gui/browsers/small_browsers.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classes/run_tool.h"
#include "classes/sxml.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/skinned_button.h"
#include "gui/browsers/browser_host_forms.h"
#include "gui/items/text_playlist_view.h"
#include "gui/toolwindows/led_clock.h"

namespace tarvok {
namespace small_browsers_test {

using namespace gui;

// A TDateTime counts in days, so an hour is 1/24. The numerator must be floating point, because 1
// / 24 in integers gives 0.
constexpr TDateTime kOneHour = 1.0 / 24;

// Makes the German locale available to newlocale (generated below the build folder when missing).
bool GermanTimeLocale() {
  // Only the availability counts here, so the locale object is freed at once. A locale already
  // installed on the system ends the function before anything is generated.
  if (locale_t loc = newlocale(LC_TIME_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr))) {
    freelocale(loc);
    return true;
  }
  const std::string dir = std::string(TARVOK_BUILD_DIR) + "/test-locales";
  std::filesystem::create_directories(dir);
  // localedef runs only while the folder is missing, so later runs reuse its output. LOCPATH must
  // be set before the second newlocale, which looks there for the locale.
  if (!std::filesystem::exists(dir + "/de_DE.UTF-8"))
    test::RunTool({"localedef", "-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"});
  ::setenv("LOCPATH", dir.c_str(), 1);
  locale_t loc = newlocale(LC_TIME_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  if (loc) freelocale(loc);
  return loc != nullptr;
}

class SmallBrowsers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // The forms were built on the host's data, so they go while Host is still alive.
  void TearDown() override { Forms.clear(); }

  template <class T, class... Args>
  T* Make(Args&&... args) {
    // The parent is null, so no Qt parent deletes the form and Forms becomes its owner. The
    // caller's arguments go between the parent and Host.Data(), and the returned pointer is valid
    // until Forms is cleared.
    T* form = MakeForm<T>(nullptr, std::forward<Args>(args)..., Host.Data());
    Forms.emplace_back(form);
    form->resize(300, 240);
    return form;
  }

  test::TPlaylistGuiHost Host;
  // Declared after Host and therefore destroyed before it, in case any forms are left.
  std::vector<std::unique_ptr<QWidget>> Forms;
};

TEST_F(SmallBrowsers, TheClockShowsTheCorrectedTimeInTheLocalesLongFormat) {
  const bool german = GermanTimeLocale();
  const char* const saved = std::getenv("LC_TIME");
  // The text is copied because a later setenv may invalidate what getenv returned. From here on
  // the pointer only tells whether LC_TIME was set at all. LC_ALL has to go because it would
  // override LC_TIME.
  const std::string savedTime = saved ? saved : "";
  ::unsetenv("LC_ALL");
  // The 100 ms put the time clearly inside second 9, so a tiny rounding loss in the day fraction
  // cannot show as 14:05:08.
  const TDateTime at = EncodeDate(2024, 3, 5) + EncodeTime(14, 5, 9, 100);
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    if (std::string(locale) != "C" && !german) {
      std::printf("note: de_DE.UTF-8 cannot be generated here; only the C locale is checked\n");
      continue;
    }
    ::setenv("LC_TIME", locale, 1);
    auto* form = Make<gui::TClockBrowserForm>(std::string());
    Host.Instance->SetClock(at);
    // A direct call spares the test from waiting for the form's timer.
    form->UpdateTime();
    // The formatter gives the expected text for the locale, and the literal below pins it, so an
    // error shared by form and formatter would still show.
    const std::string expected = FormatDateTime("tt", at, TFormatSettings::FromLocale(locale));
    EXPECT_EQ(form->Label()->text().toStdString(), expected);
    EXPECT_EQ(form->Label()->text().toStdString(), "14:05:09");
    // The hour is added to the correction already in force. Both passes use the same Host, so the
    // next SetClock has to bring the display back to 14:05:09.
    Host.Instance->SetTimeCorrection(Host.Instance->GetTimeCorrection() + kOneHour);
    form->UpdateTime();
    EXPECT_EQ(form->Label()->text().toStdString(), "15:05:09");
  }
  if (saved)
    ::setenv("LC_TIME", savedTime.c_str(), 1);
  else
    ::unsetenv("LC_TIME");
}

TEST_F(SmallBrowsers, TheClockLooksAsSetAndInTheHost) {
  auto* form = Make<gui::TClockBrowserForm>(std::string());
  EXPECT_EQ(form->Timer()->interval(), 100);
  EXPECT_TRUE(form->Timer()->isActive());
  EXPECT_EQ(form->Label()->font().pixelSize(), 64);
  EXPECT_EQ(form->Label()->font().family(), "Arial");
  EXPECT_EQ(form->Label()->alignment(), Qt::AlignCenter);
  EXPECT_EQ(form->GetImage(), BI_CLOCK);

  Forms.clear();
  // The class must be registered before LoadFromXML, which needs the factory to turn the
  // ClockBrowser element into a form.
  Host.Instance->GetFactory()->RegisterClass(IBrowser::IID, CreateAdapter<gui::TClockBrowserForm>(), 0);
  auto* host = MakeForm<TNewBrowserHostForm>(nullptr, Host.Data());
  Forms.emplace_back(host);
  host->resize(420, 300);
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  doc->SetXML(R"(<Browsers><ClockBrowser Caption="Studio"/></Browsers>)");
  host->LoadFromXML(doc->GetDocumentElement());
  ASSERT_EQ(host->GetCount(), 1);
  EXPECT_EQ(host->GetBrowser(0)->GetCaption(), "Studio");
  EXPECT_TRUE(test::SaveScreenshot(host, "clock_browser_host.png"));
}

TEST_F(SmallBrowsers, TheLEDClockFillsItsFormAndKeepsItsElement) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  doc->SetXML(R"(<LEDClockBrowser Caption="On air"/>)");
  auto* form = Make<gui::TLEDClockBrowserForm>(doc->GetDocumentElement());
  // Showing the form and running the events lets pending resizes reach the clock before the
  // geometries are compared.
  form->show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(form->Clock());
  EXPECT_EQ(form->Clock()->geometry(), form->rect());
  form->resize(500, 420);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->Clock()->geometry(), form->rect());
  EXPECT_EQ(form->GetImage(), BI_CLOCK);
  // Saving must give back the element's name and the caption it was loaded with.
  TRef<ISXMLNode> node = form->SaveAsXML(CreateXMLDoc());
  EXPECT_EQ(node->GetNodeName(), "LEDClockBrowser");
  EXPECT_EQ(node->GetAttribute("Caption"), "On air");
  EXPECT_TRUE(test::SaveScreenshot(form, "led_clock_browser.png"));
}

TEST_F(SmallBrowsers, TheCommentViewerTakesTheSkinAndShowsTheFirstComment) {
  // The skin values are written before the form is made, since nothing later in the test asks it
  // to read them again.
  Host.Config().WriteString("skin", "CommentViewerBrowser", "FontName", "DejaVu Sans");
  Host.Config().WriteString("skin", "CommentViewerBrowser", "FontSize", "17");
  Host.Config().WriteColor("skin", "CommentViewerBrowser", "FontColor", 0x0000FF);
  Host.Config().WriteColor("skin", "CommentViewerBrowser", "BackgroundColor", 0x00FFFF);
  auto* form = Make<gui::TCommentViewerBrowserForm>(std::string());
  QPlainTextEdit* memo = form->Memo();
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->font().family(), "DejaVu Sans");
  EXPECT_EQ(memo->font().pointSize(), 17);
  EXPECT_EQ(memo->palette().color(QPalette::Base), SkinColor(0x00FFFF));
  EXPECT_EQ(memo->palette().color(QPalette::Text), SkinColor(0x0000FF));
  EXPECT_EQ(form->GetImage(), BI_FILE);

  TRef<IPlaylistItem> first = Host.Dummy("First");
  first->SetComment("Read the traffic news");
  TRef<IPlaylistItem> second = Host.Dummy("Second");
  second->SetComment("Not this one");
  // The two comments differ, so showing the second one or joining both would fail.
  TRef<IPlaylist> list = Host.PlaylistOf({first, second});
  auto* source = MakeForm<TTextPlaylistTreeView>(nullptr, Host.Data(), std::string(), list);
  Forms.emplace_back(source);
  source->SetPlaylistOptions({text_playlist_view::poDragSource});
  // The view fills its model with a delay. Selecting before both rows exist would leave the drop
  // without its first item.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return source->model()->rowCount() == 2; }, 5000));
  source->selectAll();
  ASSERT_TRUE(form->CanDropFrom(source));
  EXPECT_TRUE(form->DropFrom(source));
  EXPECT_EQ(memo->toPlainText().toStdString(), "Read the traffic news");
  // An empty playlist and a foreign source leave the text.
  form->ShowItems(Host.NewPlaylist());
  // A plain QObject is no playlist view, so DropFrom must return false and leave the memo alone.
  QObject foreign;
  EXPECT_FALSE(form->DropFrom(&foreign));
  EXPECT_EQ(memo->toPlainText().toStdString(), "Read the traffic news");
  EXPECT_TRUE(test::SaveScreenshot(form, "comment_viewer_browser.png"));
}

}  // namespace small_browsers_test
}  // namespace tarvok
