// The about box: a modal window with the program's picture, the version and credits, the libraries
// this build uses with their versions, and the header of the active translation catalogue.
//
//   auto* about = new TAboutForm(mainWindow, instance);
//   about->exec();          // "Close", Enter and Escape close it
//   delete about;
#pragma once

#include <QDialog>
#include <QStringList>

#include "classes/instance_data.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace tarvok::gui {

// The lines of the "Credits" list: "Version x.y.z Build n", the credits, and one "* " line per
// library this build uses, with the version it reports where it has one.
QStringList AboutCreditLines();
// The lines of the active translation catalogue's header; empty without a catalogue or header.
QStringList AboutLocalizationLines();

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 505;
  static constexpr int kHeight = 414;
  static constexpr int kPictureHeight = 93;

  TAboutForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QLabel* Image1;
  QTabWidget* pcAbout;
  QWidget* tsCredits;
  QListWidget* lbCredits;
  QWidget* tsLocalization;
  QListWidget* lbLocalization;
  QLabel* lblNotice;
  QPushButton* btnClose;

 private:
  TRef<IInstanceData> fInstance;
};

// Shows the about box modally over iOwner.
void ShowAboutForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

}  // namespace tarvok::gui
