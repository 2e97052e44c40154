// TCommentViewerToolWindowForm: shows the comment of the first item of a playlist dragged onto it
// from one of the program's list views, in a read-only memo; and its dialog
// TCommentViewerToolWindowConfigForm.
//
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TCommentViewerToolWindowForm>(), 0);   // "CommentViewer"
//
// Keys: the memo's font ("FontName", "FontSize", "FontStyle", "FontColor"), "BackgroundColor" and
// "Alignment", all without prefix. GUI thread only.
#pragma once

#include <functional>

#include "gui/toolwindows/base_tool_window.h"
#include "gui/toolwindows/base_tool_window_config.h"
#include "playlist/playlist.h"

class QPlainTextEdit;
class QRadioButton;

namespace tarvok::gui {

// The comment views take the program's own playlist drags. Whether iSource carries a playlist (a
// failing source is logged and refused):
bool CommentViewerCanDropFrom(const TRef<IInstanceData>& iInstance, QObject* iSource);
// Hands iSource's playlist to iShow when it carries one; false when it does not or fails (logged).
bool CommentViewerDropFrom(const TRef<IInstanceData>& iInstance, QObject* iSource,
                           const std::function<void(const TRef<IPlaylist>&)>& iShow);
// Answers drag enter, move and drop with the two above: true for those three events (handled).
bool HandleCommentViewerDragEvent(const TRef<IInstanceData>& iInstance, QEvent* iEvent,
                                  const std::function<void(const TRef<IPlaylist>&)>& iShow);

class TCommentViewerToolWindowForm : public TBaseToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TCommentViewerToolWindowForm, ClassIDAttribute("CommentViewer"),
                          ClassDescriptionAttribute("Comment Viewer"))

 public:
  TCommentViewerToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  int GetPreferredHeight() override { return 200; }
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

  QPlainTextEdit* Memo() const { return memComment; }
  const TFont& MemoFont() const { return fFont; }
  void SetMemoFont(const TFont& iValue);
  TColor BackgroundColor() const { return fBackgroundColor; }
  void SetBackgroundColor(TColor iValue);
  Qt::Alignment Alignment() const { return fAlignment; }
  void SetAlignment(Qt::Alignment iValue);

  // Shows the comment of the first item; an empty or missing list leaves the text.
  void ShowItems(const TRef<IPlaylist>& iItems);
  bool CanDropFrom(QObject* iSource) { return CommentViewerCanDropFrom(fInstance, iSource); }
  bool DropFrom(QObject* iSource);
  // A drag of one of the program's list views (an IPersistentListDragSource) that offers a playlist.

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  // Applies font, colours and alignment to iMemo.
  void ApplyLook(QPlainTextEdit* iMemo) const;
  friend class TCommentViewerToolWindowConfigForm;

  QPlainTextEdit* memComment;
  TFont fFont{"Arial", 14, 0, 0};
  TColor fBackgroundColor = 0xFFFFFF;
  Qt::Alignment fAlignment = Qt::AlignLeft;
};

// Applies a memo look: font and its colour, background, horizontal alignment of every paragraph.
void ApplyMemoLook(QPlainTextEdit* iMemo, const TFont& iFont, TColor iBackground, Qt::Alignment iAlignment);

class TCommentViewerToolWindowConfigForm : public TBaseToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TCommentViewerToolWindowConfigForm, ClassIDAttribute("CommentViewerToolWindowConfigForm"))

 public:
  TCommentViewerToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                     const TRef<IInstanceData>& iInstance);
  TCommentViewerToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                     const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TCommentViewerToolWindowForm>(iObject, 2);
  }

  QPlainTextEdit* Preview() const { return memPreview; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void BuildControls();
  void ShowPreview();

  QPlainTextEdit* memPreview;
  QRadioButton* rbLeft;
  QRadioButton* rbCenter;
  QRadioButton* rbRight;
  TFont fFont;
  TColor fBackgroundColor = 0;
  Qt::Alignment fAlignment = Qt::AlignLeft;
};

}  // namespace tarvok::gui
