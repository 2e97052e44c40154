// The text, on-air, static-text, comment and picture tool windows on a running instance: their keys
// as configparser reads them, captions and heights, the on-air state following its notification,
// the static text's commands and click, comment drops, pictures good and bad, and their dialogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/button_skin.h"
#include "gui/base/color_dialog.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/list_view.h"
#include "gui/base/playout_fixtures.h"
#include "gui/toolwindows/comment_viewer_tool_window.h"
#include "gui/toolwindows/image_tool_window.h"
#include "gui/toolwindows/onair_tool_window.h"
#include "gui/toolwindows/static_text_tool_window.h"
#include "gui/toolwindows/tool_window_list.h"
#include "playlist/simple_items.h"
#include "services/logging.h"
#include "support/execute_recorder.h"
#include "support/ini_by_configparser.h"

namespace tarvok {
namespace text_tool_windows_test {

namespace fs = std::filesystem;
using namespace gui;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Drives the text, on-air, comment and picture windows inside a playout instance that is built
// anew for each test. The fixture registers the window classes with the instance's factory; Make
// creates a wrapper by class ID, stores it in Objects and hands out the form behind it, so tests
// hold bare form pointers whose wrappers must stay in that list. Settings go in as key=value lines
// or through dialogs and are read back from the panels or the stored keys. Remote commands are
// passed straight to the form's message handler, while on-air changes and click commands arrive
// later and are awaited by pumping events. Font and colour dialogs are replaced by provider
// functions, which are global and are therefore withdrawn after each test.
struct TTextRouting : TBaseToolWindowForm {
  using TBaseToolWindowForm::DoProcessMessage;
};

// Calls the protected message handler of any tool window. The using-declaration in TTextRouting
// makes the name public, yet the member pointer taken from it still has the type of a
// TBaseToolWindowForm member, so it applies to forms that are no TTextRouting. The window has
// handled the line when Send returns, so callers need no event loop.
void Send(TBaseToolWindowForm* iForm, const std::string& iLine) {
  TRef<IBaseMessage> message = MakeRef<TBaseMessage>("EXECUTE", TObjectID(0), TVariantArray{Variant(iLine)});
  (iForm->*(&TTextRouting::DoProcessMessage))(message);
}

// Each line is one "Key=Value" pair. An empty vector gives a set without keys, which is how a test
// asks what SetConfig does when everything is missing.
TRef<IConfigValues> Values(const std::vector<std::string>& iLines) {
  TRef<IConfigValues> values = NewConfigValues();
  for (const std::string& line : iLines) values->Add(line);
  return values;
}

// A list view of this program in short: it offers copies of its list.
class TListSource : public QWidget, public TSemiInterfacedObject, public IPersistentListDragSource {
 public:
  // Only playlists are on offer; a window that asks for another kind of list is turned down here.
  bool HasDragData(const TGUID& iGUID) override { return iGUID == IPlaylist::IID; }
  // The window gets a clone, so later changes to List, such as the Clear in the comment test,
  // cannot reach what was dropped. List must be set before a drop, because it is used without a
  // check.
  TRef<IPersistentList> GetDragData(const TGUID&) override {
    return TRef<IPersistentList>(Supports<IPlaylist>(List->CloneList()).Get());
  }
  int GetDragDataLevel(const TRef<IBaseList>&) override { return 0; }
  TRef<IPlaylist> List;
};

// The CRC-32 that PNG chunks carry: all ones at the start, the reflected polynomial 0xEDB88320,
// and the complement at the end. The bytes "123456789" give 0xCBF43926.
uint32_t Crc32(const std::string& iBytes) {
  uint32_t crc = 0xFFFFFFFFu;
  // The unsigned char matters: a plain char may be signed, and a byte such as 0xEA would then be
  // widened with ones and spoil the upper 24 bits of the sum.
  for (unsigned char c : iBytes) {
    crc ^= c;
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in exactly for the set bits without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores its numbers with the highest byte first: 13 becomes 00 00 00 0D and 60000 (0xEA60)
// becomes 00 00 EA 60.
std::string BigEndian(uint32_t iValue) {
  // The braces build the string from four characters, so zero bytes count like others and the
  // length is 4 for every value.
  return {static_cast<char>(iValue >> 24), static_cast<char>(iValue >> 16), static_cast<char>(iValue >> 8),
          static_cast<char>(iValue)};
}

// A PNG whose header declares iWidth x iHeight pixels, with a valid header checksum and no pixels.
void WriteDeclaredPng(const fs::path& iFile, uint32_t iWidth, uint32_t iHeight) {
  // Width and height are followed by bit depth 8, colour type 6 (RGB with alpha) and zeros for
  // compression, filter and interlace. The explicit length 5 is needed because a plain literal
  // would end at its first zero byte.
  const std::string header = "IHDR" + BigEndian(iWidth) + BigEndian(iHeight) + std::string("\x08\x06\x00\x00\x00", 5);
  const std::string idat = "IDAT";
  std::ofstream out(iFile, std::ios::binary);
  // A chunk is length, type, data and checksum. The length counts the data alone, 4 + 4 + 5 = 13,
  // whereas the checksum covers type and data, which is why the type is already part of header.
  // The IDAT chunk has length 0, so a reader learns the size but finds no pixels.
  out << "\x89PNG\r\n\x1a\n" << BigEndian(13) << header << BigEndian(Crc32(header)) << BigEndian(0) << idat
      << BigEndian(Crc32(idat));
}

// Keeps one instance and the wrappers made in it for the length of a test. The teardown order
// matters: the forms work on the instance, so they go before it.
class TextToolWindows : public ::testing::Test {
 protected:
  // Qt allows no widget before the application object exists, so this comes before the first
  // fixture is constructed.
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  TextToolWindows() {
    World.emplace(Root);
    IFactory* factory = World->Instance->GetFactory();
    // Make finds a class only by the ID registered here; a new window class under test needs a
    // line of its own.
    factory->RegisterClass(IToolWindow::IID, CreateAdapter<TOnAirStatusToolWindowForm>(), 0);
    factory->RegisterClass(IToolWindow::IID, CreateAdapter<TOnAirSwitchToolWindowForm>(), 0);
    factory->RegisterClass(IToolWindow::IID, CreateAdapter<TStaticTextToolWindowForm>(), 0);
    factory->RegisterClass(IToolWindow::IID, CreateAdapter<TCommentViewerToolWindowForm>(), 0);
    factory->RegisterClass(IToolWindow::IID, CreateAdapter<TImageToolWindowForm>(), 0);
  }
  ~TextToolWindows() override {
    // The providers outlive the fixture. Left in place, a lambda from one test would answer the
    // dialogs of the next.
    SetTextFontDialogProvider(nullptr);
    SetColorDialogProvider(nullptr);
    // Releases the wrappers while the instance is still alive.
    Objects.clear();
    World.reset();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(World->Instance.Get()); }
  // Creates a window the way the program does, through the factory. The result is null when the
  // form behind the wrapper is not a T. The caller must not delete it, since the wrapper in
  // Objects stands for it.
  template <class T>
  T* Make(const std::string& iClassID) {
    TRef<IConfigObject> object = Supports<IConfigObject>(
        World->Instance->GetFactory()->CreateObjectByClassID(IToolWindow::IID, iClassID));
    Objects.push_back(object);
    return dynamic_cast<T*>(ToolWindowFormOf(TRef<IInterface>(object.Get())));
  }
  // Counts every warning logged in the instance so far, so a test has to compare the number before
  // and after a step.
  int Warnings() { return World->Instance->GetLogger()->GetEntries()->GetEntryCount(lcWarning); }

  test::TPlayoutRoot Root{0, 0};
  // Optional, so that the constructor body can create the instance and the destructor can end it
  // at a chosen moment, before Root goes.
  std::optional<test::TPlayoutInstance> World;
  // In order of creation. Tests rely on that order for section numbers and for picking a wrapper
  // by index.
  std::vector<TRef<IConfigObject>> Objects;
};

// ---- keys -------------------------------------------------------------------------------------------

TEST_F(TextToolWindows, KeysOfEveryClassAsConfigparserReadsThem) {
  // The order of the Make calls decides the sections: on-air status 0, text 1, silent 2, comment
  // 3, image 4.
  auto* onAir = Make<TOnAirStatusToolWindowForm>("OnAirStatus");
  auto* text = Make<TStaticTextToolWindowForm>("StaticText");
  text->TextPanel()->SetText("Hello");
  auto* silent = Make<TStaticTextToolWindowForm>("StaticText");
  // An empty command is meant to leave no ClickCommand key behind, which the ScreenObject2 row
  // checks. An empty RemoteID, by contrast, is written with an empty value.
  silent->SetClickCommand("");
  text->SetClickCommand("PLAYER 1-1 START");
  auto* comment = Make<TCommentViewerToolWindowForm>("CommentViewer");
  comment->SetAlignment(Qt::AlignRight);
  auto* image = Make<TImageToolWindowForm>("Image");
  ASSERT_TRUE(onAir && text && silent && comment && image);
  TRef<TToolWindowList> saved = MakeRef<TToolWindowList>(Data());
  for (const TRef<IConfigObject>& object : Objects) saved->Add(TRef<IInterface>(object.Get()));
  TRef<IConfiguration> config = World->Instance->GetConfig();
  config->WriteMultiSectionValues(ccScreenObjects, "ScreenObject", saved->GetConfig());
  // The file is read next by a separate parser, so the values must have reached the disk by now.
  config->Flush();
  const auto ini = test::ReadIniByConfigParser((Root.Dir.Path() / "config" / "screenobjects.ini").string());

  struct TCase {
    const char* Key;
    std::optional<std::string> Value;  // nothing: the key must be missing
  };
  // The on-air window has two sets of font keys, prefixed OnAir and OffAir, so the plain FontName
  // of the other text windows must not appear in its section.
  const TCase cases[] = {
      {"ScreenObject0/Type", "OnAirStatus"},
      {"ScreenObject0/OnAirFontName", "Arial"},
      {"ScreenObject0/OnAirFontColor", "#FFFFFF"},
      {"ScreenObject0/OnAirBackgroundColor", "#FF0000"},
      {"ScreenObject0/OnAirCaption", "ON AIR"},
      {"ScreenObject0/OffAirFontColor", "#FF0000"},
      {"ScreenObject0/OffAirAlignment", "Center"},
      {"ScreenObject0/OffAirCaption", "OFF AIR"},
      {"ScreenObject0/FontName", std::nullopt},
      {"ScreenObject1/Type", "StaticText"},
      {"ScreenObject1/Text", "Hello"},
      {"ScreenObject1/ClickCommand", "PLAYER 1-1 START"},
      {"ScreenObject1/FontSize", "24"},
      {"ScreenObject1/FontStyle", "0"},
      {"ScreenObject1/Alignment", "Center"},
      {"ScreenObject1/RemoteID", ""},
      {"ScreenObject2/ClickCommand", std::nullopt},
      {"ScreenObject3/Type", "CommentViewer"},
      {"ScreenObject3/FontName", "Arial"},
      {"ScreenObject3/Alignment", "Right"},
      {"ScreenObject3/BackgroundColor", "#FFFFFF"},
      {"ScreenObject4/Filename", ""},
  };
  for (const TCase& c : cases) {
    // Looks the key up with find, which keeps a missing key apart from one that is present with an
    // empty value.
    const auto found = ini.find(c.Key);
    if (!c.Value)
      EXPECT_EQ(found, ini.end()) << c.Key << " should not be written";
    else if (found == ini.end())
      ADD_FAILURE() << c.Key << " is missing";
    else
      EXPECT_EQ(found->second, *c.Value) << c.Key;
  }
}

TEST_F(TextToolWindows, ReadingKeysKeepsWhatIsMissingOrUnreadable) {
  // Made directly rather than through the factory, so no wrapper keeps this form; with a null
  // owner, the unique_ptr has to delete it.
  auto* text = MakeForm<TBaseTextToolWindowForm>(nullptr, Data());
  std::unique_ptr<TBaseTextToolWindowForm> owner(text);
  text->SetConfig(Values({"FontName=DejaVu Sans", "FontSize=18", "FontStyle=5", "FontColor=#00FF00",
                          "BackgroundColor=#0000FF", "Alignment=Right"}));
  const TFont set = text->TextPanel()->Font();
  EXPECT_EQ(set.Name, "DejaVu Sans");
  EXPECT_EQ(set.Size, 18);
  // The style is a sum of flags: 5 is bold (1) plus underline (4), just as 3 means bold plus
  // italic in the command test.
  EXPECT_EQ(set.Style, fsBold | fsUnderline);
  EXPECT_EQ(text->TextPanel()->Alignment(), Qt::AlignRight);
  // One unusable value for each line: an unknown word, a negative number, letters, a style beyond
  // the flags, a size of zero and a size that does not fit 32 bits. The keys a line leaves out are
  // missing at the same time, so both rules are checked together.
  for (const char* line : {"Alignment=Middle", "FontStyle=-1", "FontStyle=abc", "FontStyle=16", "FontSize=0",
                           "FontSize=99999999999"}) {
    text->SetConfig(Values({line}));
    EXPECT_EQ(text->TextPanel()->Font(), set) << line;
    EXPECT_EQ(text->TextPanel()->Alignment(), Qt::AlignRight) << line;
  }
  // What the window writes reads back into a fresh one as it was.
  std::unique_ptr<TBaseTextToolWindowForm> copy(MakeForm<TBaseTextToolWindowForm>(nullptr, Data()));
  // Starts from a form with default values, so equality can only come from the keys that GetConfig
  // wrote.
  copy->SetConfig(text->GetConfig());
  EXPECT_EQ(copy->TextPanel()->Font(), set);
  EXPECT_EQ(copy->TextPanel()->BackgroundColor(), text->TextPanel()->BackgroundColor());
  EXPECT_EQ(copy->TextPanel()->Alignment(), Qt::AlignRight);
}

TEST_F(TextToolWindows, CaptionsAndPreferredHeights) {
  auto* text = Make<TStaticTextToolWindowForm>("StaticText");
  text->TextPanel()->SetText("Hello");
  EXPECT_EQ(text->GetCaption(), "Static Text (Hello)");
  // The values have no Text key, so "Hello" stays; only size and border change.
  text->SetConfig(Values({"FontSize=24", "BorderWidth=4"}));
  // The heights below build on this number. If the font measure differed, the test would stop here
  // instead of blaming the window.
  ASSERT_EQ(FontPixelHeight(24), 32);
  // Text height plus the border above and below: 32 + 2 * 4 = 40.
  EXPECT_EQ(text->GetPreferredHeight(), 40);
  auto* onAir = Make<TOnAirSwitchToolWindowForm>("OnAirSwitch");
  EXPECT_EQ(onAir->GetCaption(), "On Air Switch");
  auto* comment = Make<TCommentViewerToolWindowForm>("CommentViewer");
  EXPECT_EQ(comment->GetPreferredHeight(), 200);

  const fs::path logo = Root.Dir.Path() / "logo.png";
  // Width and height differ, so a mix-up of the two would show: the preferred height must be 12,
  // not 30.
  QImage picture(30, 12, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  ASSERT_TRUE(picture.save(QString::fromStdString(logo.string()), "PNG"));
  auto* image = Make<TImageToolWindowForm>("Image");
  image->SetConfig(Values({"Filename=" + logo.string()}));
  // The caption holds the file name alone, without the folder.
  EXPECT_EQ(image->GetCaption(), "Image (logo.png)");
  EXPECT_EQ(image->GetPreferredHeight(), 12);
}

TEST_F(TextToolWindows, AMegabyteOfTextShowsElidedAndSavesUnchanged) {
  auto* text = Make<TStaticTextToolWindowForm>("StaticText");
  const std::string big(1024 * 1024, 'x');
  text->SetConfig(Values({"Text=" + big}));
  // The shortened text depends on the width of the panel, so the window needs a size before
  // ShownText is asked.
  text->resize(252, 72);
  const QString shown = text->TextPanel()->ShownText();
  // The panel must cut the text down for display, ending in the ellipsis U+2026, while the setting
  // keeps all 1,048,576 characters. Saving what is shown would destroy the user's text.
  EXPECT_LT(shown.size(), 1000);
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << "elided";
  EXPECT_EQ(text->GetConfig()->ReadString("Text", ""), big);
}

// ---- on air -----------------------------------------------------------------------------------------

TEST_F(TextToolWindows, OnAirPanelFollowsTheNotificationAndTheSwitchWaitsForIt) {
  auto* status = Make<TOnAirStatusToolWindowForm>("OnAirStatus");
  auto* button = Make<TOnAirSwitchToolWindowForm>("OnAirSwitch");
  // The test needs a start off air; otherwise SetOnAir(true) would change nothing and prove
  // nothing.
  ASSERT_FALSE(World->Instance->GetOnAir());
  EXPECT_EQ(status->ShownPanel(), status->OffAirPanel());
  World->Instance->SetOnAir(true);
  // The panel changes once the notification has been handled by the event loop, so the wait pumps
  // events for up to ten seconds.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return status->ShownPanel() == status->OnAirPanel(); }, 10000))
      << "the notification flips the panel";
  World->Instance->SetOnAir(false);
  // Waits for both windows, because the clicks below are aimed at the switch's off-air panel.
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] { return status->ShownPanel() == status->OffAirPanel() && button->ShownPanel() == button->OffAirPanel(); },
      10000));

  button->resize(252, 72);
  button->show();
  // The mouse click needs a window that is really on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(button));
  QTest::mouseClick(button->OffAirPanel(), Qt::LeftButton);
  EXPECT_TRUE(World->Instance->GetOnAir()) << "a click on the off-air panel sets the instance on air";
  // The click sets the instance at once, but no wait has pumped the notification yet. The window
  // must not run ahead of it, or it could show a state that the instance did not take.
  EXPECT_EQ(button->ShownPanel(), button->OffAirPanel()) << "the panel waits for the notification";
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return button->ShownPanel() == button->OnAirPanel(); }, 10000));
  EXPECT_EQ(button->ShownPanel()->ShownText(), "ON AIR");
  EXPECT_TRUE(test::SaveScreenshot(button, "onair_switch_on_air.png"));
  QTest::mouseClick(button->OnAirPanel(), Qt::LeftButton);
  EXPECT_FALSE(World->Instance->GetOnAir());
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return button->ShownPanel() == button->OffAirPanel(); }, 10000));
  EXPECT_TRUE(test::SaveScreenshot(button, "onair_switch_off_air.png"));

  // The status window does not switch.
  status->resize(252, 72);
  status->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(status));
  // The instance is off air here and the same click on the switch window would put it on air, so
  // an unchanged state shows that the click had no effect.
  QTest::mouseClick(status->OffAirPanel(), Qt::LeftButton);
  EXPECT_FALSE(World->Instance->GetOnAir());
}

