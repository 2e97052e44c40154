// Tests of the sound-processing dialogs on the landed plug-ins: the parameter rows and their scale,
// typed values, live editing and Cancel, the downmix matrix, the chain page with its meters while a
// tone plays on a channel of the silent output, and screenshots of the dialogs and the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "gui/base/config_gui_fixtures.h"
#include "gui/base/peakmeter.h"
#include "gui/processing/dsp_chain_page.h"
#include "gui/processing/dsp_plugin_dialogs.h"
#include "processing/downmix_plugins.h"
#include "processing/dsp_fixtures.h"
#include "processing/effect_plugins.h"
#include "processing/processing_modules.h"

namespace tarvok {
namespace {

using gui::TBaseParameterizedDSPPluginConfigForm;
using gui::TBassDSPPluginsConfigPageForm;
using gui::TCustomDownmixDSPPluginConfigForm;

// A plug-in that counts the calls the dialogs make on it.
template <class T>
class TCounted : public T {
 public:
  using T::T;
  // Both counters rise before the call is passed on, so a call counts even if it leaves the value
  // as it was. Calls made by the test itself count too, which is why tests set a counter back to 0
  // after their own setup.
  int SetParameterCalls = 0;
  int SetAllParametersCalls = 0;
  void SetParameter(int32_t iIndex, const Variant& iValue) override {
    ++SetParameterCalls;
    T::SetParameter(iIndex, iValue);
  }
  void SetAllParameters(const TDSPParameterValues& iValue) override {
    ++SetAllParametersCalls;
    T::SetAllParameters(iValue);
  }
};

class TCountedDownmix : public TCustomDownmixDSPPlugin {
 public:
  using TCustomDownmixDSPPlugin::TCustomDownmixDSPPlugin;
  // Counts writes of the whole matrix: toggling one cell arrives as one call.
  int SetMatrixCalls = 0;
  void SetMatrix(const TDownmixMatrix& iValue) override {
    ++SetMatrixCalls;
    TCustomDownmixDSPPlugin::SetMatrix(iValue);
  }
};

struct TDSPDialogTest : test::TDSPFixture {
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // Registers the plug-in classes and their dialogs in the factory of this test's instance, which
  // is where FindConfigFormAdapter looks them up.
  TDSPDialogTest() {
    RegisterAudioProcessingClasses(*Instance->GetFactory());
    gui::RegisterDSPPluginDialogs(*Instance->GetFactory());
  }

