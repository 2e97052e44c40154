// Tests of the hosted plug-ins' dialogs: the stored VST and Winamp kinds say their library is not
// loaded; an LV2 plug-in is chosen from the installed ones when added on the chain page, edited with
// the parameter rows while it runs, and its dialog names why a plug-in cannot run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "gui/base/config_gui_fixtures.h"
#include "gui/processing/dsp_chain_page.h"
#include "gui/processing/hosted_plugin_dialogs.h"
#include "processing/dsp_fixtures.h"
#include "processing/hosted_plugins.h"
#include "processing/processing_modules.h"

namespace tarvok {
namespace {

using gui::TBassVSTPluginConfigForm;
using gui::TBassWADSPPluginConfigForm;
using gui::TLV2PluginConfigForm;

// Checks the plug-in dialogs on real plug-in objects: which form the factory finds for an object,
// what the form shows, and that an edit reaches the plug-in. The fixture puts plug-in classes and
// dialogs into one factory, so a dialog is found from the object alone. The chain page test works
// inside two modal dialogs, driven by timers queued before the blocking call. It needs the plug-in
// with this URI to be installed.
constexpr const char* kAmp = "http://plugin.org.uk/swh-plugins/amp";

struct THostedDialogTest : test::TDSPFixture {
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  THostedDialogTest() {
    RegisterAudioProcessingClasses(*Instance->GetFactory());
    RegisterHostedPluginClasses(*Instance->GetFactory());
    gui::RegisterDSPPluginDialogs(*Instance->GetFactory());
    gui::RegisterHostedPluginDialogs(*Instance->GetFactory());
  }
  // Gives "none" when no adapter is found, so a missing registration shows up as a readable
  // mismatch and not as a null access.
  std::string DialogClass(const TRef<IInterface>& iObject) {
    TRef<gui::IConfigFormAdapter> adapter = gui::FindConfigFormAdapter(Instance->GetFactory(), iObject);
    return adapter ? adapter->GetClassID() : std::string("none");
  }
};

TEST_F(THostedDialogTest, TheStoredKindsSayTheirLibraryIsNotLoaded) {
  auto vst = MakeRef<TBassVSTPlugin>(Data());
  auto wadsp = MakeRef<TBassWADSPPlugin>(Data());
  EXPECT_EQ(DialogClass(TRef<IInterface>(static_cast<IBassVSTPlugin*>(vst.Get()))), "BassVSTPluginConfigForm");
  EXPECT_EQ(DialogClass(TRef<IInterface>(static_cast<IBassWADSPPlugin*>(wadsp.Get()))), "BassWADSPPluginConfigForm");
  auto* vstForm = gui::MakeForm<TBassVSTPluginConfigForm>(nullptr, nullptr,
                                                          TRef<IInterface>(static_cast<IBassVSTPlugin*>(vst.Get())), Data());
  EXPECT_EQ(vstForm->VSTPanel()->text(), "Error loading VST plugin.");
  EXPECT_EQ(vstForm->windowTitle(), "VST Plugin Configuration");
  delete vstForm;
  // Switched on first, so the greyed button below cannot be put down to a plug-in that is merely
  // disabled.
  wadsp->SetEnabled(true);
  auto* wadspForm = gui::MakeForm<TBassWADSPPluginConfigForm>(
      nullptr, nullptr, TRef<IInterface>(static_cast<IBassWADSPPlugin*>(wadsp.Get())), Data());
  EXPECT_EQ(wadspForm->ConfigButton()->text(), "Show Plugin Configuration");
  EXPECT_FALSE(wadspForm->ConfigButton()->isEnabled());
  delete wadspForm;
}

// Adding on the chain page: the list of installed plug-ins first, then the parameter dialog while the
// plug-in already runs in the chain; OK keeps it, and the saved chain holds the value set.
TEST_F(THostedDialogTest, AnLV2PluginIsChosenFromTheInstalledOnesAndEditedLive) {
  TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(Data());
  // Attached before the page gets the list, so that a plug-in added through the page joins a chain
  // that already has its channel; the GetLoaded check below relies on that.
  chain->Attach(Channel);
  auto* page = gui::MakeForm<gui::TBassDSPPluginsConfigPageForm>(nullptr, true, Data());
  page->SetList(TRef<IBaseList>(chain.Get()));
  auto amp = MakeRef<TLV2Plugin>(Data());
  // An ASSERT in a timer callback leaves only that callback, and a callback might not run at all.
  // These flags prove that both got through their steps.
  bool chose = false, edited = false;
  // Queued before AddItem, which does not return until its dialogs are closed; the timer fires
  // inside the event loop of the first one.
  QTimer::singleShot(0, [&] {
    auto* chooser = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(chooser, nullptr);
    auto* list = chooser->findChild<QTableWidget*>("lvPlugins");
    ASSERT_NE(list, nullptr);
    // The row is found by the URI in column 1, because the rows depend on what is installed; the
    // name in column 0 then confirms the choice.
    for (int r = 0; r < list->rowCount(); ++r)
      if (list->item(r, 1)->text() == kAmp) list->selectRow(r);
    EXPECT_EQ(list->item(list->currentRow(), 0)->text(), "Simple amplifier");
    chose = true;
    chooser->accept();
    // accept() only asks the chooser's loop to end, so this second timer is there for the loop of
    // the parameter dialog that follows.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<TLV2PluginConfigForm*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_TRUE(amp->GetLoaded()) << "it runs while being set";
      ASSERT_EQ(dialog->ParameterControls().size(), 1u);
      EXPECT_EQ(dialog->ParameterControls()[0].NameLabel->text(), "Amps gain (dB):");
      EXPECT_FALSE(dialog->ErrorLabel()->isVisible());
      gui::TReturnKeyEdit* edit = dialog->ParameterControls()[0].EditBox;
      // The decimal comma is deliberate: "-6,5" must arrive as -6.5. The value is read back before
      // the dialog is accepted, so Return alone has to apply it.
      edit->setText("-6,5");
      QTest::keyClick(edit, Qt::Key_Return);
      EXPECT_EQ(amp->GetParameter(0).AsDouble(), -6.5);
      edited = true;
      dialog->accept();
    });
  });
  page->AddItem(TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(amp.Get())));
  EXPECT_TRUE(chose);
  EXPECT_TRUE(edited);
  ASSERT_EQ(chain->GetCount(), 1);
  TRef<IConfigValuesList> saved = chain->GetConfig();
  // This second list is never attached to a channel, so the file name and the -6.5 found in it can
  // come only from the saved configuration.
  TRef<TBassStreamDSPPluginList> read = MakeRef<TBassStreamDSPPluginList>(Data());
  read->SetConfig(saved);
  ASSERT_EQ(read->GetCount(), 1);
  EXPECT_EQ(Supports<ILV2Plugin>(read->GetItem(0))->GetFilename(), kAmp);
  EXPECT_EQ(Supports<ILV2Plugin>(read->GetItem(0))->GetParameter(0).AsDouble(), -6.5);
  delete page;
  chain->Detach();
}

TEST_F(THostedDialogTest, TheLV2DialogSaysWhyAPluginCannotRun) {
  auto missing = MakeRef<TLV2Plugin>(Data());
  missing->SetFilename("urn:nowhere:plugin");
  // Enabled and active, so that attaching has a reason to load the plug-in. After the throw the
  // object must still be usable, since the dialog is opened on it.
  missing->SetEnabled(true);
  missing->SetActive(true);
  EXPECT_THROW(missing->Attach(Channel, 0), EMessage);
  TRef<IInterface> object(static_cast<ILV2Plugin*>(missing.Get()));
  EXPECT_EQ(DialogClass(object), "LV2PluginConfigForm");
  auto* form = gui::MakeForm<TLV2PluginConfigForm>(nullptr, nullptr, object, Data());
  // Qt reports a child as visible only while its window is shown, so without show() the check of
  // the error label would fail whatever the form had decided.
  form->show();
  EXPECT_TRUE(form->ErrorLabel()->isVisible());
  EXPECT_EQ(form->ErrorLabel()->text(), "urn:nowhere:plugin cannot be used: it is not installed");
  EXPECT_TRUE(form->ParameterControls().empty());
  delete form;
  missing->Detach();
}

}  // namespace
}  // namespace tarvok
