// TBasePlaylistBrowserForm: a browser that shows a playlist in a text playlist view, whose items can
// be dragged, sorted and edited, and whose column layout is kept in the section the subclass names.
//
// A concrete browser makes its playlist before the create step of this base:
//
//   void AfterConstruction() override {
//     fPlaylist = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
//     TBasePlaylistBrowserForm::AfterConstruction();
//   }
//
// GUI thread only.
#pragma once

#include <string>

#include "gui/browsers/base_browser.h"

namespace tarvok::gui {

class TTextPlaylistTreeView;

class TBasePlaylistBrowserForm : public TBaseVTBrowserForm {
  Q_OBJECT

 public:
  using TBaseVTBrowserForm::TBaseVTBrowserForm;

  // The create step: the view over fPlaylist (drag source, sorting, item editing), a double-click
  // inserts the selection, then the skin.
  void AfterConstruction() override;

  // The section that keeps the view's column layout; empty keeps none.
  virtual std::string GetColumnConfigSection() { return {}; }
  // Copies of the selected items with their metadata.
  TRef<IPlaylist> GetSelection() override;
  TTextPlaylistTreeView* PlaylistView() const { return fView; }

 protected:
  TRef<IPlaylist> fPlaylist;

 private:
  TTextPlaylistTreeView* fView = nullptr;
};

}  // namespace tarvok::gui
