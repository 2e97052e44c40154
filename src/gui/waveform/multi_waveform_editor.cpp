// The multi-item waveform editor: mix layout, lanes, zoom and scroll, painting, hit tests, mouse and
// wheel editing, drops and the ramp overlay.
#include "gui/waveform/multi_waveform_editor.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "gui/base/gui_tools.h"
#include "gui/base/list_view.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/progress.h"
#include "gui/base/progress_bar.h"
#include "gui/base/skinned_button.h"
#include "gui/waveform/envelope_edit.h"
#include "gui/waveform/waveform_paint.h"
#include "gui/waveform/worker_progress.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/cue_data.h"
#include "playlist/envelope.h"
#include "playlist/file_playlist_item.h"
#include "processing/dsp_interfaces.h"
#include "processing/dsp_plugin_list.h"
#include "services/path_functions.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "processing/dummy_peak_analyzer.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Shows the items of a playlist as lanes on one common time axis and lets the mouse change where
// they start, their cue points and their volume envelopes. ComputeOffsets turns cue points into
// each lane's PlaybackOffset; fResolution (pixels per second) and fOffset (pixels scrolled) map
// that mix time to columns. Changes clear validity flags, and the next paint reloads peaks and
// redraws images where a flag is cleared. A press stores its hit in fHitInfo, moves mostly work on
// temporary values in the lanes, and the release writes them to the item and reports the
// operation. Playlist and peak messages arrive through fMessageQueue.
constexpr int kEditorTimerInterval = 50;  // ms, of the position and the busy timers
// One below the largest 32-bit int. ZoomIn stops before the mix gets this wide, because offsets
// and columns are kept as int.
constexpr double kMaxMixWidth = 2147483646.0;
constexpr float kRampDuck = -6.0f;  // dB under the intro of a ramp overlay
constexpr double kRampRise = 0.25;  // s either side of the ramp
constexpr const char* kRampCaptions[] = {"Ramp 1 overlay", "Ramp 2 overlay", "Ramp 3 overlay"};

// Runs work called from Qt events, timers and messages, and logs a std::exception instead of
// letting it travel up into the event loop. The work is cut off where it threw, so callers put
// cleanup that must happen after the guarded call, not inside it.
template <class F>
void EditorGuarded(F&& iWork) {
  try {
    iWork();
  } catch (const std::exception& e) {
    SystemLog(lcError, std::string("Waveform editor: ") + e.what());
  }
}

std::string CueCaption(TCuePositionType iType) { return TEnum<TCuePositionType>::ToCaption(iType); }

std::string CueOperation(const char* iPattern, TCuePositionType iType) {
  return Format(Tr(iPattern), CueCaption(iType).c_str());
}

}  // namespace

TWaveformOptions TMultiWaveformEditor::FixedOptions() {
  return {woCurrentPositionLine, woCueData,  woCueDataLabel, woCueDataPosition, woFadeEnvelope,
          woVolumeEnvelope,      woTimeline, woTitles,       woScrollbar};
}

TMultiWaveformEditor::TMultiWaveformEditor(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fInstance(iInstance), fOptions(FixedOptions()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(true);
  setAcceptDrops(true);
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<IConfiguration> config = instance->GetConfig()) fSkin.LoadSkin(*config, "skin", "", {"Waveform"});
  fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { EditorGuarded([&] { HandleMessage(iMessage); }); });

  fHScrollBar = new QScrollBar(Qt::Horizontal, this);
  connect(fHScrollBar, &QScrollBar::valueChanged, this, [this](int iValue) {
    // SetOffset may already have stored this value. The equality test then saves a reload of all
    // peaks.
    if (iValue == fOffset) return;
    SetOffset(iValue);
    InvalidateAllData();
  });
  fVScrollBar = new QScrollBar(Qt::Vertical, this);
  connect(fVScrollBar, &QScrollBar::valueChanged, this, [this](int iValue) {
    const int count = static_cast<int>(fInfo.size());
    // The same limits as in UpdateScrollbars: with 5 lanes and 2 visible, the first visible lane
    // runs from 0 to 3.
    const int first = std::clamp(iValue, 0, std::max(0, count - fVResolution));
    if (first == fVOffset) return;
    fVOffset = first;
    UpdateLayout();
    update();
  });

  fPopupMenu = new QMenu(this);
  const TCuePositionType ramps[] = {ptRamp1, ptRamp2, ptRamp3};
  for (int i = 0; i < 3; ++i) {
    fMIRamp[std::size_t(i)] = fPopupMenu->addAction(QString::fromUtf8(Tr(kRampCaptions[i])));
    const TCuePositionType type = ramps[i];
    connect(fMIRamp[std::size_t(i)], &QAction::triggered, this,
            [this, type] { EditorGuarded([&] { ApplyRampOverlay(fPopupHitInfo.ItemIndex, type); }); });
  }
  fPopupMenu->addSeparator();
  fMIEffects = fPopupMenu->addMenu(QString::fromUtf8(Tr("Effects")));
  fEffectClasses = fInstance->GetFactory()->GetClasses(IBassFileDSPPlugin::IID);
  FillClassMenu(fMIEffects, fEffectClasses, [this](int iIndex) {
    // Lane and class are read out before the work starts, since fPopupHitInfo is reset when the
    // lanes change.
    const int lane = fPopupHitInfo.ItemIndex;
    const TRef<IFactoryClass> effect = fEffectClasses[std::size_t(iIndex)];
    RunGuarded([&] { ApplyEffect(lane, effect); }, this);
  });

  fPositionTimer = new QTimer(this);
  fPositionTimer->setInterval(kEditorTimerInterval);
  connect(fPositionTimer, &QTimer::timeout, this, [this] { EditorGuarded([&] { PositionTick(); }); });
  fPositionTimer->start();
  fBusyTimer = new QTimer(this);
  fBusyTimer->setInterval(kEditorTimerInterval);
  connect(fBusyTimer, &QTimer::timeout, this, [this] { update(); });

  UpdateLayout();
  // The value FittingResolution gives for an empty mix. Together with fLastWidth it gives the
  // first resize a width to scale from.
  fResolution = fTotalWidth;
  fLastWidth = fTotalWidth;
  UpdateScrollbars();
}

TMultiWaveformEditor::~TMultiWaveformEditor() {
  // Timers and the message handler go first, so that nothing calls into the editor while it is
  // taken apart. The queue goes last because FreeLanes and EndObserve still need it.
  fPositionTimer->stop();
  fBusyTimer->stop();
  fMessageQueue->SetOnMessage(nullptr);
  FreeLanes();
  if (fPlaylist) fMessageQueue->EndObserve(fPlaylist.Get());
  fMessageQueue.reset();
}

// ---- playlist and lanes -----------------------------------------------------------------------------

void TMultiWaveformEditor::FreeLanes() {
  // Observation ends while the lanes still hold their analyzers; after the clear there would be no
  // pointer left to end it with.
  for (const auto& info : fInfo)
    if (info->PeakAnalyzer) fMessageQueue->EndObserve(info->PeakAnalyzer.Get());
  fInfo.clear();
  fItemIndex = -1;
  fMouseDown = false;
  fHitInfo = TWaveformHitInfo{};
  fPopupHitInfo = TWaveformHitInfo{};
  // With -1, Lane() returns null for both stored hits, so a later move, release or menu action
  // finds no lane to change.
  fHitInfo.ItemIndex = fPopupHitInfo.ItemIndex = -1;
}

void TMultiWaveformEditor::SetPlaylist(const TRef<IPlaylist>& iPlaylist) {
  if (iPlaylist.Get() == fPlaylist.Get()) return;
  if (fPlaylist) fMessageQueue->EndObserve(fPlaylist.Get());
  // The old lanes go before the new playlist is stored, so the two never mix.
  FreeLanes();
  fPlaylist = iPlaylist;
  if (fPlaylist) fMessageQueue->BeginObserve(fPlaylist.Get());
  // Runs after success and after failure alike, so layout and zoom fit whatever lanes there are.
  // The order matters: UpdateLayout sets fTotalWidth, ComputeOffsets sets fTotalDuration, and
  // FittingResolution divides the first by the second.
  auto finish = [this] {
    fVResolution = std::max(1, static_cast<int>(fInfo.size()));
    fVOffset = 0;
    UpdateLayout();
    fLastWidth = fTotalWidth;
    ComputeOffsets();
    fResolution = FittingResolution();
    fOffset = 0;
    UpdateScrollbars();
    fTimelineImageValid = false;
    fTitleImageValid = false;
    update();
  };
  // One item that cannot be cued refuses the whole list: the lanes built so far are dropped, the
  // view is set up empty and the exception goes on to the caller. The playlist itself stays set
  // and observed.
  try {
    if (fPlaylist) {
      TReadLock lock(*fPlaylist);
      for (int i = 0; i < fPlaylist->GetCount(); ++i) {
        TRef<IPlaylistItem> item = fPlaylist->GetItem(i);
        if (!item || !item->IsCueable())
          throw EMessage(Format(Tr("Cannot handle item %s"), item ? item->GetTitle().c_str() : ""));
        auto info = std::make_unique<TWaveformInfo>();
        info->Item = item;
        fInfo.push_back(std::move(info));
      }
    }
  } catch (...) {
    FreeLanes();
    finish();
    throw;
  }
  finish();
}

