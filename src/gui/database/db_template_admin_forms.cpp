// "Manage Templates" and "Template Assignments", and the assignment file.
#include "gui/database/db_template_admin_forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSignalBlocker>
#include <QAbstractTableModel>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <pugixml.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/progress.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_music_template_editor.h"
#include "gui/database/db_template_editor.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/dummy_template_items.h"

namespace tarvok::gui {

namespace {

// The tables, the grid and the assignment file share these bounds. Days are indexed 0 to 6 in
// memory, with 0 shown as Monday, and hours run from 0 to 23.
constexpr int kDays = 7;
constexpr int kHours = 24;
constexpr int kHourColumnWidth = 60;
// Colours are 0xRRGGBB, as the grid model unpacks them. TemplateColor wraps around after five, so
// list index 7 gives 7 % 5 = 2 and with it 0x800080.
constexpr uint32_t kTemplateColors[] = {0xFF0000, 0x008000, 0x800080, 0x808000, 0x000000};

// Both arrays are indexed by kind, hour templates first. The trailing slash lets the same path
// serve the whole list and, with an ID appended, a single template.
const char* const kListPaths[] = {"/hourtemplates/", "/musictemplates/"};
// The %d takes the zero-based index of the sub-playlist, not its name.
const char* const kAssignmentPaths[] = {"/hourtemplateassignments/%d", "/musictemplateassignments/%d"};

// The content of an exception_ptr can be read only by throwing it again, hence the rethrow. The
// pointer must not be null, and anything not derived from std::exception gets the generic text.
std::string ErrorText(std::exception_ptr iError) {
  try {
    std::rethrow_exception(iError);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void ShowError(const std::string& iText, QWidget* iParent) {
  MessageDialogEx(iText, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, iParent);
}

// Yields an empty string when the list is null, the entry is missing or not an object, or the
// field is absent, so callers can fill rows without checking each step.
std::string EntryString(const TRef<IPersistentArray>& iList, int iIndex, const char* iName) {
  TRef<IPersistentStorage> item = iList ? iList->GetItem(iIndex) : nullptr;
  TRef<IPersistentObject> object = item ? item->AsObject() : nullptr;
  return object ? object->FindString(iName, "") : std::string();
}

// Turns a missing reply, or one that is not an array, into an empty array, so the result is never
// null and callers may ask for its count directly. It blocks on the database and is called from
// the functions posted to the request queue.
TRef<IPersistentArray> ReadList(const TRef<IDBConnection>& iDB, const char* iPath) {
  TRef<IPersistentStorage> reply = iDB->ProcessRequest("GET", iPath, nullptr, nullptr, nullptr);
  TRef<IPersistentArray> list = reply ? reply->AsArray() : nullptr;
  return list ? list : TRef<IPersistentArray>(MakeRef<TPersistentArray>().Get());
}

}  // namespace

// ---- the assignment file -------------------------------------------------------------------------------

uint32_t TemplateColor(int iIndex) { return kTemplateColors[static_cast<size_t>(std::max(iIndex, 0)) % 5]; }

// Writes one element per filled slot. Days are counted from 1 in the file but from 0 in the table:
// iTable[0][13] holding "abc" becomes Day="1" Hour="13" Template="abc".
std::string TemplateAssignmentsToXML(const TTemplateAssignments& iTable) {
  pugi::xml_document doc;
  // The declaration has to be the first node of the document. Without one, pugixml would write its
  // own default declaration, which names no encoding.
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("TemplateAssignments");
  for (int day = 0; day < kDays; ++day)
    for (int hour = 0; hour < kHours; ++hour) {
      const std::string& id = iTable[static_cast<size_t>(day)][static_cast<size_t>(hour)];
      // Empty slots are left out. Reading the file back starts from an empty table, so they come
      // out empty again.
      if (id.empty()) continue;
      pugi::xml_node node = root.append_child("TemplateAssignment");
      node.append_attribute("Day") = day + 1;
      node.append_attribute("Hour") = hour;
      node.append_attribute("Template") = id.c_str();
    }
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  return out.str();
}

// The inverse of TemplateAssignmentsToXML. Text that does not parse or has another root element
// returns before Valid is set; a single bad entry is merely skipped and does not spoil the rest.
TTemplateAssignmentImport TemplateAssignmentsFromXML(const std::string& iXML,
                                                     const std::function<bool(const std::string&)>& iKnown) {
  TTemplateAssignmentImport result;
  pugi::xml_document doc;
  if (!doc.load_buffer(iXML.data(), iXML.size())) return result;
  pugi::xml_node root = doc.document_element();
  if (std::string(root.name()) != "TemplateAssignments") return result;
  result.Valid = true;
  for (pugi::xml_node node : root.children("TemplateAssignment")) {
    // The defaults lie outside the accepted ranges, so an entry lacking either attribute is
    // dropped by the check below. Hour needs -1 because 0 is a real hour.
    const int day = node.attribute("Day").as_int(0);
    const int hour = node.attribute("Hour").as_int(-1);
    if (day < 1 || day > kDays || hour < 0 || hour >= kHours) continue;
    const std::string id = node.attribute("Template").as_string();
    // An ID the caller does not know leaves its slot empty and raises the flag, so that the user
    // can be told once for the whole file.
    if (!iKnown(id)) {
      result.MissingTemplates = true;
      continue;
    }
    // Shifts the day back to the zero-based index: Day="7" goes to row 6. If two entries name the
    // same slot, the later one wins.
    result.Table[static_cast<size_t>(day - 1)][static_cast<size_t>(hour)] = id;
  }
  return result;
}

// Builds the body that SaveFrom sends, with the same convention as the file: days from 1, hours
// from 0, empty slots omitted. A table without assignments gives an empty array, not null.
TRef<IPersistentArray> TemplateAssignmentsToArray(const TTemplateAssignments& iTable) {
  TRef<IPersistentArray> array(MakeRef<TPersistentArray>().Get());
  for (int day = 0; day < kDays; ++day)
    for (int hour = 0; hour < kHours; ++hour) {
      const std::string& id = iTable[static_cast<size_t>(day)][static_cast<size_t>(hour)];
      if (id.empty()) continue;
      TRef<IPersistentObject> entry = array->AddObject();
      entry->SetNumber("Day", day + 1);
      entry->SetNumber("Hour", hour);
      entry->SetString("Template", id);
    }
  return array;
}

// ---- Manage Templates ------------------------------------------------------------------------------------

TDBAdminTemplatesForm::TDBAdminTemplatesForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                             const TRef<IInstanceData>& iInstance)
    : TBaseDBDialog(iOwner, iInstance, iDatabase), fQueue(TDBRequestQueue::Of(iDatabase)) {
  setObjectName("DBAdminTemplatesForm");
  setWindowTitle(TrQ("Manage Templates"));
  resize(420, 460);
  auto* layout = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  layout->addWidget(pcMain, 1);
  // Both pages come from the same loop, and their actions are kept in arrays indexed by kind. The
  // lambdas capture kind by value because the loop variable is gone when they run.
  for (TKind kind : {tkHour, tkMusic}) {
    auto* page = new QWidget(pcMain);
    page->setObjectName(kind == tkHour ? "tsHourTemplates" : "tsMusicTemplates");
    auto* pageLayout = new QVBoxLayout(page);
    auto* toolbar = new QToolBar(page);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    fNew[kind] = toolbar->addAction(TrQ("New"));
    fCopy[kind] = toolbar->addAction(TrQ("Copy"));
    fDelete[kind] = toolbar->addAction(TrQ("Delete"));
    toolbar->addSeparator();
    fEdit[kind] = toolbar->addAction(TrQ("Edit"));
    pageLayout->addWidget(toolbar);
    auto* list = new QListWidget(page);
    list->setObjectName(kind == tkHour ? "lbHourTemplates" : "lbMusicTemplates");
    pageLayout->addWidget(list, 1);
    (kind == tkHour ? lbHourTemplates : lbMusicTemplates) = list;
    pcMain->addTab(page, TrQ(kind == tkHour ? "Hour Templates" : "Music Templates"));
    // Wraps an action so that it runs through RunGuarded. The returned lambda takes no arguments,
    // which Qt accepts for signals that carry some, so it fits both triggered and
    // itemDoubleClicked. The action is copied into it and so outlives the constructor.
    auto guarded = [this](std::function<void()> iAction) { return [this, iAction] { RunGuarded(iAction, this); }; };
    connect(fNew[kind], &QAction::triggered, this, guarded([this, kind] { NewTemplate(kind); }));
    connect(fCopy[kind], &QAction::triggered, this, guarded([this, kind] { CopyTemplate(kind); }));
    connect(fDelete[kind], &QAction::triggered, this, guarded([this, kind] { DeleteTemplate(kind); }));
    connect(fEdit[kind], &QAction::triggered, this, guarded([this, kind] { EditTemplate(kind); }));
    connect(list, &QListWidget::itemDoubleClicked, this, guarded([this, kind] { EditTemplate(kind); }));
    connect(list, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    connect(list, &QListWidget::itemClicked, this, [this] { UpdateButtons(); });
  }
  auto* buttons = new QDialogButtonBox(this);
  btnClose = buttons->addButton(TrQ("Close"), QDialogButtonBox::RejectRole);
  btnClose->setObjectName("btnClose");
  // Closing has nothing to save or discard: each accepted editor and each confirmed deletion has
  // already posted its own request.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);
}

// The two loads are merely posted here and fill the lists later. UpdateButtons runs at once so
// that the actions that need a selection start out disabled.
void TDBAdminTemplatesForm::AfterConstruction() {
  TBaseDBDialog::AfterConstruction();
  LoadList(tkHour);
  LoadList(tkMusic);
  UpdateButtons();
}

// Changing templates takes at least manager level. The actions test this themselves as well as the
// buttons, since a double click or an accepted editor bypasses the button state.
bool TDBAdminTemplatesForm::Editable() const { return fDatabase && fDatabase->GetUserLevel() >= ulManager; }

// True as well when nothing has been requested yet, because all_of over an empty list holds.
bool TDBAdminTemplatesForm::Idle() const {
  return std::all_of(fRequests.begin(), fRequests.end(), [](const TDBRequestHandle& h) { return h->Finished(); });
}

// Finished handles are dropped before the new one is added, which keeps the list from growing with
// the life of the window. Idle relies on requests being registered here.
TDBRequestHandle TDBAdminTemplatesForm::Track(TDBRequestHandle iHandle) {
  std::erase_if(fRequests, [](const TDBRequestHandle& h) { return h->Finished(); });
  fRequests.push_back(iHandle);
  return iHandle;
}

void TDBAdminTemplatesForm::UpdateButtons() {
  for (TKind kind : {tkHour, tkMusic}) {
    const bool selected = List(kind)->currentRow() >= 0;
    fNew[kind]->setEnabled(Editable());
    fDelete[kind]->setEnabled(Editable() && selected);
    // Copy needs the same rights and selection as Delete and takes over its state, so the line
    // above has to run first.
    fCopy[kind]->setEnabled(fDelete[kind]->isEnabled());
    // Edit needs no manager level: others may open a template to look at it, and OpenEditor then
    // refuses to store.
    fEdit[kind]->setEnabled(selected);
  }
}

// The first function reads the list through the queue, the second fills the widget. Capturing the
// bare path pointer is fine because it points to a string literal.
void TDBAdminTemplatesForm::LoadList(TKind iKind) {
  const char* path = kListPaths[iKind];
  Track(fQueue->Post<TRef<IPersistentArray>>(
      this, [path](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) { return ReadList(iDB, path); },
      [this, iKind](TRef<IPersistentArray>& iList) {
        // The reply is kept beside the widget, and row i of one must stay entry i of the other:
        // the selected row is what leads to the template's "_id".
        fTemplates[iKind] = iList;
        QListWidget* list = List(iKind);
        list->clear();
        // An entry without a name still gets a blank row; skipping it would shift all later rows
        // against fTemplates.
        for (int i = 0; i < iList->GetCount(); ++i)
          list->addItem(QString::fromStdString(EntryString(iList, i, "Name")));
        UpdateButtons();
      }));
}

// Builds the template in memory and passes row -1, which makes Store create it. Nothing reaches
// the database if the editor is cancelled.
void TDBAdminTemplatesForm::NewTemplate(TKind iKind) {
  if (!Editable()) return;
  if (iKind == tkHour) {
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(fInstance, true);
    hour->SetName(Tr("New template"));
    // A new hour template does not start empty: it gets a start-of-hour item, a random fill and an
    // end-of-hour item, added in that order.
    hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(MakeRef<TStartOfHourDBTemplateItem>(fInstance).Get())));
    hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(MakeRef<TRandomFillDBTemplateItem>(fInstance).Get())));
    hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(MakeRef<TEndOfHourDBTemplateItem>(fInstance).Get())));
    OpenEditor(iKind, TRef<ISerializable>(static_cast<IDBTemplate*>(hour.Get())), -1);
  } else {
    TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(fInstance);
    music->SetField("Name", Variant(Tr("New music template")));
    OpenEditor(iKind, TRef<ISerializable>(static_cast<IDBMusicTemplate*>(music.Get())), -1);
  }
}

