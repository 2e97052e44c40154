// Player panel layout files: reading a file into a plan, building a plan into a panel, and the
// panel's LoadXMLLayout, which swaps its standard arrangement for the file's.
#include "gui/players/xml_player_layout.h"

#include <QLabel>
#include <QSlider>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "gui/base/skinned_button.h"
#include "gui/players/base_player_form.h"
#include "platform/exceptions.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The widest coordinate a widget takes.
constexpr int kMaxLayoutCoordinate = 32767;

// A decimal integer with an optional sign, blanks around it allowed; unset for anything else.
std::optional<int> LayoutInteger(const std::string& iText) {
  std::string_view text(iText);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  const bool plus = text.size() > 1 && text.front() == '+';
  if (plus && std::isdigit(static_cast<unsigned char>(text[1]))) text.remove_prefix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<int>(std::clamp<long long>(value, -kMaxLayoutCoordinate, kMaxLayoutCoordinate));
}

std::optional<int> LayoutAttribute(ISXMLNode& iNode, const char* iName, bool iSize) {
  if (!iNode.HasAttribute(iName)) return std::nullopt;
  std::optional<int> value = LayoutInteger(iNode.GetAttribute(iName));
  if (value && iSize) value = std::max(0, *value);
  return value;
}

TDockAlign LayoutAlign(const std::string& iText) {
  if (iText == "Top") return TDockAlign::Top;
  if (iText == "Bottom") return TDockAlign::Bottom;
  if (iText == "Left") return TDockAlign::Left;
  if (iText == "Right") return TDockAlign::Right;
  if (iText == "Client" || iText == "Fill") return TDockAlign::Client;
  return TDockAlign::None;
}

std::vector<TXMLLayoutElement> ReadLayoutElements(ISXMLNode& iParent, int iDepth) {
  std::vector<TXMLLayoutElement> elements;
  TRef<ISXMLNodeList> children = iParent.GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> node = children->GetItem(i);
    const std::string name = node->GetNodeName();
    if (name != "Container" && name != "Object") continue;
    TXMLLayoutElement element;
    element.IsContainer = name == "Container";
    if (element.IsContainer) {
      if (iDepth >= kMaxXMLLayoutDepth)
        throw EMessage("Containers are nested deeper than " + std::to_string(kMaxXMLLayoutDepth) + " levels");
      element.Children = ReadLayoutElements(*node, iDepth + 1);
    } else {
      element.Name = node->GetAttribute("Name");
    }
    element.Left = LayoutAttribute(*node, "Left", false);
    element.Top = LayoutAttribute(*node, "Top", false);
    element.Width = LayoutAttribute(*node, "Width", true);
    element.Height = LayoutAttribute(*node, "Height", true);
    element.Margin = LayoutAttribute(*node, "Margin", true);
    element.MarginLeft = LayoutAttribute(*node, "MarginLeft", true);
    element.MarginTop = LayoutAttribute(*node, "MarginTop", true);
    element.MarginRight = LayoutAttribute(*node, "MarginRight", true);
    element.MarginBottom = LayoutAttribute(*node, "MarginBottom", true);
    element.Align = LayoutAlign(node->GetAttribute("Align"));
    elements.push_back(std::move(element));
  }
  return elements;
}

// The parts that size themselves to their text unless the file gives them a size.
bool IsTextPart(const std::string& iName) {
  return iName == "Title" || iName == "Artist" || iName == "Name" || iName == "State" || iName == "Time";
}

// A new container's margins before the file's.
constexpr int kContainerMargin = 3;

}  // namespace

TXMLLayoutPlan ReadXMLLayoutPlan(const TRef<ISXMLNode>& iRoot) {
  if (!iRoot) throw EMessage("The layout file holds no element");
  TXMLLayoutPlan plan;
  plan.Height = LayoutAttribute(*iRoot, "Height", true);
  plan.Elements = ReadLayoutElements(*iRoot, 0);
  return plan;
}

TXMLLayoutPlan LoadXMLLayoutPlan(const std::string& iFileName) {
  return ReadXMLLayoutPlan(CreateXMLDocFromFile(iFileName)->GetDocumentElement());
}

// ---- containers -----------------------------------------------------------------------------------

TPlayerLayoutContainer::TPlayerLayoutContainer(QWidget* iParent) : QWidget(iParent) {
  // The parent's palette shows through: the panel's state colour. Taking no drops itself, it leaves
  // drags to the nearest widget above it that takes them: the panel.
  setAutoFillBackground(true);
  setAcceptDrops(false);
}

// ---- building -------------------------------------------------------------------------------------