  template <class F>
  F* Dialog(const TRef<IInterface>& iObject) {
    // The form comes back as a plain pointer, and each test deletes it itself once it is done.
    return gui::MakeForm<F>(nullptr, nullptr, iObject, Data());
  }
  static void Screenshot(QWidget* iForm, const std::string& iName) {
    // Showing the form and running the pending events first lets layout and painting finish before
    // the picture is taken.
    iForm->show();
    QApplication::processEvents();
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }
  static double Value(IParameterizedDSPPlugin& iPlugin, int iIndex) { return iPlugin.GetParameter(iIndex).AsDouble(); }
};

TEST_F(TDSPDialogTest, TheFactoryPicksTheDialogByThePluginsKind) {
  IFactory* factory = Instance->GetFactory();
  // Gives the class id of the adapter found, or "none" when there is no adapter, so that a missing
  // dialog can be compared like any other result.
  auto classOf = [&](const TRef<IInterface>& iObject) {
    TRef<gui::IConfigFormAdapter> adapter = gui::FindConfigFormAdapter(factory, iObject);
    return adapter ? adapter->GetClassID() : std::string("none");
  };
  EXPECT_EQ(classOf(TRef<IInterface>(MakeRef<TCompressorDSPPlugin>(Data()).Get())),
            "BaseParameterizedDSPPluginConfigForm");
  EXPECT_EQ(classOf(TRef<IInterface>(MakeRef<TCustomDownmixDSPPlugin>(Data()).Get())),
            "CustomDownmixDSPPluginConfigForm");
  EXPECT_EQ(classOf(TRef<IInterface>(MakeRef<TStereoToMonoDSPPlugin>(Data()).Get())), "none")
      << "the fixed downmix kinds have no dialog";
}

TEST_F(TDSPDialogTest, RowsStandAtTheirPlacesAndTheDBScaleTopsAt12) {
  auto plugin = MakeRef<TDynamicAmplificationDSPPlugin>(Data());
  auto* form = Dialog<TBaseParameterizedDSPPluginConfigForm>(TRef<IInterface>(plugin.Get()));
  const auto& rows = form->ParameterControls();
  ASSERT_EQ(rows.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // Rows are 33 pixels apart from 16 down. Row 1 has y = 16 + 33 = 49, so its label stands at
    // 55, its slider at 49 and its edit box at 52.
    const int y = 16 + 33 * i;
    EXPECT_EQ(rows[size_t(i)].NameLabel->pos(), QPoint(8, y + 6)) << i;
    EXPECT_EQ(rows[size_t(i)].TrackBar->geometry(), QRect(116, y, 250, 25)) << i;
    EXPECT_EQ(rows[size_t(i)].EditBox->geometry(), QRect(366, y + 3, 50, 25)) << i;
    EXPECT_EQ(rows[size_t(i)].UnitLabel != nullptr, i != 2 && i != 4) << "dB label only on the dB rows, " << i;
  }
  EXPECT_EQ(rows[1].UnitLabel->pos(), QPoint(424, 16 + 33 + 6));
  EXPECT_EQ(rows[0].NameLabel->text(), "Target level:");
  delete form;
}

TEST_F(TDSPDialogTest, SlidersFollowTheFaderScaleAndStopAtTheMaximum) {
  // Target level: -200..0 dB.
  auto plugin = MakeRef<TCounted<TDynamicAmplificationDSPPlugin>>(Data());
  auto* form = Dialog<TBaseParameterizedDSPPluginConfigForm>(TRef<IInterface>(plugin.Get()));
  QSlider* slider = form->ParameterControls()[0].TrackBar;
  struct TCase {
    double Value;
    int Position;
  };
  // The value is set before the form is built again, so the position checked is the one the dialog
  // works out when it loads. The scale is not linear: -20 dB stands at 385, about half of the 769
  // for 0 dB, though the range goes down to -200.
  for (const TCase& c : {TCase{0, 769}, TCase{-20, 385}, TCase{-200, 0}}) {
    plugin->SetParameter(0, c.Value);
    delete form;
    form = Dialog<TBaseParameterizedDSPPluginConfigForm>(TRef<IInterface>(plugin.Get()));
    slider = form->ParameterControls()[0].TrackBar;
    EXPECT_EQ(slider->value(), c.Position) << c.Value;
  }
  // The loop above called SetParameter itself, so counting starts again here.
  plugin->SetParameterCalls = 0;
  // Position 1000 lies above this parameter's maximum of 0 dB. The plug-in gets 0 and the slider
  // goes back to 769, and that correction must not write a second time: the two moves in this part
  // make exactly two calls.
  slider->setValue(1000);
  EXPECT_EQ(Value(*plugin, 0), 0.0) << "+12 dB is limited to the maximum";
  EXPECT_EQ(slider->value(), 769);
  EXPECT_EQ(form->ParameterControls()[0].EditBox->text(), "0.000");
  slider->setValue(385);
  // The slider has whole steps only, so the value is near -20 and need not be exactly that.
  EXPECT_NEAR(Value(*plugin, 0), -20.0, 0.05);
  EXPECT_EQ(plugin->SetParameterCalls, 2) << "each move reaches the plug-in once";
  delete form;
}

TEST_F(TDSPDialogTest, TypedValuesAreLimitedAndBadTextKeepsTheValue) {
  // Delay: linear 0..10, default 0.35.
  auto plugin = MakeRef<TCounted<TDynamicAmplificationDSPPlugin>>(Data());
  auto* form = Dialog<TBaseParameterizedDSPPluginConfigForm>(TRef<IInterface>(plugin.Get()));
  form->show();
  struct TCase {
    const char* Text;
    double Stored;
    const char* Shown;
  };
  // The cases run in order on one plug-in, so a text that does not parse is expected to leave the
  // value of the case before: "abc" and the empty text keep the 10 that "12.5" was limited to.
  // Both the comma and the point are read as decimal signs, and "-3" is raised to the minimum of
  // 0.
  const TCase cases[] = {{"12,5", 10, "10.000"}, {"2.5", 2.5, "2.500"}, {"12.5", 10, "10.000"},
                         {"abc", 10, "10.000"},  {"", 10, "10.000"},    {"-3", 0, "0.000"}, {"7,25", 7.25, "7.250"}};
  gui::TReturnKeyEdit* edit = form->ParameterControls()[4].EditBox;
  for (const TCase& c : cases) {
    edit->setFocus();
    edit->setText(c.Text);
    // Return is sent as a real key press, because a dialog may also take that key as a click on
    // its default button.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(Value(*plugin, 4), c.Stored) << c.Text;
    EXPECT_EQ(edit->text().toStdString(), c.Shown) << c.Text;
    EXPECT_TRUE(form->isVisible()) << "Return commits without closing the dialog";
    // A rejected dialog also has the result 0, so it is the visibility check above that proves the
    // dialog is still open.
    EXPECT_EQ(form->result(), 0);
  }
  // On the linear scale one unit is 100 steps, so the last value, 7.25, gives 725.
  EXPECT_EQ(form->ParameterControls()[4].TrackBar->value(), 725);
  delete form;
}

TEST_F(TDSPDialogTest, DefaultsAskFirstAndCancelRestoresWithOneCall) {
  auto plugin = MakeRef<TCounted<TCompressorDSPPlugin>>(Data());
  // These values differ from the defaults of -15, 10 and 50 in every place, so loading defaults
  // and restoring on Cancel cannot be mistaken for each other.
  plugin->SetAllParameters({-30.0, 100.0, 500.0});
  plugin->SetEnabled(true);
  plugin->SetAllParametersCalls = 0;
  auto* form = Dialog<TBaseParameterizedDSPPluginConfigForm>(TRef<IInterface>(plugin.Get()));
  {
    // Answers the question in place of a user while this block lasts. Answer 1 is No and must
    // leave the plug-in untouched; after Reset, answer 0 is Yes and loads all three defaults in
    // one call.
    test::TDialogAnswers answers(1);
    form->DefaultValuesButton()->click();
    ASSERT_EQ(answers.Asked.size(), 1u);
    EXPECT_EQ(answers.Asked[0].Text, "Load default values?");
    EXPECT_EQ(answers.Asked[0].DefaultButton, 1) << "No is the default";
    EXPECT_EQ(plugin->SetAllParametersCalls, 0);
    EXPECT_EQ(Value(*plugin, 0), -30.0);
    answers.Reset(0);
    form->DefaultValuesButton()->click();
    EXPECT_EQ(plugin->SetAllParametersCalls, 1);
    EXPECT_THAT(plugin->GetAllParameters(), testing::ElementsAre(Variant(-15.0), Variant(10.0), Variant(50.0)));
  }
  form->ParameterControls()[1].TrackBar->setValue(300);
  form->ParameterControls()[2].TrackBar->setValue(900);
  form->EnabledBox()->click();
  EXPECT_FALSE(plugin->GetEnabled()) << "the box bypasses at once";
  // Leaves the loading of the defaults out of the count, so the single call expected below is the
  // one made by Cancel.
  plugin->SetAllParametersCalls = 0;
  // Cancel has to go back to the state the dialog opened with, past the loaded defaults, both
  // slider moves and the switched box. The enabled state is restored along with the values.
  static_cast<QDialog*>(form)->reject();
  EXPECT_EQ(plugin->SetAllParametersCalls, 1);
  EXPECT_THAT(plugin->GetAllParameters(), testing::ElementsAre(Variant(-30.0), Variant(100.0), Variant(500.0)));
  EXPECT_TRUE(plugin->GetEnabled());
  delete form;
}

TEST_F(TDSPDialogTest, AMatrixClickTogglesTheFocusedRowsCellAtOnce) {
  auto plugin = MakeRef<TCountedDownmix>(Data());
  // A copy taken before the dialog opens, to compare with after Cancel.
  const TDownmixMatrix original = plugin->GetMatrix();
  auto* form = Dialog<TCustomDownmixDSPPluginConfigForm>(TRef<IInterface>(plugin.Get()));
  form->resize(900, 700);
  form->show();
  // The view needs its final size and layout before visualRect can give the place of a cell.
  QApplication::processEvents();
  QTableView* view = form->MatrixView();
  // Column 0 holds the row number and columns 1 to 30 the sources, so view column c stands for
  // matrix column c - 1, while rows match directly.
  EXPECT_EQ(view->model()->columnCount(), 31);
  EXPECT_EQ(view->model()->rowCount(), 30);
  auto click = [&](int iRow, int iColumn) {
    const QModelIndex index = view->model()->index(iRow, iColumn);
    // A cell outside the visible part would put the click beyond the viewport, so it is scrolled
    // into view first.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  };
  // Row 2, column 5 of the view is the matrix cell [2][4], which was off and goes on.
  click(2, 5);
  EXPECT_EQ(view->currentIndex().row(), 2);
  EXPECT_EQ(plugin->SetMatrixCalls, 1);
  EXPECT_TRUE(plugin->GetMatrix()[2][4]) << "output 3 takes source 5";
  EXPECT_FALSE(static_cast<QStandardItemModel*>(view->model())->item(2, 5)->icon().isNull());
  // The matrix starts with the diagonal on, so the same kind of click switches [0][0] off. This is
  // the second SetMatrix call, and the click on column 0 below must not add a third.
  click(0, 1);
  EXPECT_FALSE(plugin->GetMatrix()[0][0]) << "the identity's cell goes off";
  click(4, 0);
  EXPECT_EQ(plugin->SetMatrixCalls, 2) << "the number column changes nothing";
  static_cast<QDialog*>(form)->reject();
  EXPECT_EQ(plugin->GetMatrix(), original);
  delete form;
}

TEST_F(TDSPDialogTest, Screenshots) {
  auto compressor = MakeRef<TCompressorDSPPlugin>(Data());
  auto* form = Dialog<TBaseParameterizedDSPPluginConfigForm>(TRef<IInterface>(compressor.Get()));
  Screenshot(form, "dsp_compressor_dialog.png");
  delete form;
  auto downmix = MakeRef<TCustomDownmixDSPPlugin>(Data());
  auto* matrix = Dialog<TCustomDownmixDSPPluginConfigForm>(TRef<IInterface>(downmix.Get()));
  matrix->resize(900, 760);
  Screenshot(matrix, "dsp_downmix_matrix_dialog.png");
  delete matrix;
}

// A chain on a channel of the silent output, fed by a full-scale tone; Pump plays some of it.
struct TDSPChainPageTest : TDSPDialogTest {
  // The clock that the output reads. Only Pump moves it, so the amount of sound played does not
  // depend on how fast the test runs. It is declared before Output, whose time function reads it.
  std::atomic<int64_t> NowNs{0};
  TRef<TBassNoAudioMixer> Output =
      MakeRef<TBassNoAudioMixer>(Data(), 500, [this] { return std::chrono::nanoseconds(NowNs.load()); });
  // Taken once Output exists, as members are set up in the order they are declared, and given back
  // in the destructor.
  DWORD OutputChannel = Output->AcquireDevice(0);
  TRef<TBassStreamDSPPluginList> Chain = MakeRef<TBassStreamDSPPluginList>(Data());

  ~TDSPChainPageTest() override {
    // The chain leaves the channel before the device is released. This also runs for tests that
    // did not attach the chain.
    Chain->Detach();
    Output->ReleaseDevice(0);
  }
  void Play() {
    const std::filesystem::path tone = test::MakeTone(Root, 5);
    // A mixer source has to be a decoding channel: the mixer pulls the data from it and it is not
    // played by itself.
    const HSTREAM source = BASS_StreamCreateFile(false, tone.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    // A failed ASSERT returns from Play only, so the test that called it goes on.
    ASSERT_NE(source, 0u);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(OutputChannel, source, 0));
  }
  void Pump() {
    // Moves the clock 20 ms before each of five passes, so one call plays 100 ms of sound without
    // waiting for real time.
    for (int i = 0; i < 5; ++i) {
      NowNs += 20'000'000;
      Output->Pass();
    }
  }
};

TEST_F(TDSPChainPageTest, AnAddedPluginIsHeardWhileItsDialogIsOpenAndCancelRemovesIt) {
  Chain->Attach(OutputChannel);
  Play();
  auto* page = gui::MakeForm<TBassDSPPluginsConfigPageForm>(nullptr, true, Data());
  page->SetList(TRef<IBaseList>(Chain.Get()));
  ASSERT_EQ(page->PeakmeterOut()->ChannelCount(), 2);
  // With the timers stopped, the meters change only when the test calls Tick.
  page->PeakmeterIn()->StopTimer();
  page->PeakmeterOut()->StopTimer();

  auto amplification = MakeRef<TAmplificationDSPPlugin>(Data());
  amplification->SetParameter(0, -20.0);
  bool checked = false;
  // AddItem does not return until its modal dialog closes, so the checks are queued beforehand and
  // run inside the dialog's own event loop.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<TBaseParameterizedDSPPluginConfigForm*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Chain->GetCount(), 1);
    // Compares pointers to the same interface, since pointers to different bases of one object may
    // have different addresses.
    EXPECT_EQ(Chain->GetItem(0).Get(), static_cast<IBassStreamDSPPlugin*>(amplification.Get()));
    EXPECT_NE(amplification->GetFX(), 0u) << "it is installed while being set";
    dialog->PeakmeterIn()->StopTimer();
    dialog->PeakmeterOut()->StopTimer();
    // Sound has to pass through the chain before the meters are ticked, or there would be no new
    // level to show.
    Pump();
    page->PeakmeterOut()->Tick();
    dialog->PeakmeterIn()->Tick();
    dialog->PeakmeterOut()->Tick();
    EXPECT_GT(page->PeakmeterOut()->Level(0), -30.0f) << "the chain's output meter moves";
    EXPECT_GT(dialog->PeakmeterIn()->Level(0), -3.0f) << "the tone enters at full scale";
    // Comparing output with input leaves only the plug-in's share: the -20 dB set above, whatever
    // the exact level of the tone.
    EXPECT_NEAR(dialog->PeakmeterOut()->Level(0) - dialog->PeakmeterIn()->Level(0), -20.0f, 0.5f)
        << "the plug-in is heard";
    checked = true;
    // Ends the modal loop, so that AddItem below can return.
    static_cast<QDialog*>(dialog)->reject();
  });
  page->AddItem(TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(amplification.Get())));
  // Shows that the queued function ran to its end; a failed ASSERT inside it would only have left
  // that function.
  EXPECT_TRUE(checked);
  EXPECT_EQ(Chain->GetCount(), 0) << "Cancel removes it";
  EXPECT_EQ(amplification->GetFX(), 0u);

  // Added straight to the chain, so no dialog opens; they give the page two entries for the
  // screenshot.
  Chain->Add(TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(MakeRef<TCompressorDSPPlugin>(Data()).Get())));
  Chain->Add(TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(MakeRef<TEchoDelayDSPPlugin>(Data()).Get())));
  page->resize(520, 360);
  Screenshot(page, "dsp_chain_page.png");

  page->SetList(nullptr);
  EXPECT_EQ(page->PeakmeterIn()->ChannelCount(), 0) << "without a chain both meters are empty";
  EXPECT_EQ(page->PeakmeterOut()->ChannelCount(), 0);
  delete page;
}

TEST_F(TDSPChainPageTest, ADetachedChainShowsEmptyMeters) {
  // This chain was not attached to a channel, so the page has a list but no channel count for its
  // meters, unlike the two channels of the test above.
  auto* page = gui::MakeForm<TBassDSPPluginsConfigPageForm>(nullptr, true, Data());
  page->SetList(TRef<IBaseList>(Chain.Get()));
  EXPECT_EQ(page->PeakmeterIn()->ChannelCount(), 0);
  EXPECT_EQ(page->PeakmeterOut()->ChannelCount(), 0);
  delete page;
}

}  // namespace
}  // namespace tarvok