// Fetches the selected template through the queue and hands it to iThen together with its row.
// iThen runs later, and not at all if nothing is selected or the load fails.
void TDBAdminTemplatesForm::LoadSelected(TKind iKind, const std::function<void(const TRef<ISerializable>&, int)>& iThen) {
  const int row = List(iKind)->currentRow();
  // Covers no selection, a list that has not arrived yet and a row beyond the cached reply.
  if (row < 0 || !fTemplates[iKind] || row >= fTemplates[iKind]->GetCount()) return;
  // The ID is taken now, so a selection that changes while the request waits does not change which
  // template is loaded.
  const std::string id = EntryString(fTemplates[iKind], row, "_id");
  Track(fQueue->Post<TRef<ISerializable>>(
      this,
      [iKind, id](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        // Both branches convert to the same reference type, because a lambda without a declared
        // return type must deduce one type from all its returns.
        if (iKind == tkHour) return TRef<ISerializable>(iDB->LoadTemplate(id).Get());
        return TRef<ISerializable>(iDB->LoadMusicTemplate(id).Get());
      },
      [iThen, row, iKind, id](TRef<ISerializable>& iTemplate) {
        // The stored forms do not carry the row: the list's "_id" names it.
        if (iKind == tkHour)
          Supports<IDBTemplate>(iTemplate)->SetID(id);
        else
          Supports<IDBMusicTemplate>(iTemplate)->SetID(id);
        iThen(iTemplate, row);
      },
      [this](std::exception_ptr iError) {
        ShowError(Format(Tr("Error loading template: %s"), ErrorText(iError).c_str()), this);
      }));
}