void TMultiWaveformEditor::SyncLanes() {
  std::vector<TRef<IPlaylistItem>> items;
  {
    // The items are copied under the lock and compared after it is released, so callbacks and item
    // locks further down do not run inside the playlist's lock.
    TReadLock lock(*fPlaylist);
    for (int i = 0; i < fPlaylist->GetCount(); ++i) items.push_back(fPlaylist->GetItem(i));
  }
  bool same = items.size() == fInfo.size();
  // Lanes are compared by item pointer and order. If both match, the lanes stay and only the
  // offsets are worked out again.
  for (std::size_t i = 0; same && i < items.size(); ++i) same = items[i].Get() == fInfo[i]->Item.Get();
  if (!same) {
    const int oldCount = static_cast<int>(fInfo.size());
    // Must be read before the lanes change, since ComputeOffsets replaces the total duration. A
    // view that showed the whole mix will show the whole new mix; a zoomed view keeps its zoom.
    const bool fitted = fResolution == FittingResolution();
    const TRef<IPlaylistItem> selected = fItemIndex >= 0 ? fInfo[std::size_t(fItemIndex)]->Item : nullptr;
    // A drag in progress belongs to the lanes as they were.
    fMouseDown = fMouseMovedWhileDown = false;
    fHitInfo.ItemIndex = fPopupHitInfo.ItemIndex = -1;
    std::vector<std::unique_ptr<TWaveformInfo>> lanes;
    std::string refused;
    for (const TRef<IPlaylistItem>& item : items) {
      if (!item || !item->IsCueable()) {
        refused = item ? item->GetTitle() : "";
        break;
      }
      // A lane whose item is still listed is moved over with its peak analyzer, so its peaks need
      // not be analysed again. The move leaves a null entry in fInfo, hence the null test here; an
      // item listed twice gets a fresh lane the second time.
      auto kept = std::find_if(fInfo.begin(), fInfo.end(), [&](const auto& iInfo) { return iInfo && iInfo->Item.Get() == item.Get(); });
      std::unique_ptr<TWaveformInfo> info;
      if (kept != fInfo.end()) {
        info = std::move(*kept);
        info->TempPosition = -1;
        info->Envelope.Clear();
        info->DataValid = info->ImageValid = false;
      } else {
        info = std::make_unique<TWaveformInfo>();
        info->Item = item;
      }
      lanes.push_back(std::move(info));
    }
    // The size test also catches a refused item without a title, whose text is empty. The lanes
    // already moved go back into fInfo so that the loop below ends their observation too, and the
    // editor is left with no lanes.
    if (!refused.empty() || lanes.size() != items.size()) {
      SystemLog(lcError, "Waveform editor: " + Format(Tr("Cannot handle item %s"), refused.c_str()));
      for (auto& info : lanes) fInfo.push_back(std::move(info));
      lanes.clear();
    }
    for (const auto& info : fInfo)
      if (info && info->PeakAnalyzer) fMessageQueue->EndObserve(info->PeakAnalyzer.Get());
    // What was left in fInfo were the lanes of items no longer listed. They are destroyed here,
    // after their analyzers are no longer observed.
    fInfo = std::move(lanes);
    // The selection follows the item, not its number: if item 2 moves to place 0, index 0 is
    // selected. If the item is gone, the index becomes -1.
    int index = -1;
    for (std::size_t i = 0; i < fInfo.size(); ++i)
      if (fInfo[i]->Item.Get() == selected.Get()) index = static_cast<int>(i);
    const bool selectionMoved = index != fItemIndex;
    fItemIndex = index;
    const int count = static_cast<int>(fInfo.size());
    // If all lanes were visible, all stay visible: 3 of 3 becomes 4 of 4 after an insert.
    // Otherwise the number shown is kept as far as it fits, so 2 of 5 stays 2 of 6.
    fVResolution = fVResolution >= oldCount ? std::max(1, count) : std::clamp(fVResolution, 1, std::max(1, count));
    fVOffset = std::clamp(fVOffset, 0, std::max(0, count - fVResolution));
    UpdateLayout();
    ComputeOffsets();
    if (fitted) fResolution = FittingResolution();
    // Clamps the old scroll position again, as the mix may have become shorter.
    SetOffset(fOffset);
    InvalidateAllData();
    // Called last, when lanes, layout and offsets agree, so the handler may query the editor.
    if (selectionMoved && OnChange) OnChange(*this);
  } else {
    ComputeOffsets();
  }
  fTitleImageValid = false;
  UpdateScrollbars();
  update();
}

TWaveformInfo* TMultiWaveformEditor::Lane(int iIndex) const {
  return iIndex >= 0 && iIndex < static_cast<int>(fInfo.size()) ? fInfo[std::size_t(iIndex)].get() : nullptr;
}

void TMultiWaveformEditor::SetItemIndex(int iValue) {
  // An index without a lane counts as no selection, so fItemIndex is -1 or a valid index.
  if (!Lane(iValue)) iValue = -1;
  if (iValue == fItemIndex) return;
  // The old and the new lane are both redrawn, because RenderItem draws the selected lane
  // differently while the editor has the focus.
  InvalidateItemImage(fItemIndex);
  fItemIndex = iValue;
  InvalidateItemImage(fItemIndex);
  if (OnChange) OnChange(*this);
}

void TMultiWaveformEditor::InvalidateItemData(int iIndex) {
  TWaveformInfo* info = Lane(iIndex);
  if (!info) return;
  // Dropping the analyzer makes the next LoadItemData create a new one. That is what an item needs
  // when its audio was replaced; clearing DataValid alone would ask the old analyzer again.
  if (info->PeakAnalyzer) fMessageQueue->EndObserve(info->PeakAnalyzer.Get());
  info->PeakAnalyzer = nullptr;
  info->DataValid = info->ImageValid = false;
  update();
}

void TMultiWaveformEditor::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (fPlaylist && iMessage->GetSender() == fPlaylist->GetObjectID()) {
    if (iMessage->GetMessageType() == "PLAYLIST_CHANGE") {
      SyncLanes();
      return;
    }
    if (iMessage->GetMessageType() != "PLAYLIST_ITEMCHANGE" || iMessage->GetDataCount() < 1) return;
    // The first data value is the object ID of the changed item. Its image is redrawn with the
    // peaks already loaded, but ComputeOffsets still runs for all lanes, since a changed cue point
    // shifts the lanes after it.
    const auto id = static_cast<TObjectID>(iMessage->GetData(0).AsInt64());
    for (const auto& info : fInfo)
      if (info->Item->GetObjectID() == id) info->ImageValid = false;
    fTitleImageValid = false;
    ComputeOffsets();
    UpdateScrollbars();
    update();
    return;
  }
  if (iMessage->GetMessageType() != "DATA_READY") return;
  for (const auto& info : fInfo)
    if (info->PeakAnalyzer && iMessage->GetSender() == info->PeakAnalyzer->GetObjectID()) {
      // The analyzer is kept and asked again at the next paint, which fetches what has become
      // ready for the visible range.
      info->DataValid = info->ImageValid = false;
      update();
    }
}

// ---- mix layout -------------------------------------------------------------------------------------

