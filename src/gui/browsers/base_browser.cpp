// The browser base form, its factory class, the item-view browser base and the browser options.
#include "gui/browsers/base_browser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPalette>
#include <QTreeView>
#include <QVBoxLayout>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/skinned_button.h"
#include "gui/base/tree_colors.h"
#include "playlist/model_creators.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {
// Gives the browser panes their shared behaviour: creation through a table of creator functions, a
// caption that falls back to the class description, saving as an XML element, and handing the
// selection to a handler. The options arrive in AfterConstruction, not in the constructors. The
// item-view variant needs SetTree before LoadSkin and before its commands, because both leave the
// view alone while it is null.
constexpr const char* kBrowserSection = "Browser";
constexpr int kDefaultWidth = 232;
constexpr int kDefaultHeight = 358;
}  // namespace

// A null configuration gives the whole default set, so callers can pass on what they found without
// testing it.
TBrowserOptions ReadBrowserOptions(const TRef<IConfiguration>& iConfig) {
  if (!iConfig) return kDefaultBrowserOptions;
  return TEnumSet<TBrowserOptions>::FromConfig(iConfig, "gui", kBrowserSection, "", "", kDefaultBrowserOptions);
}

// ---- TBaseBrowserAdapter ----------------------------------------------------------------------

TBaseBrowserAdapter::TBaseBrowserAdapter(const std::type_info& iType, const TClassAttributes& (*iAttributes)(),
                                         const TCreators& iCreators)
    : TBaseInstanceFormAdapter(iType, iAttributes), fCreators(iCreators) {}

QWidget* TBaseBrowserAdapter::CreateInstanceDefault(const TRef<IInstanceData>& iInstance) {
  // The null owner means that the caller must free the form or give it a parent.
  return fCreators.Default(nullptr, iInstance);
}

QWidget* TBaseBrowserAdapter::CreateInstanceInteractive(const TRef<IInstanceData>& iInstance) {
  // The base creator only calls the default one; a form class that asks the user hides it by name.
  // A null result passes through unchanged.
  return fCreators.Interactive(nullptr, iInstance);
}

QWidget* TBaseBrowserAdapter::CreateInstanceXML(const TRef<IInstanceData>& iInstance, const TRef<ISXMLNode>& iXML) {
  // The creator takes the element before the instance, the reverse of this method's order.
  return fCreators.XML(nullptr, iXML, iInstance);
}

// ---- TBaseBrowserForm -------------------------------------------------------------------------

TBaseBrowserForm::TBaseBrowserForm(QWidget* iOwner, const std::string& iCustomCaption,
                                   const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance), fCustomCaption(iCustomCaption) {
  setWindowFlag(Qt::FramelessWindowHint);
  resize(kDefaultWidth, kDefaultHeight);
  setBackgroundRole(QPalette::Button);
  // A child widget paints its own background only with this set; without it the Button role would
  // not show.
  setAutoFillBackground(true);
}

// A null element counts as one without a caption, so GetCaption falls back to the class
// description.
TBaseBrowserForm::TBaseBrowserForm(QWidget* iOwner, const TRef<ISXMLNode>& iXML, const TRef<IInstanceData>& iInstance)
    : TBaseBrowserForm(iOwner, iXML ? iXML->GetAttribute("Caption") : std::string(), iInstance) {}

TBaseBrowserForm::~TBaseBrowserForm() = default;

void TBaseBrowserForm::AfterConstruction() {
  TBaseInstanceForm::AfterConstruction();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // An instance without ITarvokInstance ends up with the default options.
  fOptions = ReadBrowserOptions(instance ? instance->GetConfig() : TRef<IConfiguration>());
}

const TClassAttributes& TBaseBrowserForm::FormClassAttributes() const {
  const TClassDeclaration declared = ClassDeclaration();
  return GetClassAttributes(*declared.Type, declared.Declared);
}

std::string TBaseBrowserForm::GetCaption() {
  return fCustomCaption.empty() ? FormClassAttributes().Description : fCustomCaption;
}

