// The options page and the runtime features page.
#include "gui/config/option_pages.h"

#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <initializer_list>

#include "classes/configuration.h"
#include "classes/enums.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/translated_text.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

using TGlobalOptionMembers = TSet<TGlobalOption>;
using TFeatureMembers = TSet<TTarvokFeature>;

// The lines of a check list in member order; TGUIEnumSet then only ticks them.
void FillOptionCaptions(QListWidget* iList, std::initializer_list<const char*> iCaptions) {
  // Only the checkable flag is set here. The lines get their check state from ToCheckListBox,
  // which each page calls in its AfterConstruction.
  for (const char* caption : iCaptions) {
    auto* line = new QListWidgetItem(TrQ(caption), iList);
    line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
  }
}

// Null when the instance data is no ITarvokInstance; the callers test for this before reading or
// writing.
TRef<IConfiguration> OptionPageConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

}  // namespace

// ---- TOptionsConfigPageForm ------------------------------------------------------------------------

TOptionsConfigPageForm::TOptionsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* tabs = new QTabWidget(pnlMain);
  tabs->setObjectName("pcOptions");
  clbGlobalOptions = new QListWidget(tabs);
  clbGlobalOptions->setObjectName("clbGlobalOptions");
  // A caption's position ties it to the enum member: "Debug mode" is the tenth line and so stands
  // for the tenth member of TGlobalOption. A caption added, removed or moved without the same
  // change in the enum would put the ticks on the wrong options.
  FillOptionCaptions(clbGlobalOptions,
               {"Regard Start Next marker as EOF", "Regard Fade Out marker as EOF", "Use Cue Out marker for end of fade",
                "Use Outro marker for EOF warning", "Allow only one instance to run at the same time",
                "Start in ON AIR mode", "Disable logging when OFF AIR", "Show splash screen",
                "Enable remote controls in file tagger and database applications", "Debug mode",
                "Version 3.x compatibility mode", "Container playback ignores erroneous items",
                "Use reverse order in Hook Containers", "Auto-save changes made in Control Panel",
                "Only a single Item Properties dialog may be open at a time"});
  tabs->addTab(clbGlobalOptions, TrQ("Misc. Options"));
  lytMain->addWidget(tabs);
}

// The backslash separates the parent entry from the page's own. The features page uses the same
// translated parent, which puts both under one heading.
std::string TOptionsConfigPageForm::GetPath() { return std::string(Tr("Miscellaneous")) + "\\" + Tr("Options"); }

void TOptionsConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // The ticks show the options the instance is using now, not those stored in the configuration.
  // Without an instance the defaults are shown.
  const TGlobalOptions options = instance ? instance->GetOptions() : kDefaultGlobalOptions;
  TGUIEnumSet<TGlobalOptionMembers>::ToCheckListBox(clbGlobalOptions, TGlobalOptionMembers::FromMask(options));
}

void TOptionsConfigPageForm::Save() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) return;
  // The ticks replace the instance's whole option set, so an unticked line switches its option
  // off. The configuration is not written here; that is left to SavePermanently.
  instance->SetOptions(
      static_cast<TGlobalOptions>(TGUIEnumSet<TGlobalOptionMembers>::FromCheckListBox(clbGlobalOptions).ToMask()));
}

void TOptionsConfigPageForm::SavePermanently() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = OptionPageConfigOf(fInstance);
  if (!instance || !config) return;
  // Writes what the instance holds, not what is ticked. Changed ticks therefore reach the
  // configuration only if Save has handed them to the instance first.
  TEnumSet<TGlobalOptionMembers>::ToConfig(config, ccMain, "Options", "", "",
                                       TGlobalOptionMembers::FromMask(instance->GetOptions()));
}

// ---- TFeaturesConfigPageForm -----------------------------------------------------------------------

TFeaturesConfigPageForm::TFeaturesConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* label = new QLabel(TrQ("Clear a checkbox below to disable the feature at runtime."), pnlMain);
  label->setObjectName("lblFeatures");
  lytMain->addWidget(label);
  clbFeatures = new QListWidget(pnlMain);
  clbFeatures->setObjectName("clbFeatures");
  // The same rule of order applies here, with TTarvokFeature: the first caption stands for the
  // first member. A tick means the feature is enabled, matching the "EnabledFeatures" value that
  // is read and written below.
  FillOptionCaptions(clbFeatures,
               {"Extra PFL Player", "Item Properties dialog", "Save to Tag in Item Properties and PFL dialogs",
                "Save to MMD in Item Properties and PFL dialogs",
                "Save to Database in Item Properties and PFL dialogs", "Mixdown",
                "Attributes tab in Item Properties dialog", "Popup menus in folder browsers",
                "Option menus in playlist context menu", "Option menus in player context menu",
                "Save default desktop in main toolbar"});
  lytMain->addWidget(clbFeatures, 1);
}

std::string TFeaturesConfigPageForm::GetPath() {
  return std::string(Tr("Miscellaneous")) + "\\" + Tr("Runtime Features");
}

void TFeaturesConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  // The defaults serve twice: they are shown when there is no configuration, and they are handed
  // to FromConfig as its default value when there is one.
  TFeatureMembers features = TFeatureMembers::FromMask(kDefaultFeatures);
  if (TRef<IConfiguration> config = OptionPageConfigOf(fInstance))
    features = TEnumSet<TFeatureMembers>::FromConfig(config, ccMain, "EnabledFeatures", "", "", features);
  TGUIEnumSet<TFeatureMembers>::ToCheckListBox(clbFeatures, features);
}

void TFeaturesConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = OptionPageConfigOf(fInstance);
  if (!config) return;
  // Unlike the options page, this takes the ticks straight from the list, so it doesn't depend on
  // an earlier Save. The instance isn't told of the change here.
  TEnumSet<TFeatureMembers>::ToConfig(config, ccMain, "EnabledFeatures", "", "",
                                  TGUIEnumSet<TFeatureMembers>::FromCheckListBox(clbFeatures));
}

}  // namespace tarvok::gui