void TMultiWaveformEditor::ComputeOffsets() {
  // Works out where each item starts in the mix. The first starts at 0; each later one is placed
  // so that its cue-in meets the point where the one before hands over. Item A with start-next at
  // 190 s and item B with cue-in at 2 s put B's offset at 190 - 2 = 188.
  double sum = 0;
  for (std::size_t i = 0; i < fInfo.size(); ++i) {
    TWaveformInfo& info = *fInfo[i];
    std::array<double, TEnum<TCuePositionType>::kCount> p{};
    double d = 0;
    {
      TReadLock lock(*info.Item);
      for (int t = 0; t < TEnum<TCuePositionType>::kCount; ++t)
        p[std::size_t(t)] = info.Item->GetCuePosition(static_cast<TCuePositionType>(t));
      d = info.Item->GetDuration();
    }
    // A position being dragged stands in for the stored one, so the following lanes move along
    // during the drag although the item is not changed yet.
    if (info.TempPosition >= 0) p[info.TempPositionType] = info.TempPosition;
    if (i > 0) sum -= p[ptCueIn];
    // An unmoved lane keeps its peaks. A moved one needs new peaks, because its columns now show
    // other item times.
    if (sum != info.PlaybackOffset) {
      info.PlaybackOffset = sum;
      info.DataValid = info.ImageValid = false;
      fTitleImageValid = false;
    }
    // Finds the time at which the next item starts. Positions of 0 or before the cue-in count as
    // not set. Start-next takes precedence over fade-out, and neither goes past cue-out: with
    // duration 200, cue-out 195 and start-next 198, d stays 195.
    if (p[ptCueOut] > 0 && p[ptCueOut] >= p[ptCueIn] && p[ptCueOut] < d) d = p[ptCueOut];
    if (p[ptStartNext] > 0 && p[ptStartNext] >= p[ptCueIn]) {
      if (d >= p[ptStartNext]) d = p[ptStartNext];
    } else if (p[ptFadeOut] > 0 && p[ptFadeOut] >= p[ptCueIn] && d >= p[ptFadeOut]) {
      d = p[ptFadeOut];
    }
    sum += d;
  }
  // The mix ends with the full duration of the last item; its cue-out does not shorten the axis,
  // so the audio after it can still be seen.
  fTotalDuration = fInfo.empty() ? 0 : fInfo.back()->Item->GetDuration() + fInfo.back()->PlaybackOffset;
  fTimelineImageValid = false;
  update();
}

double TMultiWaveformEditor::FittingResolution() const {
  // Pixels per second at which the whole mix fills the width: 800 pixels for 400 s give 2. An
  // empty mix would divide by zero, so it gets one second across the width.
  return fTotalDuration > 0 ? fTotalWidth / fTotalDuration : double(fTotalWidth);
}

double TMultiWaveformEditor::XToMixTime(int iX) const {
  // The inverse of MixTimeToX apart from rounding: column 100 with offset 300 at 2 pixels per
  // second is 200 s.
  return fResolution > 0 ? (double(iX) + fOffset) / fResolution : 0;
}

int TMultiWaveformEditor::MixTimeToX(double iTime) const {
  const double x = std::trunc(fResolution * iTime - fOffset);
  // The limits are applied to the double, because casting an out-of-range value or NaN to int is
  // undefined. Far zoomed in, items off screen easily reach such values.
  if (std::isnan(x)) return 0;
  return static_cast<int>(std::clamp(x, double(INT_MIN), double(INT_MAX)));
}

void TMultiWaveformEditor::SetOffset(int iValue) {
  // A mix that fits the width has nothing to scroll. The negated test also catches a resolution
  // that is NaN.
  if (!(fResolution > 0) || fTotalWidth / fResolution >= fTotalDuration) {
    fOffset = 0;
    return;
  }
  // The last pixel of the mix may become the left edge. That is further than the scroll bar
  // reaches, so dragging or zooming can leave free space to the right of the mix.
  const double high = std::round(fResolution * fTotalDuration) - 1;
  fOffset = static_cast<int>(std::clamp(double(iValue), 0.0, std::clamp(high, 0.0, double(INT_MAX))));
}

void TMultiWaveformEditor::UpdateLayout() {
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Room for both scroll bars is set aside whether or not they have a range, so the lane width
  // does not depend on the zoom.
  fTotalWidth = std::max(0, width() - bar);
  const int usable = std::max(0, height() - bar);
  fHScrollBar->setGeometry(0, usable, fTotalWidth, bar);
  fVScrollBar->setGeometry(fTotalWidth, 0, bar, usable);
  fTimelineImage.SetWidth(fTotalWidth);
  fTimelineImage.AdjustHeight(fSkin);
  // Read after AdjustHeight, because the height of the ruler depends on the skin.
  const int timelineHeight = fTimelineImage.Height();
  fTimelineRect = QRect(0, std::max(0, usable - timelineHeight), fTotalWidth, timelineHeight);
  const int titleHeight = QFontMetrics(SkinFont(fSkin.GetFont(wfTitle))).boundingRect("0").height() + 4;
  fTitleRect = QRect(0, 0, fTotalWidth, titleHeight);
  if (fTitleImage.size() != fTitleRect.size()) {
    fTitleImage = fTotalWidth > 0 ? QImage(fTitleRect.size(), QImage::Format_RGB32) : QImage();
    fTitleImageValid = false;
  }
  // Lanes between the title bar's line and the pixel above the ruler.
  const int top = titleHeight + 1;
  const int b = std::max(0, fTimelineRect.top() - 1 - top);
  fLaneAreaBottom = top + b;
  const int count = static_cast<int>(fInfo.size());
  const int lanes = std::max(1, fVResolution);
  // One row per lane is left as a separator. With b = 301 and 3 lanes, each gets 301 / 3 - 1 = 99
  // rows and starts 100 below the one before.
  const int laneHeight = std::max(0, b / lanes - 1);
  int y = top;
  for (int i = 0; i < count; ++i) {
    TWaveformInfo& info = *fInfo[std::size_t(i)];
    // Marks a lane scrolled out of view. A QRect with equal corners still has width and height 1,
    // so the size test below has to look at left() as well.
    QRect rect(QPoint(-1, -1), QPoint(-1, -1));
    if (i >= fVOffset && i < fVOffset + lanes) {
      int h = laneHeight;
      // When all lanes are visible, the last one takes the rows the division left over: with b =
      // 301 and 3 lanes it gets 100 instead of 99.
      if (lanes == count && i == count - 1) h = std::max(0, fLaneAreaBottom - y - 1);
      rect = QRect(0, y, fTotalWidth, h);
      y += h + 1;
    }
    info.DrawRect = rect;
    const QSize size = rect.left() >= 0 && rect.width() > 0 && rect.height() > 0 ? rect.size() : QSize();
    // The image is allocated again only when the size changed, so a layout pass that leaves a lane
    // alone keeps its drawing.
    if (info.Image.size() != size) {
      info.Image = size.isEmpty() ? QImage() : QImage(size, QImage::Format_RGB32);
      info.ImageValid = false;
    }
    if (!info.Shown()) info.WaveformRect = QRect();
  }
  update();
}

void TMultiWaveformEditor::UpdateScrollbars() {
  {
    // Without the blocker, setRange could clamp the value and emit valueChanged, and the handler
    // would write the clamped value back to fOffset.
    const QSignalBlocker quiet(fHScrollBar);
    const double full = std::round(fResolution * fTotalDuration);
    if (!fInfo.empty() && full > fTotalWidth) {
      // A mix 1000 pixels wide in an 800 pixel view gives the range 0 to 200; at 200 the end of
      // the mix stands at the right edge.
      fHScrollBar->setRange(0, static_cast<int>(std::min(full - fTotalWidth, double(INT_MAX))));
      fHScrollBar->setPageStep(std::max(1, fTotalWidth));
      fHScrollBar->setValue(fOffset);
    } else {
      fHScrollBar->setRange(0, 0);
      fHScrollBar->setValue(0);
    }
  }
  const QSignalBlocker quiet(fVScrollBar);
  const int count = static_cast<int>(fInfo.size());
  fVScrollBar->setRange(0, std::max(0, count - fVResolution));
  fVScrollBar->setPageStep(std::max(1, fVResolution));
  fVScrollBar->setValue(fVOffset);
}

void TMultiWaveformEditor::SetVerticalView(int iLanes, int iFirst) {
  const int count = static_cast<int>(fInfo.size());
  if (count == 0) return;
  // The number of lanes is clamped first, since the limit for the first lane depends on it.
  // Requests beyond the ends, such as a wheel step past the last lane, fall back to the current
  // view and return below.
  const int lanes = std::clamp(iLanes, 1, count);
  const int first = std::clamp(iFirst, 0, count - lanes);
  if (lanes == fVResolution && first == fVOffset) return;
  fVResolution = lanes;
  fVOffset = first;
  UpdateScrollbars();
  UpdateLayout();
}

