// The shared GUI tools: window positions, standard lists and menus, words and keys, configuration
// dialogs of objects, the stream prompt, the error check and the drawing and ordering helpers.
#include "gui/base/gui_tools.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <map>
#include <numeric>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/config_dialog.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/base/progress.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist.h"
#include "playlist/stream_items.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Stateless helpers that forms call for work they have in common; whatever lasts is kept in the
// configuration, widgets and objects passed in. SaveWindowPosition and RestoreWindowPosition meet
// through the same section and key names, so these must change together. Combo boxes and menus
// carry an ordinal or index as item data, which lets a choice be read without depending on the
// translated caption. The dialog helpers first look for a matching interface or adapter, and treat
// an object without one as accepted.
TRef<IConfiguration> ToolsConfig(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

QString ToolsText(const std::string& iText) { return QString::fromStdString(iText); }
// A menu caption shows an ampersand as such instead of marking a key.
QString ToolsMenuCaption(const std::string& iText) { return QString::fromStdString(iText).replace("&", "&&"); }

}  // namespace

// ---- window positions ----------------------------------------------------------------------------

void SaveWindowPosition(const TRef<IInstanceData>& iInstance, const std::string& iName, QWidget* iForm) {
  // Null when the instance does not support ITarvokInstance; nothing is saved or restored then.
  const TRef<IConfiguration> config = ToolsConfig(iInstance);
  // A closed window has let its native window go but keeps the placement it was shown with.
  if (!config || iForm == nullptr ||
      !(iForm->testAttribute(Qt::WA_WState_Created) || iForm->testAttribute(Qt::WA_WState_ExplicitShowHide)))
    return;
  // While maximised or full screen, geometry() is the enlarged rectangle; storing that would lose
  // the size the window returns to.
  QRect normal = iForm->isMaximized() || iForm->isFullScreen() ? iForm->normalGeometry() : iForm->geometry();
  // A window shown maximised from the start has no normal rectangle yet: its own stands in.
  if (!normal.isValid()) normal = iForm->geometry();
  // Returning before the first write leaves an earlier stored placement whole.
  if (!normal.isValid()) return;
  config->WriteInteger(ccPosition, iName, "Left", normal.x());
  config->WriteInteger(ccPosition, iName, "Top", normal.y());
  config->WriteInteger(ccPosition, iName, "Width", normal.width());
  config->WriteInteger(ccPosition, iName, "Height", normal.height());
  config->WriteOnOff(ccPosition, iName, "Maximized", iForm->isMaximized());
}

// Any overlap is enough to keep the stored rectangle, even if most of the window lies outside.
// Example: 800x600 stored at 2000,100 misses a single 1920x1040 screen at 0,0, so it moves to x =
// (1920-800)/2 = 560 and y = (1040-600)/2 = 220.
QRect PlaceOnScreens(const QRect& iStored, const std::vector<QRect>& iScreens) {
  // With no screens there is nothing to centre on, and front() below needs a non-empty vector.
  if (iScreens.empty()) return iStored;
  for (const QRect& screen : iScreens)
    if (screen.intersects(iStored)) return iStored;
  const QRect& primary = iScreens.front();
  // Capping the size keeps the centring offsets from going negative: a width of 2500 on a 1920
  // screen becomes 1920 and starts at the screen's left edge.
  const QSize size(std::min(iStored.width(), primary.width()), std::min(iStored.height(), primary.height()));
  return QRect(primary.x() + (primary.width() - size.width()) / 2, primary.y() + (primary.height() - size.height()) / 2,
               size.width(), size.height());
}