// Copies the template as the database holds it, not anything cached here. Clearing the ID and
// passing row -1 turn the loaded object into a new template, so the original is not overwritten.
void TDBAdminTemplatesForm::CopyTemplate(TKind iKind) {
  if (!Editable()) return;
  LoadSelected(iKind, [this, iKind](const TRef<ISerializable>& iTemplate, int) {
    if (iKind == tkHour) {
      TRef<IDBTemplate> hour = Supports<IDBTemplate>(iTemplate);
      hour->SetID("");
      // With untranslated texts, "Morning" becomes "Morning (Copy)". The user can still change it
      // in the editor before anything is stored.
      hour->SetName(hour->GetName() + " " + Tr("(Copy)"));
    } else {
      TRef<IDBMusicTemplate> music = Supports<IDBMusicTemplate>(iTemplate);
      music->SetID("");
      music->SetField("Name", Variant(music->GetField("Name").AsString() + " " + Tr("(Copy)")));
    }
    OpenEditor(iKind, iTemplate, -1);
  });
}

// Unlike a copy, this passes the row on, so that Store replaces the existing template and updates
// that row's text.
void TDBAdminTemplatesForm::EditTemplate(TKind iKind) {
  LoadSelected(iKind, [this, iKind](const TRef<ISerializable>& iTemplate, int iRow) { OpenEditor(iKind, iTemplate, iRow); });
}

