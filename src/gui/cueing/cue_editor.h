// ICueEditor: what the player panels and the item editor ask of a cue editor window. Cue editor
// form classes are registered with the factory under ICueEditor::IID (as instance form adapters);
// a host makes the one of highest class priority, and the form it gets implements this interface.
//
//   TRef<IFactoryClass> preferred = GetPreferredFactoryClass(instance, ICueEditor::IID);
//   QWidget* form = Supports<IInstanceFormAdapter>(preferred)->CreateForm(nullptr, instance);
//   auto* editor = dynamic_cast<ICueEditor*>(form);
//   editor->SetItem(item);
//   editor->SetSourceControl(pflControl);
//   editor->SetOnClose([=] { player->SetPFL(false); });
//
// GUI thread only. The window's caption is its window title.
#pragma once

#include <functional>

#include "classes/interfaces.h"

namespace tarvok {
class IPlaylistItem;
class ISourceControl;
}  // namespace tarvok

namespace tarvok::gui {

class ICueEditor {
 public:
  static constexpr TGUID IID = TGUID::Parse("{CFE61657-4E38-424F-BA45-8C1F02D06B93}");
  virtual ~ICueEditor() = default;
  // The edited item, or null for none.
  virtual void SetItem(const TRef<IPlaylistItem>& iItem) = 0;
  // The PFL source control the editor listens with, or null.
  virtual void SetSourceControl(const TRef<ISourceControl>& iControl) = 0;
  // Whether the export (save) buttons show.
  virtual void SetExportButtons(bool iValue) = 0;
  // Called when the user closes the window.
  virtual void SetOnClose(std::function<void()> iHandler) = 0;
  // Asked when the editor needs the preview source control and has none; a host that embeds the
  // editor answers it (the item editor makes its preview then).
  virtual void SetOnGetPFLSourceControl(std::function<TRef<ISourceControl>()> iHandler) {}
  // Lets go of whatever keeps the item's audio file open.
  virtual void ReleaseFile() {}
};

}  // namespace tarvok::gui