TEST_F(TextToolWindows, BorderGivesBothPanelsItsMargins) {
  auto* form = Make<TOnAirStatusToolWindowForm>("OnAirStatus");
  form->SetBorderWidth(6);
  form->resize(252, 72);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  // Begins with true because the instance starts off air; in this order both passes are real
  // changes that send a notification.
  for (bool onAir : {true, false}) {
    World->Instance->SetOnAir(onAir);
    TTextPanel* panel = onAir ? form->OnAirPanel() : form->OffAirPanel();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return form->ShownPanel() == panel && panel->isVisible(); }, 10000));
    // The panel's position is translated into the form's coordinates, since the panel need not be
    // a direct child of the form.
    const QRect area(panel->mapTo(form, QPoint(0, 0)), panel->size());
    EXPECT_EQ(area.topLeft(), QPoint(6, 6)) << panel->objectName().toStdString();
    // QRect::right() is the last column inside, one less than left plus width. At a width of 252
    // it is 245, and 252 - 245 - 1 gives the margin of 6.
    EXPECT_EQ(form->width() - area.right() - 1, 6) << panel->objectName().toStdString();
    EXPECT_EQ(form->height() - area.bottom() - 1, 6) << panel->objectName().toStdString();
  }
  // The height of one text line at the default size, 32, plus 6 above and 6 below.
  EXPECT_EQ(form->GetPreferredHeight(), 32 + 12);
}

