// Tests of the message dialog: the answer for each way of closing it, its layout, the clipboard
// copy (in this process and, under a virtual X server, as another X client reads it), bad requests
// and screenshots.
#include "gui/base/message_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui/base/message_dialogs.h"
#include "gui_fixture.h"
#include "platform/exceptions.h"
#include "test_util.h"
#include "x11_child_fixture.h"

namespace tarvok {
namespace {

using gui::TMessageDialogRequest;
using gui::TMessageForm;
using gui::TMsgDlgType;

// The tests drive the dialog in two ways. Modal tests queue a zero-delay timer, then call
// MessageDialogEx or ConfirmYesNo, which blocks until the timer's action closes the dialog and an
// answer comes back. The others build a TMessageForm directly and inspect its Layout() and its
// child controls, found by object name. The clipboard text is checked in this process and again in
// a child process under X, which receives its output folder through this environment variable and
// leaves what xclip printed there for the parent to read.
constexpr const char* kMessageDialogOutVariable = "TARVOK_X11_MESSAGE_DIALOG_OUT";

// The request of the copy fixture and what Ctrl+C puts on the clipboard for it.
const TMessageDialogRequest kCopyRequest{"The playlist has changed.", TMsgDlgType::Warning, "Save Playlist", 2, 0,
                                         {"Save & Exit", "&Discard", "Cancel"}};
// Ampersands are dropped from the captions, so "Save & Exit" keeps both its spaces and "&Discard"
// becomes "Discard". Three spaces follow each caption, the last one too, and each line ends in CR
// LF.
constexpr const char* kCopyFixture =
    "---------------------------\r\n"
    "Save Playlist\r\n"
    "---------------------------\r\n"
    "The playlist has changed.\r\n"
    "---------------------------\r\n"
    "Save  Exit   Discard   Cancel   \r\n"
    "---------------------------\r\n";

// Looks the button up by its object name, "Button0" for the first. The result is null for an index
// without a button, and the callers use it unchecked, so they must pass an index the request has.
QPushButton* Button(QWidget* iDialog, int iIndex) {
  return iDialog->findChild<QPushButton*>(QStringLiteral("Button%1").arg(iIndex));
}

// Presses iKey where the keyboard sends it: the focused control of the dialog.
void PressKey(QWidget* iDialog, Qt::Key iKey) {
  // focusWidget() names the child that has or would get the focus, even while the window is not
  // the active one. Without such a child the key goes to the dialog itself.
  QWidget* focus = iDialog->focusWidget();
  QTest::keyClick(focus != nullptr ? focus : iDialog, iKey);
}

class MessageDialog : public ::testing::Test {
 protected:
  // Fonts and widgets need an application object, so it has to exist before SetUp touches the
  // font.
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  void SetUp() override {
    // The application font is shared by the whole process. It is kept here so that TearDown can
    // put it back, and tests that measure text all start from the same font request.
    fAppFont = QApplication::font();
    QApplication::setFont(QFont("DejaVu Sans", 9));
  }
  void TearDown() override { QApplication::setFont(fAppFont); }

  // Shows the dialog modally, does iAction on it once it is up and answers what MessageDialogEx
  // returned. A dialog the action left open is closed with a failure.
  static int Answer(const TMessageDialogRequest& iRequest, const std::function<void(QWidget*)>& iAction) {
    // The timer must be queued before the call below, because that call does not return while the
    // dialog is up. It fires once the dialog's own event loop runs. The action is captured by
    // copy.
    QTimer::singleShot(0, [iAction] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr) {
        ADD_FAILURE() << "no modal dialog";
        return;
      }
      iAction(dialog);
      // An open dialog would keep MessageDialogEx from returning and hang the test. The failure is
      // recorded before done(0), so the test fails whatever answer comes back.
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the action left the dialog open";
        qobject_cast<QDialog*>(dialog)->done(0);
      }
    });
    // The cancel index goes before the default index; both are button indexes and easily swapped.
    return gui::MessageDialogEx(iRequest.Text, iRequest.Type, iRequest.Caption, iRequest.CancelButton,
                                iRequest.DefaultButton, iRequest.Buttons);
  }

  static std::filesystem::path ScreenshotFolder() {
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
    // An existing folder is no error here, so this can run before each picture.
    std::filesystem::create_directories(folder);
    return folder;
  }

  QFont fAppFont;
};

