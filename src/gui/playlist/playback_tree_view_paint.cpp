// The playlist view's painting: row heights, every cell (status and start time, icon and titles,
// progress bar, comment, durations, ramps, links, attributes), underrun and region rows, and the
// countdown overlay over the viewport.
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStyledItemDelegate>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

#include "classes/log_hooks.h"
#include "classes/text_functions.h"
#include "engine/ordinary_player_control.h"
#include "engine/prebuffering_playlist.h"
#include "gui/base/gui_tools.h"
#include "gui/base/png_store.h"
#include "gui/base/progress_bar.h"
#include "gui/base/skinned_button.h"
#include "gui/base/tree_colors.h"
#include "gui/playlist/playback_tree_view.h"
#include "platform/datetime_format.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "playlist/simple_items.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The delegate of the view: heights and cells come from the view.
class TPlaybackTreeDelegate : public TTreeColorDelegate {
 public:
  explicit TPlaybackTreeDelegate(TPlaybackTreeView* iView) : TTreeColorDelegate(iView), fView(iView) {}

  // The height belongs to the row, not to a column: MeasureNode takes no column and caches its
  // result, so asking for each cell of a row is cheap. An index without a node gets one pixel.
  QSize sizeHint(const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    TListTreeNode* node = NodeOf(iIndex);
    return QSize(iOption.rect.width(), node ? fView->MeasureNode(node) : 1);
  }

  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    TListTreeNode* node = NodeOf(iIndex);
    if (!node) return;
    try {
      fView->PaintCell(*iPainter, node, iIndex.column(), iOption.rect);
    } catch (const std::exception& e) {
      // A paint never raises into Qt: the cell stays as far as it got.
      SystemLog(lcError, std::string("Playlist view: ") + e.what());
    }
  }

 private:
  TListTreeNode* NodeOf(const QModelIndex& iIndex) const {
    if (!iIndex.isValid()) return nullptr;
    // The cast holds only for indexes of the view's own list model, which carry the node as their
    // internal pointer. A proxy model in between would break it.
    return static_cast<TListTreeNode*>(iIndex.internalPointer());
  }
  TPlaybackTreeView* fView;
};

QColor PaintColor(TColor iColor) { return SkinColor(iColor); }

// Lowers ASCII letters only, whatever the locale, and leaves the bytes of other UTF-8 characters
// alone. It turns enum keys into picture names and file extensions into Qt format names.
std::string LowerKey(std::string iText) {
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return iText;
}

