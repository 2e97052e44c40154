// Tests of the action configuration base: what the "Options" page shows and writes back (offset,
// direction, playlist), a playlist number beyond the configured playlists kept, and which dialog
// the registrations choose for an action.
#include "gui/events/action_config.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include <memory>
#include <string>

#include "classes/factory.h"
#include "engine/actions.h"
#include "gui/base/action_gui_fixtures.h"

namespace tarvok {
namespace {

using gui::TBaseActionConfigForm;

// Gives the probe an identity of its own, which the specific dialog looks for. Virtual inheritance
// keeps one shared IAction in TProbeAction, so the casts to IAction* below stay unambiguous.
class IProbeAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0E5B7A14-3C92-4F8D-B6A1-9D2E4C7F1B30}");
};

// Executing it does nothing, because these tests configure actions and never run them.
class TProbeAction : public TBaseAction, public virtual IProbeAction {
  TARVOK_CLASS_ATTRIBUTES(TProbeAction, ClassIDAttribute("ProbeAction"), ClassDescriptionAttribute("Probe"))
  TARVOK_SERIALIZABLE(TProbeAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(int32_t, int32_t) override {}
};

// Any other action.
class TOtherProbeAction : public TBaseAction {
  TARVOK_CLASS_ATTRIBUTES(TOtherProbeAction, ClassIDAttribute("OtherProbeAction"), ClassDescriptionAttribute("Other"))
  TARVOK_SERIALIZABLE(TOtherProbeAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(int32_t, int32_t) override {}
};

// A dialog for the probe's own interface: 2 for a probe action.
class TProbeActionConfigForm : public TBaseActionConfigForm {
  TARVOK_CLASS_ATTRIBUTES(TProbeActionConfigForm, ClassIDAttribute("ProbeActionConfigForm"))
  TARVOK_ACTION_FORM_SUPPORTS(TBaseActionConfigForm, IProbeAction)
 public:
  using TBaseActionConfigForm::TBaseActionConfigForm;
};

class ActionConfigBase : public test::TActionGuiTest {
 protected:
  // Offsets are in seconds, negative for backward. Playlists count from 0, and -1 stands for the
  // default playlist.
  TRef<TProbeAction> NewAction(int32_t iTimeOffset, int32_t iPlaylist) {
    TRef<TProbeAction> action = MakeRef<TProbeAction>(Data());
    action->SetTimeOffset(iTimeOffset);
    action->SetPlaylist(iPlaylist);
    return action;
  }
  // The form works on the caller's action itself, so the tests can read the result from the action
  // after OK.
  std::unique_ptr<TBaseActionConfigForm> Open(const TRef<TProbeAction>& iAction) {
    return std::unique_ptr<TBaseActionConfigForm>(gui::MakeForm<TBaseActionConfigForm>(
        nullptr, nullptr, TRef<IInterface>(static_cast<IAction*>(iAction.Get())), Data()));
  }
  // The button is found by its object name. If that name changes, findChild gives a null pointer
  // here.
  static void Ok(TBaseActionConfigForm& iForm) { iForm.findChild<QPushButton*>("btnOk")->click(); }
};

TEST_F(ActionConfigBase, OffsetAndPlaylistAreShownAndWrittenBack) {
  struct TCase {
    int32_t Offset;
    int32_t Playlist;
    QTime Shown;
    bool Backward;
    int Entry;
  };
  // The sign of the offset becomes the direction and its size the time: 3725 is 3600 + 2*60 + 5,
  // shown as 01:02:05 forward. -86399 is one second short of a day, the most a time of day can
  // show. The entry is the playlist number plus 1, because entry 0 is the default playlist.
  const TCase cases[] = {
      {-90, -1, QTime(0, 1, 30), true, 0},
      {0, 2, QTime(0, 0, 0), false, 3},
      {3725, 0, QTime(1, 2, 5), false, 1},
      {-86399, 1, QTime(23, 59, 59), true, 2},
      // Beyond the configured playlists: no entry, and the number is kept.
      {0, 5, QTime(0, 0, 0), false, -1},
  };
  SetPlaylistCount(3);
  for (const TCase& c : cases) {
    TRef<TProbeAction> action = NewAction(c.Offset, c.Playlist);
    auto form = Open(action);
    EXPECT_EQ(form->dtkTimeOffset->time(), c.Shown) << c.Offset;
    EXPECT_EQ(form->rbTimeOffsetBackward->isChecked(), c.Backward) << c.Offset;
    EXPECT_EQ(form->rbTimeOffsetForward->isChecked(), !c.Backward) << c.Offset;
    // Three configured playlists plus the default entry make four. Playlist 5 would need entry 6,
    // so the box stands at -1.
    ASSERT_EQ(form->cbPlaylist->count(), 4);
    EXPECT_EQ(form->cbPlaylist->itemText(0), "Default playlist");
    EXPECT_EQ(form->cbPlaylist->itemText(3), "Playlist 3");
    EXPECT_EQ(form->cbPlaylist->currentIndex(), c.Entry) << c.Playlist;
    // OK without a change must give back the same numbers, including a playlist the box could not
    // show.
    Ok(*form);
    EXPECT_EQ(action->GetTimeOffset(), c.Offset);
    EXPECT_EQ(action->GetPlaylist(), c.Playlist);
  }
}

TEST_F(ActionConfigBase, WhatTheUserSetsIsWritten) {
  SetPlaylistCount(3);
  // Starting from a playlist without an entry shows that a real choice replaces the kept number:
  // entry 3 becomes playlist 2.
  TRef<TProbeAction> action = NewAction(0, 5);
  action->SetTitle("Old");
  auto form = Open(action);
  // The title ends in the class description "Probe", not in the action's own title "Old".
  EXPECT_EQ(form->windowTitle(), "Configure Action - Probe");
  form->edTitle->setText("Top of hour");
  form->cbUseVariables->setChecked(true);
  form->dtkTimeOffset->setTime(QTime(0, 1, 30));
  form->rbTimeOffsetBackward->setChecked(true);
  form->cbPlaylist->setCurrentIndex(3);
  Ok(*form);
  EXPECT_EQ(action->GetTitle(), "Top of hour");
  EXPECT_TRUE(action->GetUseVariables());
  EXPECT_EQ(action->GetTimeOffset(), -90);
  EXPECT_EQ(action->GetPlaylist(), 2);

  // The time is left alone in this second round. Changing the direction alone turns -90 into 90,
  // and entry 0 writes -1.
  form = Open(action);
  form->cbPlaylist->setCurrentIndex(0);
  form->rbTimeOffsetForward->setChecked(true);
  Ok(*form);
  EXPECT_EQ(action->GetPlaylist(), -1);
  EXPECT_EQ(action->GetTimeOffset(), 90);
}

TEST_F(ActionConfigBase, HalfSecondsRoundToEven) {
  struct TCase {
    double Seconds;
    int32_t Expected;
  };
  for (const TCase& c : {TCase{90.5, 90}, TCase{91.5, 92}, TCase{0.49, 0}, TCase{3599.6, 3600}})
    EXPECT_EQ(gui::TimeOfDayToSeconds(c.Seconds / 86400.0), c.Expected) << c.Seconds;
}

TEST_F(ActionConfigBase, TheMostSpecificDialogIsChosen) {
  IFactory* factory = Instance->GetFactory();
  // Registered after the base, which would win a tie: the higher score decides.
  factory->RegisterClass(gui::IConfigFormAdapter::IID, gui::ConfigFormAdapterOf<TBaseActionConfigForm>(), 0);
  factory->RegisterClass(gui::IConfigFormAdapter::IID, gui::ConfigFormAdapterOf<TProbeActionConfigForm>(), 0);
  // The temporary reference from NewAction lives to the end of this statement, so the probe is
  // still held while the new reference is made.
  TRef<IInterface> probe(static_cast<IAction*>(NewAction(0, -1).Get()));
  TRef<gui::IConfigFormAdapter> found = gui::FindConfigFormAdapter(factory, probe);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetClassID(), "ProbeActionConfigForm");
  EXPECT_EQ(found->SupportsObject(probe), 2);

  // Any other action gets the base; what is no action gets nothing.
  TRef<IInterface> other(static_cast<IAction*>(MakeRef<TOtherProbeAction>(Data()).Get()));
  found = gui::FindConfigFormAdapter(factory, other);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetClassID(), "BaseActionConfigForm");
  EXPECT_EQ(found->SupportsObject(other), 1);
  // A string list is a valid object but no action, so no registered dialog accepts it and the
  // reference comes back empty.
  EXPECT_FALSE(gui::FindConfigFormAdapter(factory, TRef<IInterface>(NewStrings().Get())));
}

}  // namespace
}  // namespace tarvok
