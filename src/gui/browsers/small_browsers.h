// The browsers that show a piece of information rather than items: TClockBrowserForm, the corrected
// time in large digits; TLEDClockBrowserForm, the LED studio clock; and TCommentViewerBrowserForm,
// the comment of the first item of a playlist dragged onto it from one of the program's list views.
//
//   factory->RegisterClass(IBrowser::IID, CreateAdapter<TClockBrowserForm>(), 0);   // "ClockBrowser"
//
// The comment viewer reads its font and "BackgroundColor" from "skin"/"CommentViewerBrowser". GUI
// thread only.
#pragma once

#include <string>

#include "gui/browsers/base_browser.h"
#include "platform/datetime_format.h"

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace tarvok::gui {

class TLEDClock;

class TClockBrowserForm : public TBaseBrowserForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TClockBrowserForm, ClassIDAttribute("ClockBrowser"), ClassDescriptionAttribute("Clock"))

 public:
  static constexpr int kIntervalMs = 100;

  TClockBrowserForm(QWidget* iOwner, const std::string& iCustomCaption, const TRef<IInstanceData>& iInstance);
  TClockBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML, const TRef<IInstanceData>& iInstance);

  TBrowserImage GetImage() override { return BI_CLOCK; }

  // What the timer runs: the corrected time in the locale's long time format, set only when the text
  // changed.
  void UpdateTime();
  QLabel* Label() const { return lblTime; }
  QTimer* Timer() const { return fTimer; }

 private:
  void BuildControls();

  QLabel* lblTime = nullptr;
  QTimer* fTimer = nullptr;
  // The user's time settings as they were when the form was made.
  TFormatSettings fSettings;
};

class TLEDClockBrowserForm : public TBaseBrowserForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TLEDClockBrowserForm, ClassIDAttribute("LEDClockBrowser"),
                          ClassDescriptionAttribute("LED Clock"))

 public:
  TLEDClockBrowserForm(QWidget* iOwner, const std::string& iCustomCaption, const TRef<IInstanceData>& iInstance);
  TLEDClockBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML, const TRef<IInstanceData>& iInstance);

  TBrowserImage GetImage() override { return BI_CLOCK; }
  TLEDClock* Clock() const { return fClock; }

 private:
  void BuildControls();

  TLEDClock* fClock = nullptr;
};

class TCommentViewerBrowserForm : public TBaseBrowserForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TCommentViewerBrowserForm, ClassIDAttribute("CommentViewerBrowser"),
                          ClassDescriptionAttribute("Comment Viewer"))

 public:
  TCommentViewerBrowserForm(QWidget* iOwner, const std::string& iCustomCaption, const TRef<IInstanceData>& iInstance);
  TCommentViewerBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML, const TRef<IInstanceData>& iInstance);

  // The create step: the inherited one, then the skin's font and colour.
  void AfterConstruction() override;

  TBrowserImage GetImage() override { return BI_FILE; }
  QPlainTextEdit* Memo() const { return memComment; }

  // Shows the comment of the first item; an empty or missing list leaves the text.
  void ShowItems(const TRef<IPlaylist>& iItems);
  bool CanDropFrom(QObject* iSource);
  bool DropFrom(QObject* iSource);
  // A drag of one of the program's list views (an IPersistentListDragSource) that offers a playlist.

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void BuildControls();

  QPlainTextEdit* memComment = nullptr;
};

}  // namespace tarvok::gui
