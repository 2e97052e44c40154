// Two pages of "Miscellaneous": "Options", the instance's fifteen global options, and "Runtime
// Features", the features the presenter's user interface offers (section "EnabledFeatures").
#pragma once

#include <string>

#include "gui/base/config_dialog.h"

class QListWidget;

namespace tarvok::gui {

class TOptionsConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TOptionsConfigPageForm, ClassIDAttribute("OptionsConfigPageForm"))

 public:
  TOptionsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  // The instance's global options := the checked items.
  void Save() override;
  // The instance's global options into "Tarvok"/"Options", one on/off key per option.
  void SavePermanently() override;

  QListWidget* GlobalOptions() const { return clbGlobalOptions; }

 private:
  QListWidget* clbGlobalOptions;
};

class TFeaturesConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TFeaturesConfigPageForm, ClassIDAttribute("FeaturesConfigPageForm"))

 public:
  TFeaturesConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  static std::string GetPath();
  // The checked features into "Tarvok"/"EnabledFeatures", one on/off key per feature.
  void SavePermanently() override;

  QListWidget* Features() const { return clbFeatures; }

 private:
  QListWidget* clbFeatures;
};

}  // namespace tarvok::gui
