// TBaseActionConfigForm: the base of every action's configuration dialog. Its "Options" page edits
// what all actions have: the custom title, the substitution of variables, the clock adjustment
// while the action runs and the playlist it acts on. Dialogs of special action kinds derive from it
// and add pages for their own fields (see AddPage), naming their interface so that they outscore it:
//
//   class TJumpActionConfigForm : public TBaseActionConfigForm {
//     TARVOK_ACTION_FORM_SUPPORTS(TBaseActionConfigForm, IJumpAction)   // 2 for a jump action, else 0
//     ...
//   };
#pragma once

#include "gui/base/config_dialog.h"
#include "playlist/action_list.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;
class QTimeEdit;
class QVBoxLayout;

namespace tarvok::gui {

class TBaseActionConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseActionConfigForm, ClassIDAttribute("BaseActionConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, IAction)

 public:
  TBaseActionConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                        const TRef<IInstanceData>& iInstance);

  // The number of configured playlists: the running engine's, else the configuration's.
  int PlaylistCount() const;

  QTabWidget* pcMain;
  QWidget* tsOptions;
  QGroupBox* gbTitle;
  QLineEdit* edTitle;
  QGroupBox* gbOptions;
  QCheckBox* cbUseVariables;
  QGroupBox* gbTimeOffset;
  QLabel* lblTimeOffset;
  QTimeEdit* dtkTimeOffset;
  QRadioButton* rbTimeOffsetForward;
  QRadioButton* rbTimeOffsetBackward;
  QGroupBox* gbPlaylist;
  QComboBox* cbPlaylist;

 protected:
  void DoLoad() override;
  void DoSave() override;

  // A page with a vertical layout, inserted at iIndex (-1: after the others); the dialogs of the
  // action kinds put theirs before "Options" and show it first.
  QWidget* AddPage(const char* iCaption, int iIndex = -1);
  // A titled group with a vertical layout at the end of iPage's layout.
  static QGroupBox* AddGroup(QWidget* iPage, const char* iCaption, const char* iName);

 private:
  // The loaded playlist number and the entry shown for it (-1: none): an entry left as loaded
  // writes nothing, so a number beyond the configured playlists is kept.
  int32_t fLoadedPlaylist = -1;
  int fLoadedPlaylistEntry = -1;
  // The loaded offset; kept unless the picker or the direction changed.
  int32_t fLoadedTimeOffset = 0;
  bool fTimeOffsetTouched = false;
};

}  // namespace tarvok::gui

// The score of an action dialog: one above its parent's for objects of its own interface, 0 for all
// others, so that a dialog never ties with its parent over the parent's objects and the most
// specific dialog wins every action kind.
#define TARVOK_ACTION_FORM_SUPPORTS(Parent, Interface)                                              \
 public:                                                                                            \
  static int SupportsObject(const ::tarvok::TRef<::tarvok::IInterface>& iObject) {                  \
    return ::tarvok::gui::config_detail::SupportsAny<Interface>(iObject.Get()) ? Parent::SupportsObject(iObject) + 1 \
                                                                               : 0;                 \
  }

namespace tarvok::gui {

// Seconds of a time of day, a fraction of a day rounded to the nearest second, halves to even.
int32_t TimeOfDayToSeconds(double iDayFraction);

}  // namespace tarvok::gui