// The editor gets the very object that is stored afterwards, so its changes must be in iTemplate
// by the time it is accepted. The unique_ptr destroys the dialog on return.
void TDBAdminTemplatesForm::OpenEditor(TKind iKind, const TRef<ISerializable>& iTemplate, int iRow) {
  if (!iTemplate) return;
  std::unique_ptr<QDialog> editor;
  if (iKind == tkHour)
    editor.reset(MakeForm<TDBAdminTemplateEditForm>(this, Supports<IDBTemplate>(iTemplate), fDatabase, fInstance));
  else
    editor.reset(MakeForm<TDBAdminMusicTemplateEditForm>(this, Supports<IDBMusicTemplate>(iTemplate), fDatabase, fInstance));
  // The level is tested after the dialog has closed, so a user below manager may open the editor
  // and press OK without anything being written.
  if (editor->exec() != QDialog::Accepted || !Editable()) return;
  Store(iKind, iTemplate, iRow);
}

// A row of -1 creates a template, any other replaces the one listed there. The body is serialized
// before posting, so the worker does not touch the template object itself.
void TDBAdminTemplatesForm::Store(TKind iKind, const TRef<ISerializable>& iTemplate, int iRow) {
  TRef<IPersistentStorage> body = iTemplate->Save(0);
  const std::string name = iTemplate->GetField("Name").AsString();
  std::string id;
  if (iRow >= 0) id = iKind == tkHour ? Supports<IDBTemplate>(iTemplate)->GetID() : Supports<IDBMusicTemplate>(iTemplate)->GetID();
  // An existing hour template with ID "abc" goes by PUT to "/hourtemplates/abc"; a new one goes by
  // POST to "/hourtemplates/".
  const std::string path = iRow >= 0 ? kListPaths[iKind] + id : kListPaths[iKind];
  const std::string method = iRow >= 0 ? "PUT" : "POST";
  Track(fQueue->Post<bool>(
      this,
      [method, path, body](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        iDB->ProcessRequest(method, path, body, nullptr, nullptr);
        return true;
      },
      [this, iKind, iRow, name](bool) {
        if (iRow < 0) {
          // The reply to the POST is not read, so the new entry's "_id" and its place in the list
          // come from loading the list again.
          LoadList(iKind);
        } else if (QListWidgetItem* entry = List(iKind)->item(iRow)) {
          // The cached reply keeps the old name.
          entry->setText(QString::fromStdString(name));
        }
      },
      [this](std::exception_ptr iError) {
        ShowError(Format(Tr("Error saving template: %s"), ErrorText(iError).c_str()), this);
      }));
}

// Asks first, then deletes through the queue. The path is built from the ID before posting, so it
// does not depend on the row staying where it is.
void TDBAdminTemplatesForm::DeleteTemplate(TKind iKind) {
  const int row = List(iKind)->currentRow();
  if (!Editable() || row < 0 || !fTemplates[iKind] || row >= fTemplates[iKind]->GetCount()) return;
  if (!ConfirmYesNo(Tr("Delete template? This cannot be undone."), false, this)) return;
  const std::string id = EntryString(fTemplates[iKind], row, "_id");
  const std::string path = kListPaths[iKind] + id;
  // The entry goes once the database has let the row go; a failure leaves the list as it is.
  Track(fQueue->Post<bool>(
      this,
      [path](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        iDB->ProcessRequest("DELETE", path, nullptr, nullptr, nullptr);
        return true;
      },
      [this, iKind, id](bool) {
        // Looks the entry up by its ID instead of reusing the old row, since another deletion or a
        // reload may have moved it while the request was waiting.
        for (int i = 0; fTemplates[iKind] && i < fTemplates[iKind]->GetCount(); ++i)
          if (EntryString(fTemplates[iKind], i, "_id") == id) {
            // The cached entry and the widget's row go together, at the same index, or later
            // clicks would act on the wrong template.
            fTemplates[iKind]->Delete(i);
            // takeItem removes the item from the widget and passes its ownership to the caller,
            // hence the delete.
            delete List(iKind)->takeItem(i);
            break;
          }
        UpdateButtons();
      }));
}

// ---- the grid's model and delegate -------------------------------------------------------------------------

class TTemplateGridModel : public QAbstractTableModel {
 public:
  // The model stores no cells of its own; it asks the form for every slot. After a change in the
  // tables a repaint is therefore enough. The form is also its parent and so outlives it.
  explicit TTemplateGridModel(TDBAdminTemplateGridForm* iForm) : QAbstractTableModel(iForm), fForm(iForm) {}
  // A table has no child rows, so any valid parent must report zero here and in columnCount.
  int rowCount(const QModelIndex& iParent) const override { return iParent.isValid() ? 0 : kHours; }
  int columnCount(const QModelIndex& iParent) const override { return iParent.isValid() ? 0 : kDays; }
  QVariant data(const QModelIndex& iIndex, int iRole) const override {
    if (!iIndex.isValid() || fForm->SubPlaylistCount() == 0) return {};
    uint32_t color = 0;
    // Columns are days and rows are hours, which is the order SlotName expects. The colour stays 0
    // when the slot is empty or its template is unknown.
    const std::string name = fForm->SlotName(iIndex.column(), iIndex.row(), &color);
    if (iRole == Qt::DisplayRole) return QString::fromStdString(name);
    // Splits 0xRRGGBB into its channels: 0x808000 gives red 128, green 128, blue 0.
    if (iRole == Qt::ForegroundRole) return QColor((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
    return {};
  }
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override {
    if (iRole != Qt::DisplayRole) return {};
    static const char* const kDayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    if (iOrientation == Qt::Horizontal) return iSection >= 0 && iSection < kDays ? TrQ(kDayNames[iSection]) : QVariant();
    // Rows are labelled with the hour itself, 0 to 23, where Qt's default would count from 1.
    return QString::number(iSection);
  }
  // Every cell again; the selection stays.
  void Refresh() { emit dataChanged(index(0, 0), index(kHours - 1, kDays - 1)); }

 private:
  // Not owned; it is the QObject parent as well.
  TDBAdminTemplateGridForm* fForm;
};

namespace {

// The template's name in its colour, 2 pixels in from the cell's corner.
class TTemplateCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The style draws the cell without its text, including the selection, and the name is painted on
  // top. That way the template's colour stays visible in selected cells, where the style would
  // pick its own text colour.
  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    QStyleOptionViewItem option = iOption;
    initStyleOption(&option, iIndex);
    option.text.clear();
    const QWidget* widget = option.widget;
    (widget ? widget->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &option, iPainter, widget);
    // Read from the model again, because the text in the option has just been cleared.
    const QString name = iIndex.data(Qt::DisplayRole).toString();
    if (name.isEmpty()) return;
    // The view uses the same painter for the other cells, so the changed pen must not leak out.
    iPainter->save();
    iPainter->setPen(iIndex.data(Qt::ForegroundRole).value<QColor>());
    const QRect text = iOption.rect.adjusted(2, 2, 0, 0);
    iPainter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, name);
    iPainter->restore();
  }
};

}  // namespace

