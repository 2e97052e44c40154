// The layout designer: the handles of each part, the list and fields, and saving, discarding,
// deleting, exporting and importing the layout.
#include "gui/playout/layout_designer_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/ini_reader.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"

namespace tarvok::gui {

namespace {

// The sizes go with the offsets in PositionNodes: a 5 pixel square moved by -2 and an 8 pixel
// square moved by -4 both sit centred on their point. Change a size and its offset together.
constexpr int kSmallNode = 5;
constexpr int kMoveNode = 8;

// Indexed by handle number. 0 to 7 run clockwise from the top left corner (0 top left, 1 top, 2
// top right, 3 right, 4 bottom right, 5 bottom, 6 bottom left, 7 left), and 8 is the centre handle
// that moves the part. PositionNodes and NodeMouseMove rely on the same numbering.
const Qt::CursorShape kNodeCursors[TControlPosition::kNodeCount] = {
    Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor, Qt::SizeFDiagCursor,
    Qt::SizeVerCursor,   Qt::SizeBDiagCursor, Qt::SizeHorCursor, Qt::SizeAllCursor};

// One handle: a small filled square that hands its mouse to its part.
class TLayoutResizeNode : public QWidget {
 public:
  // The handle is a child of iParent but keeps a plain pointer to its TControlPosition, which
  // therefore has to outlive it; the destructor of TControlPosition sees to that by deleting its
  // handles.
  TLayoutResizeNode(QWidget* iParent, TControlPosition* iOwner, int iIndex)
      : QWidget(iParent), fOwner(iOwner), fIndex(iIndex) {
    setObjectName(QStringLiteral("node%1").arg(iIndex));
    // A plain child widget does not paint its own background by default, so without this the
    // colour put in by SetNodeColor would not show.
    setAutoFillBackground(true);
    setCursor(kNodeCursors[iIndex]);
    const int size = iIndex == 8 ? kMoveNode : kSmallNode;
    resize(size, size);
  }

 protected:
  void mousePressEvent(QMouseEvent* iEvent) override {
    if (iEvent->button() != Qt::LeftButton) return;
    grabMouse();
    // Global coordinates are passed on because the handle itself moves during the drag, so
    // positions relative to it would shift under the pointer.
    fOwner->NodeMouseDown(fIndex, iEvent->globalPosition().toPoint());
  }
  // Forwarded without a check of the button; NodeMouseMove ignores moves unless a left press has
  // started a drag.
  void mouseMoveEvent(QMouseEvent* iEvent) override { fOwner->NodeMouseMove(fIndex, iEvent->globalPosition().toPoint()); }
  void mouseReleaseEvent(QMouseEvent* iEvent) override {
    if (iEvent->button() != Qt::LeftButton) return;
    releaseMouse();
    fOwner->NodeMouseUp(fIndex);
  }

 private:
  TControlPosition* fOwner;
  int fIndex;
};

void SetNodeColor(QWidget* iNode, const QColor& iColor) {
  // Works on a copy of the widget's palette, so the change takes effect only through setPalette.
  QPalette palette = iNode->palette();
  palette.setColor(QPalette::Window, iColor);
  iNode->setPalette(palette);
}

QSpinBox* MakeLayoutSpin(QWidget* iParent, const char* iName, int iMax, bool iKeyboardTracking) {
  auto* spin = new QSpinBox(iParent);
  spin->setObjectName(QString::fromLatin1(iName));
  spin->setRange(0, iMax);
  // With tracking off, valueChanged waits until the entry is finished: typing 120 applies 120 once
  // instead of 1, 12 and 120 in turn, which would make the part jump. With tracking on, each valid
  // intermediate value is applied.
  spin->setKeyboardTracking(iKeyboardTracking);
  return spin;
}

// A plain INI file: sections of "key=value" lines and comments, nothing else.
bool IsPlainIniFile(const TIniReader& iReader) {
  // Text without any section header is refused here, so an arbitrary text file does not pass as an
  // empty layout.
  if (iReader.Sections().empty()) return false;
  for (const std::string& line : iReader.Preamble()) {
    // Before the first section only blank lines and lines whose first visible character is ';' or
    // '#' are accepted.
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] != ';' && line[first] != '#') return false;
  }
  for (const TIniSection& section : iReader.Sections()) {
    // A NUL character, here or in a line below, marks the file as binary data rather than text.
    if (section.name.find('\0') != std::string::npos) return false;
    for (const TIniLine& line : section.lines) {
      if (line.text.find('\0') != std::string::npos) return false;
      // Lines starting with '#' pass even when the reader has flagged them neither as an entry nor
      // as a comment. Any other non-empty line without such a flag rejects the whole file.
      if (!line.isEntry && !line.isComment && !line.text.empty() && line.text[0] != '#') return false;
    }
  }
  return true;
}