void TMultiWaveformEditor::resizeEvent(QResizeEvent* iEvent) {
  QWidget::resizeEvent(iEvent);
  // The new fTotalWidth comes from here, while fLastWidth still holds the old one; the scaling
  // needs both.
  UpdateLayout();
  if (fLastWidth > 0 && fTotalWidth > 0) {
    // Zoom and scroll grow with the width, so the same stretch of time stays visible. From 800 to
    // 1200 pixels, resolution 2 becomes 3 and offset 100 becomes 150; the left edge stays at 50 s.
    const double scale = double(fTotalWidth) / fLastWidth;
    fResolution *= scale;
    fOffset = static_cast<int>(std::clamp(std::round(fOffset * scale), 0.0, double(INT_MAX)));
  } else {
    // Without a usable old or new width there is no ratio to scale by, so the view is fitted to
    // the whole mix.
    fResolution = FittingResolution();
  }
  fLastWidth = fTotalWidth;
  SetOffset(fOffset);
  UpdateScrollbars();
  InvalidateAllData();
}

// ---- zoom -------------------------------------------------------------------------------------------

void TMultiWaveformEditor::ZoomIn(int iRefPoint) {
  if (fInfo.empty() || !(fResolution * fTotalDuration * 2 < kMaxMixWidth)) return;
  // A negative reference point stands for the middle of the view.
  const int r = iRefPoint < 0 ? fTotalWidth / 2 : std::clamp(iRefPoint, 0, std::max(0, fTotalWidth - 1));
  const double t = XToMixTime(r);
  fResolution *= 2;
  // Keeps the time under the reference point in place. At 2 pixels per second with offset 0,
  // column 100 is 50 s; at 4, 50 s lies at pixel 200, so the offset becomes 200 - 100 = 100.
  SetOffset(static_cast<int>(std::trunc(fResolution * t)) - r);
  UpdateScrollbars();
  InvalidateAllData();
}

void TMultiWaveformEditor::ZoomOut(int iRefPoint) {
  const double fitting = FittingResolution();
  if (fInfo.empty() || !(fTotalDuration > 0) || !(fResolution > fitting)) return;
  const int r = iRefPoint < 0 ? fTotalWidth / 2 : std::clamp(iRefPoint, 0, std::max(0, fTotalWidth - 1));
  const double t = XToMixTime(r);
  // The last step may be less than half, so zooming out ends exactly at the whole mix. SyncLanes
  // relies on this when it compares with FittingResolution.
  fResolution = std::max(fResolution / 2, fitting);
  SetOffset(static_cast<int>(std::trunc(fResolution * t)) - r);
  UpdateScrollbars();
  InvalidateAllData();
}

void TMultiWaveformEditor::ZoomOutFull() {
  fResolution = FittingResolution();
  fOffset = 0;
  UpdateScrollbars();
  InvalidateAllData();
}

void TMultiWaveformEditor::ZoomTo(double iRange, double iLeft) {
  if (!(iRange > 0)) return;
  // iRange seconds fill the width from iLeft on: 10 s from 30 s in 800 pixels give 80 pixels per
  // second and offset 2400.
  fResolution = fTotalWidth / iRange;
  SetOffset(static_cast<int>(std::clamp(std::trunc(fResolution * iLeft), 0.0, double(INT_MAX))));
  UpdateScrollbars();
  InvalidateAllData();
}

// ---- validity ---------------------------------------------------------------------------------------

void TMultiWaveformEditor::InvalidateAllData() {
  for (const auto& info : fInfo) info->DataValid = info->ImageValid = false;
  fTimelineImageValid = fTitleImageValid = false;
  update();
}

void TMultiWaveformEditor::InvalidateAllImages() {
  // Peaks and titles stay valid, since neither depends on the playback position or the focus, the
  // things that change when this is called.
  for (const auto& info : fInfo) info->ImageValid = false;
  fTimelineImageValid = false;
  update();
}

void TMultiWaveformEditor::InvalidateItemImage(int iIndex) {
  if (TWaveformInfo* info = Lane(iIndex)) info->ImageValid = false;
  update();
}

// ---- peaks and painting -----------------------------------------------------------------------------

void TMultiWaveformEditor::LoadItemData(TWaveformInfo& iInfo) {
  // One peak per column. The array covers the visible width, not the item, and so is filled anew
  // after a scroll or zoom.
  iInfo.PeakData.assign(std::size_t(fTotalWidth), 0.0f);
  iInfo.DataValid = true;
  iInfo.ImageValid = false;
  if (!iInfo.PeakAnalyzer) {
    TRef<IPeakAnalyzer> analyzer;
    // Items that are not files, and files whose analyzer cannot be created or initialised, get the
    // dummy analyzer, so the code below has one to ask in either case.
    if (iInfo.Item->IsFile()) {
      try {
        analyzer = CreateFactoryObject<IPeakAnalyzer>(fInstance->GetFactory());
        analyzer->Initialize(iInfo.Item);
      } catch (const std::exception& e) {
        SystemLog(lcError, std::string("Waveform editor: no peak analyzer for \"") + iInfo.Item->GetTitle() +
                               "\": " + e.what());
        analyzer = nullptr;
      }
    }
    if (!analyzer) analyzer = MakeRef<TDummyPeakAnalyzer>(fInstance);
    iInfo.PeakAnalyzer = analyzer;
    fMessageQueue->BeginObserve(analyzer.Get());
  }
  // An analyzer may fail after it was created. It is replaced by the dummy, and the observation
  // moves along with it.
  if (iInfo.PeakAnalyzer->GetState() == pasError) {
    fMessageQueue->EndObserve(iInfo.PeakAnalyzer.Get());
    iInfo.PeakAnalyzer = MakeRef<TDummyPeakAnalyzer>(fInstance);
    fMessageQueue->BeginObserve(iInfo.PeakAnalyzer.Get());
  }
  // Item time at column 0; negative if the item starts further right. Offset 300 at 2 pixels per
  // second is 150 s, and with PlaybackOffset 188 that gives -38.
  iInfo.DrawOffset = (fResolution > 0 ? fOffset / fResolution : 0) - iInfo.PlaybackOffset;
  // If GetData cannot deliver all columns, the lane is drawn with what there is and paintEvent
  // adds the busy spinner. DATA_READY triggers the next try.
  iInfo.IncompleteData = !(fResolution > 0) || !iInfo.PeakAnalyzer->GetData(iInfo.DrawOffset, fResolution, iInfo.PeakData);
}

double TMultiWaveformEditor::GetPlaybackPosition() {
  if (!OnGetPosition) return -1;
  const double p = OnGetPosition(*this);
  if (p < 0 || fInfo.empty()) return p;
  // The callback counts from the cue-in of the first item, the mix axis from its beginning. With
  // cue-in at 3 s, a reported 10 s is mix time 13. A negative value means no position and is
  // passed on unchanged.
  return p + fInfo.front()->Item->GetCuePosition(ptCueIn);
}

void TMultiWaveformEditor::SetPlaybackPosition(double iMixTime) {
  if (!OnSetPosition) return;
  OnSetPosition(*this, fInfo.empty() ? iMixTime : iMixTime - fInfo.front()->Item->GetCuePosition(ptCueIn));
}

void TMultiWaveformEditor::RenderItem(TWaveformInfo& iInfo, int iIndex) {
  iInfo.ImageValid = true;
  const double duration = iInfo.Item->GetDuration();
  // Spans the full duration of the item and may reach far beyond the view. HitTest uses it, so it
  // is set even when there is no image to draw.
  iInfo.WaveformRect = QRect(QPoint(MixTimeToX(iInfo.PlaybackOffset), iInfo.DrawRect.top()),
                             QPoint(MixTimeToX(iInfo.PlaybackOffset + duration), iInfo.DrawRect.bottom()));
  if (iInfo.Image.isNull()) return;
  const double p = GetPlaybackPosition();
  QPainter painter(&iInfo.Image);
  DrawWaveform(fInstance, painter, QRect(QPoint(0, 0), iInfo.Image.size()), fOptions, fSkin, iInfo.Item,
               iInfo.DrawOffset, fResolution, p >= 0 ? p - iInfo.PlaybackOffset : -1,
               hasFocus() && iIndex == fItemIndex, iInfo.TempPosition, iInfo.TempPositionType, iInfo.Envelope.TempEnvelope,
               iInfo.PeakData);
  iInfo.LastPaintPositionX = p >= 0 ? MixTimeToX(p) : -1;
}