void RestoreWindowPosition(const TRef<IInstanceData>& iInstance, const std::string& iName, QWidget* iForm,
                           bool iDefaultMaximized) {
  const TRef<IConfiguration> config = ToolsConfig(iInstance);
  if (!config || iForm == nullptr) return;
  // Without a stored section the window keeps its rectangle, but the maximised step below still
  // runs with the caller's default.
  if (config->SectionExists(ccPosition, iName)) {
    const QRect current = iForm->geometry();
    const QRect stored(config->ReadInteger(ccPosition, iName, "Left", current.x()),
                       config->ReadInteger(ccPosition, iName, "Top", current.y()),
                       config->ReadInteger(ccPosition, iName, "Width", current.width()),
                       config->ReadInteger(ccPosition, iName, "Height", current.height()));
    std::vector<QRect> screens;
    // The primary screen has to come first, because PlaceOnScreens centres on the first entry. The
    // available geometry leaves out space taken by task bars and docks.
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens.push_back(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
      if (screen != QGuiApplication::primaryScreen()) screens.push_back(screen->availableGeometry());
    // Set before the maximised state, so that this rectangle is the one the window returns to.
    iForm->setGeometry(PlaceOnScreens(stored, screens));
  }
  if (config->ReadOnOff(ccPosition, iName, "Maximized", iDefaultMaximized))
    iForm->setWindowState(iForm->windowState() | Qt::WindowMaximized);
}

// ---- standard lists and menus --------------------------------------------------------------------

void FillTimeFormatList(const TRef<IStrings>& iStrings) {
  iStrings->Clear();
  for (const char* format : {"hh:n!n:ss", "hh:n!n:ss.u", "hh:n!n:ss.zzz", "hh:nn:ss", "nn:s!s", "nn:s!s.u"})
    iStrings->Add(format);
}

namespace {

// Relies on the ordinals of T running from 0 without gaps, since the same number picks the
// caption, the image and the item data. An ordinal beyond the end of the image list gets an entry
// without an icon.
template <class T>
void FillEnumComboBox(QComboBox* iComboBox, const TPngImageList* iImages) {
  // Clearing and refilling moves the current index (the first item added becomes current), so
  // connected handlers run during the fill and an earlier selection is lost.
  iComboBox->clear();
  iComboBox->setIconSize(QSize(16, 16));
  for (int i = 0; i < TEnum<T>::kCount; ++i) {
    const QString caption = ToolsText(TEnum<T>::ToCaption(static_cast<T>(i)));
    if (iImages != nullptr && i < static_cast<int>(iImages->Images.size()))
      iComboBox->addItem(QIcon(iImages->Images[static_cast<size_t>(i)]), caption, i);
    else
      iComboBox->addItem(caption, i);
  }
}

// Turns the EMessage raised by SharedImageLists into null, so a combo box can still be filled
// without icons. Other exceptions pass through.
const TSharedImageLists* SharedListsOrNull() {
  try {
    return &SharedImageLists();
  } catch (const EMessage&) {
    return nullptr;
  }
}

}  // namespace

void FillTimingComboBox(QComboBox* iComboBox) {
  const TSharedImageLists* lists = SharedListsOrNull();
  FillEnumComboBox<TTiming>(iComboBox, lists ? &lists->Timing16 : nullptr);
}

void FillItemTypeComboBox(QComboBox* iComboBox) {
  const TSharedImageLists* lists = SharedListsOrNull();
  FillEnumComboBox<TPlaylistItemType>(iComboBox, lists ? &lists->ItemType16 : nullptr);
}

void FillSearchFieldMenu(QMenu* iMenu, const TDatabaseSearchFields& iFields) {
  // Indexed by the ordinal of TDatabaseSearchField, so the order must follow the enum. The
  // assertion below checks the number of captions, not their order.
  static const char* const kCaptions[] = {"Artist", "Title",      "Comment",             "Duration",
                                          "ID",     "External ID", "Standard Attributes", "All Attributes"};
  static_assert(std::size(kCaptions) == static_cast<size_t>(TEnum<TDatabaseSearchField>::kCount));
  iMenu->clear();
  for (int i = 0; i < TEnum<TDatabaseSearchField>::kCount; ++i) {
    const auto field = static_cast<TDatabaseSearchField>(i);
    QAction* action = iMenu->addAction(ToolsText(Tr(kCaptions[i])));
    action->setCheckable(true);
    action->setChecked(iFields.Contains(field));
    // GetSearchFieldMenuSet reads the field back from this number.
    action->setData(i);
  }
}

TDatabaseSearchFields GetSearchFieldMenuSet(QMenu* iMenu) {
  TDatabaseSearchFields fields;
  const QList<QAction*> actions = iMenu->actions();
  // Only the first kCount actions are looked at, so actions a caller appends after the fields are
  // ignored. One inserted before them would push the last field out of reach.
  for (int i = 0; i < std::min<int>(static_cast<int>(actions.size()), TEnum<TDatabaseSearchField>::kCount); ++i)
    if (actions[i]->isChecked()) fields.Include(static_cast<TDatabaseSearchField>(actions[i]->data().toInt()));
  return fields;
}

void FillClassMenu(QMenu* iMenu, const std::vector<TRef<IFactoryClass>>& iClasses,
                   const std::function<void(int)>& iOnClick) {
  iMenu->clear();
  // Two passes put the submenus above the items without a category. Categories A, none, B, A give
  // submenus A and B, then the item of class 1; classes 0 and 3 land in A.
  std::map<std::string, QMenu*> submenus;
  for (const TRef<IFactoryClass>& c : iClasses) {
    const std::string category = c->GetClassCategory();
    if (category.empty() || submenus.count(category) != 0) continue;
    QMenu* submenu = iMenu->addMenu(ToolsMenuCaption(category));
    // Marks the entry as no class: data left unset would read as 0, the index of the first class.
    submenu->menuAction()->setData(-1);
    submenus[category] = submenu;
  }
  for (size_t i = 0; i < iClasses.size(); ++i) {
    const std::string category = iClasses[i]->GetClassCategory();
    // The first pass made a submenu for each non-empty category, so this lookup finds one rather
    // than inserting null.
    QMenu* target = category.empty() ? iMenu : submenus[category];
    QAction* action = target->addAction(ToolsMenuCaption(iClasses[i]->GetClassDescription()));
    const int index = static_cast<int>(i);
    action->setData(index);
    // The callback is captured by copy, so it may outlive the caller's own. With iMenu as context,
    // the connection ends with the menu.
    QObject::connect(action, &QAction::triggered, iMenu, [iOnClick, index] {
      if (iOnClick) iOnClick(index);
    });
  }
}

std::string BrowserCommandToString(TBrowserCommand iCommand) {
  // In the order of TBrowserCommand: bcCursorUp has ordinal 3 and gives "CURSOR UP". A new command
  // needs its word at the same place.
  static const char* const kWords[] = {"FOCUS",       "PREVIOUS", "NEXT",     "CURSOR UP",     "CURSOR DOWN",
                                       "CURSOR LEFT", "CURSOR RIGHT", "SELECT", "DESELECT", "TOGGLE SELECT",
                                       "SHOW",        "HIDE",     "SHOW/HIDE"};
  static_assert(std::size(kWords) == static_cast<size_t>(TEnum<TBrowserCommand>::kCount));
  const int index = static_cast<int>(iCommand);
  // An enum value cast from an arbitrary integer can lie outside the table, so it is checked
  // before indexing.
  if (index < 0 || index >= TEnum<TBrowserCommand>::kCount) throw ERangeError("No browser command " + std::to_string(index));
  return kWords[index];
}

std::string GetPlayerButtonKey(TPlayerButton iButton) {
  std::string key = TEnum<TPlayerButton>::ToKey(iButton);
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

// ---- dialogs -------------------------------------------------------------------------------------

int ConfigureObjectInteractive(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject, void* iData) {
  constexpr int kModalOK = 1, kModalCancel = 2;
  // Nothing to configure counts as OK, so a caller cannot tell it from a dialog that was accepted.
  if (!iObject) return kModalOK;
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(iInstance->GetFactory(), iObject);
  if (!adapter) return kModalOK;
  return adapter->ConfigureObject(iInstance, iObject, iData) ? kModalOK : kModalCancel;
}

bool EditStreamURL(const TRef<IPlaylistItem>& iItem, QWidget* iParent) {
  TRef<IURLPlaylistItem> stream = Supports<IURLPlaylistItem>(iItem);
  if (!stream) return true;
  // The prompt starts empty rather than with the item's present address; cancelling leaves the
  // item untouched.
  std::string url;
  if (!InputQuery(Tr("New Stream"), Tr("Enter URL"), url, iParent)) return false;
  stream->SetURL(url);
  return true;
}

void CheckPlaylistForErrors(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist) {
  TRef<TProgressFormWrapper> progress =
      MakeRef<TProgressFormWrapper>(iInstance, false, iPlaylist->GetCount(), Tr("Check playlist for errors"));
  // The progress window is handed over as the indicator of the check. If the check raises, the
  // summary below is not added.
  const int errors = iPlaylist->ErrorCheck(nullptr, TRef<IProgressIndicator>(progress.Get()));
  // The text is translated before the number goes in, so a translation has to keep the %d.
  progress->AddMessage(errors == 0 ? Tr("Error check completed, no errors found")
                                   : Format(Tr("Error check completed, %d errors found"), errors));
}

// ---- drawing and ordering ------------------------------------------------------------------------

QColor ScaleColorLightness(const QColor& iColor, float iFactor) {
  float hue = 0, saturation = 0, lightness = 0, alpha = 1;
  iColor.toHsl().getHslF(&hue, &saturation, &lightness, &alpha);
  // Lightness 0.6 with factor 0.5 gives 0.3; with factor 2 it gives 1.2, cut to 1, which is white.
  // Hue, saturation and alpha are passed on as read.
  lightness = std::clamp(lightness * iFactor, 0.0f, 1.0f);
  return QColor::fromHslF(hue, saturation, lightness, alpha).toRgb();
}

void DrawTextCentered(QPainter& iPainter, const QRect& iRect, const QString& iText) {
  const QFontMetrics metrics(iPainter.font());
  // A text wider than the rectangle gets a negative offset and sticks out on both sides: width 140
  // in 100 starts 20 pixels to the left. Nothing clips it here.
  const int width = metrics.horizontalAdvance(iText);
  const int height = metrics.height();
  // The text's top-left corner; the painter draws from the baseline.
  const int left = iRect.left() + (iRect.width() - width) / 2;
  const int top = iRect.top() + (iRect.height() - height) / 2;
  iPainter.drawText(left, top + metrics.ascent(), iText);
}

void DrawTextOutlined(QPainter& iPainter, int iX, int iY, const QString& iText) {
  const QFontMetrics metrics(iPainter.font());
  QPainterPath path;
  // addText takes the baseline, so the ascent turns the top edge into it.
  path.addText(iX, iY + metrics.ascent(), iPainter.font(), iText);
  iPainter.save();
  iPainter.setBackgroundMode(Qt::TransparentMode);
  // Filled first, so that the outline, which straddles the edge of the letters, lies over the
  // fill.
  iPainter.fillPath(path, iPainter.brush());
  iPainter.strokePath(path, iPainter.pen());
  iPainter.restore();
}

void EnableGroupBoxCaption(QGroupBox* iGroupBox, bool iEnabled) {
  iGroupBox->setEnabled(iEnabled);
  QPalette palette = iGroupBox->palette();
  // Set without a colour group, the colour applies to the active, inactive and disabled states
  // alike. Child widgets inherit it unless their own palette sets this role.
  palette.setColor(QPalette::WindowText, iEnabled ? Qt::black : Qt::gray);
  iGroupBox->setPalette(palette);
}

void ApplyZOrder(const TControlAndIntegerArray& iItems) {
  // Sorts indexes because iItems is const. Values 5, 1, 5 give the order 1, 0, 2, so the last
  // control is raised last and ends on top.
  std::vector<size_t> order(iItems.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return iItems[a].Value < iItems[b].Value; });
  for (size_t i : order)
    if (iItems[i].Control != nullptr) iItems[i].Control->raise();
}

void VisitTreeNodes(const QAbstractItemModel& iModel, const QModelIndex& iNode,
                    const std::function<void(const QModelIndex&)>& iVisitor) {
  // Read once before the loop, so the visitor must not add or remove rows under this node.
  const int rows = iModel.rowCount(iNode);
  for (int row = 0; row < rows; ++row) {
    // Only column 0 is visited, and children are looked for beneath it.
    const QModelIndex child = iModel.index(row, 0, iNode);
    iVisitor(child);
    VisitTreeNodes(iModel, child, iVisitor);
  }
}

void VisitAllTreeNodes(const QAbstractItemModel& iModel, const std::function<void(const QModelIndex&)>& iVisitor) {
  // The invalid index stands for the model's root, which is not itself passed to the visitor.
  VisitTreeNodes(iModel, QModelIndex(), iVisitor);
}

}  // namespace tarvok::gui