TEST_F(MessageDialog, EachWayOfClosingAnswersItsButtonIndex) {
  // click(i) builds an action for later, so the index is captured by value: the parameter is gone
  // by the time the dialog is up.
  const auto click = [](int i) { return [i](QWidget* d) { Button(d, i)->click(); }; };
  const auto escape = [](QWidget* d) { PressKey(d, Qt::Key_Escape); };
  const auto closeBox = [](QWidget* d) { d->close(); };
  const auto enter = [](QWidget* d) { PressKey(d, Qt::Key_Return); };
  const std::vector<std::string> three = {"Save", "Discard", "Cancel"};
  const std::vector<std::string> two = {"Retry", "Ignore"};
  // An index outside the button list counts as no such button: with two buttons, cancel index 5
  // behaves like -1, and default index 7 leaves Enter without effect. Closing a dialog without a
  // cancel button answers -1.
  struct TCase {
    const char* name;
    std::vector<std::string> buttons;
    int defaultButton, cancelButton;
    std::function<void(QWidget*)> action;
    int answer;
  } cases[] = {
      {"click", three, 0, 2, click(1), 1},
      {"click on the cancel button", three, 0, 2, click(2), 2},
      {"escape", three, 0, 2, escape, 2},
      {"close box", three, 0, 2, closeBox, 2},
      {"enter", three, 0, 2, enter, 0},
      {"enter on another default", three, 1, 2, enter, 1},
      {"no cancel button: close box", two, 0, -1, closeBox, -1},
      {"no cancel button: escape", two, 0, 5, escape, -1},
      {"no cancel button: enter", two, 1, -1, enter, 1},
      {"no default button: enter does nothing", two, 7, -1,
       [&](QWidget* d) {
         // Enter must leave the dialog open, so the action then closes it itself. The expected -1
         // comes from that close, not from the key.
         PressKey(d, Qt::Key_Return);
         EXPECT_TRUE(d->isVisible());
         d->close();
       },
       -1},
  };
  for (const TCase& c : cases) {
    // A case lists the default before the cancel button, the request the other way round. "enter
    // on another default" holds 1, 2 and so becomes CancelButton 2, DefaultButton 1.
    const int answer = Answer({"Text", TMsgDlgType::Warning, "Caption", c.cancelButton, c.defaultButton, c.buttons},
                              c.action);
    EXPECT_EQ(answer, c.answer) << c.name;
  }
}

TEST_F(MessageDialog, ConfirmYesNoAnswersEscapeWithNoAndEnterWithTheDefault) {
  const auto run = [](bool iYesDefault, Qt::Key iKey) {
    // As in Answer, the key press is queued first, since ConfirmYesNo blocks until the dialog
    // closes.
    QTimer::singleShot(0, [iKey] { PressKey(QApplication::activeModalWidget(), iKey); });
    return gui::ConfirmYesNo("Delete the page?", iYesDefault);
  };
  // Yes is the default here, so a false answer shows that Escape does not simply press the default
  // button.
  EXPECT_FALSE(run(true, Qt::Key_Escape));
  EXPECT_TRUE(run(true, Qt::Key_Return));
  EXPECT_FALSE(run(false, Qt::Key_Return));
}