constexpr const char* kIniFilter = "Configuration files (*.ini)";

}  // namespace

// ---- TControlPosition -------------------------------------------------------------------------------

TControlPosition::TControlPosition(const std::string& iSection, QWidget* iParent, QWidget* iControl)
    : fControl(iControl), fSection(iSection) {
  for (int i = 0; i < kNodeCount; ++i) {
    auto* node = new TLayoutResizeNode(iParent, this, i);
    SetNodeColor(node, Qt::black);
    fResizeNodes[size_t(i)] = node;
    // A child created after its parent is already visible stays hidden until shown, and raising it
    // puts it above the siblings present at that moment. Later stacking is up to ZOrderChanged.
    node->show();
    node->raise();
  }
  // Runs after the loop because it reads the parent from the first handle and moves the whole set.
  PositionNodes();
}

TControlPosition::~TControlPosition() {
  // The handles belong to the parent window, not to this object, so without this they would stay
  // on screen and call a destroyed owner.
  for (QWidget* node : fResizeNodes) delete node;
}

void TControlPosition::PositionNodes() {
  // Without a control there is nothing to follow, and the handles stay where they are.
  if (!fControl) return;
  QWidget* parent = fResizeNodes[0]->parentWidget();
  QWidget* controlParent = fControl->parentWidget();
  QPoint topLeft = fControl->geometry().topLeft();
  if (controlParent && parent && controlParent != parent) topLeft = parent->mapFrom(controlParent, topLeft);
  const int l = topLeft.x(), t = topLeft.y();
  // Right and bottom are the position plus the size, one more than QRect::right() and bottom()
  // give. A part at 100,50 sized 200x80, in the same parent as its handles, has r=300, b=130,
  // cx=200 and cy=90; handle 4 then goes to 298,128 and the centre handle to 196,86.
  const int r = l + fControl->width(), b = t + fControl->height();
  const int cx = (l + r) / 2, cy = (t + b) / 2;
  const QPoint corners[kNodeCount] = {{l - 2, t - 2}, {cx - 2, t - 2}, {r - 2, t - 2}, {r - 2, cy - 2}, {r - 2, b - 2},
                                      {cx - 2, b - 2}, {l - 2, b - 2}, {l - 2, cy - 2}, {cx - 4, cy - 4}};
  for (int i = 0; i < kNodeCount; ++i) fResizeNodes[size_t(i)]->move(corners[i]);
}

void TControlPosition::SetVisible(bool iVisible) {
  for (QWidget* node : fResizeNodes) node->setVisible(iVisible);
}

void TControlPosition::SetActive(bool iActive) {
  fActive = iActive;
  // Red marks the part selected in the list; RefreshFields calls this for each part, so the
  // previous one turns black again.
  for (QWidget* node : fResizeNodes) SetNodeColor(node, iActive ? Qt::red : Qt::black);
}