// ---- Template Assignments -----------------------------------------------------------------------------------

struct TDBAdminTemplateGridForm::TLoaded {
  // The result of the loading request, filled on the worker and taken over by Arrived. The
  // position in this list is also the index into Assignment and the number in the request paths.
  TRef<IStrings> SubPlaylists;
  // Index 0 holds the hour templates, index 1 the music templates.
  std::array<TRef<IPersistentArray>, 2> Lists;
  // Read as [sub-playlist][kind][day][hour].
  std::vector<TTables> Assignment;
};

TDBAdminTemplateGridForm::TDBAdminTemplateGridForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                                   const TRef<IInstanceData>& iInstance)
    : TBaseDBDialog(iOwner, iInstance, iDatabase), fQueue(TDBRequestQueue::Of(iDatabase)) {
  setObjectName("DBAdminTemplateGridForm");
  setWindowTitle(TrQ("Template Assignments"));
  resize(900, 640);
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel(TrQ("To change an assignment, select one or more slots and then right-click your selection."), this);
  note->setWordWrap(true);
  layout->addWidget(note);
  tcSubPlaylists = new QTabBar(this);
  tcSubPlaylists->setObjectName("tcSubPlaylists");
  // Stays hidden unless Arrived finds more than one sub-playlist to choose from.
  tcSubPlaylists->setVisible(false);
  layout->addWidget(tcSubPlaylists);
  tcKind = new QTabBar(this);
  tcKind->setObjectName("tcKind");
  tcKind->addTab(TrQ("Hour Template"));
  tcKind->addTab(TrQ("Music Template"));
  layout->addWidget(tcKind);

  sgGrid = new QTableView(this);
  sgGrid->setObjectName("sgGrid");
  fModel = new TTemplateGridModel(this);
  sgGrid->setModel(fModel);
  sgGrid->setItemDelegate(new TTemplateCellDelegate(sgGrid));
  sgGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  sgGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
  sgGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // With the scroll bar permanently shown, the width that UpdateColumnWidths subtracts for it does
  // not depend on the window's height.
  sgGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  sgGrid->verticalHeader()->setFixedWidth(kHourColumnWidth);
  sgGrid->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  sgGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  sgGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  sgGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  // Lets eventFilter see the grid's resize events and fit the day columns to the new width.
  sgGrid->installEventFilter(this);
  // QTableView offers no access to its corner button, so it is looked up among the children, and
  // the label is left out if none is found. Disabling the button stops a click on "Hour" from
  // selecting the whole grid.
  if (auto* corner = sgGrid->findChild<QAbstractButton*>()) {
    auto* hour = new QLabel(TrQ("Hour"), corner);
    hour->setAlignment(Qt::AlignCenter);
    auto* cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(0, 0, 0, 0);
    cornerLayout->addWidget(hour);
    sgGrid->setCornerButtonEnabled(false);
  }
  sgGrid->setVisible(false);
  layout->addWidget(sgGrid, 1);

  pmHour = new QMenu(this);
  pmMusic = new QMenu(this);
  for (QMenu* menu : {pmHour, pmMusic}) {
    QAction* none = menu->addAction(TrQ("Delete Assignment"));
    // The other actions carry their index in the template list, starting at 0, so -1 is free to
    // mean an empty slot.
    none->setData(-1);
    menu->addSeparator();
    // QMenu::triggered fires for actions added later too, so the templates that Arrived appends
    // need no connection of their own.
    connect(menu, &QMenu::triggered, this, [this](QAction* iAction) { AssignSelection(iAction->data().toInt()); });
  }
  connect(sgGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& iPos) {
    // For a scroll area the position is relative to the viewport, not the widget; mapping it from
    // the grid itself would shift the menu by the size of the headers.
    if (QMenu* menu = CurrentMenu()) menu->popup(sgGrid->viewport()->mapToGlobal(iPos));
  });

  auto* row = new QHBoxLayout();
  btnImport = new QPushButton(TrQ("Import..."), this);
  btnImport->setObjectName("btnImport");
  btnExport = new QPushButton(TrQ("Export..."), this);
  btnExport->setObjectName("btnExport");
  btnOk = new QPushButton(TrQ("OK"), this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(TrQ("Cancel"), this);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(btnImport);
  row->addWidget(btnExport);
  row->addStretch(1);
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  layout->addLayout(row);
  connect(btnImport, &QPushButton::clicked, this, [this] { RunGuarded([this] { ImportClick(); }, this); });
  connect(btnExport, &QPushButton::clicked, this, [this] { RunGuarded([this] { ExportClick(); }, this); });
  connect(btnOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(tcKind, &QTabBar::currentChanged, this, [this](int iIndex) { SetKind(iIndex); });
  connect(tcSubPlaylists, &QTabBar::currentChanged, this, [this](int iIndex) { SetSubPlaylist(iIndex); });
  // Nothing can be saved, imported or exported before the tables are there. Arrived decides which
  // of the buttons to enable.
  for (QPushButton* b : {btnOk, btnImport, btnExport}) b->setEnabled(false);
}

TDBAdminTemplateGridForm::~TDBAdminTemplateGridForm() {
  // The callbacks of the load use this window, and its result is of no use once the window is
  // gone.
  if (fLoadRequest) fLoadRequest->Cancel();
}

void TDBAdminTemplateGridForm::AfterConstruction() {
  TBaseDBDialog::AfterConstruction();
  // Created before the request is posted, because the request takes it as its last argument and
  // reports its steps to it.
  fProgress = TRef<IProgressIndicator>(MakeRef<TProgressFormWrapper>(fInstance, true, 0, Tr("Loading assignments...")).Get());
  fLoadRequest = fQueue->Post<TLoaded>(
      this,
      [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
        TLoaded loaded;
        // Other users of this connection object wait until everything is read.
        iDB->BeginUpdate();
        // BeginUpdate needs its EndUpdate on both ways out. The catch block restores the
        // connection and passes the exception on, so the request still counts as failed.
        try {
          loaded.SubPlaylists = iDB->GetSubPlaylists();
          // An empty list stands in for a missing one, so that the count below is simply 0.
          if (!loaded.SubPlaylists) loaded.SubPlaylists = NewStrings();
          for (int kind = 0; kind < 2; ++kind) loaded.Lists[static_cast<size_t>(kind)] = ReadList(iDB, kListPaths[kind]);
          const int count = loaded.SubPlaylists->GetCount();
          // One step is counted per sub-playlist, although each takes two requests.
          if (iProgress) iProgress->SetMax(count);
          loaded.Assignment.resize(static_cast<size_t>(count));
          for (int n = 0; n < count; ++n) {
            if (iProgress) iProgress->SetCurrentItem(loaded.SubPlaylists->GetItem(n));
            // For sub-playlist 2 this reads "/hourtemplateassignments/2" and then
            // "/musictemplateassignments/2". A reply that is not an array leaves that table empty
            // instead of failing the load.
            for (int kind = 0; kind < 2; ++kind) {
              TRef<IPersistentStorage> reply =
                  iDB->ProcessRequest("GET", Format(kAssignmentPaths[kind], n), nullptr, nullptr, nullptr);
              TRef<IPersistentArray> array = reply ? reply->AsArray() : nullptr;
              TTemplateAssignments& table = loaded.Assignment[static_cast<size_t>(n)][static_cast<size_t>(kind)];
              if (array)
                ParseTemplateAssignments(array, table);
              else
                table = TTemplateAssignments{};
            }
            if (iProgress) iProgress->StepIt();
          }
        } catch (...) {
          iDB->EndUpdate();
          throw;
        }
        iDB->EndUpdate();
        return loaded;
      },
      [this](TLoaded& iLoaded) {
        // The progress display is released before the window fills itself or, below, before the
        // error message appears.
        fProgress = nullptr;
        Arrived(iLoaded);
      },
      [this](std::exception_ptr iError) {
        fProgress = nullptr;
        ShowRequestError(iError, this);
        // Without its tables the window has nothing to edit, so a failed load closes it after the
        // message.
        reject();
      },
      fProgress);
  // Cancelling the loading drops its result: the window closes then.
  auto* watch = new QTimer(this);
  connect(watch, &QTimer::timeout, this, [this, watch] {
    // Polls until the request has ended in any way, then stops. After a normal end the callbacks
    // do the rest; the window is closed from here only if the request was cancelled and Arrived
    // has not run.
    if (!fLoadRequest || !fLoadRequest->Finished()) return;
    watch->stop();
    if (!fLoaded && fLoadRequest->Canceled()) {
      fProgress = nullptr;
      reject();
    }
  });
  watch->start(50);
}

bool TDBAdminTemplateGridForm::Editable() const { return fDatabase && fDatabase->GetUserLevel() >= ulManager; }

// Takes over the loaded data and brings the window to life. The tables and template entries are
// set before the grid is refreshed and shown, since the model reads them through SlotName.
void TDBAdminTemplateGridForm::Arrived(TLoaded& iLoaded) {
  fSubPlaylists = iLoaded.SubPlaylists;
  fAssignment = std::move(iLoaded.Assignment);
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<TTemplateEntry>& entries = fTemplates[static_cast<size_t>(kind)];
    QMenu* menu = kind == 0 ? pmHour : pmMusic;
    const TRef<IPersistentArray>& list = iLoaded.Lists[static_cast<size_t>(kind)];
    for (int i = 0; list && i < list->GetCount(); ++i) {
      entries.push_back({EntryString(list, i, "_id"), EntryString(list, i, "Name"), TemplateColor(i)});
      QAction* item = menu->addAction(QString::fromStdString(entries.back().Name));
      // The index into entries, which AssignSelection turns back into the template's ID. Menu and
      // entries must therefore keep the same order.
      item->setData(i);
      item->setEnabled(Editable());
    }
    // The first action is "Delete Assignment", added in the constructor; the templates come after
    // the separator.
    menu->actions().front()->setEnabled(Editable());
  }
  const int count = SubPlaylistCount();
  if (count > 1) {
    // A tab bar emits currentChanged when its first tab is added, which would call SetSubPlaylist
    // in the middle of the setup.
    const QSignalBlocker blocker(tcSubPlaylists);
    for (int i = 0; i < count; ++i) tcSubPlaylists->addTab(QString::fromStdString(fSubPlaylists->GetItem(i)));
    tcSubPlaylists->setVisible(true);
  }
  // Without a sub-playlist there is no table to show: the grid stays disabled and OK closes at once.
  btnOk->setEnabled(Editable());
  btnImport->setEnabled(count > 0);
  btnExport->setEnabled(count > 0);
  sgGrid->setEnabled(count > 0);
  // From here on CurrentMenu and OkClick respond, and the watch timer no longer treats the load as
  // abandoned.
  fLoaded = true;
  SetKind(tcKind->currentIndex());
  sgGrid->setVisible(true);
  UpdateColumnWidths();
}