std::string TBaseBrowserForm::GetHintCaption() { return GetCaption(); }

TRef<IPlaylist> TBaseBrowserForm::GetSelection() {
  return fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
}

TRef<ISXMLNode> TBaseBrowserForm::SaveAsXML(const TRef<ISXMLDocument>& iDocument) {
  // The element name is the class ID, by which the host's LoadFromXML finds the class again;
  // changing an ID cuts off elements already saved.
  TRef<ISXMLNode> node = iDocument->CreateElement(FormClassAttributes().ID);
  if (!fCustomCaption.empty()) node->SetAttribute("Caption", fCustomCaption);
  return node;
}

void TBaseBrowserForm::DoInsert(TInsertPosition iPosition) {
  // Tested first so that no selection is built when nobody would receive it.
  if (!fOnInsert) return;
  TRef<IPlaylist> selection = GetSelection();
  if (selection && selection->GetCount() > 0) fOnInsert(this, selection, iPosition);
}

// ---- TBaseVTBrowserForm -----------------------------------------------------------------------

void TBaseVTBrowserForm::SetTree(QAbstractItemView* iTree) {
  // Call this once: Qt refuses a second layout on a widget that already has one.
  fTree = iTree;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(iTree);
}

void TBaseVTBrowserForm::LoadSkin() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance || !fTree) return;
  IConfiguration& config = *instance->GetConfig();
  QPalette palette = fTree->palette();
  const QColor current = palette.color(QPalette::Base);
  // The fallback is the view's present colour, packed with red in the low byte: red 255, green
  // 128, blue 0 becomes 0x0080FF.
  const TColor background = config.ReadColor(
      ccSkin, kBrowserSection, "BackgroundColor",
      static_cast<TColor>(current.red() | (current.green() << 8) | (current.blue() << 16)));
  palette.setColor(QPalette::Base, SkinColor(background));
  fTree->setPalette(palette);
  TTreeColors colors;
  LoadTreeColors(config, {kBrowserSection}, colors);
  ApplyTreeColors(fTree, colors);
  const QFont font = fTree->font();
  TFont skinFont{font.family().toStdString(), font.pointSize(), 0, 0};
  config.ReadFont(ccSkin, kBrowserSection, "", skinFont);
  fTree->setFont(SkinFont(skinFont));
  // Must follow setFont, as the default measures the new font: a height of 15 gives rows of 22.
  const int height = config.ReadInteger(ccSkin, kBrowserSection, "NodeHeight", QFontMetrics(fTree->font()).height() + 7);
  if (auto* tree = qobject_cast<QTreeView*>(fTree)) {
    tree->setUniformRowHeights(true);
    tree->setStyleSheet(QString("QTreeView::item { height: %1px; }").arg(height));
  }
}

void TBaseVTBrowserForm::ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) {
  TBaseBrowserForm::ExecuteBrowserCommand(iCommand, iParameters);
  if (!fTree) return;
  // sendEvent delivers at once and does not take ownership, so the event may live on the stack;
  // the view's own key handling then moves the current item.
  auto sendKey = [this](int iKey) {
    fTree->setFocus();
    QKeyEvent press(QEvent::KeyPress, iKey, Qt::NoModifier);
    QApplication::sendEvent(fTree, &press);
  };
  switch (iCommand) {
    case bcFocus:
      fTree->setFocus();
      break;
    case bcCursorUp:
      sendKey(Qt::Key_Up);
      break;
    case bcCursorDown:
      sendKey(Qt::Key_Down);
      break;
    case bcCursorLeft:
      sendKey(Qt::Key_Left);
      break;
    case bcCursorRight:
      sendKey(Qt::Key_Right);
      break;
    case bcToggleSelect: {
      // Without a current item there is nothing to toggle; Rows widens the change from one cell to
      // its whole row.
      const QModelIndex current = fTree->currentIndex();
      if (current.isValid() && fTree->selectionModel())
        fTree->selectionModel()->select(current, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
      break;
    }
    default:
      break;
  }
}

}  // namespace tarvok::gui