// The store's picture, or null when there is no store or no such picture.
const QImage* PaintPicture(const std::string& iName, int iHeight, bool iGrayed = false) {
  // Callers may arrive with a height of 0, such as a badge that is a third of a 2-pixel icon. The
  // returned pointer is to the store's own picture, so callers must not delete it.
  if (iHeight < 1) return nullptr;
  try {
    return &PNGStore()->GetPNG(iName, iHeight, iGrayed);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Texts are drawn with a transparent brush, clipped to their rectangle.
void PaintText(QPainter& p, const TPlaylistRowFont& iFont, const QRect& iRect, int iFlags, const std::string& iText) {
  if (iText.empty() || iRect.width() <= 0 || iRect.height() <= 0) return;
  p.setFont(iFont.Font);
  p.setPen(PaintColor(iFont.Color));
  p.drawText(iRect, iFlags, QString::fromStdString(iText));
}

int PaintTextWidth(const TPlaylistRowFont& iFont, const std::string& iText) {
  return QFontMetrics(iFont.Font).horizontalAdvance(QString::fromStdString(iText));
}

int PaintTextHeight(const TPlaylistRowFont& iFont) { return QFontMetrics(iFont.Font).height(); }

// Centred between two edges.
int Centred(int a, int b, int iSize) { return (a + b - iSize) / 2; }

// The comment's line breaks as Qt draws them.
QString CommentForPaint(const std::string& iText) {
  QString text = QString::fromStdString(iText);
  // The pair has to go first: "a\r\nb" becomes "a\nb", whereas replacing the single '\r' first
  // would give two breaks. MeasureNode and PaintCell both use this text, so they count the same
  // lines.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

}  // namespace

void TPlaybackTreeView::InstallPainter() { setItemDelegate(new TPlaybackTreeDelegate(this)); }

// Makes the view ask for the row's size again, but does not clear MeasuredHeight. MeasureNode
// returns a cached height above 0, so the caller has to reset it first for a new height to show.
void TPlaybackTreeView::NodeHeightChanged(TListTreeNode* iNode) {
  if (!iNode || iNode == RootNode()) return;
  const QModelIndex index = ListModel().IndexOf(iNode, 0);
  if (index.isValid()) dataChanged(index, index);
}

std::string TPlaybackTreeView::FormatDurationCell(TTimeValue iSeconds) const {
  return FormatTimeValue(fTimeFormatDuration, fOptions.Contains(TPlaylistGUIOption::plgoTruncateTime), iSeconds);
}

// ---- measuring --------------------------------------------------------------------------------------

int TPlaybackTreeView::MeasureNode(TListTreeNode* iNode) {
  // Works out the row height and, on the way, fills in BaseNodeHeight and IconSize, which
  // PaintCell needs. Whatever PaintCell draws under the text lines must have its room reserved
  // here under the same conditions, or it gets cut off.
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return 1;
  // A value above 0 means measured. Changes to fonts, options, comment or player state have no
  // effect on the height until this is reset.
  if (data->MeasuredHeight > 0) return data->MeasuredHeight;
  const int padding = GetRowPadding(iNode);
  int height = 0;
  if (data->NodeType == TPlaylistNodeType::ntUnderrun) {
    height = 3 * GetFontHeight(iNode, plfcTitle);
    data->BaseNodeHeight = height;
  } else if (data->NodeType == TPlaylistNodeType::ntRegion) {
    height = GetFontHeight(iNode, plfcTitle) + 8;
    data->BaseNodeHeight = height;
  } else {
    const int title = GetFontHeight(iNode, plfcTitle), artist = GetFontHeight(iNode, plfcArtist);
    // With a title font of 16 and an artist font of 14 pixels, the extended row stacks them to 16
    // + 14 + 10 = 40, and the compact row puts them side by side in 16 + 8 = 24.
    height = fOptions.Contains(TPlaylistGUIOption::plgoExtended) ? title + artist + 10 : std::max(title, artist) + 8;
    // Without a fixed size the icon is the text height rounded down to a multiple of 8 and capped
    // at 64: 45 gives 40, 100 gives 64. A height under 8 gives 0, which PaintCell takes as no
    // icon.
    data->IconSize = fSkin.FixedIconSize > 0 ? fSkin.FixedIconSize : std::min(height / 8 * 8, 64);
    // Stored before the progress bar, comment and warning are added, so cells centred on this
    // height stay level with the text lines when the row grows.
    data->BaseNodeHeight = height;
    UpdateNodeState(iNode);
    if (fProgressBarOptions.Contains(pboEnabled) && data->InPlayer >= 0 &&
        data->InPlayer < fPlaybackControl->GetPlayerCount()) {
      TRef<IPlaylistPlayerControl> player = fPlaybackControl->GetPlayer(data->InPlayer);
      const TPlayerState state = player->GetState();
      // The same states make PaintCell draw the bar. A paused or merely loaded player gets no room
      // for one unless PFL is on.
      if (player->GetPFL() || state == psPlaying || state == psFading || state == psEOF)
        height += fSkin.ProgressBarHeight + 4;
    }
    if (data->HasCommentButton && data->CommentExpanded) {
      // The wrapped height depends on this width, so the indents, button and icon beside the text
      // come off the column. With a column of 300, level 0, indentation 20, buttons and a 40-pixel
      // icon: 300 - 9 - 20 - 20 - 48 = 203.
      int width = columnWidth(pcTitleArtist) - 9;
      if (fOptions.Contains(TPlaylistGUIOption::plgoExpandContainers)) width -= (NodeLevel(iNode) + 1) * indentation();
      if (fOptions.Contains(TPlaylistGUIOption::plgoCommentButtons)) width -= indentation();
      if (fOptions.Contains(TPlaylistGUIOption::plgoIcons)) width -= data->IconSize + 8;
      const TPlaylistRowFont font = ApplyFont(iNode, plfcComment, false);
      // The rectangle is practically unlimited in height, so only the width makes the text wrap.
      // The minimum of 1 keeps it valid when the column is narrower than what was taken off.
      const QRect bounds = QFontMetrics(font.Font).boundingRect(QRect(0, 0, std::max(width, 1), INT_MAX / 2),
                                                                Qt::TextWordWrap, CommentForPaint(data->CommentText));
      height += bounds.height() + 4;
    }
    // Room for the warning line inside the item's own row, kept only while plgoUnderruns is off.
    // PaintCell tests the same pair and moves its text down by the same amount.
    if (data->Metadata && data->Metadata->GetCalculatedDuration(cdtUnderrun) > 0 &&
        !fOptions.Contains(TPlaylistGUIOption::plgoUnderruns))
      height += GetFontHeight(iNode, plfcWarning) + 8;
  }
  // The minimum of 1 also keeps the cache working, since a stored 0 would read as not measured.
  data->MeasuredHeight = std::max(height + 2 * padding, 1);
  return data->MeasuredHeight;
}

// ---- texts of the Time column -----------------------------------------------------------------------

std::string TPlaybackTreeView::StartTimeText(TListTreeNode* iNode) {
  const TDateTime value = GetNodeTimeValue(iNode);
  // Exactly -2 is a marker of its own and must be tested before the other negative values, which
  // all become "?".
  if (value == -2) return "-";
  if (value < 0) return "?";
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  const bool realtime = data && data->Metadata && data->Metadata->GetStatusFlags().Contains(pisfRealtime);
  return FormatDateTime(realtime ? fClockFormat : std::string("hh:nn:ss"), value);
}

// Breaks and commands get their fixed word before any player is looked at. Other items show their
// player's state, or an empty text when InPlayer is not a valid player index, which makes
// PaintCell leave the status out.
std::string TPlaybackTreeView::TimeStatusText(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data || !data->Item) return std::string();
  if (Supports<IBreakPlaylistItem>(data->Item)) return "BREAK";
  if (Supports<ICommandPlaylistItem>(data->Item)) return "COMMAND";
  UpdateNodeState(iNode);
  if (data->InPlayer < 0 || data->InPlayer >= fPlaybackControl->GetPlayerCount()) return std::string();
  TRef<IPlaylistPlayerControl> player = fPlaybackControl->GetPlayer(data->InPlayer);
  return PlayerStatusWord(player->GetState(), player->GetPFL(), player->GetIsNext(), fPlaybackControl->GetAutomation(),
                          player->GetCaption(), fOptions.Contains(TPlaylistGUIOption::plgoPlayerName));
}

// Depends on its arguments alone. In the loaded state PFL wins over next, and next over
// automation: a loaded next player with caption "A" gives "NEXT - A" with names on. If none of the
// three holds, the bare caption is returned, so no suffix is added to it.
std::string PlayerStatusWord(TPlayerState iState, bool iPFL, bool iIsNext, bool iAutomation, const std::string& iCaption,
                             bool iWithName) {
  const std::string suffix = iWithName ? " - " + iCaption : std::string();
  switch (iState) {
    case psEmpty: return "EMPTY" + suffix;
    case psLoading: return "LOAD" + suffix;
    case psLoaded:
      if (iPFL) return "PFL" + suffix;
      if (iIsNext) return "NEXT" + suffix;
      if (iAutomation) return "AUTO" + suffix;
      return iCaption;
    case psPlaying: return "ON AIR" + suffix;
    case psFading: return "FADE" + suffix;
    case psEOF: return "EOF" + suffix;
    case psError: return "ERROR" + suffix;
    case psPaused: return "PAUSE" + suffix;
    case psStopped: return "STOP" + suffix;
    default: return "???" + suffix;
  }
}

// ---- icons ------------------------------------------------------------------------------------------

void TPlaybackTreeView::BuildIconCache(TListTreeNode* iNode, int iSize) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  // The size is not part of the check: a cached picture stays at the size it was built for until
  // IconCacheValid is cleared.
  if (!data || data->IconCacheValid) return;
  data->IconCachePNG = QImage();
  // Marked valid before the work starts, so a missing or unreadable picture leaves a null image
  // and is not loaded again at each paint. PaintCell then falls back to the picture of the item
  // type.
  data->IconCacheValid = true;
  if (!data->Item || iSize < 1) return;
  std::string bytes, fileName, type;
  // The item is locked only while its name and data are copied out; decoding and resizing come
  // after EndRead. The catch releases the lock before passing the exception on, otherwise the item
  // would stay locked for reading.
  data->Item->BeginRead();
  try {
    fileName = data->Item->GetIconFilename();
    if (!fileName.empty()) {
      TRef<IInlineData> icon = data->Item->GetIconData();
      if (icon && icon->HasData()) bytes = icon->AsString();
      const size_t dot = fileName.find_last_of('.');
      const size_t slash = fileName.find_last_of("/\\");
      // A dot counts only after the last slash: in "covers.v2/front" it belongs to the folder, so
      // the type stays empty and no picture is loaded.
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) type = fileName.substr(dot + 1);
    }
  } catch (...) {
    data->Item->EndRead();
    throw;
  }
  data->Item->EndRead();
  // Album art stands in only for an item that names no icon file; an icon file that fails to load
  // does not lead here. Types other than PNG and JPEG leave the cache empty.
  if (fileName.empty() && fOptions.Contains(TPlaylistGUIOption::plgoAlbumArt) && data->AlbumArtFound &&
      data->AlbumArtData) {
    bytes = data->AlbumArtData->AsString();
    fileName.clear();
    type = data->AlbumArtMimeType == "image/png"                                     ? "png"
           : data->AlbumArtMimeType == "image/jpeg" || data->AlbumArtMimeType == "jpeg" ? "jpg"
                                                                                        : "";
    if (type.empty()) return;
  } else if (fileName.empty()) {
    return;
  }
  QImage picture;
  const QString path = QString::fromStdString(fileName);
  if (type == "png") {
    // Inline data wins over the file: the path is opened only when the item carried no bytes.
    if (bytes.empty() ? !picture.load(path, "PNG")
                      : !picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "PNG"))
      return;
    if (!picture.hasAlphaChannel())
      picture = picture.convertToFormat(QImage::Format_RGB32);
    else
      picture = picture.convertToFormat(QImage::Format_ARGB32);
  } else {
    // Another extension: the reader Qt has for it, drawn onto a 32-bit image.
    const QByteArray format = QByteArray::fromStdString(LowerKey(type));
    // Qt lists its formats in lower case, so "JPG" has to be lowered to be found. An empty or
    // unknown type ends here with no picture.
    if (format.isEmpty() || !QImageReader::supportedImageFormats().contains(format)) return;
    QImage loaded;
    if (bytes.empty() ? !loaded.load(path, format.constData())
                      : !loaded.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()),
                                             format.constData()))
      return;
    picture = loaded.convertToFormat(QImage::Format_RGB32);
  }
  if (picture.isNull() || picture.height() < 1) return;
  if (picture.height() != iSize) {
    // Keeps the proportions: 300 x 200 at size 40 becomes 60 x 40. A very narrow picture, such as
    // 2 x 400, would round to width 0 and is therefore held at 1.
    const int width = int(std::lround(double(picture.width()) * iSize / picture.height()));
    try {
      SmoothResizePNG(picture, std::max(width, 1), iSize);
    } catch (const std::exception&) {
      return;
    }
  }
  data->IconCachePNG = picture;
}

