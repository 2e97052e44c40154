// TLayoutDesignerForm: the small stay-on-top tool window of mode "designer" through which the parts of
// the running free-layout window are moved, resized and restacked, and the layout saved to
// "layout.ini", reloaded from it, deleted (back to the automatic layout), exported and imported.
// TControlPosition is one part with its nine handles on the playout window:
//
//   0 ---- 1 ---- 2        handles 0..7 move the edges they sit on (0: left and top, 3: right, ...);
//   |             |        8, in the centre, moves the whole part. For a part with left L, top T,
//   7      8      3        right R = L + width, bottom B = T + height and centre CX, CY the top-left
//   |             |        corners are (L-2, T-2), (CX-2, T-2), (R-2, T-2), (R-2, CY-2), (R-2, B-2),
//   6 ---- 5 ---- 4        (CX-2, B-2), (L-2, B-2), (L-2, CY-2) and (CX-4, CY-4).
//
// The list shows the parts sorted by section name whatever their placement order. The window is
// owned by the playout window, cannot be closed on its own, and writes its "Enable mouse resizing"
// switch to "preferences"/"LayoutDesigner"/"MouseResizing" when it goes. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/instance_data.h"
#include "gui/playout/layout_main_form.h"

class QCheckBox;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tarvok::gui {

class TControlPosition {
 public:
  static constexpr int kNodeCount = 9;

  // Makes the nine handles on iParent (the parent of the part), placed and on top.
  TControlPosition(const std::string& iSection, QWidget* iParent, QWidget* iControl);
  ~TControlPosition();
  TControlPosition(const TControlPosition&) = delete;
  TControlPosition& operator=(const TControlPosition&) = delete;

  void PositionNodes();
  QWidget* GetResizeNode(int iIndex) const { return fResizeNodes[size_t(iIndex)]; }
  void SetVisible(bool iVisible);
  // Red handles for the selected part, black for the others.
  void SetActive(bool iActive);
  bool Active() const { return fActive; }

  QWidget* Control() const { return fControl; }
  const std::string& Section() const { return fSection; }
  int ZOrder() const { return fZOrder; }
  void SetZOrder(int iValue) { fZOrder = iValue; }

  // After each drag step; when a handle is pressed.
  std::function<void()> fOnResize;
  std::function<void()> fOnSelect;

  void NodeMouseDown(int iNode, const QPoint& iGlobal);
  void NodeMouseMove(int iNode, const QPoint& iGlobal);
  void NodeMouseUp(int iNode);

 private:
  QPointer<QWidget> fControl;
  std::string fSection;
  int fZOrder = 0;
  std::array<QWidget*, kNodeCount> fResizeNodes{};
  bool fNodePositioning = false;
  bool fActive = false;
  QPoint oldPos;
};

class TLayoutDesignerForm : public QWidget {
 public:
  // iOwner: the playout window, which frees the designer; iHandleParent: where its parts live.
  TLayoutDesignerForm(QWidget* iOwner, const TRef<ITarvokInstance>& iInstance, QWidget* iHandleParent);
  ~TLayoutDesignerForm() override;

  // Registers a placed part: its handles are made, and it joins the list at its sorted place.
  void AddControl(const std::string& iSection, QWidget* iControl, int iZOrder);
  // Stacks the parts by their values (equal values in list order), each part's handles just above it.
  void ZOrderChanged();
  // True when the window may close: no changes, or the user saved (Yes) or dropped them (No).
  bool SaveConfirmation();

  // Writes the five keys of every part into the category "layout" and flushes it; false on failure
  // (shown to the user).
  bool SaveLayout();
  // The file's values for every part (current ones as defaults, "ZOrder" the list index), applied.
  void DiscardLayout();
  // Deletes "layout.ini"; the running window keeps its parts where they are.
  void AutomaticLayout();
  void ExportLayout();
  void ImportLayout();

  bool Changed() const { return fChanged; }
  int Count() const { return int(fPositions.size()); }
  TControlPosition& Position(int iIndex) const { return *fPositions[size_t(iIndex)]; }
  // -1 when none is selected.
  int Selected() const;
  void Select(int iIndex);

 protected:
  void closeEvent(QCloseEvent* iEvent) override;

 private:
  // The values of every part from a reader, applied; "ZOrder" defaults to the list index.
  void ApplyValues(const TLayoutValueReader& iRead, const std::string& iOrigin);
  void RefreshFields();
  void ApplyField();
  void ApplyZOrderField();
  void SetMouseResizing(bool iOn);

  TRef<ITarvokInstance> fInstance;
  std::vector<std::unique_ptr<TControlPosition>> fPositions;
  QWidget* fMainForm = nullptr;
  bool fChanged = false;
  bool fFilling = false;

  QListWidget* lbObjects = nullptr;
  QSpinBox* edLeft = nullptr;
  QSpinBox* edTop = nullptr;
  QSpinBox* edWidth = nullptr;
  QSpinBox* edHeight = nullptr;
  QSpinBox* edZOrder = nullptr;
  QCheckBox* cbMouseResizing = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnDiscard = nullptr;
  QPushButton* btnAutomatic = nullptr;
  QPushButton* btnExport = nullptr;
  QPushButton* btnImport = nullptr;
};

}  // namespace tarvok::gui
