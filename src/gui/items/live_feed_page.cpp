// The item editor's page of live feed items.
#include "gui/items/live_feed_page.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "classes/factory.h"
#include "gui/base/translated_text.h"
#include "playlist/live_feed_items.h"
#include "services/module.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {
// Edits a live feed item's record device and delay, and registers the page that does so. The
// device box keeps each device's index in the instance's list as item data, while the item stores
// the device's ID; DoLoad turns the ID into an entry and DoSave turns the entry's index back into
// an ID. Both fetch the device list again, so they check an index against the current count before
// using it. The delay passes through the Format and Parse functions, which do not depend on the
// page.
TRef<IRecordDeviceList> LiveFeedRecordDevices(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(iInstance);
  return tarvok ? tarvok->GetRecordDevices() : nullptr;
}
}  // namespace

std::string FormatLiveFeedDelay(double iSeconds) {
  // Written as a negated comparison so that NaN, which fails every comparison, also gives the
  // empty text.
  if (!(iSeconds > 0) || !std::isfinite(iSeconds)) return {};
  char text[64];
  // Three decimals are printed first and then trimmed: 2.5 goes from "2.500" to "2.5", and 10 from
  // "10.000" to "10." to "10". The decimal point stops the trimming, so the zeros of a whole
  // number stay.
  std::snprintf(text, sizeof text, "%.3f", iSeconds);
  std::string result(text);
  while (result.back() == '0') result.pop_back();
  if (result.back() == '.') result.pop_back();
  return result;
}

double ParseLiveFeedDelay(const std::string& iText) {
  std::string text;
  for (char c : iText) {
    if (c == ' ' || c == '\t') continue;
    // from_chars knows only the point as decimal separator, whatever the locale, so commas are
    // turned into points.
    text += c == ',' ? '.' : c;
  }
  if (text.empty()) return 0;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  // The whole text must be used up. "2.5s" stops at the "s" and "1,234.5" at its second point, so
  // both read as 0. The finite test turns away "inf" and "nan", which from_chars accepts.
  if (error != std::errc() || ptr != end || !std::isfinite(value)) return 0;
  return value;
}

TLiveFeedEditPlaylistItemPageForm::TLiveFeedEditPlaylistItemPageForm(QWidget* iOwner,
                                                                     const TRef<IInstanceData>& iInstance)
    : TBaseEditPlaylistItemPageForm(iOwner, iInstance) {
  auto* layout = new QVBoxLayout(this);
  auto* device = new QGroupBox(TrQ("Record Device"), this);
  auto* deviceLayout = new QVBoxLayout(device);
  cbRecordDevice = new QComboBox(device);
  cbRecordDevice->setObjectName("cbRecordDevice");
  deviceLayout->addWidget(cbRecordDevice);
  layout->addWidget(device);

  auto* settings = new QGroupBox(TrQ("Settings"), this);
  auto* settingsLayout = new QHBoxLayout(settings);
  settingsLayout->addWidget(new QLabel(TrQ("Delay (seconds):"), settings));
  edDelay = new QLineEdit(settings);
  edDelay->setObjectName("edDelay");
  settingsLayout->addWidget(edDelay, 1);
  layout->addWidget(settings);
  layout->addStretch(1);

  // -1 marks "No recording" and is always entry 0. Device i of the list therefore stands at entry
  // i + 1.
  cbRecordDevice->addItem(TrQ("No recording"), -1);
  if (TRef<IRecordDeviceList> devices = LiveFeedRecordDevices(iInstance)) {
    for (int i = 0; i < devices->GetCount(); ++i)
      cbRecordDevice->addItem(QString::fromStdString(devices->GetItem(i)->GetDisplayName()), i);
  }
  cbRecordDevice->setCurrentIndex(0);
}

bool TLiveFeedEditPlaylistItemPageForm::SupportsItem(const TRef<IPlaylistItem>& iItem, const TRef<ISerializable>&) {
  return Supports<ILiveFeedPlaylistItem>(iItem) != nullptr;
}

void TLiveFeedEditPlaylistItemPageForm::DoLoad() {
  TBaseEditPlaylistItemPageForm::DoLoad();
  // Selected first, so an item without a device, or with an ID that is not in the list, ends up at
  // "No recording".
  cbRecordDevice->setCurrentIndex(0);
  TRef<ILiveFeedPlaylistItem> item = Supports<ILiveFeedPlaylistItem>(fItem);
  if (!item) return;
  const std::string id = item->GetRecordDevice();
  TRef<IRecordDeviceList> devices = LiveFeedRecordDevices(fInstance);
  if (devices && !id.empty()) {
    // Starts at 1 to pass over "No recording". Devices are matched by ID, not by the display name
    // shown in the box.
    for (int entry = 1; entry < cbRecordDevice->count(); ++entry) {
      const int index = cbRecordDevice->itemData(entry).toInt();
      if (index < devices->GetCount() && devices->GetItem(index)->GetID() == id) {
        cbRecordDevice->setCurrentIndex(entry);
        break;
      }
    }
  }
  edDelay->setText(QString::fromStdString(FormatLiveFeedDelay(item->GetDelay())));
}

void TLiveFeedEditPlaylistItemPageForm::DoSave() {
  TBaseEditPlaylistItemPageForm::DoSave();
  TRef<ILiveFeedPlaylistItem> item = Supports<ILiveFeedPlaylistItem>(fItem);
  if (!item) return;
  // An invalid QVariant would convert to 0 and so mean the first device; the isValid test makes a
  // box without a selection count as -1 instead.
  const int index = cbRecordDevice->currentData().isValid() ? cbRecordDevice->currentData().toInt() : -1;
  TRef<IRecordDeviceList> devices = LiveFeedRecordDevices(fInstance);
  if (index >= 0 && devices && index < devices->GetCount())
    item->SetRecordDevice(devices->GetItem(index)->GetID());
  else
    item->SetRecordDevice("");
  item->SetDelay(ParseLiveFeedDelay(edDelay->text().toStdString()));
}

namespace {
void RegisterLiveFeedPage(IFactory& iFactory) {
  iFactory.RegisterClass(IEditPlaylistItemPageAdapter::IID, EditPlaylistItemPageAdapterOf<TLiveFeedEditPlaylistItemPageForm>(),
                         0);
}
}  // namespace

// Only hands over the callback under the name "LiveFeed". The page class enters a factory when
// that callback is run.
void InstallLiveFeedPage() { AddModuleRegistration("LiveFeed", &RegisterLiveFeedPage); }

}  // namespace tarvok::gui
