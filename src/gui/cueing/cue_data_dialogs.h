// The dialogs of one cue-data entry: TBaseCueDataItemConfigForm edits the time of any entry (hours,
// minutes and seconds plus milliseconds), TTrackCueDataItemConfigForm adds the track's title, artist,
// file name and database identifier. Track markers score higher, so they open the track dialog.
//
//   FindConfigFormAdapter(factory, marker)->ConfigureObject(instance, marker, nullptr);
//
// Hours are not limited to a day, and a time left untouched is saved as the exact position it was.
#pragma once

#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include "gui/base/config_dialog.h"
#include "playlist/cue_data.h"

namespace tarvok::gui {

// A millisecond box that always shows three digits ("%.3d").
class TMillisecondsSpinBox : public QSpinBox {
  Q_OBJECT

 public:
  explicit TMillisecondsSpinBox(QWidget* iParent);

 protected:
  QString textFromValue(int iValue) const override;
};

class TBaseCueDataItemConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseCueDataItemConfigForm, ClassIDAttribute("BaseCueDataItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, ICueDataItem)

 public:
  TBaseCueDataItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                             const TRef<IInstanceData>& iInstance);

  // The time of dtpPosition and edMilliseconds in seconds.
  double EnteredPosition() const;

  QTabWidget* pcMain;
  QWidget* tsGeneral;
  QWidget* dtpPosition;  // holds the three boxes below
  QSpinBox* edHours;
  QSpinBox* edMinutes;
  QSpinBox* edSeconds;
  TMillisecondsSpinBox* edMilliseconds;

 protected:
  void DoLoad() override;
  void DoSave() override;
  // A labelled line edit on the General page.
  QLineEdit* AddEdit(const char* iLabel, const char* iName);

 private:
  double fLoadedPosition = 0;
  int fLoadedParts[4] = {};
};

class TTrackCueDataItemConfigForm : public TBaseCueDataItemConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TTrackCueDataItemConfigForm, ClassIDAttribute("TrackCueDataItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseCueDataItemConfigForm, ITrackCueDataItem)

 public:
  TTrackCueDataItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                              const TRef<IInstanceData>& iInstance);

  QLineEdit* edTitle;
  QLineEdit* edArtist;
  QLineEdit* edFilename;
  QLineEdit* edDatabaseID;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

}  // namespace tarvok::gui