void TControlPosition::NodeMouseDown(int, const QPoint& iGlobal) {
  fNodePositioning = true;
  // Starting point for the first movement step of the centre handle.
  oldPos = iGlobal;
  // In the designer this selects the part's row, which fills the fields and colours the handles
  // before the drag goes on.
  if (fOnSelect) fOnSelect();
}

void TControlPosition::NodeMouseMove(int iNode, const QPoint& iGlobal) {
  if (!fNodePositioning || !fControl) return;
  // Each move starts from the control's present geometry rather than the one at the press, so the
  // steps below add up over the drag.
  QRect bounds = fControl->geometry();
  int left = bounds.x(), top = bounds.y();
  int right = left + bounds.width(), bottom = top + bounds.height();
  if (iNode == 8) {
    // Only the distance since the last event counts, because oldPos is renewed at the end of each
    // move. A press at x=500 followed by moves to 510 and 515 shifts the part by 10 and then by 5.
    const QPoint delta = iGlobal - oldPos;
    left += delta.x(), right += delta.x();
    top += delta.y(), bottom += delta.y();
  } else {
    // Edges take the pointer position itself, in the coordinates of the control's parent, which
    // are those that setGeometry expects. Corner handles match two of the tests below and set two
    // edges, side handles match one; handle 2, for example, sets top and right and leaves left and
    // bottom alone.
    QWidget* parent = fControl->parentWidget();
    const QPoint p = parent ? parent->mapFromGlobal(iGlobal) : iGlobal;
    if (iNode == 0 || iNode == 6 || iNode == 7) left = p.x();
    if (iNode == 0 || iNode == 1 || iNode == 2) top = p.y();
    if (iNode == 2 || iNode == 3 || iNode == 4) right = p.x();
    if (iNode == 4 || iNode == 5 || iNode == 6) bottom = p.y();
  }
  // An edge dragged past its opposite one leaves the part empty, never turned inside out.
  fControl->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
  oldPos = iGlobal;
  // The handles are not children of the part, so they have to be moved after it explicitly.
  PositionNodes();
  if (fOnResize) fOnResize();
}

// The geometry was applied during the moves already, so ending the drag only stops further moves
// from taking effect.
void TControlPosition::NodeMouseUp(int) { fNodePositioning = false; }

// ---- TLayoutDesignerForm: the window ----------------------------------------------------------------

