// The on-air playlist view's cell painters: the row's height, the frame common to every cell, and
// what each kind of column paints in item, underrun and region rows.
#include "gui/playlist/playback_tree_cells.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QPen>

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

QColor PaintColor(TColor iColor) { return SkinColor(iColor); }

// Folds only the letters A to Z and leaves other bytes alone, so the result doesn't depend on the
// locale. The picture names made from enum keys and the image format names below rely on this.
std::string LowerKey(std::string iText) {
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return iText;
}

// The store's picture, or null when there is no store or no such picture.
const QImage* PaintPicture(const std::string& iName, int iHeight, bool iGrayed = false) {
  // A badge is a third of its icon, so a picture under 3 pixels yields height 0 and ends here as
  // "no picture".
  if (iHeight < 1) return nullptr;
  try {
    // Callers get a pointer to the store's picture and need only a null test. An exception becomes
    // null, so one missing picture does not stop the rest of the cell from being painted.
    return &PNGStore()->GetPNG(iName, iHeight, iGrayed);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Texts are drawn with a transparent brush, clipped to their rectangle.
void PaintText(QPainter& p, const TPlaylistRowFont& iFont, const QRect& iRect, int iFlags, const std::string& iText) {
  // Font and pen are left set on the painter afterwards; the save and restore around the whole
  // cell in PaintCell undo them.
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
  // The pair has to go first: if single carriage returns were replaced before it, each "\r\n"
  // would turn into two line breaks. MeasurePlaylistRow and the title painter both use this text,
  // so the measured height fits what is drawn.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

// The time block of the Time column: the start text right of a J-high icon, as wide as the clock.
void PaintTimeBlock(QPainter& p, const TPlaylistRowFont& iFont, const QRect& iWork, int J, const std::string& iText,
                    const QImage* iIcon, const std::string& iClockFormat, TDateTime iNow) {
  // The width comes from the current time in the clock format and not from iText, so blocks in
  // rows with the same font are equally wide and line up. With J = 12, a clock of 50 and a work
  // area from 0 to 99, the block is 66 wide, starts at (0 + 100 - 66) / 2 = 17, and its text
  // starts at 33.
  const int clock = PaintTextWidth(iFont, FormatDateTime(iClockFormat, iNow));
  const int blockLeft = Centred(iWork.left(), iWork.right() + 1, J + 4 + clock);
  const int top = Centred(iWork.top(), iWork.bottom() + 1, J);
  PaintText(p, iFont, QRect(blockLeft + J + 4, top, clock, J), Qt::AlignHCenter | Qt::AlignTop, iText);
  // Without an icon its room stays empty, so the times of rows with and without one remain in
  // line.
  if (iIcon) p.drawImage(blockLeft, top, *iIcon);
}

// Relies on the model storing the node's pointer in the internal pointer of every valid index it
// creates.
TListTreeNode* NodeOfIndex(const QModelIndex& iIndex) {
  if (!iIndex.isValid()) return nullptr;
  return static_cast<TListTreeNode*>(iIndex.internalPointer());
}

// ---- the kinds of columns ---------------------------------------------------------------------------

class TTimeCellDelegate : public TPlaylistCellDelegate {
 public:
  using TPlaylistCellDelegate::TPlaylistCellDelegate;

 protected:
  void PaintUnderrun(TCell& c) const override {
    if (!c.Data.Metadata) return;
    const TTimeValue underrun = c.Data.Metadata->GetCalculatedDuration(cdtUnderrun);
    const TPlaylistRowFont font = fHost.ApplyFont(c.Node, plfcBacktiming, false);
    TDateTime time = c.Data.Metadata->GetStartTime(sttCalculated);
    // The underrun is in seconds while TDateTime counts days, hence the division. With
    // pisfFixedStartWait set, a calculated start of 12:00:00 and an underrun of 30 show as
    // 11:59:30; without the flag the calculated start is shown as it is.
    if (c.Data.Metadata->GetStatusFlags().Contains(pisfFixedStartWait)) time -= underrun / 86400.0;
    const int J = QFontMetrics(font.Font).boundingRect(QStringLiteral("22:22:22")).height();
    PaintTimeBlock(c.Painter, font, c.Content.adjusted(2, 2, -2, -2), J, FormatDateTime("tt", time),
                   PaintPicture("timing_warning", J), fHost.RowModel().Formats().Clock, c.Now);
  }

  // Paints the player-coloured frame first, then either the status text alone, centred, or the
  // time block with the start time. In the extended layout the status text stands above the time
  // block; in the plain layout a start time replaces it.
  void PaintItem(TCell& c) const override {
    QPainter& p = c.Painter;
    TPlaybackTreeModel& model = fHost.RowModel();
    const TPlaylistGUIOptions& options = model.Options();
    const bool playerColors = options.Contains(TPlaylistGUIOption::plgoPlayerColors);
    TPlaylistRowFont font = fHost.ApplyFont(c.Node, plfcPlayerName, !playerColors);
    QRect work = c.Line.adjusted(2, 2, -2, -2);
    const std::string status = model.TimeStatusText(c.Node);
    // Breaks and commands get no frame, even while a player holds them.
    if (c.Player && playerColors && !Supports<IBreakPlaylistItem>(c.Item) && !Supports<ICommandPlaylistItem>(c.Item)) {
      const TColor color = c.Player->GetColor();
      // In these four states the frame is filled with the player's colour and edged with the
      // skin's border colour. In any other state, psEOF among them, it keeps the row's colour
      // inside, and edge and text take the player's colour.
      const bool filled = c.PlayerState == psLoaded || c.PlayerState == psPlaying || c.PlayerState == psFading ||
                          c.PlayerState == psPaused;
      p.save();
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setPen(QPen(PaintColor(filled ? fHost.Skin().PlayerBorderColor : color), 1));
      p.setBrush(PaintColor(filled ? color : fHost.GetRowColor(c.Node)));
      // A one-pixel pen is centred on the path, so the half-pixel inset puts the edge on whole
      // pixels; without it antialiasing would smear the line over two pixel rows and the clip
      // would cut its outer half.
      p.drawRoundedRect(QRectF(c.Line).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
      p.restore();
      if (!filled) font.Color = color;
    }
    std::string start;
    if (options.Contains(TPlaylistGUIOption::plgoBacktiming)) start = model.StartTimeText(c.Node);
    // The start text is asked for only with plgoBacktiming, so without that option each item ends
    // here with just its status.
    if (start.empty()) {
      PaintText(p, font, work, Qt::AlignCenter, status);
      return;
    }
    if (options.Contains(TPlaylistGUIOption::plgoExtended) && !status.empty()) {
      const int h = PaintTextHeight(font);
      PaintText(p, font, QRect(work.left(), work.top() + 2, work.width(), h), Qt::AlignHCenter | Qt::AlignTop, status);
      // The time block is centred in what is left below the status line: of a work area 40 high
      // with a line of 14, it gets the lower 26.
      work.setTop(work.top() + h);
    }
    const TPlaylistRowFont timeFont = fHost.ApplyFont(c.Node, plfcBacktiming, c.Data.InPlayer < 0 || !playerColors);
    const std::string& clockFormat = model.Formats().Clock;
    const int J = QFontMetrics(timeFont.Font).boundingRect(QString::fromStdString(FormatDateTime(clockFormat, c.Now))).height();
    const QImage* icon = nullptr;
    // Items inside a container show their start without a timing icon. For top-level items the
    // picture's name is built from the key of the timing value, so a new TTiming member needs a
    // picture of that name; pisfOverflow asks for the grayed one.
    if (c.TopLevel)
      icon = PaintPicture("timing_" + LowerKey(TEnum<TTiming>::ToKey(c.Item->GetTiming())), J,
                          c.Flags.Contains(pisfOverflow));
    PaintTimeBlock(p, timeFont, work, J, start, icon, clockFormat, c.Now);
  }
};

class TTitleCellDelegate : public TPlaylistCellDelegate {
 public:
  using TPlaylistCellDelegate::TPlaylistCellDelegate;

 protected:
  void PaintUnderrun(TCell& c) const override {
    const TPlaylistRowFont font = fHost.ApplyFont(c.Node, plfcTitle, true);
    c.Painter.setFont(font.Font);
    c.Painter.setPen(PaintColor(font.Color));
    DrawTextCentered(c.Painter, c.Content, QString::fromStdString(Tr("Underrun")));
  }

  void PaintRegion(TCell& c) const override {
    const TPlaylistRowFont font = fHost.ApplyFont(c.Node, plfcTitle, true);
    const TRef<IStrings>& regions = fHost.RowModel().Regions();
    std::string name;
    // ExtData is the row's index into the region list. With no list, or an index at or past its
    // end, the name stays empty and nothing is drawn.
    if (regions && c.Data.ExtData < regions->GetCount()) name = regions->GetItem(c.Data.ExtData);
    PaintText(c.Painter, font, c.Content.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, name);
  }

  // Works with two moving edges: "left" goes right past the comment button and the icon, and the
  // top of "text" goes down after each line drawn, so the comment gets what remains. The progress
  // bar is placed from the bottom edge instead. Whatever adds height here has a counterpart in
  // MeasurePlaylistRow and has to change together with it.
  void PaintItem(TCell& c) const override {
    QPainter& p = c.Painter;
    TPlaylistNodeData* data = &c.Data;
    const TPlaylistGUIOptions& options = fHost.RowModel().Options();
    const TPlaylistViewSkin& skin = fHost.Skin();
    const QRect& content = c.Content;
    const QRect& line = c.Line;
    int left = content.left();
    const bool buttons = options.Contains(TPlaylistGUIOption::plgoCommentButtons);
    if (buttons) {
      if (data->HasCommentButton) {
        // The comment's expand/collapse button.
        const int size = 11;
        // With a one-pixel pen drawRect covers one pixel more than the rectangle's width and
        // height, so a box of 10 fills the 11 pixels that were centred.
        const QRect box(left + 4, Centred(line.top(), line.bottom() + 1, size), size - 1, size - 1);
        // The top is kept relative to the cell, so the stored rectangle still fits after the row
        // has moved up or down; the horizontal position stays in the painter's coordinates.
        // IconRect below follows the same rule.
        data->CommentButtonRect = QRect(box.left(), box.top() - c.Cell.top(), size, size);
        p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
        p.setBrush(Qt::white);
        p.drawRect(box);
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
        // The upright stroke turns the minus into a plus, shown while the comment is collapsed.
        if (!data->CommentExpanded) p.drawLine(box.center().x(), box.top() + 2, box.center().x(), box.bottom() - 2);
      }
      // The room is taken in rows without a comment too, so that icons and titles line up down the
      // column.
      left += 20;
    }
    if (options.Contains(TPlaylistGUIOption::plgoIcons) && data->IconSize >= 1) {
      BuildPlaylistRowIcon(*data, options, data->IconSize);
      const QImage* picture = nullptr;
      const TPlaylistItemState itemState = data->Metadata ? data->Metadata->GetState() : pisNormal;
      // The first match wins: history, then error, then the item's own cached picture, then the
      // picture of its type. An item in error therefore hides its own icon behind the error
      // picture.
      if (itemState == pisHistory)
        picture = PaintPicture("icon_history", data->IconSize);
      else if (c.Flags.Contains(pisfError))
        picture = PaintPicture("icon_error", data->IconSize);
      else if (!data->IconCachePNG.isNull())
        picture = &data->IconCachePNG;
      else
        picture = PaintPicture("itemtype_" + LowerKey(TEnum<TPlaylistItemType>::ToKey(c.Item->GetItemType())),
                               data->IconSize);
      if (picture && !picture->isNull()) {
        // Centred on the base line of the row, not on the whole content, so the icon stays beside
        // the title when an expanded comment or a progress bar makes the row taller.
        const QPoint at(left + 2, Centred(line.top(), line.bottom() + 1, picture->height()));
        p.drawImage(at, *picture);
        data->IconRect = QRect(QPoint(at.x(), at.y() - c.Cell.top()), picture->size());
        // The badge is a third of the icon's shorter side and sits in its lower right corner: on a
        // 32 by 32 icon it is 10 high and starts 22 pixels in from the left and the top.
        const int V = std::min(picture->width(), picture->height()) / 3;
        std::string badge;
        // One badge at most, with errors before running prebuffering and that before a source that
        // is ready. The error badge is limited to history items because other items already show
        // the error as their main picture.
        if (itemState == pisHistory && c.Flags.Contains(pisfError)) badge = "icon_error";
        else if (c.Flags.Contains(pisfPrebufferError)) badge = "prebuffer_error";
        else if (c.Flags.Contains(pisfPrebuffering)) badge = "prebuffer_running";
        else if (TRef<IActivePlaylistItemMetadata> active = Supports<IActivePlaylistItemMetadata>(data->Metadata))
          if (active->GetSourceControl()) badge = "prebuffer_ok";
        if (!badge.empty())
          if (const QImage* mark = PaintPicture(badge, V))
            p.drawImage(at.x() + picture->width() - V, at.y() + picture->height() - V, *mark);
        left = left + picture->width() + 8;
      }
    }
    const bool swap = options.Contains(TPlaylistGUIOption::plgoSwapArtistTitle);
    const TPlaylistRowFont titleFont = fHost.ApplyFont(c.Node, plfcTitle, true);
    const TPlaylistRowFont artistFont = fHost.ApplyFont(c.Node, plfcArtist, true);
    // Text and font are exchanged together, so a title keeps the title font in whichever place it
    // stands.
    const TPlaylistRowFont& firstFont = swap ? artistFont : titleFont;
    const TPlaylistRowFont& secondFont = swap ? titleFont : artistFont;
    const std::string first = swap ? c.Item->GetArtist() : c.Item->GetTitle();
    const std::string second = swap ? c.Item->GetTitle() : c.Item->GetArtist();
    QRect text(QPoint(left + 2, content.top() + 2), QPoint(content.right() - 2, content.bottom()));
    const TTimeValue underrun = data->Metadata ? data->Metadata->GetCalculatedDuration(cdtUnderrun) : 0;
    // The same condition adds the warning's height in MeasurePlaylistRow. If the two differ, the
    // warning either pushes the texts out of the row or leaves a blank strip.
    if (underrun > 0 && !options.Contains(TPlaylistGUIOption::plgoUnderruns)) {
      const TPlaylistRowFont warning = fHost.ApplyFont(c.Node, plfcWarning, true);
      const int J = fHost.GetFontHeight(c.Node, plfcWarning);
      if (const QImage* mark = PaintPicture("timing_warning", J)) p.drawImage(text.topLeft(), *mark);
      PaintText(p, warning, QRect(text.left() + J + 4, text.top(), text.width() - J - 4, text.height()),
                Qt::AlignLeft | Qt::AlignTop, Format(Tr("Underrun: %s"), FormatTimeValue("hh:n!n:ss", true, underrun)));
      // The font height plus 8 is exactly what MeasurePlaylistRow adds for this line.
      text.setTop(text.top() + J + 8);
    }
    if (options.Contains(TPlaylistGUIOption::plgoExtended)) {
      PaintText(p, firstFont, text, Qt::AlignLeft | Qt::AlignTop, first);
      text.setTop(text.top() + PaintTextHeight(firstFont));
      PaintText(p, secondFont, text, Qt::AlignLeft | Qt::AlignTop, second);
      text.setTop(text.top() + PaintTextHeight(secondFont));
    } else if (second.empty()) {
      PaintText(p, firstFont, text, Qt::AlignLeft | Qt::AlignTop, first);
      text.setTop(text.top() + PaintTextHeight(firstFont));
    } else {
      // Splits one line between both texts with a gap of 4 pixels. For a text area from 100 to 399
      // and a TitlePercentage of 60 the share is 180, so split1 is 278 and split2 is 282: the
      // first text ends at 277 and the second starts at 282.
      const double share = skin.TitlePercentage / 100.0 * (text.right() + 1 - text.left());
      const int split1 = int(std::lround(share + text.left() - 2)), split2 = int(std::lround(share + text.left() + 2));
      PaintText(p, firstFont, QRect(QPoint(text.left(), text.top()), QPoint(split1 - 1, text.bottom())),
                Qt::AlignLeft | Qt::AlignTop, first);
      PaintText(p, secondFont, QRect(QPoint(split2, text.top()), text.bottomRight()), Qt::AlignLeft | Qt::AlignTop,
                second);
      text.setTop(text.top() + std::max(PaintTextHeight(firstFont), PaintTextHeight(secondFont)));
    }
    // Word wrap and the cleaned-up line breaks have to stay the same as in MeasurePlaylistRow,
    // which reserved the height for this text.
    if (data->HasCommentButton && data->CommentExpanded) {
      const TPlaylistRowFont comment = fHost.ApplyFont(c.Node, plfcComment, true);
      p.setFont(comment.Font);
      p.setPen(PaintColor(comment.Color));
      p.drawText(QRect(QPoint(text.left(), text.top()), QPoint(content.right() - 3, text.bottom())),
                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, CommentForPaint(data->CommentText));
    }
    const TProgressBarOptions& bar = fHost.ProgressBarOptions();
    // MeasurePlaylistRow makes room for the bar in the same states: prelisten, playing, fading and
    // end of file. A state added here alone would draw the bar over the texts.
    if (c.Player && bar.Contains(pboEnabled) &&
        (c.PFL || c.PlayerState == psPlaying || c.PlayerState == psFading || c.PlayerState == psEOF)) {
      // Measured up from the bottom edge: with a content bottom of 59 and a ProgressBarHeight of
      // 10 the bar runs from 50 to 56.
      const QRect area(QPoint(left + 3, content.bottom() + 1 - skin.ProgressBarHeight),
                       QPoint(content.right() - 3, content.bottom() - 3));
      // When a player is on air and in prelisten at once, the bar follows the on-air source; the
      // prelisten source is used only when prelisten is the sole reason for the bar.
      const bool onAir = c.PlayerState == psPlaying || c.PlayerState == psFading || c.PlayerState == psEOF;
      DrawProgressBar(c.Player->GetItem(), fHost.RowModel().Instance(), onAir ? c.Source : c.PFLSource, p, area,
                      skin.ProgressBarColors, bar, c.HookMode, false);
    }
  }
};

class TDurationCellDelegate : public TPlaylistCellDelegate {
 public:
  using TPlaylistCellDelegate::TPlaylistCellDelegate;

 protected:
  void PaintUnderrun(TCell& c) const override {
    const TTimeValue underrun = c.Data.Metadata ? c.Data.Metadata->GetCalculatedDuration(cdtUnderrun) : 0;
    const TPlaylistRowFont font = fHost.ApplyFont(c.Node, plfcDuration, true);
    PaintText(c.Painter, font, c.Content.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter,
              fHost.RowModel().FormatDurationCell(underrun));
  }

  void PaintItem(TCell& c) const override {
    const TPlaybackTreeModel& model = fHost.RowModel();
    const TPlaylistGUIOptions& options = model.Options();
    TPlaylistRowFont font = fHost.ApplyFont(c.Node, plfcDuration, true);
    std::string text;
    if (Supports<IBreakPlaylistItem>(c.Item)) {
      // A break shows the time since the last break instead of a length of its own. The value is
      // in days, so 0.0125 becomes 1080 seconds; a negative one shows as 0. Without the option the
      // cell stays empty.
      if (options.Contains(TPlaylistGUIOption::plgoBreakDuration) && c.Data.Metadata) {
        font.Font.setBold(true);
        text = model.FormatDurationCell(std::max(0.0, c.Data.Metadata->GetStartTime(sttSinceLastBreak) * 86400.0));
      }
    } else if (options.Contains(TPlaylistGUIOption::plgoShowPosition) && c.Player && c.Source && c.Source->IsCueable()) {
      // Time left up to the effective display end, held at 0 once the position has passed it. It
      // needs a source that is cueable; other items fall through to their full duration.
      text = model.FormatDurationCell(std::max<TTimeValue>(0, c.Item->GetEffectiveDisplayEnd() - c.Source->GetPosition()));
    } else {
      const TTimeValue duration = c.Item->GetEffectiveDisplayDuration();
      // A zero duration leaves the cell blank unless plgoAlwaysShowDuration asks for a written
      // zero.
      if (duration > 0)
        text = model.FormatDurationCell(duration);
      else if (options.Contains(TPlaylistGUIOption::plgoAlwaysShowDuration))
        text = model.FormatDurationCell(0);
    }
    PaintText(c.Painter, font, c.Line.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, text);
  }
};

class TRampCellDelegate : public TPlaylistCellDelegate {
 public:
  using TPlaylistCellDelegate::TPlaylistCellDelegate;

 protected:
  void PaintItem(TCell& c) const override {
    const TPlaybackTreeModel& model = fHost.RowModel();
    const TPlaylistRowFont font = fHost.ApplyFont(c.Node, plfcRamp, true);
    const TRef<IAudioSource> rampSource =
        model.Options().Contains(TPlaylistGUIOption::plgoShowPosition) && c.Player ? c.Source : TRef<IAudioSource>();
    PaintText(c.Painter, font, c.Line.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter,
              model.RampText(c.Item, rampSource));
  }
};

class TEndCellDelegate : public TPlaylistCellDelegate {
 public:
  using TPlaylistCellDelegate::TPlaylistCellDelegate;

 protected:
  void PaintItem(TCell& c) const override {
    PaintText(c.Painter, fHost.ApplyFont(c.Node, plfcEnding, true), c.Line, Qt::AlignCenter, c.Item->GetEndType());
  }
};

class TLinkCellDelegate : public TPlaylistCellDelegate {
 public:
  using TPlaylistCellDelegate::TPlaylistCellDelegate;

 protected:
  void PaintItem(TCell& c) const override {
    if (!c.TopLevel) return;
    // Limited by the column's width as well as the row's height, so a tall row does not get an
    // icon wider than its narrow column.
    const int size = std::min(c.Content.height(), c.Cell.width());
    // An item's own link counts first. One that is in a chain without linking onward is the
    // chain's last, hence the end-of-chain icon.
    const char* name = c.Item->GetOptions().Contains(pioLinked) ? "icon_linked"
                       : c.Flags.Contains(pisfInLinkChain)      ? "icon_endofchain"
                                                                : "icon_notlinked";
    if (const QImage* icon = PaintPicture(name, size))
      c.Painter.drawImage(Centred(c.Line.left(), c.Line.right() + 1, icon->width()),
                          Centred(c.Line.top(), c.Line.bottom() + 1, icon->height()), *icon);
  }
};

class TAttributeCellDelegate : public TPlaylistCellDelegate {
 public:
  using TPlaylistCellDelegate::TPlaylistCellDelegate;

 protected:
  void PaintItem(TCell& c) const override {
    // This painter is also the view's default delegate, so the test keeps AttributeText from being
    // called with a column below the attribute range.
    if (c.Column < pcFirstAttribute) return;
    PaintText(c.Painter, fHost.ApplyFont(c.Node, plfcAttribute, true), c.Line.adjusted(2, 0, 0, 0),
              Qt::AlignLeft | Qt::AlignVCenter, fHost.RowModel().AttributeText(c.Item, c.Column));
  }
};

}  // namespace

// ---- measuring --------------------------------------------------------------------------------------

int MeasurePlaylistRow(IPlaybackTreeCellHost& iHost, TListTreeNode* iNode) {
  TPlaybackTreeModel& model = iHost.RowModel();
  TPlaylistNodeData* data = model.GetPlaylistNodeData(iNode);
  if (!data) return 1;
  // A height above 0 is the cached result and is returned without taking the lock. Whatever
  // changes the row's height, such as its comment, player state, fonts or options, has to set
  // MeasuredHeight back to 0 first.
  if (data->MeasuredHeight > 0) return data->MeasuredHeight;
  // Rows are measured in bulk (a layout of a long list), and what a row's measure reads shares the
  // playlist's lock: while another thread holds the playlist (a step of the automation over a long
  // list), the window does not wait for it.
  static thread_local int lastHeight = 0;
  const TRef<IPlaybackControl>& control = model.PlaybackControl();
  if (!control->TryBeginRead()) {
    // The host is told and gets the last height measured on this thread as an estimate, or 1 if
    // there is none yet. It is not stored in the node, so the next call tries to measure again.
    iHost.MeasureHeldBack();
    return std::max(lastHeight, 1);
  }
  // TryBeginRead already holds the lock; the guard only takes it over and releases it on every way
  // out, exceptions included.
  TPlaybackControlRead read(*control, std::adopt_lock);
  const TPlaylistGUIOptions& options = model.Options();
  const TPlaylistViewSkin& skin = iHost.Skin();
  const int padding = iHost.GetRowPadding(iNode);
  int height = 0;
  if (data->NodeType == TPlaylistNodeType::ntUnderrun) {
    height = 3 * iHost.GetFontHeight(iNode, plfcTitle);
    data->BaseNodeHeight = height;
  } else if (data->NodeType == TPlaylistNodeType::ntRegion) {
    height = iHost.GetFontHeight(iNode, plfcTitle) + 8;
    data->BaseNodeHeight = height;
  } else {
    const int title = iHost.GetFontHeight(iNode, plfcTitle), artist = iHost.GetFontHeight(iNode, plfcArtist);
    height = options.Contains(TPlaylistGUIOption::plgoExtended) ? title + artist + 10 : std::max(title, artist) + 8;
    // Rounds down to a multiple of 8 and stops at 64, unless the skin fixes a size. In the
    // extended layout, fonts 15 and 13 high give a height of 38 and so an icon of 32.
    data->IconSize = skin.FixedIconSize > 0 ? skin.FixedIconSize : std::min(height / 8 * 8, 64);
    // Stored before the extras are added: PaintCell builds the cell's Line from it, which keeps
    // icon, times and durations at the level of the title.
    data->BaseNodeHeight = height;
    model.UpdateNodeState(iNode);
    // An index outside the control's players adds nothing, just as PaintCell then leaves the cell
    // without a player and draws no bar.
    if (iHost.ProgressBarOptions().Contains(pboEnabled) && data->InPlayer >= 0 &&
        data->InPlayer < control->GetPlayerCount()) {
      TRef<IPlaylistPlayerControl> player = control->GetPlayer(data->InPlayer);
      const TPlayerState state = player->GetState();
      if (player->GetPFL() || state == psPlaying || state == psFading || state == psEOF)
        height += skin.ProgressBarHeight + 4;
    }
    if (data->HasCommentButton && data->CommentExpanded) {
      // Takes off what the painter puts left of the text. A 300 wide column, a top-level row, an
      // indentation of 20 and an icon of 32, with all three options on, leave 291 - 20 - 20 - 40 =
      // 211 for the comment.
      int width = iHost.TitleColumnWidth() - 9;
      if (options.Contains(TPlaylistGUIOption::plgoExpandContainers))
        width -= (model.NodeLevel(iNode) + 1) * iHost.TreeIndentation();
      if (options.Contains(TPlaylistGUIOption::plgoCommentButtons)) width -= iHost.TreeIndentation();
      if (options.Contains(TPlaylistGUIOption::plgoIcons)) width -= data->IconSize + 8;
      const TPlaylistRowFont font = iHost.ApplyFont(iNode, plfcComment, false);
      // The height is practically unlimited so that only the width decides where lines wrap; a
      // column too narrow for any text still gets a width of 1.
      const QRect bounds = QFontMetrics(font.Font).boundingRect(QRect(0, 0, std::max(width, 1), INT_MAX / 2),
                                                                Qt::TextWordWrap, CommentForPaint(data->CommentText));
      height += bounds.height() + 4;
    }
    if (data->Metadata && data->Metadata->GetCalculatedDuration(cdtUnderrun) > 0 &&
        !options.Contains(TPlaylistGUIOption::plgoUnderruns))
      height += iHost.GetFontHeight(iNode, plfcWarning) + 8;
  }
  // Padding counts above and below. The floor of 1 also keeps a measured row from looking
  // unmeasured, since 0 stands for "not measured".
  data->MeasuredHeight = std::max(height + 2 * padding, 1);
  lastHeight = data->MeasuredHeight;
  return data->MeasuredHeight;
}

// ---- icons ------------------------------------------------------------------------------------------

void BuildPlaylistRowIcon(TPlaylistNodeData& ioData, const TPlaylistGUIOptions& iOptions, int iSize) {
  TPlaylistNodeData* data = &ioData;
  // The flag alone decides: neither iSize nor iOptions is compared, so a change of icon size,
  // options, item or album art has to clear IconCacheValid to take effect.
  if (data->IconCacheValid) return;
  data->IconCachePNG = QImage();
  // Set before loading, so that a picture that cannot be loaded is tried once and not again on
  // every paint. Each early return below leaves a null image, and the title painter then shows the
  // item type's picture.
  data->IconCacheValid = true;
  if (!data->Item || iSize < 1) return;
  std::string bytes, fileName, type;
  // The lock is held only while name and data are copied; decoding and scaling run after it is
  // released. The catch block releases it too before passing the exception on.
  data->Item->BeginRead();
  try {
    fileName = data->Item->GetIconFilename();
    if (!fileName.empty()) {
      TRef<IInlineData> icon = data->Item->GetIconData();
      if (icon && icon->HasData()) bytes = icon->AsString();
      // The extension counts only if its dot comes after the last slash of either kind:
      // "icons.d/cover" has its dot at 5 and its slash at 7 and so has no type.
      const size_t dot = fileName.find_last_of('.');
      const size_t slash = fileName.find_last_of("/\\");
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) type = fileName.substr(dot + 1);
    }
  } catch (...) {
    data->Item->EndRead();
    throw;
  }
  data->Item->EndRead();
  // Album art is a fallback for items that name no icon file. Its type comes from the MIME type,
  // and anything but PNG or JPEG leaves the row without a picture of its own.
  if (fileName.empty() && iOptions.Contains(TPlaylistGUIOption::plgoAlbumArt) && data->AlbumArtFound &&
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
    // Data stored with the item goes before the file: the path is opened only when there are no
    // bytes.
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
    // Qt lists its formats in lower case, hence the folded name. An empty or unsupported extension
    // ends here, before the file is opened.
    if (format.isEmpty() || !QImageReader::supportedImageFormats().contains(format)) return;
    QImage loaded;
    if (bytes.empty() ? !loaded.load(path, format.constData())
                      : !loaded.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()),
                                             format.constData()))
      return;
    picture = loaded.convertToFormat(QImage::Format_RGB32);
  }
  // Has to precede the scaling, which divides by the height.
  if (picture.isNull() || picture.height() < 1) return;
  if (picture.height() != iSize) {
    // Scales to the row's icon height and keeps the proportions: 300 by 200 at size 32 becomes 48
    // by 32. A very narrow picture could round to 0, so the call below asks for a width of at
    // least 1.
    const int width = int(std::lround(double(picture.width()) * iSize / picture.height()));
    try {
      SmoothResizePNG(picture, std::max(width, 1), iSize);
    } catch (const std::exception&) {
      return;
    }
  }
  data->IconCachePNG = picture;
}