// ---- static text ------------------------------------------------------------------------------------

TEST_F(TextToolWindows, StaticTextCommandsTakeOnlyWellFormedValues) {
  auto* form = Make<TStaticTextToolWindowForm>("StaticText");
  // Without an ID no line would match, and the rows that expect no change would pass for the wrong
  // reason.
  form->SetRemoteID("STATUS");
  form->TextPanel()->SetText("start");
  // A row states the whole look after the command, so a command that also changes something else
  // fails as well.
  struct TCase {
    const char* Line;
    std::string Text;
    TColor Background;
    TFont Font;
  };
  const TFont base = form->TextPanel()->Font();
  const TColor background = form->TextPanel()->BackgroundColor();
  // Returns the base font with one change, so a row names only what its command alters.
  auto with = [&](auto iChange) {
    TFont font = base;
    iChange(font);
    return font;
  };
  // Two quotes stand for an empty text, and extra blanks before the value are dropped. #102030
  // becomes 0x302010 because a TColor keeps red in its lowest byte. Keywords are case-sensitive,
  // so "text" does nothing, and a value that is out of range leaves the old one.
  const TCase cases[] = {
      {"STATUS TEXT Hello", "Hello", background, base},
      {"STATUS TEXT \"\"", "", background, base},
      {"STATUS TEXT  two blanks", "two blanks", background, base},
      {"STATUS BACKGROUNDCOLOR #00FF00", "start", 0x00FF00, base},
      {"STATUS FONTCOLOR #12345", "start", background, base},
      {"STATUS FONTCOLOR #102030", "start", background, with([](TFont& f) { f.Color = 0x302010; })},
      {"STATUS FONTSIZE 20", "start", background, with([](TFont& f) { f.Size = 20; })},
      {"STATUS FONTSIZE 99999999999", "start", background, base},
      {"STATUS FONTSIZE 0", "start", background, base},
      {"STATUS FONTSTYLE 3", "start", background, with([](TFont& f) { f.Style = fsBold | fsItalic; })},
      {"STATUS FONTSTYLE 99", "start", background, base},
      {"STATUS FONTNAME DejaVu Sans", "start", background, with([](TFont& f) { f.Name = "DejaVu Sans"; })},
      {"STATUS text x", "start", background, base},
      {"OTHER TEXT x", "start", background, base},
  };
  for (const TCase& c : cases) {
    // Puts text, font and colour back before each row, so that no row inherits the effect of an
    // earlier one.
    form->TextPanel()->SetText("start");
    form->TextPanel()->SetFont(base);
    form->TextPanel()->SetBackgroundColor(background);
    Send(form, c.Line);
    EXPECT_EQ(form->TextPanel()->Text(), c.Text) << c.Line;
    EXPECT_EQ(form->TextPanel()->BackgroundColor(), c.Background) << c.Line;
    EXPECT_EQ(form->TextPanel()->Font(), c.Font) << c.Line;
  }
}