TLayoutDesignerForm::TLayoutDesignerForm(QWidget* iOwner, const TRef<ITarvokInstance>& iInstance, QWidget* iHandleParent)
    : QWidget(iOwner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      fInstance(iInstance),
      fMainForm(iHandleParent) {
  setObjectName(QStringLiteral("LayoutDesignerForm"));
  setWindowTitle(QString::fromStdString(Tr("Layout Designer")));
  resize(493, 365);

  auto* objects = new QGroupBox(QString::fromStdString(Tr("Objects")), this);
  lbObjects = new QListWidget(objects);
  lbObjects->setObjectName(QStringLiteral("lbObjects"));
  (new QVBoxLayout(objects))->addWidget(lbObjects);

  auto* position = new QGroupBox(QString::fromStdString(Tr("Position and Size")), this);
  edLeft = MakeLayoutSpin(position, "edLeft", kLayoutMaxExtent, false);
  edTop = MakeLayoutSpin(position, "edTop", kLayoutMaxExtent, false);
  edWidth = MakeLayoutSpin(position, "edWidth", kLayoutMaxExtent, false);
  edHeight = MakeLayoutSpin(position, "edHeight", kLayoutMaxExtent, false);
  edZOrder = MakeLayoutSpin(position, "edZOrder", kLayoutMaxZOrder, true);
  cbMouseResizing = new QCheckBox(QString::fromStdString(Tr("Enable mouse resizing")), position);
  cbMouseResizing->setObjectName(QStringLiteral("cbMouseResizing"));
  btnSave = new QPushButton(QString::fromStdString(Tr("Save layout")), position);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnDiscard = new QPushButton(QString::fromStdString(Tr("Discard layout")), position);
  btnDiscard->setObjectName(QStringLiteral("btnDiscard"));
  btnAutomatic = new QPushButton(QString::fromStdString(Tr("Automatic layout")), position);
  btnAutomatic->setObjectName(QStringLiteral("btnAutomatic"));
  auto* fields = new QFormLayout;
  fields->addRow(QString::fromStdString(Tr("Left:")), edLeft);
  fields->addRow(QString::fromStdString(Tr("Top:")), edTop);
  fields->addRow(QString::fromStdString(Tr("Width:")), edWidth);
  fields->addRow(QString::fromStdString(Tr("Height:")), edHeight);
  fields->addRow(QString::fromStdString(Tr("Z-Order:")), edZOrder);
  auto* positionLayout = new QVBoxLayout(position);
  positionLayout->addLayout(fields);
  positionLayout->addWidget(cbMouseResizing);
  positionLayout->addStretch(1);
  positionLayout->addWidget(btnSave);
  positionLayout->addWidget(btnDiscard);
  positionLayout->addWidget(btnAutomatic);

  btnExport = new QPushButton(QString::fromStdString(Tr("Export...")), this);
  btnExport->setObjectName(QStringLiteral("btnExport"));
  btnImport = new QPushButton(QString::fromStdString(Tr("Import...")), this);
  btnImport->setObjectName(QStringLiteral("btnImport"));

  auto* top = new QHBoxLayout;
  top->addWidget(objects, 1);
  top->addWidget(position, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(btnExport);
  bottom->addWidget(btnImport);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(bottom);

  // A change of row, whether by a click in the list or through Select, reaches the fields by this
  // one route.
  connect(lbObjects, &QListWidget::currentRowChanged, this, [this](int) { RefreshFields(); });
  for (QSpinBox* spin : {edLeft, edTop, edWidth, edHeight})
    connect(spin, &QSpinBox::valueChanged, this, [this](int) { ApplyField(); });
  connect(edZOrder, &QSpinBox::valueChanged, this, [this](int) { ApplyZOrderField(); });
  connect(cbMouseResizing, &QCheckBox::toggled, this, [this](bool iOn) { SetMouseResizing(iOn); });
  connect(btnSave, &QPushButton::clicked, this, [this] {
    // The answer is the index of the chosen caption, so 0 stands for OK here.
    if (MessageDialogEx(Tr("Do you want to save the layout into layout.ini?"), TMsgDlgType::Confirmation,
                        Tr("Confirmation"), 1, 0, {Tr("OK"), Tr("Cancel")}, this) == 0)
      SaveLayout();
  });
  connect(btnDiscard, &QPushButton::clicked, this, [this] {
    if (ConfirmYesNo(Tr("Do you want discard the layout and load the current layout.ini file?"), false, this))
      DiscardLayout();
  });
  connect(btnAutomatic, &QPushButton::clicked, this, [this] {
    if (ConfirmYesNo(
            Tr("Do you want discard the current layout and switch to automatic layout? This will delete your layout.ini file."),
            false, this))
      AutomaticLayout();
  });
  connect(btnExport, &QPushButton::clicked, this, [this] { ExportLayout(); });
  connect(btnImport, &QPushButton::clicked, this, [this] { ImportLayout(); });

  // The toggled signal is connected by now but finds no parts yet; AddControl reads the check box
  // for each part added later.
  cbMouseResizing->setChecked(fInstance->GetConfig()->ReadOnOff(ccPreferences, "LayoutDesigner", "MouseResizing", true));
  RefreshFields();
}

TLayoutDesignerForm::~TLayoutDesignerForm() {
  // An exception leaving a destructor would end the program, so a failed write of the preference
  // is only logged.
  try {
    fInstance->GetConfig()->WriteOnOff(ccPreferences, "LayoutDesigner", "MouseResizing", cbMouseResizing->isChecked());
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
  // The handles are children of fMainForm, so they go with their TControlPosition and not with the
  // child widgets of this window.
  fPositions.clear();
}

// A close request from the user leaves the window open; hiding or deleting it from code still
// works.
void TLayoutDesignerForm::closeEvent(QCloseEvent* iEvent) { iEvent->ignore(); }

// ---- parts, selection and stacking ------------------------------------------------------------------

void TLayoutDesignerForm::AddControl(const std::string& iSection, QWidget* iControl, int iZOrder) {
  // Keeps fPositions sorted by section name and lbObjects in the same order, so that row i is part
  // i; Selected, Select and RefreshFields depend on this. The Z-order is only stored here and
  // takes effect with ZOrderChanged.
  auto position = std::make_unique<TControlPosition>(iSection, fMainForm, iControl);
  position->SetZOrder(iZOrder);
  position->SetVisible(cbMouseResizing->isChecked());
  TControlPosition* raw = position.get();
  // The callback looks the part up by its address instead of keeping an index, since a later
  // insertion can shift it: a part at index 0 moves to 1 when one with a smaller name is added.
  raw->fOnSelect = [this, raw] {
    for (size_t i = 0; i < fPositions.size(); ++i)
      if (fPositions[i].get() == raw) Select(int(i));
  };
  raw->fOnResize = [this] {
    fChanged = true;
    RefreshFields();
  };
  // Finds the first section not smaller than the new one. With "Clock" and "Player" present,
  // "Mixer" gets index 1; an equal name is placed before the existing one.
  const auto at = std::find_if(fPositions.begin(), fPositions.end(),
                               [&](const std::unique_ptr<TControlPosition>& p) { return p->Section() >= iSection; });
  // Taken before the insertion, which invalidates the iterator.
  const int index = int(at - fPositions.begin());
  fPositions.insert(at, std::move(position));
  // Keeps currentRowChanged from firing while the row is inserted, so adding a part does not
  // refill the fields.
  const QSignalBlocker blocker(lbObjects);
  lbObjects->insertItem(index, QString::fromStdString(iSection));
}

int TLayoutDesignerForm::Selected() const {
  const int row = lbObjects->currentRow();
  // Gives -1 when no row is current or the row has no matching part, so callers need to test only
  // for a negative value.
  return row >= 0 && row < Count() ? row : -1;
}

void TLayoutDesignerForm::Select(int iIndex) {
  // Setting the row that is already current emits no signal, so the fields have to be refreshed
  // directly in that case.
  if (lbObjects->currentRow() == iIndex)
    RefreshFields();
  else
    lbObjects->setCurrentRow(iIndex);
}

void TLayoutDesignerForm::RefreshFields() {
  const int selected = Selected();
  // Done before the early return, so that losing the selection also turns the last active handles
  // black.
  for (int i = 0; i < Count(); ++i) Position(i).SetActive(i == selected);
  if (selected < 0) return;
  const TControlPosition& position = Position(selected);
  if (!position.Control()) return;
  // setValue emits valueChanged at once. Without the flag, filling edLeft would make ApplyField
  // give the newly selected part the new left but the top, width and height still shown for the
  // previous one.
  fFilling = true;
  const QRect bounds = position.Control()->geometry();
  edLeft->setValue(bounds.x());
  edTop->setValue(bounds.y());
  edWidth->setValue(bounds.width());
  edHeight->setValue(bounds.height());
  edZOrder->setValue(position.ZOrder());
  fFilling = false;
}

void TLayoutDesignerForm::ApplyField() {
  const int selected = Selected();
  // Ignores changes that come from RefreshFields; only input by the user goes on to the part.
  if (fFilling || selected < 0) return;
  TControlPosition& position = Position(selected);
  if (!position.Control()) return;
  // All four fields are written whichever one changed, which works because RefreshFields keeps the
  // others at the part's values.
  position.Control()->setGeometry(edLeft->value(), edTop->value(), edWidth->value(), edHeight->value());
  // Reads the geometry back from the control, so the handles fit even if the widget's minimum or
  // maximum size has altered the requested one.
  position.PositionNodes();
  fChanged = true;
}

void TLayoutDesignerForm::ApplyZOrderField() {
  const int selected = Selected();
  if (fFilling || selected < 0) return;
  // The new value must be stored first, as ZOrderChanged collects the stacking from the parts.
  Position(selected).SetZOrder(edZOrder->value());
  ZOrderChanged();
  fChanged = true;
}

void TLayoutDesignerForm::ZOrderChanged() {
  TControlAndIntegerArray items;
  // One entry for the part and one for each of its nine handles: three parts give 30 entries.
  items.reserve(fPositions.size() * (TControlPosition::kNodeCount + 1));
  for (const auto& position : fPositions) {
    items.push_back({position->Control(), position->ZOrder()});
    // The handles carry the Z-order of their part, so they are stacked along with it instead of
    // keeping the order in which they were created.
    for (int i = 0; i < TControlPosition::kNodeCount; ++i)
      items.push_back({position->GetResizeNode(i), position->ZOrder()});
  }
  ApplyZOrder(items);
  for (const auto& position : fPositions) position->PositionNodes();
}

void TLayoutDesignerForm::SetMouseResizing(bool iOn) {
  // Affects only the handles; the parts can still be changed through the fields.
  for (const auto& position : fPositions) position->SetVisible(iOn);
}

// ---- saving and loading -----------------------------------------------------------------------------

bool TLayoutDesignerForm::SaveConfirmation() {
  // The result tells the caller whether it may go on. With nothing changed it may, without a
  // question.
  if (!fChanged) return true;
  const int answer =
      MessageDialogEx(Tr("Do you want to save the layout into layout.ini?"), TMsgDlgType::Confirmation,
                      Tr("Confirmation"), 2, 0, {Tr("Yes"), Tr("No"), Tr("Cancel")}, this);
  // Yes passes on the result of the save, so a failed save does not count as consent to go on. No
  // gives true and leaves the changes unsaved; any other answer gives false.
  if (answer == 0) return SaveLayout();
  return answer == 1;
}

bool TLayoutDesignerForm::SaveLayout() {
  return RunGuarded(
      [this] {
        TRef<IConfiguration> config = fInstance->GetConfig();
        for (const auto& position : fPositions) {
          // A part without a control has no geometry to save, and its stored values are left
          // untouched.
          if (!position->Control()) continue;
          const QRect bounds = position->Control()->geometry();
          const std::string& section = position->Section();
          config->WriteInteger(ccLayout, section, "Left", bounds.x());
          config->WriteInteger(ccLayout, section, "Top", bounds.y());
          config->WriteInteger(ccLayout, section, "Width", bounds.width());
          config->WriteInteger(ccLayout, section, "Height", bounds.height());
          config->WriteInteger(ccLayout, section, "ZOrder", position->ZOrder());
        }
        config->Flush();
        // Reached only if the writes and the flush did not throw; after a failure the layout still
        // counts as changed and SaveConfirmation asks again.
        fChanged = false;
      },
      this);
}

// Shared by DiscardLayout and ImportLayout, which differ in the source behind iRead. It sets the
// geometry and stores the Z-order, but does not restack, refill the fields or touch fChanged; both
// callers do that afterwards.
void TLayoutDesignerForm::ApplyValues(const TLayoutValueReader& iRead, const std::string& iOrigin) {
  for (int i = 0; i < Count(); ++i) {
    TControlPosition& position = Position(i);
    if (!position.Control()) continue;
    const QRect bounds = position.Control()->geometry();
    // Passes the part's current bounds along with the reader, and for the Z-order the part's index
    // in the list rather than its present Z-order.
    const TLayoutPartValues values = ReadLayoutPart(iRead, iOrigin, position.Section(),
                                                    {bounds.x(), bounds.y(), bounds.width(), bounds.height(), i});
    position.Control()->setGeometry(values.Left, values.Top, values.Width, values.Height);
    position.SetZOrder(values.ZOrder);
    position.PositionNodes();
  }
}

void TLayoutDesignerForm::DiscardLayout() {
  ApplyValues(ConfigLayoutReader(fInstance->GetConfig()), "layout.ini");
  // The parts now show the stored values again, so there is nothing left to save.
  fChanged = false;
  ZOrderChanged();
  // Comes last because both the bounds and the Z-order of the selected part may have changed; the
  // filling flag keeps this from marking the layout as changed again.
  RefreshFields();
}

void TLayoutDesignerForm::AutomaticLayout() {
  RunGuarded(
      [this] {
        fInstance->GetConfig()->EraseCategory(ccLayout);
        // Without this, SaveConfirmation could offer to save the layout that was just deleted. The
        // parts keep their present places for now, hence the request to restart.
        fChanged = false;
        // Inside the guarded block, so the message does not appear when erasing throws.
        MessageDialogEx(Format(Tr("Layout file has been deleted. Restart %s to enable automatic layout."), kProductName),
                        TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")}, this);
      },
      this);
}

void TLayoutDesignerForm::ExportLayout() {
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Tr("Export Layout");
  request.Filters = {Tr(kIniFilter)};
  request.Extensions = {".ini"};
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  RunGuarded(
      [&] {
        // Exports what is on screen, including unsaved changes, and leaves fChanged alone, since
        // an export does not update the stored layout.
        std::vector<TIniSection> sections;
        for (const auto& position : fPositions) {
          if (!position->Control()) continue;
          const QRect bounds = position->Control()->geometry();
          TIniSection section{position->Section(), {}};
          const std::pair<const char*, int> keys[] = {{"Left", bounds.x()},
                                                      {"Top", bounds.y()},
                                                      {"Width", bounds.width()},
                                                      {"Height", bounds.height()},
                                                      {"ZOrder", position->ZOrder()}};
          for (const auto& [key, value] : keys) {
            const std::string text = std::to_string(value);
            // Each entry holds the whole line as well as its key and value: a left of 120 gives
            // "Left=120", "Left" and "120".
            section.lines.push_back({std::string(key) + "=" + text, key, text, true, false});
          }
          sections.push_back(std::move(section));
        }
        // The file is written only after the sections are complete, so an error while collecting
        // them leaves an existing file as it was.
        WriteFileAtomic(answer.Files.front(), IniText({}, sections));
      },
      this);
}

void TLayoutDesignerForm::ImportLayout() {
  TFileDialogRequest request;
  request.Title = Tr("Import Layout");
  request.Filters = {Tr(kIniFilter), Tr("Any file (*)")};
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  const std::string& file = answer.Files.front();
  RunGuarded(
      [&] {
        const TIniReader reader = TIniReader::FromFile(file);
        // Tested before ApplyValues, so a refused file has not moved any part.
        if (!IsPlainIniFile(reader))
          throw EMessage(Format(Tr("%s is not a layout file (an INI file); the layout stays as it is."), file.c_str()));
        ApplyValues(
            [&reader](const std::string& iSection, const std::string& iKey) -> std::optional<std::string> {
              std::string value;
              // A missing key is reported as no value, which keeps it distinct from a key that is
              // present but empty.
              if (!reader.ReadValue(iSection, iKey, value)) return std::nullopt;
              return value;
            },
            file);
        // Unlike after DiscardLayout, the imported values differ from what is stored until
        // SaveLayout runs, so SaveConfirmation has to ask about them.
        fChanged = true;
        ZOrderChanged();
        RefreshFields();
      },
      this);
}

}  // namespace tarvok::gui