TEST_F(MessageDialog, ButtonsShareTheWidthOfTheLongestCaption) {
  const std::string longCaption = "Keep the recording and close the session";
  ASSERT_EQ(longCaption.size(), 40u);
  TMessageForm form({"Stop recording?", TMsgDlgType::Confirmation, "Recorder", 0, 0, {"OK", longCaption}});
  // The caption is measured in the form's own font, the one its layout has to fit. The expected
  // button is 28 pixels wider than the text, and "OK" gets the same width.
  const int w = QFontMetrics(form.font()).horizontalAdvance(QString::fromStdString(longCaption));
  EXPECT_EQ(form.Layout().ButtonWidth, w + 28);
  EXPECT_EQ(Button(&form, 0)->width(), w + 28);
  EXPECT_EQ(Button(&form, 1)->width(), w + 28);
  // The row is centred.
  const int left = Button(&form, 0)->x(), right = form.width() - Button(&form, 1)->geometry().right() - 1;
  // An odd remainder cannot be halved: 101 free pixels split into 50 and 51.
  EXPECT_LE(std::abs(left - right), 1);

  // A short caption keeps the standard width.
  TMessageForm plain({"Stop recording?", TMsgDlgType::Confirmation, "Recorder", 0, 0, {"OK"}});
  EXPECT_LT(plain.Layout().ButtonWidth, w);
}

TEST_F(MessageDialog, AOneLineMessageBesideTheIconMakesABlock32PixelsHigh) {
  TMessageForm form({"Disk almost full.", TMsgDlgType::Error, "Recorder", 0, 0, {"OK"}});
  const gui::TMessageFormLayout& l = form.Layout();
  // The checks below hold only while the text is lower than the icon; a taller text would set the
  // block's height instead.
  ASSERT_LT(l.TextHeight, 32);
  EXPECT_EQ(l.IconTextHeight, 32);
  auto* image = form.findChild<QLabel*>("Image");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->geometry(), QRect(l.HorzMargin, l.VertMargin, 32, 32));
  // The buttons start below the top margin, the 32 pixel block and one vertical spacing.
  EXPECT_EQ(Button(&form, 0)->y(), 32 + l.VertMargin + l.VertSpacing);
  EXPECT_EQ(form.findChild<QLabel*>("Message")->x(), l.HorzMargin + 32 + l.HorzSpacing);
}

TEST_F(MessageDialog, TheCustomTypeShowsNoIconAndTheApplicationTitle) {
  const QString oldName = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName("Tarvok");
  TMessageForm form({"Hello.", TMsgDlgType::Custom, "Not shown", 0, 0, {"OK"}});
  // The name is process-wide and is put back before the checks. The title must therefore have been
  // taken while the form was being constructed.
  QGuiApplication::setApplicationDisplayName(oldName);
  EXPECT_EQ(form.windowTitle(), "Tarvok");
  EXPECT_EQ(form.findChild<QLabel*>("Image"), nullptr);
  // With no icon the text starts at the left margin, without the 32 pixels and the spacing an icon
  // would take.
  EXPECT_EQ(form.findChild<QLabel*>("Message")->x(), form.Layout().HorzMargin);
}

TEST_F(MessageDialog, AnAmpersandInACaptionShowsAndMarksNoKey) {
  TMessageForm form(kCopyRequest);
  QPushButton* button = Button(&form, 0);
  // Qt shows "&&" as one ampersand, while a single one is hidden and makes the next character an
  // Alt shortcut. Captions must therefore be escaped before they reach the button.
  EXPECT_EQ(button->text(), "Save && Exit");
  EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty());
  EXPECT_TRUE(QKeySequence::mnemonic(Button(&form, 1)->text()).isEmpty()) << "&Discard";
}

TEST_F(MessageDialog, CtrlCCopiesTheDialogAsText) {
  TMessageForm form(kCopyRequest);
  form.show();
  // Clearing first keeps text left by an earlier copy from passing the check.
  QApplication::clipboard()->clear();
  // The key goes to the focused control, so the copy has to work from there and not only when the
  // form itself receives the key.
  QTest::keyClick(form.focusWidget(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), kCopyFixture);
  EXPECT_TRUE(form.isVisible());
}