void BuildXMLLayout(QWidget* iParent, const TXMLLayoutParts& iParts, const std::vector<TXMLLayoutElement>& iElements,
                    std::vector<TPlayerLayoutContainer*>* ioContainers) {
  auto* layout = dynamic_cast<TDockLayout*>(iParent->layout());
  if (layout == nullptr) layout = new TDockLayout(iParent);
  for (const TXMLLayoutElement& element : iElements) {
    QWidget* control = nullptr;
    TDockPlacement placement;
    if (element.IsContainer) {
      auto* container = new TPlayerLayoutContainer(iParent);
      if (ioContainers != nullptr) ioContainers->push_back(container);
      BuildXMLLayout(container, iParts, element.Children, ioContainers);
      control = container;
      placement.Margins = QMargins(kContainerMargin, kContainerMargin, kContainerMargin, kContainerMargin);
    } else {
      const auto part = iParts.find(element.Name);
      if (part == iParts.end()) continue;
      control = part->second;
      // Placed before: it leaves that place and starts from what it had there.
      if (QWidget* parent = control->parentWidget())
        if (auto* previous = dynamic_cast<TDockLayout*>(parent->layout())) {
          if (const TDockPlacement* was = previous->PlacementOf(control)) placement.Margins = was->Margins;
          previous->removeWidget(control);
        }
    }
    QRect bounds = control->geometry();
    if (element.Left) bounds.moveLeft(*element.Left);
    if (element.Top) bounds.moveTop(*element.Top);
    if (element.Width) bounds.setWidth(*element.Width);
    if (element.Height) bounds.setHeight(*element.Height);
    placement.Bounds = bounds;
    placement.AutoSize = !element.IsContainer && IsTextPart(element.Name) && !element.Width && !element.Height;
    QMargins& m = placement.Margins;
    const auto side = [&](const std::optional<int>& iSide, int iCurrent) {
      return iSide ? *iSide : element.Margin ? *element.Margin : iCurrent;
    };
    m = QMargins(side(element.MarginLeft, m.left()), side(element.MarginTop, m.top()),
                 side(element.MarginRight, m.right()), side(element.MarginBottom, m.bottom()));
    placement.Align = element.Align;
    layout->Place(control, placement);
    control->setGeometry(bounds);
    control->show();
  }
}

// ---- the panel's operation ------------------------------------------------------------------------

void TBasePlayerForm::LoadXMLLayout() {
  try {
    // A relative name is taken from the configuration folder; the process's folder stays as it is.
    std::filesystem::path file(fCustomLayoutFile);
    if (file.is_relative()) {
      TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
      if (!instance) throw EMessage("The player panel needs the instance's root folder");
      file = std::filesystem::path(instance->GetRootFolder()) / "config" / file;
    }
    const TXMLLayoutPlan plan = LoadXMLLayoutPlan(file.string());

    // Without a height in the file, the height the standard arrangement needs, its lines measured
    // in the fonts they will show.
    if (!plan.Height) ApplyFonts(psEmpty);
    const int height = plan.Height ? *plan.Height : OptimalHeight();
    TXMLLayoutParts parts = {{"Title", lblTitle},          {"Artist", lblArtist},     {"ProgressBar", pbProgressBar},
                             {"VolumeSlider", tbVolume},   {"Name", lblName},         {"State", lblState},
                             {"Time", lblTime},            {"Status", pbStatus},      {"Peakmeter", pnlPeakmeter}};
    // The waveform panel holds a display only when the graphical cueing module is loaded; empty, it
    // stays hidden.
    if (!pnlWaveform->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) parts["Waveform"] = pnlWaveform;
    for (int b = 0; b < kButtonCount; ++b)
      if (fButtons[b] != nullptr)
        parts[TEnum<TPlayerButton>::ToKey(static_cast<TPlayerButton>(b)) + "Button"] = fButtons[b];
    for (const auto& [name, part] : parts) {
      if (part->parentWidget() != pnlMain) part->setParent(pnlMain);
      part->hide();
      part->setMinimumSize(0, 0);
      part->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    pnlInner->hide();
    pnlButtons->hide();

    std::vector<TPlayerLayoutContainer*> containers;
    BuildXMLLayout(pnlMain, parts, plan.Elements, &containers);
    // Presses on a container are the panel's, as on its other parts.
    for (TPlayerLayoutContainer* container : containers) container->installEventFilter(this);
    fCustomHeight = height;
    fCustomLayout = true;
    LayoutMain();
    pnlMain->layout()->activate();
    emit OnAppearanceChanged();
  } catch (const std::exception& e) {
    InstanceSystemLog(fInstance, lcWarning, "Error loading XML layout for " + fConfigSection + ": " + e.what());
  }
}

}  // namespace tarvok::gui
