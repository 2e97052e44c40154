// TLiveFeedEditPlaylistItemPageForm: the item editor's "Live Feed" page of live feed items, which
// chooses the record device the item relays ("No recording" or one of the instance's record devices,
// by display name) and the delay in seconds. The live feed module registers it (InstallLiveFeedPage).
#pragma once

#include <string>

#include "gui/items/edit_item_page.h"

class QComboBox;
class QLineEdit;

namespace tarvok::gui {

// The delay box's text: empty for 0 or less, else at most three decimals ("2.5", "1.235").
std::string FormatLiveFeedDelay(double iSeconds);
// The delay typed: "2.5" and "2,5" both read as 2.5; empty or not a number reads as 0.
double ParseLiveFeedDelay(const std::string& iText);

class TLiveFeedEditPlaylistItemPageForm : public TBaseEditPlaylistItemPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TLiveFeedEditPlaylistItemPageForm, ClassIDAttribute("LiveFeed"),
                          ClassDescriptionAttribute("Live Feed"), ClassPriorityAttribute(1))
 public:
  TLiveFeedEditPlaylistItemPageForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  bool SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>& iMetadata) override;

  QComboBox* RecordDeviceBox() const { return cbRecordDevice; }
  QLineEdit* DelayEdit() const { return edDelay; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  QComboBox* cbRecordDevice = nullptr;
  QLineEdit* edDelay = nullptr;
};

void InstallLiveFeedPage();

}  // namespace tarvok::gui