TEST_F(TextToolWindows, AClickHandsTheCommandToTheRemoteController) {
  // Set up before the first click, so that a command sent by it would be recorded too.
  test::TExecuteRecorder executed(*World->Instance);
  auto* form = Make<TStaticTextToolWindowForm>("StaticText");
  form->resize(252, 72);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  QTest::mouseClick(form->TextPanel(), Qt::LeftButton);
  form->SetClickCommand("PLAYER 1-1 START");
  QTest::mouseClick(form->TextPanel(), Qt::LeftButton);
  std::vector<std::string> lines;
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] {
        // Gathers the lines over all polls, as they may arrive in different ones.
        for (std::string& line : executed.Take()) lines.push_back(line);
        return !lines.empty();
      },
      10000));
  // The condition stays false, so this pumps events for the full 100 ms and gives a late or
  // doubled command time to show up.
  test::ProcessEventsUntil([] { return false; }, 100);
  for (std::string& line : executed.Take()) lines.push_back(line);
  EXPECT_THAT(lines, ElementsAre("PLAYER 1-1 START")) << "without a command the first click ran nothing";
}

// ---- comment viewer ---------------------------------------------------------------------------------

TEST_F(TextToolWindows, ADroppedPlaylistShowsItsFirstComment) {
  auto* form = Make<TCommentViewerToolWindowForm>("CommentViewer");
  TListSource source;
  source.List = World->Instance->GetFactory()->GetModelCreators()->CreatePlaylist(Data());
  ASSERT_TRUE(form->CanDropFrom(&source));
  // Accepting the drop and having something to show are separate: with no item the result is still
  // true.
  ASSERT_TRUE(form->DropFrom(&source)) << "an empty playlist is a drop too";
  EXPECT_EQ(form->Memo()->toPlainText(), "");
  // Two items, so that the test can tell the first comment from the last or from both joined.
  for (const char* comment : {"First comment", "Second comment"}) {
    TRef<TDummyPlaylistItem> item = MakeRef<TDummyPlaylistItem>(Data());
    item->SetComment(comment);
    source.List->Add(TRef<IInterface>(item.Get()));
  }
  ASSERT_TRUE(form->DropFrom(&source));
  EXPECT_EQ(form->Memo()->toPlainText(), "First comment");
  source.List->Clear();
  ASSERT_TRUE(form->DropFrom(&source));
  EXPECT_EQ(form->Memo()->toPlainText(), "First comment") << "an empty playlist leaves the text";
  // A plain widget does not implement the drag source interface, so it is refused.
  QWidget stranger;
  EXPECT_FALSE(form->CanDropFrom(&stranger));
  EXPECT_TRUE(form->Memo()->isReadOnly());
}