TEST(MessageDialogUnderX, XclipPrintsTheCopiedDialog) {
  test::TempDir folder;
  // The child is chosen by its full test name, so renaming that test means changing this string
  // too.
  test::RunChildUnderXvfb("MessageDialogUnderX.ChildCopiesAndRunsXclip", kMessageDialogOutVariable, folder.Path());
  // A fatal failure inside a helper returns only from the helper. Stopping here avoids reading a
  // file the child may never have written.
  if (HasFatalFailure()) return;
  EXPECT_EQ(test::ReadFile(folder.Path() / "xclip.out"), kCopyFixture);
}

// Runs only as the child of the test above, on the X display it starts.
TEST(MessageDialogUnderX, ChildCopiesAndRunsXclip) {
  // In an ordinary run the variable is unset and the test skips itself.
  const char* output = std::getenv(kMessageDialogOutVariable);
  if (output == nullptr) GTEST_SKIP() << "runs as the child of XclipPrintsTheCopiedDialog";
  test::EnsureGuiApplication();
  TMessageForm form(kCopyRequest);
  form.show();
  QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
  // Under X11 the copying program keeps the text and hands it over on request, so xclip must run
  // while this process and its application are still alive.
  test::WriteFile(std::filesystem::path(output) / "xclip.out", test::ReadClipboardWithXclip());
}

TEST_F(MessageDialog, BadRequests) {
  // An empty button list is refused by the function and by the form's constructor alike.
  EXPECT_THROW(gui::MessageDialogEx("Nothing to press", TMsgDlgType::Warning, "Caption", 0, 0, {}), EMessage);
  EXPECT_THROW(TMessageForm({"Nothing to press", TMsgDlgType::Warning, "Caption", 0, 0, {}}), EMessage);

  // Default index 2 is one past the last of two buttons, so neither may be the default.
  // autoDefault must be off as well, because Qt lets a focused autoDefault button answer Enter.
  TMessageForm noDefault({"Retry?", TMsgDlgType::Warning, "Caption", 1, 2, {"Retry", "Ignore"}});
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(Button(&noDefault, i)->isDefault() || Button(&noDefault, i)->autoDefault());

  // A very long message stays on the screen and scrolls in its box.
  std::string text;
  while (text.size() < 10000) text += "The encoder lost its connection again. ";
  // The sentence has 39 characters, so the loop stops at 257 copies, 10023 characters, and the
  // text is cut to exactly 10000.
  text.resize(10000);
  TMessageForm longForm({text, TMsgDlgType::Information, "Encoder", 0, 0, {"OK"}});
  longForm.show();
  QApplication::processEvents();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(longForm.Layout().Scrolls);
  EXPECT_TRUE(screen.contains(longForm.geometry())) << longForm.width() << "x" << longForm.height();
  auto* box = longForm.findChild<QScrollArea*>("MessageBox");
  ASSERT_NE(box, nullptr);
  // A maximum above 0 means the text is taller than the visible part of the box.
  EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
  // The button's geometry is relative to the form; adding the form's position turns it into screen
  // coordinates.
  EXPECT_TRUE(screen.contains(Button(&longForm, 0)->geometry().translated(longForm.pos())));
}

TEST_F(MessageDialog, Screenshots) {
  const QString oldName = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName("Tarvok");
  TMessageForm warning({"The playlist \"Morning Show\" has changed.\nSave it before closing?", TMsgDlgType::Warning,
                        "Close Playlist", 1, 0, {"Save", "Discard"}});
  TMessageForm custom({"Which cartwall page should the new carts go to?", TMsgDlgType::Custom, "Not shown", 2, 0,
                       {"Current Page", "New Page", "Cancel"}});
  // Both forms are built while the name is set, because the custom one takes its title from it.
  QGuiApplication::setApplicationDisplayName(oldName);
  for (auto [form, name] : {std::pair{&warning, "message_dialog_warning.png"}, {&custom, "message_dialog_custom.png"}}) {
    form->show();
    QApplication::processEvents();
    // The pictures are only written, not compared; the check fails if a file cannot be saved.
    EXPECT_TRUE(form->grab().save(QString::fromStdString((ScreenshotFolder() / name).string()), "PNG")) << name;
  }
}

}  // namespace
}  // namespace tarvok