// ---- the common frame of a cell ---------------------------------------------------------------------

QSize TPlaylistCellDelegate::sizeHint(const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const {
  TListTreeNode* node = NodeOfIndex(iIndex);
  // Every column reports the height of the whole row, so the cells of a row agree whichever column
  // the view asks.
  return QSize(iOption.rect.width(), node ? MeasurePlaylistRow(fHost, node) : 1);
}

void TPlaylistCellDelegate::paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const {
  TListTreeNode* node = NodeOfIndex(iIndex);
  if (!node) return;
  try {
    PaintCell(*iPainter, node, iIndex.column(), iOption.rect);
  } catch (const std::exception& e) {
    // A paint never raises into Qt: the cell stays as far as it got.
    SystemLog(lcError, std::string("Playlist view: ") + e.what());
  }
}

void TPlaylistCellDelegate::PaintCell(QPainter& p, TListTreeNode* iNode, int iColumn, const QRect& iCell) const {
  TPlaybackTreeModel& model = fHost.RowModel();
  TPlaylistNodeData* data = model.GetPlaylistNodeData(iNode);
  if (!data) return;
  p.save();
  p.setBackgroundMode(Qt::TransparentMode);
  // Intersecting keeps the clip the view has already set; replacing it could let a partly visible
  // cell paint outside the exposed area.
  p.setClipRect(iCell, Qt::IntersectClip);
  const int padding = fHost.GetRowPadding(iNode);
  const QRect content(iCell.left(), iCell.top() + padding, iCell.width(), iCell.height() - 2 * padding);
  // Needed before the next lines, since measuring fills in BaseNodeHeight and IconSize. When the
  // lock is busy, both keep the values of the last measurement.
  MeasurePlaylistRow(fHost, iNode);
  const QRect line(content.left(), content.top(), content.width(), data->BaseNodeHeight);
  const TRef<ITarvokInstance>& tarvok = model.Tarvok();
  // The clock is read once per cell, so widths, heights and texts derived from it agree within the
  // cell. Without an instance the time is 0.
  TCell cell{p, iNode, *data, iColumn, iCell, content, line, tarvok ? tarvok->FakeNow() : 0};

  // These rows have no item, so they leave before the player and item data are read, and also
  // without grid lines.
  if (data->NodeType == TPlaylistNodeType::ntUnderrun || data->NodeType == TPlaylistNodeType::ntRegion) {
    if (data->NodeType == TPlaylistNodeType::ntUnderrun)
      PaintUnderrun(cell);
    else
      PaintRegion(cell);
    p.restore();
    return;
  }
  if (!data->Item) {
    p.restore();
    return;
  }

  cell.Item = data->Item;
  model.UpdateNodeState(iNode);
  const TRef<IPlaybackControl>& control = model.PlaybackControl();
  // The index is checked against the present number of players; outside that range the item is
  // painted as one that is in no player.
  if (data->InPlayer >= 0 && data->InPlayer < control->GetPlayerCount()) cell.Player = control->GetPlayer(data->InPlayer);
  // What the painter reads of the player, under its read lock only as long as it reads.
  if (cell.Player) {
    cell.Player->BeginRead();
    cell.PlayerState = cell.Player->GetState();
    cell.PFL = cell.Player->GetPFL();
    cell.Source = cell.Player->GetSource();
    if (cell.PFL) cell.PFLSource = cell.Player->GetPFLSource();
    cell.HookMode = cell.Player->GetHookMode();
    cell.Player->EndRead();
  }
  cell.TopLevel = iNode->Parent == model.RootNode();
  cell.Flags = data->Metadata ? data->Metadata->GetStatusFlags() : TPlaylistItemStatusFlags{};
  PaintItem(cell);

  // Grid lines in the tree's grid-line colour.
  const TPlaylistViewSkin& skin = fHost.Skin();
  // Drawn last so that the contents cannot cover the lines, and along the full cell rather than
  // the padded content so that lines of neighbouring cells join.
  if (skin.GridLines || skin.VertGridLines) {
    const TColor gridColor = skin.TreeColors.GridLineColor == clNone ? TColor(0xC0C0C0) : skin.TreeColors.GridLineColor;
    p.setPen(QPen(PaintColor(gridColor), 1, skin.SolidGridLines ? Qt::SolidLine : Qt::DotLine));
    if (skin.GridLines) p.drawLine(iCell.bottomLeft(), iCell.bottomRight());
    if (skin.VertGridLines) p.drawLine(iCell.topRight(), iCell.bottomRight());
  }
  p.restore();
}

std::vector<TPlaylistCellDelegate*> InstallPlaylistCellDelegates(QAbstractItemView& iView, IPlaybackTreeCellHost& iHost) {
  // The order is the column order, because the position in this list is used as the column number
  // below. The attribute painter has to stay last: it is taken with back().
  std::vector<TPlaylistCellDelegate*> painters = {
      new TTimeCellDelegate(&iView, iHost), new TTitleCellDelegate(&iView, iHost),
      new TDurationCellDelegate(&iView, iHost), new TRampCellDelegate(&iView, iHost),
      new TEndCellDelegate(&iView, iHost), new TLinkCellDelegate(&iView, iHost),
      new TAttributeCellDelegate(&iView, iHost)};
  static_assert(pcFirstAttribute == 6, "one painter per fixed column");
  // Serves each column without a painter of its own, which covers any number of attribute columns;
  // a delegate set for a column goes before this one. Neither call makes the view own the
  // delegate.
  iView.setItemDelegate(painters.back());
  for (int column = 0; column < pcFirstAttribute; ++column)
    iView.setItemDelegateForColumn(column, painters[size_t(column)]);
  return painters;
}

}  // namespace tarvok::gui