// ---- pictures ---------------------------------------------------------------------------------------

TEST_F(TextToolWindows, PicturesLoadAndBadOnesKeepThePreviousWithOneLogLine) {
  auto* form = Make<TImageToolWindowForm>("Image");
  form->SetConfig(Values({}));
  EXPECT_TRUE(form->Image().isNull()) << "no Filename shows nothing";
  const fs::path png = Root.Dir.Path() / "a.png";
  const fs::path jpeg = Root.Dir.Path() / "b.jpg";
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(png.string()), "PNG"));
  // Another size than the PNG, so the size alone tells which picture is loaded.
  ASSERT_TRUE(picture.scaled(50, 30).save(QString::fromStdString(jpeg.string()), "JPEG"));
  form->SetFilename(png.string());
  EXPECT_EQ(form->Image().size(), QSize(40, 20));
  form->SetFilename(jpeg.string());
  EXPECT_EQ(form->Image().size(), QSize(50, 30));

  const fs::path truncated = Root.Dir.Path() / "truncated.png";
  fs::copy_file(png, truncated);
  // Half the file keeps a valid start, so the failure comes while reading the picture and not from
  // an unknown format.
  fs::resize_file(truncated, fs::file_size(truncated) / 2);
  const fs::path huge = Root.Dir.Path() / "huge.png";
  // 60000 x 60000 is 3.6 billion pixels, over 14 GB at four bytes each. The window has to turn it
  // down from the declared size, without asking for that memory.
  WriteDeclaredPng(huge, 60000, 60000);
  for (const fs::path& bad : {truncated, huge, Root.Dir.Path() / "missing.png"}) {
    // Taken anew for each file: a bad picture must add exactly one warning, and the 50 x 30 JPEG
    // must stay on show.
    const int before = Warnings();
    form->SetFilename(bad.string());
    EXPECT_EQ(form->Image().size(), QSize(50, 30)) << bad;
    EXPECT_EQ(Warnings(), before + 1) << bad;
  }
  std::string error;
  EXPECT_TRUE(ReadToolWindowImage(huge.string(), error).isNull());
  EXPECT_THAT(error, HasSubstr("60000 x 60000"));
  EXPECT_THAT(ImageFileFilters().front(), HasSubstr("*.png"));
  EXPECT_THAT(ImageFileFilters().front(), HasSubstr("*.jpg"));
}