// Called by the tab bar and usable from code. Setting the tab emits currentChanged and enters here
// once more, but the index matches by then, so it ends there. Changes to the sub-playlist left
// behind stay in fAssignment.
void TDBAdminTemplateGridForm::SetSubPlaylist(int iIndex) {
  if (iIndex < 0 || iIndex >= SubPlaylistCount()) return;
  fSubPlaylist = iIndex;
  if (tcSubPlaylists->currentIndex() != iIndex) tcSubPlaylists->setCurrentIndex(iIndex);
  fModel->Refresh();
}

// Switches between hour (0) and music (1) assignments. The tab bar is kept in step as in
// SetSubPlaylist, and anything else, such as the -1 of an empty bar, is ignored.
void TDBAdminTemplateGridForm::SetKind(int iKind) {
  if (iKind < 0 || iKind > 1) return;
  fKind = iKind;
  if (tcKind->currentIndex() != iKind) tcKind->setCurrentIndex(iKind);
  fModel->Refresh();
}

// Null means that assignments cannot be changed now: too low a level, still loading, or no
// sub-playlist. AssignSelection uses it as the same test.
QMenu* TDBAdminTemplateGridForm::CurrentMenu() const {
  if (!Editable() || !fLoaded || SubPlaylistCount() == 0) return nullptr;
  return fKind == 0 ? pmHour : pmMusic;
}

