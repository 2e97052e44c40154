// TMessageForm: the program's message dialog, laid out like a standard message box (an optional
// system icon, the word-wrapped message and a centred row of equally wide buttons with free
// captions). MessageDialogEx (message_dialogs.h) shows it; this header is for code that needs the
// window itself.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "gui/base/message_request.h"

class QFont;
class QKeyEvent;
class QLabel;
class QPushButton;
class QRect;
class QScrollArea;

namespace tarvok::gui {

// The measures of a message dialog in pixels, from the dialog font's average character width cx
// and height cy.
struct TMessageFormLayout {
  int HorzMargin = 0, VertMargin = 0, HorzSpacing = 0, VertSpacing = 0;
  int ButtonWidth = 0, ButtonHeight = 0, ButtonSpacing = 0;
  // The message as measured, word-wrapped to half the screen width.
  int TextWidth = 0, TextHeight = 0;
  // The message's box: the text, or less when the text scrolls inside it.
  int BoxWidth = 0, BoxHeight = 0;
  bool Scrolls = false;
  int IconTextWidth = 0, IconTextHeight = 0;
  int ButtonRowWidth = 0;
  int ClientWidth = 0, ClientHeight = 0;
};

// Lays out a dialog for iMessage and the button captions as shown on iScreen (its available area):
// a message too large for the screen gets a box of its own in which it scrolls.
TMessageFormLayout MeasureMessageForm(const QFont& iFont, const QString& iMessage, const std::vector<QString>& iButtons,
                                      bool iHasIcon, const QRect& iScreen);

class TMessageForm : public QDialog {
  Q_OBJECT

 public:
  // Refuses a request without buttons (EMessage).
  TMessageForm(const TMessageDialogRequest& iRequest, QWidget* iParent = nullptr);

  // The index of the pressed button; closing without one gives the cancel button's index, or -1
  // when the cancel index names no button.
  int ResultButton() const { return fResultButton; }
  const TMessageFormLayout& Layout() const { return fLayout; }
  // The dialog as plain text, as Ctrl+C puts it on the clipboard.
  QString CopyText() const;

 protected:
  void keyPressEvent(QKeyEvent* iEvent) override;

 private:
  void ButtonClick(int iIndex);

  TMessageDialogRequest fRequest;
  TMessageFormLayout fLayout;
  QLabel* Message = nullptr;
  int fResultButton = -1;
};

}  // namespace tarvok::gui