void TMultiWaveformEditor::RenderTitles() {
  fTitleImageValid = true;
  if (fTitleImage.isNull()) return;
  fTitleImage.fill(SkinColor(fSkin.GetColor(wcTitleBackground)));
  QPainter painter(&fTitleImage);
  painter.setFont(SkinFont(fSkin.GetFont(wfTitle)));
  painter.setPen(SkinColor(fSkin.GetColor(wcTitle)));
  const int right = fTitleImage.width();
  const int baseline = 1 + painter.fontMetrics().ascent();
  for (std::size_t i = 0; i < fInfo.size(); ++i) {
    const TWaveformInfo& info = *fInfo[i];
    const int x = MixTimeToX(info.PlaybackOffset);
    const int end = MixTimeToX(info.PlaybackOffset + info.Item->GetDuration());
    if (end < 0 || x >= right) continue;
    // A title ends 4 pixels before the next item starts, so overlapping items do not write over
    // each other. The last title may run to the right edge.
    const int clipRight = i + 1 == fInfo.size() ? right : std::min(right, MixTimeToX(fInfo[i + 1]->PlaybackOffset) - 4);
    const int clipLeft = std::max(x, 0);
    if (clipRight <= clipLeft) continue;
    painter.setClipRect(QRect(clipLeft, 0, clipRight - clipLeft, fTitleImage.height()));
    painter.drawText(QPoint(x + 2, baseline), QString::fromStdString(info.Item->GetTitle()));
  }
}

void TMultiWaveformEditor::RenderTimeline() {
  fTimelineImageValid = true;
  if (fTimelineImage.Image().isNull()) return;
  const double p = GetPlaybackPosition();
  // The ruler's zero stands at the cue-in of the first item, the same origin the position
  // callbacks use.
  const double zero = fInfo.empty() ? 0 : fInfo.front()->Item->GetCuePosition(ptCueIn);
  fTimelineImage.DrawTimeline(fSkin, fOffset, zero, p, fResolution);
  fLastPaintPositionX = p >= 0 ? MixTimeToX(p) : -1;
}

void TMultiWaveformEditor::UpdateImages() {
  if (!fTitleImageValid) EditorGuarded([&] { RenderTitles(); });
  bool incomplete = false;
  for (std::size_t i = 0; i < fInfo.size(); ++i) {
    TWaveformInfo& info = *fInfo[i];
    if (!info.Shown()) continue;
    if (!info.DataValid) {
      // Set before the guarded call: if loading throws, the lane counts as done and is not tried
      // again on each repaint. Clearing the flag asks for a new try.
      info.DataValid = true;
      EditorGuarded([&] { LoadItemData(info); });
    }
    // Tested after loading, because LoadItemData clears ImageValid.
    if (!info.ImageValid) {
      info.ImageValid = true;
      EditorGuarded([&] { RenderItem(info, static_cast<int>(i)); });
    }
    incomplete = incomplete || info.IncompleteData;
  }
  if (incomplete) {
    // The timer does nothing but repaint, which turns the spinner. It stops once the visible lanes
    // have complete data.
    if (!fBusyTimer->isActive()) fBusyTimer->start();
  } else {
    fBusyTimer->stop();
  }
  if (!fTimelineImageValid) EditorGuarded([&] { RenderTimeline(); });
}

void TMultiWaveformEditor::paintEvent(QPaintEvent*) {
  UpdateImages();
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  if (!fTitleImage.isNull()) painter.drawImage(fTitleRect.topLeft(), fTitleImage);
  const int top = fTitleRect.bottom() + 1;
  const QRect lanes(0, top, fTotalWidth, std::max(0, fTimelineRect.top() - top));
  if (fInfo.empty()) {
    painter.fillRect(lanes, SkinColor(fSkin.GetColor(wcInactive)));
    painter.fillRect(QRect(0, top, fTotalWidth, 1), Qt::black);
  } else {
    // The black ground shows through in the rows left free between the lane images and so draws
    // the separators.
    painter.fillRect(lanes, Qt::black);
  }
  for (const auto& info : fInfo) {
    if (!info->Shown() || info->Image.isNull()) continue;
    if (info->IncompleteData) {
      // The spinner goes onto a copy. Drawn into the cached image, each step would stay behind
      // under the next.
      fDoubleBuffer = info->Image.copy();
      QPainter overlay(&fDoubleBuffer);
      const QRect local(QPoint(0, 0), fDoubleBuffer.size());
      DrawBusySpinner(overlay, local.center(), local.height() / 8, BusySpinnerStepNow());
      overlay.end();
      painter.drawImage(info->DrawRect.topLeft(), fDoubleBuffer);
    } else {
      painter.drawImage(info->DrawRect.topLeft(), info->Image);
    }
  }
  if (!fTimelineImage.Image().isNull()) painter.drawImage(fTimelineRect.topLeft(), fTimelineImage.Image());
}

void TMultiWaveformEditor::PositionTick() {
  if (!OnGetPosition) return;
  const double p = GetPlaybackPosition();
  // Compared in columns, not seconds: at 2 pixels per second the line moves once per half second,
  // so about nine of ten 50 ms ticks redraw nothing.
  if ((p >= 0 ? MixTimeToX(p) : -1) != fLastPaintPositionX) InvalidateAllImages();
}

void TMultiWaveformEditor::focusInEvent(QFocusEvent* iEvent) {
  QWidget::focusInEvent(iEvent);
  InvalidateAllImages();
}

void TMultiWaveformEditor::focusOutEvent(QFocusEvent* iEvent) {
  QWidget::focusOutEvent(iEvent);
  InvalidateAllImages();
}

// ---- hit test ---------------------------------------------------------------------------------------

void TMultiWaveformEditor::HitTest(int iX, int iY, TWaveformHitInfo& oHitInfo) {
  oHitInfo = TWaveformHitInfo{};
  oHitInfo.ItemIndex = -1;
  oHitInfo.HitX = iX;
  oHitInfo.HitY = iY;
  oHitInfo.HitAbsolutePosition = XToMixTime(iX);
  oHitInfo.HitOffset = fOffset;
  oHitInfo.HitType = htNone;
  if (fTimelineRect.contains(iX, iY)) {
    oHitInfo.HitType = htTimeline;
    return;
  }
  int index = -1;
  // Where rectangles compete, the first lane that contains the point wins. The rectangles come
  // from the last rendering.
  for (std::size_t i = 0; i < fInfo.size() && index < 0; ++i)
    if (fInfo[i]->Shown() && fInfo[i]->WaveformRect.contains(iX, iY)) index = static_cast<int>(i);
  if (index < 0) return;
  const TWaveformInfo& info = *fInfo[std::size_t(index)];
  const TRef<IPlaylistItem>& item = info.Item;
  oHitInfo.ItemIndex = index;
  oHitInfo.HitPosition = oHitInfo.HitAbsolutePosition - info.PlaybackOffset;
  const QRect& lane = info.DrawRect;
  auto toX = [&](double iItemTime) { return MixTimeToX(iItemTime + info.PlaybackOffset); };
  TReadLock lock(*item);
  const double d = item->GetDuration();
  const TRef<IEnvelope> envelope = item->GetVolumeEnvelope();
  const float v = envelope ? envelope->GetValueAtPosition(oHitInfo.HitPosition, d) : 0.0f;
  const int h = EnvelopeValueToHeight(lane, v);
  // Splits the lane for the envelope, which HitTest and the value conversion treat by side. Rows
  // 20 to 119 give 20 + 100 / 2 = 70, so row 70 and those under it count as below.
  const int middle = static_cast<int>(std::trunc(lane.top() + (lane.bottom() + 1 - lane.top()) / 2.0));
  const TEnvelopeDirection direction = iY >= middle ? edBelow : edAbove;
  const TRef<ICueData> cueData = item->GetCueData();
  const int startX = toX(0), endX = toX(d);
  // Exact hits are tried before those one pixel off, so of two neighbouring markers the one right
  // under the mouse wins.
  for (int tolerance = 0; tolerance <= 1; ++tolerance) {
    if (HitTestMarkers(item, envelope, cueData, toX, iX, iY, middle, h, tolerance, direction, oHitInfo)) return;
    // Markers not set are taken from the edges they stand at.
    if (startX == iX - tolerance && item->GetCuePosition(ptCueIn) == 0) {
      oHitInfo.HitType = htCuePosition;
      oHitInfo.CuePositionType = ptCueIn;
      // The distance from mouse to marker is kept and added during the drag, so the marker does
      // not jump. With startX 100 and the mouse at 101 it is -1.
      oHitInfo.Offset = startX - iX;
      return;
    }
    if (endX == iX + tolerance) {
      // At the item's end fade-out comes first; cue-out can be pulled from there once fade-out is
      // set.
      for (TCuePositionType type : {ptFadeOut, ptCueOut})
        if (item->GetCuePosition(type) == 0) {
          oHitInfo.HitType = htCuePosition;
          oHitInfo.CuePositionType = type;
          oHitInfo.Offset = endX - iX;
          return;
        }
    }
  }
  oHitInfo.HitType = htWaveform;
}