// Finds the name for a slot of the table shown. oColor may be null and is written only when the
// template is found, so callers must initialize it.
std::string TDBAdminTemplateGridForm::SlotName(int iDay, int iHour, uint32_t* oColor) const {
  if (fSubPlaylist >= SubPlaylistCount() || iDay < 0 || iDay >= kDays || iHour < 0 || iHour >= kHours) return {};
  const std::string& id = Table(fSubPlaylist, fKind)[static_cast<size_t>(iDay)][static_cast<size_t>(iHour)];
  if (id.empty()) return {};
  for (const TTemplateEntry& entry : fTemplates[static_cast<size_t>(fKind)])
    if (entry.ID == id) {
      if (oColor) *oColor = entry.Color;
      return entry.Name;
    }
  // A template that no longer exists: kept in the table, drawn blank.
  return {};
}

// Writes one template into all selected slots, or clears them for a negative index. The change
// stays in memory until OK sends it.
void TDBAdminTemplateGridForm::AssignSelection(int iIndex) {
  if (!CurrentMenu()) return;
  const std::vector<TTemplateEntry>& entries = fTemplates[static_cast<size_t>(fKind)];
  // The size is cast to int so that -1 compares as a negative number and passes; as an unsigned
  // value it would look too large.
  if (iIndex >= static_cast<int>(entries.size())) return;
  const std::string id = iIndex < 0 ? std::string() : entries[static_cast<size_t>(iIndex)].ID;
  TTemplateAssignments& table = fAssignment[static_cast<size_t>(fSubPlaylist)][static_cast<size_t>(fKind)];
  for (const QModelIndex& cell : sgGrid->selectionModel()->selectedIndexes())
    table[static_cast<size_t>(cell.column())][static_cast<size_t>(cell.row())] = id;
  // The model keeps no copy of the cells, so repainting the viewport picks up the new names.
  sgGrid->viewport()->update();
}

// Exports the table shown, that is one sub-playlist and one kind, with any changes not saved yet.
// IDs whose template no longer exists are written as well.
void TDBAdminTemplateGridForm::ExportTable(const std::string& iFilename) {
  if (SubPlaylistCount() == 0) return;
  WriteFileAtomic(iFilename, TemplateAssignmentsToXML(Table(fSubPlaylist, fKind)));
}

