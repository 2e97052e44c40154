// The Qt side of the instance form base, and the factory adapter of form classes.
#include "gui/base/instance_form.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QTabWidget>
#include <QWidget>

#include "gui/base/linked_controls.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// Translates the texts of a form in place and makes forms on behalf of the factory.
// TranslateFormTexts handles the form itself, then TranslateChildren walks down its widgets and
// stops at nested forms, which it knows by the mark MarkInstanceForm sets during construction.
// TBaseInstanceFormAdapter passes CreateForm on to the creator function it was given and refuses
// the general CreateInstance calls.
QString Translated(const QString& iText) {
  if (iText.isEmpty()) return iText;
  const QByteArray text = iText.toUtf8();
  return QString::fromUtf8(Tr(text.constData()));
}

// Calls iSet with the translation of iGet's text when there is one.
template <class Get, class Set>
void TranslateText(Get&& iGet, Set&& iSet) {
  const QString text = iGet();
  const QString translated = Translated(text);
  // Unchanged text is not set again because setters can have side effects:
  // QAbstractButton::setText, for one, resets the button's shortcut.
  if (translated != text) iSet(translated);
}

void TranslateWidget(QWidget* w) {
  TranslateText([w] { return w->toolTip(); }, [w](const QString& t) { w->setToolTip(t); });
  TranslateText([w] { return w->statusTip(); }, [w](const QString& t) { w->setStatusTip(t); });
  TranslateText([w] { return w->whatsThis(); }, [w](const QString& t) { w->setWhatsThis(t); });
  if (auto* label = qobject_cast<QLabel*>(w)) {
    TranslateText([label] { return label->text(); }, [label](const QString& t) { label->setText(t); });
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    TranslateText([button] { return button->text(); }, [button](const QString& t) { button->setText(t); });
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    TranslateText([group] { return group->title(); }, [group](const QString& t) { group->setTitle(t); });
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    // Only the placeholder is translated; the content of the field is data and stays as it is.
    TranslateText([edit] { return edit->placeholderText(); },
                  [edit](const QString& t) { edit->setPlaceholderText(t); });
  } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
    for (int i = 0; i < tabs->count(); ++i)
      TranslateText([tabs, i] { return tabs->tabText(i); }, [tabs, i](const QString& t) { tabs->setTabText(i, t); });
  } else if (auto* menu = qobject_cast<QMenu*>(w)) {
    // Covers the title only; the menu's entries are actions, which TranslateChildren handles.
    TranslateText([menu] { return menu->title(); }, [menu](const QString& t) { menu->setTitle(t); });
  }
}

// ioActions is shared by the whole walk, since one action can sit in several menus and widgets.
// Without it, a text already translated would go through the translation again.
void TranslateChildren(QWidget* iParent, QSet<QAction*>& ioActions) {
  for (QAction* action : iParent->actions()) {
    if (ioActions.contains(action)) continue;
    ioActions.insert(action);
    TranslateText([action] { return action->text(); }, [action](const QString& t) { action->setText(t); });
  }
  // The children include layouts and other plain objects, which the cast filters out.
  for (QObject* child : iParent->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // Skips the whole subtree of a nested form, whose own AfterConstruction translates it.
    if (widget == nullptr || IsFormRoot(widget)) continue;
    TranslateWidget(widget);
    TranslateChildren(widget, ioActions);
  }
}

}  // namespace

namespace form_detail {

void MarkInstanceForm(QWidget* iForm) { MarkFormRoot(iForm); }

void TranslateFormTexts(QWidget* iForm) {
  // Done separately because TranslateWidget does not touch window titles.
  TranslateText([iForm] { return iForm->windowTitle(); }, [iForm](const QString& t) { iForm->setWindowTitle(t); });
  TranslateWidget(iForm);
  QSet<QAction*> actions;
  TranslateChildren(iForm, actions);
}

}  // namespace form_detail

QWidget* TBaseInstanceFormAdapter::CreateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  if (fCreate == nullptr)
    throw EMessage(Format("%s is made through the adapter of its form family", ClassNameOf(*fType).c_str()));
  // Creators from InstanceFormAdapterOf go through MakeForm, so their form has already run
  // AfterConstruction when it arrives here.
  return fCreate(iOwner, iInstance);
}

std::string TBaseInstanceFormAdapter::GetClassTypeDescription() {
  // Derived from the name of the form class, not from that of this adapter.
  return TInstanceObject::GetClassTypeDescription(ClassNameOf(*fType));
}

TRef<IInterface> TBaseInstanceFormAdapter::CreateInstance(const TRef<IInstanceData>&) {
  // The factory interface requires this method, but it has no owner argument and returns an
  // IInterface, while CreateForm returns a QWidget.
  throw EMessage("Use CreateForm.");
}

TRef<IInterface> TBaseInstanceFormAdapter::CreateInstanceWithParameters(const TRef<IInstanceData>&,
                                                                        const TVariantArray&) {
  throw EMessage("Use CreateForm.");
}

}  // namespace tarvok::gui