// ---- mouse and keys ---------------------------------------------------------------------------------

void TMultiWaveformEditor::Report(const std::string& iDescription, int iReloadItem) {
  if (OnAfterOperation) OnAfterOperation(*this, iDescription, iReloadItem);
}

void TMultiWaveformEditor::mousePressEvent(QMouseEvent* iEvent) {
  const QPoint at = iEvent->position().toPoint();
  if (iEvent->button() == Qt::RightButton) {
    // The right button has its own hit record, so opening the menu does not disturb fHitInfo,
    // which belongs to the left button's drag.
    EditorGuarded([&] { HitTest(at.x(), at.y(), fPopupHitInfo); });
    return QWidget::mousePressEvent(iEvent);
  }
  if (iEvent->button() != Qt::LeftButton) return QWidget::mousePressEvent(iEvent);
  EditorGuarded([&] { Press(at.x(), at.y()); });
}

void TMultiWaveformEditor::Press(int iX, int iY) {
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  HitTest(iX, iY, fHitInfo);
  fMouseDown = true;
  fMouseMovedWhileDown = false;
  fLastMouseX = iX;
  fLastMouseY = iY;
  // A press on empty ground clears the selection. A press on the ruler has no lane either, but
  // keeps it.
  if (fHitInfo.HitType == htNone)
    SetItemIndex(-1);
  else if (fHitInfo.ItemIndex >= 0)
    SetItemIndex(fHitInfo.ItemIndex);
  TWaveformInfo* lane = Lane(fHitInfo.ItemIndex);
  if (!lane) return;
  switch (fHitInfo.HitType) {
    case htCuePosition:
      // Starts from the stored value, so a press without a move shows the marker where it is.
      // Release writes it only if the mouse moved.
      lane->TempPosition = lane->Item->GetCuePosition(fHitInfo.CuePositionType);
      lane->TempPositionType = fHitInfo.CuePositionType;
      lane->ImageValid = false;
      update();
      break;
    case htEnvelope:
      lane->Envelope.BeginAddPoint(
          lane->Item->GetVolumeEnvelope(), fHitInfo.HitPosition,
          HeightToEnvelopeValue(lane->DrawRect, fHitInfo.HitY, fHitInfo.EnvelopeDirection == edBelow));
      break;
    case htEnvelopePoint:
      lane->Envelope.BeginMovePoint(lane->Item->GetVolumeEnvelope(), fHitInfo.EnvelopePoint);
      break;
    default:
      break;
  }
}

void TMultiWaveformEditor::mouseMoveEvent(QMouseEvent* iEvent) {
  const QPoint at = iEvent->position().toPoint();
  EditorGuarded([&] { MoveTo(at.x(), at.y(), iEvent->modifiers()); });
}

void TMultiWaveformEditor::MoveTo(int iX, int iY, Qt::KeyboardModifiers iModifiers) {
  fLastMouseX = iX;
  fLastMouseY = iY;
  if (!fMouseDown) {
    TWaveformHitInfo hit;
    HitTest(iX, iY, hit);
    // With no button down, a move just shows by the cursor what a press here would take hold of.
    SetHitCursor(*this, hit.HitType);
    return;
  }
  if (!fMouseMovedWhileDown) {
    // An event at the press point is not yet a drag; this keeps a plain click from changing
    // anything. Once the mouse has left that point, returning to it still counts as moved.
    if (iX == fHitInfo.HitX && iY == fHitInfo.HitY) return;
    fMouseMovedWhileDown = true;
  }
  TWaveformInfo* lane = Lane(fHitInfo.ItemIndex);
  switch (fHitInfo.HitType) {
    case htNone:
      // Dragging empty ground scrolls. The offset is worked out from the values at the press, so
      // clamping at an end adds up no error: pressed at 200 with offset 50, column 180 gives 70.
      SetOffset(fHitInfo.HitOffset + fHitInfo.HitX - iX);
      UpdateScrollbars();
      InvalidateAllData();
      break;
    case htWaveform: {
      // Dragging a waveform moves the item by changing where the one before it hands over. The
      // first lane has no such item and cannot be dragged.
      TWaveformInfo* previous = Lane(fHitInfo.ItemIndex - 1);
      if (!lane || !previous) break;
      const TRef<IPlaylistItem>& item = previous->Item;
      const double d = item->GetDuration();
      // The distance dragged is added to the previous item's effective end: with end 190 and 40
      // pixels to the left at 2 pixels per second, value is 170.
      double value = item->GetEffectivePlaybackEnd() + XToMixTime(iX) - XToMixTime(fHitInfo.HitX);
      // 0 means not set, which is what a drag past the previous item's end asks for. The lower
      // limit 0.001 keeps a drag to the far left from giving 0 by accident.
      value = value > d ? 0.0 : std::max(value, std::max(item->GetCuePosition(ptCueIn), 0.001));
      // Shift is read at each move, so the drag can switch between the two cue points; nothing has
      // been written to the item yet.
      previous->TempPositionType = iModifiers.testFlag(Qt::ShiftModifier) ? ptFadeOut : ptStartNext;
      previous->TempPosition = value;
      previous->ImageValid = false;
      ComputeOffsets();
      update();
      break;
    }
    case htCuePosition: {
      if (!lane) break;
      const double d = lane->Item->GetDuration();
      // Outside the lane the position becomes 0, so releasing there deletes the marker. Inside, it
      // is limited to the item's duration.
      lane->TempPosition =
          lane->DrawRect.contains(iX, iY)
              ? std::clamp(XToMixTime(iX + fHitInfo.Offset) - lane->PlaybackOffset, 0.0, std::max(0.0, d))
              : 0.0;
      lane->TempPositionType = fHitInfo.CuePositionType;
      lane->ImageValid = false;
      ComputeOffsets();
      break;
    }
    case htCueData:
      // Cue data items have no temporary value: the position is written at each move, and Release
      // has nothing to commit for them.
      if (lane && fHitInfo.CueDataItem)
        fHitInfo.CueDataItem->SetPosition(std::clamp(XToMixTime(iX + fHitInfo.Offset) - lane->PlaybackOffset, 0.0,
                                                     std::max(0.0, lane->Item->GetDuration())));
      break;
    case htEnvelope:
    case htEnvelopePoint: {
      if (!lane || !lane->Envelope.Active()) break;
      // Limited to the visible columns, so a drag past the side of the window keeps the point in
      // view.
      const int x = std::clamp(iX + fHitInfo.Offset, 0, std::max(0, fTotalWidth - 1));
      const double position =
          std::clamp(XToMixTime(x) - lane->PlaybackOffset, 0.0, std::max(0.0, lane->Item->GetDuration()));
      lane->Envelope.DragTo(lane->DrawRect, iY, position, fHitInfo.EnvelopeDirection == edBelow);
      lane->ImageValid = false;
      update();
      break;
    }
    default:
      break;
  }
}

void TMultiWaveformEditor::keyPressEvent(QKeyEvent* iEvent) {
  Qt::KeyboardModifiers modifiers = iEvent->modifiers();
  // Set by hand, so the result does not depend on whether the key's own event already counts Shift
  // as held.
  if (iEvent->key() == Qt::Key_Shift) modifiers |= Qt::ShiftModifier;
  // Repeats the last mouse position with the new modifiers, so pressing Shift during a waveform
  // drag switches the cue point at once, without waiting for the mouse to move.
  if (fMouseDown) EditorGuarded([&] { MoveTo(fLastMouseX, fLastMouseY, modifiers); });
  QWidget::keyPressEvent(iEvent);
}

void TMultiWaveformEditor::keyReleaseEvent(QKeyEvent* iEvent) {
  Qt::KeyboardModifiers modifiers = iEvent->modifiers();
  if (iEvent->key() == Qt::Key_Shift) modifiers &= ~Qt::ShiftModifier;
  if (fMouseDown) EditorGuarded([&] { MoveTo(fLastMouseX, fLastMouseY, modifiers); });
  QWidget::keyReleaseEvent(iEvent);
}