// Replaces the whole table shown, so slots the file does not mention become empty. Like any other
// edit it reaches the database with OK.
void TDBAdminTemplateGridForm::ImportTable(const std::string& iFilename) {
  if (SubPlaylistCount() == 0) return;
  std::string text;
  {
    std::ifstream in(iFilename, std::ios::binary);
    // Thrown rather than shown here; when the call comes from the Import button, it passes through
    // RunGuarded.
    if (!in) throw EMessage(Format(Tr("Cannot open %s"), iFilename.c_str()));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }
  const std::vector<TTemplateEntry>& entries = fTemplates[static_cast<size_t>(fKind)];
  // IDs are checked against the templates of the kind shown. Hour assignments imported under the
  // music tab are thus dropped as missing, unless an ID happens to exist there too.
  TTemplateAssignmentImport result = TemplateAssignmentsFromXML(text, [&entries](const std::string& iID) {
    return std::any_of(entries.begin(), entries.end(), [&iID](const TTemplateEntry& e) { return e.ID == iID; });
  });
  // Leaves before the assignment below, so an unusable file does not change the table.
  if (!result.Valid) {
    ShowError(Tr("Invalid input file."), this);
    return;
  }
  // Taken over even if some templates were missing: the known ones are kept, and the message after
  // it explains the gaps.
  fAssignment[static_cast<size_t>(fSubPlaylist)][static_cast<size_t>(fKind)] = result.Table;
  if (result.MissingTemplates)
    ShowError(Tr("The import file contained one or more references to templates that don't exist anymore."), this);
  sgGrid->viewport()->update();
}

void TDBAdminTemplateGridForm::ExportClick() {
  if (SubPlaylistCount() == 0) return;
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Tr("Export...");
  request.Filters = {std::string(Tr("XML File")) + " (*.xml)"};
  request.Extensions = {".xml"};
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // A cancelled dialog, or one without a file, ends here with nothing written.
  if (answer.Accepted && !answer.Files.empty()) ExportTable(answer.Files.front());
}

void TDBAdminTemplateGridForm::ImportClick() {
  if (SubPlaylistCount() == 0) return;
  TFileDialogRequest request;
  request.Title = Tr("Import...");
  request.Filters = {std::string(Tr("XML file")) + " (*.xml)", std::string(Tr("All files")) + " (*)"};
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (answer.Accepted && !answer.Files.empty()) ImportTable(answer.Files.front());
}

void TDBAdminTemplateGridForm::OkClick() {
  // fSaving keeps a second click from starting another chain of requests while one is under way.
  if (!fLoaded || fSaving || !btnOk->isEnabled()) return;
  if (SubPlaylistCount() == 0) {
    accept();
    return;
  }
  fSaving = true;
  // The maximum equals the number of requests, since SaveFrom sends both kinds of a sub-playlist
  // in one and steps once for it.
  fProgress = TRef<IProgressIndicator>(
      MakeRef<TProgressFormWrapper>(fInstance, true, SubPlaylistCount(), Tr("Saving assignments...")).Get());
  SaveFrom(0);
}

// One sub-playlist per call, so that a cancel takes effect between sub-playlists: those sent stay
// saved and the window stays open.
void TDBAdminTemplateGridForm::SaveFrom(int iSubPlaylist) {
  // Each call sends one sub-playlist and its success callback starts the next. With three,
  // SaveFrom(0) leads to 1 and then 2; there 2 + 1 < 3 fails and the window is accepted.
  if (fProgress) fProgress->SetCurrentItem(fSubPlaylists->GetItem(iSubPlaylist));
  // The bodies are built before posting and captured by value, so the worker does not read
  // fAssignment while the window may still change it.
  std::array<TRef<IPersistentArray>, 2> bodies;
  for (int kind = 0; kind < 2; ++kind)
    bodies[static_cast<size_t>(kind)] = TemplateAssignmentsToArray(Table(iSubPlaylist, kind));
  fQueue->Post<bool>(
      this,
      [bodies, iSubPlaylist](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        // Both kinds go in one request, so a cancel cannot fall between the hour and the music
        // table of the same sub-playlist.
        for (int kind = 0; kind < 2; ++kind)
          iDB->ProcessRequest("PUT", Format(kAssignmentPaths[kind], iSubPlaylist),
                              TRef<IPersistentStorage>(bodies[static_cast<size_t>(kind)].Get()), nullptr, nullptr);
        return true;
      },
      [this, iSubPlaylist](bool) {
        const bool canceled = fProgress && fProgress->WasCanceled();
        if (fProgress) fProgress->StepIt();
        if (!canceled && iSubPlaylist + 1 < SubPlaylistCount()) {
          // Not a deep recursion: the call posts the next request and returns at once.
          SaveFrom(iSubPlaylist + 1);
          return;
        }
        fProgress = nullptr;
        fSaving = false;
        if (!canceled) accept();
      },
      [this](std::exception_ptr iError) {
        // An error ends the chain. The window stays open with its tables, and since fSaving is
        // reset, OK can be pressed again; it then starts over at the first sub-playlist.
        fProgress = nullptr;
        fSaving = false;
        ShowRequestError(iError, this);
      });
}

// Divides what the hour column and the scroll bar leave among the seven days. At a width of 876
// with a 16 pixel scroll bar, 800 / 7 gives 114 per day, and the 2 pixels left over stay unused.
void TDBAdminTemplateGridForm::UpdateColumnWidths() {
  const int scroll = sgGrid->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff
                         ? sgGrid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sgGrid)
                         : 0;
  // A grid narrower than the hour column and scroll bar would give a negative width, so the result
  // is held at 0.
  const int day = std::max((sgGrid->width() - kHourColumnWidth - scroll) / kDays, 0);
  for (int c = 0; c < kDays; ++c) sgGrid->setColumnWidth(c, day);
}

// Only observes the resize and passes the event on, so the grid still handles it itself.
bool TDBAdminTemplateGridForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched == sgGrid && iEvent->type() == QEvent::Resize) UpdateColumnWidths();
  return TBaseDBDialog::eventFilter(iWatched, iEvent);
}

}  // namespace tarvok::gui