// ---- dialogs ----------------------------------------------------------------------------------------

TEST_F(TextToolWindows, EachWindowGetsItsDialogAndTheScoresPickTheMostSpecific) {
  std::unique_ptr<TBaseTextToolWindowForm> text(MakeForm<TBaseTextToolWindowForm>(nullptr, Data()));
  // Asked for without an owner, so the test must delete the dialog.
  std::unique_ptr<TBaseConfigForm> textDialog(text->GetConfigForm(nullptr));
  EXPECT_NE(dynamic_cast<TBaseTextToolWindowConfigForm*>(textDialog.get()), nullptr);
  // The first cast also succeeds for derived dialogs; these two rule them out and so pin the base
  // text dialog.
  EXPECT_EQ(dynamic_cast<TOnAirStatusToolWindowConfigForm*>(textDialog.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TStaticTextToolWindowConfigForm*>(textDialog.get()), nullptr);
  auto* button = Make<TOnAirSwitchToolWindowForm>("OnAirSwitch");
  std::unique_ptr<TBaseConfigForm> switchDialog(button->GetConfigForm(nullptr));
  EXPECT_NE(dynamic_cast<TOnAirStatusToolWindowConfigForm*>(switchDialog.get()), nullptr);
  auto* image = Make<TImageToolWindowForm>("Image");
  std::unique_ptr<TBaseConfigForm> imageDialog(image->GetConfigForm(nullptr));
  EXPECT_NE(dynamic_cast<TImageToolWindowConfigForm*>(imageDialog.get()), nullptr);

  // The plain text form above came from MakeForm and is not in Objects, so index 0 is the switch
  // and index 1 the picture window.
  const TRef<IInterface> switchObject(Objects[0].Get());
  // The higher score marks the closer match: 3 for the on-air dialog beats 2 for the general text
  // dialog, and 0 means the dialog does not fit at all.
  EXPECT_EQ(TOnAirStatusToolWindowConfigForm::SupportsObject(switchObject), 3);
  EXPECT_EQ(TBaseTextToolWindowConfigForm::SupportsObject(switchObject), 2);
  EXPECT_EQ(TStaticTextToolWindowConfigForm::SupportsObject(switchObject), 0);
  EXPECT_EQ(TImageToolWindowConfigForm::SupportsObject(TRef<IInterface>(Objects[1].Get())), 2);
}

TEST_F(TextToolWindows, TheOnAirDialogEditsBothPanelsThroughThePreview) {
  auto* form = Make<TOnAirStatusToolWindowForm>("OnAirStatus");
  std::unique_ptr<TBaseConfigForm> dialog(form->GetConfigForm(nullptr));
  // Both groups contain controls of the same names, so each search below starts from its group and
  // not from the dialog.
  auto* onAir = dialog->findChild<QGroupBox*>("gbOnAir");
  auto* offAir = dialog->findChild<QGroupBox*>("gbOffAir");
  ASSERT_TRUE(onAir && offAir);
  EXPECT_EQ(offAir->findChild<QLineEdit*>("edText")->text(), "OFF AIR");
  offAir->findChild<QLineEdit*>("edText")->setText("Music only");
  // The radio buttons come in the order left, centre, right, so index 2 is right.
  offAir->findChildren<QRadioButton*>()[2]->click();
  // Stands in for the modal dialog, which would block the test. It changes a copy of the starting
  // font, so the colour passes through untouched.
  SetTextFontDialogProvider([](const TFont& iStart) -> std::optional<TFont> {
    TFont font = iStart;
    font.Name = "DejaVu Serif";
    font.Size = 30;
    font.Style = fsItalic;
    return font;
  });
  offAir->findChild<QPushButton*>("btnChangeFont")->click();
  SetColorDialogProvider([](TColor) -> std::optional<TColor> { return TColor(0x112233); });
  onAir->findChild<QPushButton*>("btnChangeBackgroundColor")->click();
  auto* preview = offAir->findChild<TTextPanel*>("pnlPreview");
  EXPECT_EQ(preview->Font().Size, 30) << "the preview changes at once";
  // Edits live in the preview until OK is clicked, so the window still has its default size of 24.
  EXPECT_EQ(form->OffAirPanel()->Font().Size, 24) << "the window only on saving";
  dialog->findChild<QPushButton*>("btnOk")->click();
  EXPECT_EQ(form->OffAirPanel()->Text(), "Music only");
  EXPECT_EQ(form->OffAirPanel()->Font().Name, "DejaVu Serif");
  EXPECT_EQ(form->OffAirPanel()->Font().Style, fsItalic);
  // With red in the lowest byte, 0x0000FF is #FF0000, the default colour of the off-air text.
  EXPECT_EQ(form->OffAirPanel()->Font().Color, TColor(0x0000FF)) << "the font dialog keeps the colour";
  EXPECT_EQ(form->OffAirPanel()->Alignment(), Qt::AlignRight);
  EXPECT_EQ(form->OnAirPanel()->BackgroundColor(), TColor(0x112233));
  EXPECT_EQ(form->OnAirPanel()->Text(), "ON AIR");
}

TEST_F(TextToolWindows, TheStaticTextDialogOffersCommandsAndTakesFreeText) {
  auto* form = Make<TStaticTextToolWindowForm>("StaticText");
  form->TextPanel()->SetText("Studio 2");
  form->SetClickCommand("PLAYER 1-1 START");
  std::unique_ptr<TBaseConfigForm> dialog(form->GetConfigForm(nullptr));
  auto* command = dynamic_cast<TStaticTextToolWindowConfigForm*>(dialog.get())->CommandBox();
  EXPECT_EQ(command->currentText(), "PLAYER 1-1 START");
  EXPECT_TRUE(command->isEditable());
  const TRef<IStrings> list = World->Instance->GetCommandList();
  // The instance may have no command list; the box must then be empty.
  EXPECT_EQ(command->count(), list ? list->GetCount() : 0);
  dialog->resize(460, 520);
  EXPECT_TRUE(test::SaveScreenshot(dialog.get(), "static_text_dialog.png"));
  // Typed text that was not picked from the list must be saved as it stands.
  command->setEditText("MY OWN COMMAND");
  dialog->findChild<QPushButton*>("btnOk")->click();
  EXPECT_EQ(form->ClickCommand(), "MY OWN COMMAND");
  EXPECT_EQ(form->TextPanel()->Text(), "Studio 2");
}

TEST_F(TextToolWindows, TheCommentDialogRoundTripsFontColourAndAlignment) {
  auto* form = Make<TCommentViewerToolWindowForm>("CommentViewer");
  std::unique_ptr<TBaseConfigForm> dialog(form->GetConfigForm(nullptr));
  auto* preview = dialog->findChild<QPlainTextEdit*>("memPreview");
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->toPlainText(), "This is a demo comment.");
  SetTextFontDialogProvider([](const TFont& iStart) -> std::optional<TFont> {
    TFont font = iStart;
    // Only the size changes, which is enough to show that the font went through preview and
    // saving.
    font.Size = 11;
    return font;
  });
  dialog->findChild<QPushButton*>("btnChangeFont")->click();
  SetColorDialogProvider([](TColor) -> std::optional<TColor> { return TColor(0x445566); });
  dialog->findChild<QPushButton*>("btnChangeBackgroundColor")->click();
  // Index 1 is the centre button; it is stored as Qt::AlignHCenter and written as "Center".
  dialog->findChildren<QRadioButton*>()[1]->click();
  dialog->findChild<QPushButton*>("btnOk")->click();
  EXPECT_EQ(form->MemoFont().Size, 11);
  EXPECT_EQ(form->BackgroundColor(), TColor(0x445566));
  EXPECT_EQ(form->Alignment(), Qt::AlignHCenter);
  EXPECT_EQ(form->GetConfig()->ReadString("Alignment", ""), "Center");
}

}  // namespace text_tool_windows_test
}  // namespace tarvok