// ---- cells ------------------------------------------------------------------------------------------

void TPlaybackTreeView::drawRow(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const {
  auto* self = const_cast<TPlaybackTreeView*>(this);
  TListTreeNode* node = ListModel().Node(iIndex);
  // The erase colour under the whole row (the tree's lines and buttons included), then the selection.
  iPainter->fillRect(iOption.rect, PaintColor(self->GetRowColor(node)));
  // A skin with HideSelection shows the selection only while the view has the focus; otherwise it
  // stays visible in the palette's inactive colour. Both fills must come before the base call,
  // which draws branches and cells over them.
  const bool focused = hasFocus();
  if (selectionModel()->isSelected(iIndex) && (focused || !fSkin.HideSelection))
    iPainter->fillRect(iOption.rect,
                       palette().color(focused ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
  QTreeView::drawRow(iPainter, iOption, iIndex);
}

// Draws one cell in the order content, then grid lines. Underrun and region rows, and rows without
// an item, leave early with their own restore and so get no grid lines; a break inside the column
// switch still reaches them.
void TPlaybackTreeView::PaintCell(QPainter& p, TListTreeNode* iNode, int iColumn, const QRect& iCell) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return;
  p.save();
  p.setBackgroundMode(Qt::TransparentMode);
  // Intersecting keeps the clip already set by the view, so a partial repaint stays partial and
  // long texts cannot run into the next cell.
  p.setClipRect(iCell, Qt::IntersectClip);
  const int padding = GetRowPadding(iNode);
  const QRect content(iCell.left(), iCell.top() + padding, iCell.width(), iCell.height() - 2 * padding);
  // Has to come before BaseNodeHeight and IconSize are read, because it fills them; for a measured
  // row it returns at once.
  MeasureNode(iNode);
  const QRect line(content.left(), content.top(), content.width(), data->BaseNodeHeight);
  const bool truncate = fOptions.Contains(TPlaylistGUIOption::plgoTruncateTime);
  const TDateTime now = fTarvok ? fTarvok->FakeNow() : 0;

  // The time block of the Time column: the start text right of a J-high icon, as wide as the clock.
  auto timeBlock = [&](const TPlaylistRowFont& iFont, const QRect& iWork, int J, const std::string& iText,
                       const QImage* iIcon) {
    // The width of the current clock, not of the start text, sets the block, so icons line up from
    // row to row even when the text is "-" or "?". With J 12, clock 60 and a work width of 100
    // from 0, the block is 76 wide: icon at 12, text at 28.
    const int clock = PaintTextWidth(iFont, FormatDateTime(fClockFormat, now));
    const int blockLeft = Centred(iWork.left(), iWork.right() + 1, J + 4 + clock);
    const int top = Centred(iWork.top(), iWork.bottom() + 1, J);
    PaintText(p, iFont, QRect(blockLeft + J + 4, top, clock, J), Qt::AlignHCenter | Qt::AlignTop, iText);
    if (iIcon) p.drawImage(blockLeft, top, *iIcon);
  };

  if (data->NodeType == TPlaylistNodeType::ntUnderrun) {
    const TTimeValue underrun = data->Metadata ? data->Metadata->GetCalculatedDuration(cdtUnderrun) : 0;
    if (iColumn == pcTime && data->Metadata) {
      const TPlaylistRowFont font = ApplyFont(iNode, plfcBacktiming, false);
      TDateTime time = data->Metadata->GetStartTime(sttCalculated);
      // Underrun is in seconds and times are in days, hence the division. A start of 12:00:00 with
      // 90 seconds of underrun is shown as 11:58:30.
      if (data->Metadata->GetStatusFlags().Contains(pisfFixedStartWait)) time -= underrun / 86400.0;
      const int J = QFontMetrics(font.Font).boundingRect(QStringLiteral("22:22:22")).height();
      timeBlock(font, content.adjusted(2, 2, -2, -2), J, FormatDateTime("tt", time), PaintPicture("timing_warning", J));
    } else if (iColumn == pcTitleArtist) {
      const TPlaylistRowFont font = ApplyFont(iNode, plfcTitle, true);
      p.setFont(font.Font);
      p.setPen(PaintColor(font.Color));
      DrawTextCentered(p, content, QString::fromStdString(Tr("Underrun")));
    } else if (iColumn == pcDuration) {
      const TPlaylistRowFont font = ApplyFont(iNode, plfcDuration, true);
      PaintText(p, font, content.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, FormatDurationCell(underrun));
    }
    p.restore();
    return;
  }
  if (data->NodeType == TPlaylistNodeType::ntRegion) {
    if (iColumn == pcTitleArtist) {
      const TPlaylistRowFont font = ApplyFont(iNode, plfcTitle, true);
      std::string name;
      // ExtData is the region's index. A row whose index is past the end, or a view without a
      // region list, is drawn without a name.
      if (fRegions && data->ExtData < fRegions->GetCount()) name = fRegions->GetItem(data->ExtData);
      PaintText(p, font, content.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, name);
    }
    p.restore();
    return;
  }
  if (!data->Item) {
    p.restore();
    return;
  }

  TRef<IPlaylistItem> item = data->Item;
  // Refreshes the node before InPlayer is read; the range check after it keeps GetPlayer from
  // being called with an index the control does not have.
  UpdateNodeState(iNode);
  TRef<IPlaylistPlayerControl> player;
  if (data->InPlayer >= 0 && data->InPlayer < fPlaybackControl->GetPlayerCount())
    player = fPlaybackControl->GetPlayer(data->InPlayer);
  // What the painter reads of the player, under its read lock only as long as it reads.
  TPlayerState playerState = psEmpty;
  bool pfl = false;
  // Held by reference, so the sources stay alive for the duration, ramp and progress bar drawing
  // after the player's lock is released. pflSource remains empty unless PFL is on.
  TRef<IAudioSource> source, pflSource;
  bool hookMode = false;
  if (player) {
    player->BeginRead();
    playerState = player->GetState();
    pfl = player->GetPFL();
    source = player->GetSource();
    if (pfl) pflSource = player->GetPFLSource();
    hookMode = player->GetHookMode();
    player->EndRead();
  }
  const bool topLevel = iNode->Parent == RootNode();
  const TPlaylistItemStatusFlags flags = data->Metadata ? data->Metadata->GetStatusFlags() : TPlaylistItemStatusFlags{};

  switch (iColumn) {
    case pcTime: {
      const bool playerColors = fOptions.Contains(TPlaylistGUIOption::plgoPlayerColors);
      TPlaylistRowFont font = ApplyFont(iNode, plfcPlayerName, !playerColors);
      QRect work = line.adjusted(2, 2, -2, -2);
      const std::string status = TimeStatusText(iNode);
      if (player && playerColors && !Supports<IBreakPlaylistItem>(item) && !Supports<ICommandPlaylistItem>(item)) {
        const TColor color = player->GetColor();
        // In these four states the box is filled with the player's colour and edged in the skin's
        // border colour. In the others, such as error or stopped, the box keeps the row colour,
        // and its edge and the text take the player's colour.
        const bool filled = playerState == psLoaded || playerState == psPlaying || playerState == psFading ||
                            playerState == psPaused;
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(PaintColor(filled ? fSkin.PlayerBorderColor : color), 1));
        p.setBrush(PaintColor(filled ? color : GetRowColor(iNode)));
        // The half-pixel inset puts the 1-pixel pen onto whole pixels; on the bare edge,
        // antialiasing would smear it over two.
        p.drawRoundedRect(QRectF(line).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.restore();
        if (!filled) font.Color = color;
      }
      std::string start;
      if (fOptions.Contains(TPlaylistGUIOption::plgoBacktiming)) start = StartTimeText(iNode);
      // Without a start text the status has the cell to itself and is centred.
      if (start.empty()) {
        PaintText(p, font, work, Qt::AlignCenter, status);
        break;
      }
      // Only the extended row has height for both, so the status goes on top and the time block is
      // centred in what remains. A compact row with a start text shows just the time.
      if (fOptions.Contains(TPlaylistGUIOption::plgoExtended) && !status.empty()) {
        const int h = PaintTextHeight(font);
        PaintText(p, font, QRect(work.left(), work.top() + 2, work.width(), h), Qt::AlignHCenter | Qt::AlignTop, status);
        work.setTop(work.top() + h);
      }
      const TPlaylistRowFont timeFont = ApplyFont(iNode, plfcBacktiming, data->InPlayer < 0 || !playerColors);
      const int J = QFontMetrics(timeFont.Font).boundingRect(QString::fromStdString(FormatDateTime(fClockFormat, now))).height();
      const QImage* icon = nullptr;
      // Nested rows get no timing icon. The picture name comes from the enum key in lower case, so
      // a new timing needs a "timing_" picture of that name in the store; overflow asks for the
      // grayed variant.
      if (topLevel)
        icon = PaintPicture("timing_" + LowerKey(TEnum<TTiming>::ToKey(item->GetTiming())), J,
                            flags.Contains(pisfOverflow));
      timeBlock(timeFont, work, J, start, icon);
      break;
    }
    case pcTitleArtist: {
      int left = content.left();
      const bool buttons = fOptions.Contains(TPlaylistGUIOption::plgoCommentButtons);
      if (buttons) {
        if (data->HasCommentButton) {
          // The comment's expand/collapse button.
          const int size = 11;
          // The box is one pixel smaller than the button because drawRect with a 1-pixel pen
          // covers one more pixel each way: 10 becomes 11.
          const QRect box(left + 4, Centred(line.top(), line.bottom() + 1, size), size - 1, size - 1);
          // The top is kept relative to the cell, so it stays right when the row moves up or down;
          // the left is as painted. IconRect is stored the same way.
          data->CommentButtonRect = QRect(box.left(), box.top() - iCell.top(), size, size);
          p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
          p.setBrush(Qt::white);
          p.drawRect(box);
          p.setPen(QPen(Qt::black, 1));
          p.drawLine(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
          // The upright stroke turns the minus of an open comment into the plus of a closed one.
          if (!data->CommentExpanded) p.drawLine(box.center().x(), box.top() + 2, box.center().x(), box.bottom() - 2);
        }
        // Taken off for rows without a button too, so that icons and titles stay aligned.
        left += 20;
      }
      if (fOptions.Contains(TPlaylistGUIOption::plgoIcons) && data->IconSize >= 1) {
        BuildIconCache(iNode, data->IconSize);
        const QImage* picture = nullptr;
        const TPlaylistItemState itemState = data->Metadata ? data->Metadata->GetState() : pisNormal;
        // The first match wins: history, then error, then the item's own icon or album art, then
        // the picture of its type.
        if (itemState == pisHistory)
          picture = PaintPicture("icon_history", data->IconSize);
        else if (flags.Contains(pisfError))
          picture = PaintPicture("icon_error", data->IconSize);
        else if (!data->IconCachePNG.isNull())
          picture = &data->IconCachePNG;
        else
          picture = PaintPicture("itemtype_" + LowerKey(TEnum<TPlaylistItemType>::ToKey(item->GetItemType())),
                                 data->IconSize);
        if (picture && !picture->isNull()) {
          const QPoint at(left + 2, Centred(line.top(), line.bottom() + 1, picture->height()));
          p.drawImage(at, *picture);
          data->IconRect = QRect(QPoint(at.x(), at.y() - iCell.top()), picture->size());
          // The badge is a third of the icon's shorter side and sits in its bottom right corner:
          // on a 40 x 40 icon it is 13 x 13 at offset 27.
          const int V = std::min(picture->width(), picture->height()) / 3;
          std::string badge;
          // One badge at most. An error needs it only on a history row, where the main icon
          // already says history; after that a prebuffer error outranks running, and running
          // outranks done.
          if (itemState == pisHistory && flags.Contains(pisfError)) badge = "icon_error";
          else if (flags.Contains(pisfPrebufferError)) badge = "prebuffer_error";
          else if (flags.Contains(pisfPrebuffering)) badge = "prebuffer_running";
          else if (TRef<IActivePlaylistItemMetadata> active = Supports<IActivePlaylistItemMetadata>(data->Metadata))
            if (active->GetSourceControl()) badge = "prebuffer_ok";
          if (!badge.empty())
            if (const QImage* mark = PaintPicture(badge, V))
              p.drawImage(at.x() + picture->width() - V, at.y() + picture->height() - V, *mark);
          // Moves on only when a picture was drawn, so a row with no picture at all starts its
          // text further left.
          left = left + picture->width() + 8;
        }
      }
      const bool swap = fOptions.Contains(TPlaylistGUIOption::plgoSwapArtistTitle);
      const TPlaylistRowFont titleFont = ApplyFont(iNode, plfcTitle, true);
      const TPlaylistRowFont artistFont = ApplyFont(iNode, plfcArtist, true);
      const TPlaylistRowFont& firstFont = swap ? artistFont : titleFont;
      const TPlaylistRowFont& secondFont = swap ? titleFont : artistFont;
      const std::string first = swap ? item->GetArtist() : item->GetTitle();
      const std::string second = swap ? item->GetTitle() : item->GetArtist();
      QRect text(QPoint(left + 2, content.top() + 2), QPoint(content.right() - 2, content.bottom()));
      const TTimeValue underrun = data->Metadata ? data->Metadata->GetCalculatedDuration(cdtUnderrun) : 0;
      if (underrun > 0 && !fOptions.Contains(TPlaylistGUIOption::plgoUnderruns)) {
        const TPlaylistRowFont warning = ApplyFont(iNode, plfcWarning, true);
        const int J = GetFontHeight(iNode, plfcWarning);
        if (const QImage* mark = PaintPicture("timing_warning", J)) p.drawImage(text.topLeft(), *mark);
        PaintText(p, warning, QRect(text.left() + J + 4, text.top(), text.width() - J - 4, text.height()),
                  Qt::AlignLeft | Qt::AlignTop, Format(Tr("Underrun: %s"), FormatTimeValue("hh:n!n:ss", true, underrun)));
        // The same J + 8 that MeasureNode added for the warning, so title, artist and comment keep
        // their full height below it.
        text.setTop(text.top() + J + 8);
      }
      if (fOptions.Contains(TPlaylistGUIOption::plgoExtended)) {
        PaintText(p, firstFont, text, Qt::AlignLeft | Qt::AlignTop, first);
        text.setTop(text.top() + PaintTextHeight(firstFont));
        PaintText(p, secondFont, text, Qt::AlignLeft | Qt::AlignTop, second);
        text.setTop(text.top() + PaintTextHeight(secondFont));
      } else if (second.empty()) {
        PaintText(p, firstFont, text, Qt::AlignLeft | Qt::AlignTop, first);
        text.setTop(text.top() + PaintTextHeight(firstFont));
      } else {
        const double share = fSkin.TitlePercentage / 100.0 * (text.right() + 1 - text.left());
        // Leaves a gap of 4 pixels around the split. With TitlePercentage 60 and text from 100 to
        // 400, share is 180, so the first text ends before 278 and the second starts at 282.
        const int split1 = int(std::lround(share + text.left() - 2)), split2 = int(std::lround(share + text.left() + 2));
        PaintText(p, firstFont, QRect(QPoint(text.left(), text.top()), QPoint(split1 - 1, text.bottom())),
                  Qt::AlignLeft | Qt::AlignTop, first);
        PaintText(p, secondFont, QRect(QPoint(split2, text.top()), text.bottomRight()), Qt::AlignLeft | Qt::AlignTop,
                  second);
        // The taller of the two fonts decides where an expanded comment begins, so it clears both
        // texts.
        text.setTop(text.top() + std::max(PaintTextHeight(firstFont), PaintTextHeight(secondFont)));
      }
      if (data->HasCommentButton && data->CommentExpanded) {
        const TPlaylistRowFont comment = ApplyFont(iNode, plfcComment, true);
        p.setFont(comment.Font);
        p.setPen(PaintColor(comment.Color));
        p.drawText(QRect(QPoint(text.left(), text.top()), QPoint(content.right() - 3, text.bottom())),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, CommentForPaint(data->CommentText));
      }
      if (player && fProgressBarOptions.Contains(pboEnabled) &&
          (pfl || playerState == psPlaying || playerState == psFading || playerState == psEOF)) {
        // Anchored to the bottom of the content, in the room MeasureNode reserved, and so
        // independent of how tall the comment is. With content ending at pixel 99 and a height of
        // 12, the bar covers pixels 88 to 96.
        const QRect bar(QPoint(left + 3, content.bottom() + 1 - fSkin.ProgressBarHeight),
                        QPoint(content.right() - 3, content.bottom() - 3));
        const bool onAir = playerState == psPlaying || playerState == psFading || playerState == psEOF;
        // On air beats PFL: a player that is playing shows its main source even while PFL is on.
        // The PFL source is used only when PFL is the sole reason for the bar.
        DrawProgressBar(player->GetItem(), fInstance, onAir ? source : pflSource, p, bar, fSkin.ProgressBarColors,
                        fProgressBarOptions, hookMode, false);
      }
      break;
    }
    case pcDuration: {
      TPlaylistRowFont font = ApplyFont(iNode, plfcDuration, true);
      std::string text;
      if (Supports<IBreakPlaylistItem>(item)) {
        if (fOptions.Contains(TPlaylistGUIOption::plgoBreakDuration) && data->Metadata) {
          font.Font.setBold(true);
          // For a break, the cell tells how long ago the last one was, in bold. The value is in
          // days, so 0.25 becomes 21600 seconds; a negative one is shown as zero.
          text = FormatDurationCell(std::max(0.0, data->Metadata->GetStartTime(sttSinceLastBreak) * 86400.0));
        }
      } else if (fOptions.Contains(TPlaylistGUIOption::plgoShowPosition) && player && source && source->IsCueable()) {
        // Time left up to the display end, not the full length: an end of 200 and a position of
        // 185.5 give 14.5. Past the end it stays at zero.
        text = FormatDurationCell(std::max<TTimeValue>(0, item->GetEffectiveDisplayEnd() - source->GetPosition()));
      } else {
        const TTimeValue duration = item->GetEffectiveDisplayDuration();
        // An unknown or zero duration leaves the cell blank, unless plgoAlwaysShowDuration asks
        // for a written zero.
        if (duration > 0)
          text = FormatDurationCell(duration);
        else if (fOptions.Contains(TPlaylistGUIOption::plgoAlwaysShowDuration))
          text = FormatDurationCell(0);
      }
      PaintText(p, font, line.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, text);
      break;
    }
    case pcRamp: {
      const TPlaylistRowFont font = ApplyFont(iNode, plfcRamp, true);
      // The source is handed over only when positions are to be shown and the item is in a player;
      // otherwise an empty reference goes in.
      const TRef<IAudioSource> rampSource =
          fOptions.Contains(TPlaylistGUIOption::plgoShowPosition) && player ? source : TRef<IAudioSource>();
      PaintText(p, font, line.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter,
                FormatRampDurations(item, rampSource, fTimeFormatRamp, fRampSeparator,
                                    fOptions.Contains(TPlaylistGUIOption::plgoAlwaysShowRamp), truncate,
                                    fOptions.Contains(TPlaylistGUIOption::plgoNearestRamp)));
      break;
    }
    case pcEnd:
      PaintText(p, ApplyFont(iNode, plfcEnding, true), line, Qt::AlignCenter, item->GetEndType());
      break;
    case pcLink: {
      if (!topLevel) break;
      // The icon is square, so the smaller of height and width limits it and a narrow column does
      // not cut it.
      const int size = std::min(content.height(), iCell.width());
      // The linked option is tested first, so an item that is linked and also in a chain shows the
      // linked icon; the end-of-chain icon is for one in a chain without a link of its own.
      const char* name = item->GetOptions().Contains(pioLinked)       ? "icon_linked"
                         : flags.Contains(pisfInLinkChain)              ? "icon_endofchain"
                                                                        : "icon_notlinked";
      if (const QImage* icon = PaintPicture(name, size))
        p.drawImage(Centred(line.left(), line.right() + 1, icon->width()), Centred(line.top(), line.bottom() + 1, icon->height()),
                    *icon);
      break;
    }
    default: {
      // For a column before pcFirstAttribute the cast wraps to a huge number, which is why the
      // next line tests the column itself before k is used as an index.
      const size_t k = size_t(iColumn - pcFirstAttribute);
      if (iColumn < pcFirstAttribute || k >= fAttributeColumns.size()) break;
      TRef<IStrings> attributes = item->GetAttributes();
      const std::string value = attributes ? attributes->GetValue(fAttributeColumns[k]) : std::string();
      PaintText(p, ApplyFont(iNode, plfcAttribute, true), line.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                value);
      break;
    }
  }

  // Grid lines in the tree's grid-line colour.
  if (fSkin.GridLines || fSkin.VertGridLines) {
    // A skin that sets no grid colour gets light grey. The lines are drawn last, over the cell's
    // content, and only on its bottom and right edges, so neighbouring cells do not double them.
    const TColor gridColor = fSkin.TreeColors.GridLineColor == clNone ? TColor(0xC0C0C0) : fSkin.TreeColors.GridLineColor;
    p.setPen(QPen(PaintColor(gridColor), 1, fSkin.SolidGridLines ? Qt::SolidLine : Qt::DotLine));
    if (fSkin.GridLines) p.drawLine(iCell.bottomLeft(), iCell.bottomRight());
    if (fSkin.VertGridLines) p.drawLine(iCell.topRight(), iCell.bottomRight());
  }
  p.restore();
}

// ---- overlay ----------------------------------------------------------------------------------------

void TPlaybackTreeView::PaintOverlay(QPainter& p) {
  // Draws the text in one of two ways: straight onto a filled rectangle when the skin sets a
  // background colour, otherwise as an outlined picture that is kept between paints, since the
  // outline is costlier to draw.
  if (fOverlayString.empty()) return;
  TPlaylistRowFont font;
  font.Size = fSkin.OverlayFont.Size;
  font.Color = fSkin.OverlayFont.Color;
  font.Font = SkinFont(fSkin.OverlayFont);
  const QString text = QString::fromStdString(fOverlayString);
  const QFontMetrics metrics(font.Font);
  const int width = metrics.horizontalAdvance(text), height = metrics.height();
  const QPoint origin = OverlayOrigin(fSkin.OverlayPosition, viewport()->size(), QSize(width, height),
                                     fSkin.OverlayPaddingX, fSkin.OverlayPaddingY);
  const int x = origin.x(), y = origin.y();
  if (fSkin.OverlayBackgroundColorSet) {
    p.save();
    p.setFont(font.Font);
    p.fillRect(QRect(x, y, width, height), PaintColor(fSkin.OverlayBackgroundColor));
    p.setPen(PaintColor(font.Color));
    p.drawText(QRect(x, y, width, height), Qt::AlignLeft | Qt::AlignTop, text);
    p.restore();
    return;
  }
  // The outline reaches half its width beyond the glyphs on every side.
  const int margin = int(std::ceil(std::max(0.0, double(fSkin.OverlayOutlineWidth)))) + 1;
  // The picture is made in device pixels and marked with the ratio, so it stays sharp on scaled
  // screens: 100 x 30 at ratio 2 is 200 x 60 pixels but still covers 100 x 30 when drawn.
  const qreal ratio = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
  // Lists what the picture depends on, with a null character between the fields so that two
  // different sets cannot run together into one key. A new setting that changes the drawing must
  // be added, or the old picture stays. The position is left out, as it only moves the picture.
  const QString key = text + QChar(0) + font.Font.key() + QChar(0) +
                      QString::number(PaintColor(font.Color).rgba()) + QChar(0) +
                      QString::number(PaintColor(fSkin.OverlayOutlineColor).rgba()) + QChar(0) +
                      QString::number(fSkin.OverlayOutlineWidth) + QChar(0) + QString::number(ratio);
  if (key != fOverlayImageKey || fOverlayImage.isNull()) {
    const QSize size(width + 2 * margin, height + 2 * margin);
    fOverlayImage = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
    fOverlayImage.setDevicePixelRatio(ratio);
    fOverlayImage.fill(Qt::transparent);
    QPainter image(&fOverlayImage);
    image.setFont(font.Font);
    image.setRenderHint(QPainter::Antialiasing, true);
    image.setBrush(PaintColor(font.Color));
    image.setPen(QPen(PaintColor(fSkin.OverlayOutlineColor), fSkin.OverlayOutlineWidth));
    DrawTextOutlined(image, margin, margin, text);
    image.end();
    fOverlayImageKey = key;
  }
  // Shifted back by the margin, so the glyphs land at the same origin as in the background case
  // and only the outline reaches beyond it.
  p.drawImage(QPoint(x - margin, y - margin), fOverlayImage);
}

// W wins over E and N over S, and an axis without a letter is centred, ignoring its padding. For
// an area of 800 x 600, a text of 200 x 40 and paddings of 10, "SE" gives (590, 550) and "N" gives
// (300, 10).
QPoint OverlayOrigin(const std::string& iPosition, const QSize& iArea, const QSize& iText, int iPaddingX, int iPaddingY) {
  const auto has = [&](char iLetter) { return iPosition.find(iLetter) != std::string::npos; };
  const int x = has('W') ? iPaddingX : has('E') ? iArea.width() - iText.width() - iPaddingX
                                                : (iArea.width() - iText.width()) / 2;
  const int y = has('N') ? iPaddingY : has('S') ? iArea.height() - iText.height() - iPaddingY
                                                : (iArea.height() - iText.height()) / 2;
  return QPoint(x, y);
}

void TPlaybackTreeView::paintEvent(QPaintEvent* iEvent) {
  // The rows must be finished first: the overlay lies on top of them, and Qt allows only one
  // active painter on the viewport at a time.
  QTreeView::paintEvent(iEvent);
  if (fOverlayString.empty()) return;
  QPainter painter(viewport());
  PaintOverlay(painter);
}

// Without an overlay the base class's scrolling is enough; the full repaint is paid for only while
// a text is shown.
void TPlaybackTreeView::scrollContentsBy(int iDX, int iDY) {
  QTreeView::scrollContentsBy(iDX, iDY);
  // The overlay stays where it is: what scrolled under it is painted again whole.
  if (!fOverlayString.empty()) viewport()->update();
}

}  // namespace tarvok::gui