void TMultiWaveformEditor::mouseReleaseEvent(QMouseEvent* iEvent) {
  if (iEvent->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(iEvent);
  const QPoint at = iEvent->position().toPoint();
  EditorGuarded([&] { Release(at.x(), at.y()); });
  // Runs outside the guard, so the drag ends even if Release threw. Temporary values go from all
  // lanes, because a waveform drag puts its value in the lane before the one that was hit.
  fMouseDown = false;
  for (const auto& info : fInfo) {
    if (info->TempPosition >= 0 || info->Envelope.Active()) info->ImageValid = false;
    info->TempPosition = -1;
    info->Envelope.Clear();
  }
  // Places the lanes by the stored positions, whether the release changed them or dropped the
  // drag.
  EditorGuarded([&] { ComputeOffsets(); });
  update();
}

void TMultiWaveformEditor::Release(int iX, int iY) {
  (void)iY;
  if (!fMouseDown) return;
  fMouseDown = false;
  unsetCursor();
  const bool moved = fMouseMovedWhileDown;
  fMouseMovedWhileDown = false;
  TWaveformInfo* lane = Lane(fHitInfo.ItemIndex);
  switch (fHitInfo.HitType) {
    case htCuePosition:
      if (lane && moved && lane->TempPosition >= 0) {
        const double position = lane->TempPosition;
        // The temporary value is taken out before the item is written, so from here on
        // ComputeOffsets reads the item's own value.
        lane->TempPosition = -1;
        lane->Item->SetCuePosition(fHitInfo.CuePositionType, position);
        // Position 0 means the marker was dragged out of the lane, so the operation is reported as
        // a deletion.
        Report(CueOperation(position != 0 ? "Move %s" : "Delete %s", fHitInfo.CuePositionType));
      }
      break;
    case htWaveform: {
      TWaveformInfo* previous = Lane(fHitInfo.ItemIndex - 1);
      if (moved && previous && previous->TempPosition >= 0) {
        const double position = previous->TempPosition;
        const TCuePositionType type = previous->TempPositionType;
        previous->TempPosition = -1;
        previous->Item->SetCuePosition(type, position);
        Report(CueOperation("Set %s", type));
      }
      break;
    }
    case htEnvelopePoint:
    case htEnvelope:
      if (lane) {
        // A click on the envelope line without a move yields None: no point is added and nothing
        // is reported. A point let go outside the lane yields Deleted if it existed before.
        switch (lane->Envelope.Commit(lane->Item->GetVolumeEnvelope(), moved)) {
          case TEnvelopeChange::Added: Report(Tr("Add envelope point")); break;
          case TEnvelopeChange::Moved: Report(Tr("Move envelope point")); break;
          case TEnvelopeChange::Deleted: Report(Tr("Delete envelope point")); break;
          case TEnvelopeChange::None: break;
        }
      }
      break;
    case htTimeline:
      // The position at the release counts, so one can press on the ruler, slide to the place and
      // let go.
      SetPlaybackPosition(XToMixTime(iX));
      break;
    default:
      break;
  }
}

void TMultiWaveformEditor::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  if (iEvent->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(iEvent);
  const QPoint at = iEvent->position().toPoint();
  EditorGuarded([&] {
    TWaveformHitInfo hit;
    HitTest(at.x(), at.y(), hit);
    TWaveformInfo* lane = Lane(hit.ItemIndex);
    switch (hit.HitType) {
      case htNone:
      case htWaveform:
      case htTimeline: SetPlaybackPosition(XToMixTime(hit.HitX)); break;
      case htCuePosition:
        // Goes to the marker's exact time, which is finer than the column clicked. The lane's
        // offset turns item time into mix time.
        if (lane) SetPlaybackPosition(lane->Item->GetCuePosition(hit.CuePositionType) + lane->PlaybackOffset);
        break;
      case htCueData:
        if (lane && hit.CueDataItem) SetPlaybackPosition(hit.CueDataItem->GetPosition() + lane->PlaybackOffset);
        break;
      default: break;
    }
  });
}

void TMultiWaveformEditor::wheelEvent(QWheelEvent* iEvent) {
  // Accepted up front, so a parent widget does not scroll as well.
  iEvent->accept();
  const QPoint delta = iEvent->angleDelta();
  const QPoint at = iEvent->position().toPoint();
  // A wheel step can arrive on the horizontal axis; x is used when y is zero.
  EditorGuarded([&] { Wheel(at.x(), at.y(), delta.y() != 0 ? delta.y() : delta.x(), iEvent->modifiers()); });
}

void TMultiWaveformEditor::Wheel(int iX, int iY, int iDelta, Qt::KeyboardModifiers iModifiers) {
  if (iDelta == 0) return;
  const bool up = iDelta > 0;
  if (iModifiers.testFlag(Qt::ShiftModifier)) {
    SetVerticalView(fVResolution, fVOffset + (up ? 1 : -1));
  } else if (iModifiers.testFlag(Qt::ControlModifier)) {
    // Down shows one more lane, up one less. In the lower half of the window the first lane goes,
    // in the upper half the last, so the lanes near the mouse stay: lanes 0 to 3 become 1 to 3 or
    // 0 to 2.
    if (!up)
      SetVerticalView(fVResolution + 1, fVOffset);
    else if (iY >= height() / 2)
      SetVerticalView(fVResolution - 1, fVOffset + 1);
    else
      SetVerticalView(fVResolution - 1, fVOffset);
  } else if (up) {
    ZoomIn(iX);
  } else {
    ZoomOut(iX);
  }
}

// ---- popup menu and ramp overlay --------------------------------------------------------------------

QMenu* TMultiWaveformEditor::PreparePopup(int iX, int iY) {
  // Fills fPopupHitInfo, from which the menu actions later take their lane, so this must run
  // before the menu opens.
  HitTest(iX, iY, fPopupHitInfo);
  const TWaveformInfo* lane = Lane(fPopupHitInfo.ItemIndex);
  const TCuePositionType ramps[] = {ptRamp1, ptRamp2, ptRamp3};
  for (int i = 0; i < 3; ++i)
    fMIRamp[std::size_t(i)]->setEnabled(fPopupHitInfo.HitType == htWaveform && fPopupHitInfo.ItemIndex > 0 && lane &&
                                        lane->Item->GetCuePosition(ramps[i]) > 0);
  // Effects: for a "ram:" item whose audio is in memory.
  bool effects = false;
  if (!fEffectClasses.empty() && fPopupHitInfo.HitType == htWaveform && lane)
    if (const TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(lane->Item))
      effects = GetFilenameKind(file->GetFilename()) == fltRAM && file->GetRAMFileData();
  fMIEffects->menuAction()->setVisible(effects);
  return fPopupMenu;
}

TRef<IProgressIndicator> TMultiWaveformEditor::CreateProgress() {
  return MakeRef<TProgressFormWrapper>(fInstance, true, 0, Tr("Effects"));
}

void TMultiWaveformEditor::ApplyEffect(int iIndex, const TRef<IFactoryClass>& iClass) {
  TWaveformInfo* lane = Lane(iIndex);
  const TRef<IFilePlaylistItem> file = lane ? Supports<IFilePlaylistItem>(lane->Item) : nullptr;
  const TRef<IFileData> data = file ? file->GetRAMFileData() : nullptr;
  // Effects work on audio held in memory; without it, or without a class, nothing happens.
  if (!data || !iClass) return;
  const TRef<IBassFileDSPPlugin> plugin = Supports<IBassFileDSPPlugin>(iClass->CreateInstance(fInstance));
  if (!plugin) return;
  const std::string section = "VT " + iClass->GetClassID();
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  const TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  const TRef<IConfigObject> configurable = Supports<IConfigObject>(plugin);
  // The settings stored for this effect are loaded before the dialog opens, so the dialog starts
  // from the last ones used.
  if (config && configurable && config->SectionExists("preferences", section))
    configurable->SetConfig(config->ReadSectionValues("preferences", section));
  // With another result than 1 the effect is dropped before settings are saved or audio is
  // touched.
  if (ConfigureObjectInteractive(fInstance, TRef<IInterface>(plugin.Get()), nullptr) != 1) return;
  if (config && configurable) config->WriteSectionValues("preferences", section, configurable->GetConfig());
  const TRef<TBassFileDSPPluginList> list = MakeRef<TBassFileDSPPluginList>(fInstance);
  list->Add(TRef<IInterface>(plugin.Get()));
  // Goes null if the editor is destroyed during the run; it must be tested before a member is used
  // again.
  const QPointer<TMultiWaveformEditor> self(this);
  TRef<IFileData> result;
  {
    const TRef<IProgressIndicator> progress = CreateProgress();
    // A cancelled run raises EAbort, a failing one its error: the recording stays as it was, never
    // the part done so far.
    RunOnWorker([&](const TRef<IProgressIndicator>& iProgress) { result = list->ProcessFile(data, iProgress); },
                progress);
  }
  // The editor went, or the item left it, while the effect ran: the result has nowhere to go.
  if (!self || !result) return;
  // The lanes may have been rebuilt meanwhile, so iIndex and lane are out of date. The item is
  // searched for again by its pointer.
  int index = -1;
  for (std::size_t i = 0; i < fInfo.size(); ++i)
    if (fInfo[i]->Item.Get() == static_cast<IPlaylistItem*>(file.Get())) index = static_cast<int>(i);
  if (index < 0) {
    SystemLog(lcWarning, "Waveform editor: \"" + file->GetTitle() + "\" left the editor while its effect ran");
    return;
  }
  file->SetRAMFileData(result);
  Report(iClass->GetClassDescription(), index);
  // Drops the old analyzer, which was set up for the previous audio; the next paint creates one
  // for the new data.
  InvalidateItemData(index);
  if (OnReloadSource) OnReloadSource(*this);
}

void TMultiWaveformEditor::contextMenuEvent(QContextMenuEvent* iEvent) {
  // Stays null if the hit test throws, and then no menu opens.
  QMenu* menu = nullptr;
  EditorGuarded([&] { menu = PreparePopup(iEvent->pos().x(), iEvent->pos().y()); });
  if (menu) menu->popup(iEvent->globalPos());
}

bool TMultiWaveformEditor::ApplyRampOverlay(int iIndex, TCuePositionType iType) {
  TWaveformInfo* current = Lane(iIndex);
  TWaveformInfo* previous = Lane(iIndex - 1);
  if (!current || !previous) return false;
  const TRef<IPlaylistItem>& c = current->Item;
  const TRef<IPlaylistItem>& p = previous->Item;
  double r = c->GetCuePosition(iType);
  if (!(r > 0)) return false;
  // The intro is the stretch from cue-in to ramp: ramp at 14 s and cue-in at 2 s give 12 s.
  double intro = std::max(0.0, r - c->GetCuePosition(ptCueIn));
  const double cueOut = p->GetCuePosition(ptCueOut);
  const double end = cueOut != 0 ? cueOut : p->GetDuration();
  const double room = end - p->GetCuePosition(ptCueIn);
  if (intro > room) {
    // The previous item is shorter than the intro. With 10 s of room, r moves from 14 to 12 and
    // the intro becomes 10, so the rise still falls on the end of the previous item.
    r -= intro - room;
    intro = room;
  }
  // Starts the current item so early that its ramp meets the previous item's end: end 200 less
  // intro 12 gives start-next 188.
  p->SetCuePosition(ptStartNext, std::clamp(end - intro, 0.0, std::max(0.0, p->GetDuration())));
  const TRef<IEnvelope> envelope = c->GetVolumeEnvelope();
  envelope->BeginUpdate();
  try {
    // Points of an earlier overlay are removed by tag, so applying a ramp again does not pile them
    // up. Points with other tags stay.
    envelope->RemoveByTag("#ramp_in#");
    envelope->RemoveByTag("#ramp_fade#");
    envelope->RemoveByTag("#ramp_full#");
    envelope->AddPoint(0, kRampDuck, "#ramp_in#");
    // Holds -6 dB until just before the ramp and reaches 0 dB just after it: for r = 14 the points
    // lie at 13.75 and 14.25.
    envelope->AddPoint(r - kRampRise, kRampDuck, "#ramp_fade#");
    envelope->AddPoint(r + kRampRise, 0.0f, "#ramp_full#");
  } catch (...) {
    // BeginUpdate needs its EndUpdate on the error path too.
    envelope->EndUpdate();
    throw;
  }
  envelope->EndUpdate();
  current->ImageValid = previous->ImageValid = false;
  ComputeOffsets();
  UpdateScrollbars();
  // The subtraction needs the three ramp types to have consecutive enum values, in the order of
  // the captions.
  Report(Tr(kRampCaptions[iType - ptRamp1]));
  return true;
}

// ---- drops ------------------------------------------------------------------------------------------

bool TMultiWaveformEditor::DragOver(QObject* iSource, int iX, int iY) {
  bool taken = false;
  EditorGuarded([&] {
    if (auto* list = dynamic_cast<IPersistentListDragSource*>(iSource)) {
      // A playlist is accepted only if a handler exists to open it.
      taken = OnOpenPlaylist && list->HasDragData(IPlaylist::IID);
      return;
    }
    auto* marker = dynamic_cast<ICueMarkerDragSource*>(iSource);
    TWaveformInfo* lane = Lane(fItemIndex);
    TCuePositionType type = ptCueIn;
    if (!marker || !lane || !marker->GetSelectedPositionType(type)) return;
    // A marker counts as taken over the whole editor, also outside the selected lane. Only its
    // preview depends on the mouse being over the waveform.
    taken = true;
    if (lane->WaveformRect.contains(iX, iY)) {
      lane->TempPositionType = type;
      lane->TempPosition = std::clamp(XToMixTime(iX) - lane->PlaybackOffset, 0.0, std::max(0.0, lane->Item->GetDuration()));
      // Kept apart from TempPosition, which is cleared when the drag leaves; the drop needs the
      // position after that.
      fLastDragPosition = lane->TempPosition;
    } else if (lane->TempPosition >= 0) {
      fLastDragPosition = lane->TempPosition;
      lane->TempPosition = -1;
    }
    lane->ImageValid = false;
    ComputeOffsets();
  });
  return taken;
}

void TMultiWaveformEditor::DragLeave() {
  TWaveformInfo* lane = Lane(fItemIndex);
  if (!lane) return;
  if (lane->TempPosition >= 0) fLastDragPosition = lane->TempPosition;
  lane->TempPosition = -1;
  lane->ImageValid = false;
  EditorGuarded([&] { ComputeOffsets(); });
}

void TMultiWaveformEditor::DragDrop(QObject* iSource, int iX, int iY) {
  EditorGuarded([&] {
    if (auto* list = dynamic_cast<IPersistentListDragSource*>(iSource)) {
      if (!OnOpenPlaylist || !list->HasDragData(IPlaylist::IID)) return;
      const TRef<IPlaylist> playlist = Supports<IPlaylist>(list->GetDragData(IPlaylist::IID));
      if (playlist) OnOpenPlaylist(*this, playlist);
      return;
    }
    // Runs the hover step once more at the drop point, so the last position is up to date. True
    // also means that the selected lane exists, which the next lines rely on.
    if (!DragOver(iSource, iX, iY)) return;
    const TCuePositionType type = Lane(fItemIndex)->TempPositionType;
    // Ends the preview and leaves its position in fLastDragPosition. The item is written after
    // that, so the offsets are worked out from the stored value.
    DragLeave();
    if (fLastDragPosition < 0) return;
    Lane(fItemIndex)->Item->SetCuePosition(type, fLastDragPosition);
    ComputeOffsets();
    Report(CueOperation("Set %s", type));
  });
}

// Qt sends move and drop events only after the enter event was accepted, so entering must apply
// the same test as moving.
void TMultiWaveformEditor::dragEnterEvent(QDragEnterEvent* iEvent) { dragMoveEvent(iEvent); }

void TMultiWaveformEditor::dragMoveEvent(QDragMoveEvent* iEvent) {
  const QPoint at = iEvent->position().toPoint();
  if (DragOver(iEvent->source(), at.x(), at.y())) {
    // A copy, so the source has no reason to remove what was dragged.
    iEvent->setDropAction(Qt::CopyAction);
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
}


void TMultiWaveformEditor::dragLeaveEvent(QDragLeaveEvent*) { DragLeave(); }

void TMultiWaveformEditor::dropEvent(QDropEvent* iEvent) {
  const QPoint at = iEvent->position().toPoint();
  DragDrop(iEvent->source(), at.x(), at.y());
  iEvent->acceptProposedAction();
}

}  // namespace tarvok::gui
