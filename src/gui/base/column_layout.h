// The column layout of a list view's header (widths, order, sort column and direction), kept in
// the configuration store.
//
//   SaveColumnLayout(config, ccPreferences, "SystemLog", "", view->header());
//   // [SystemLog] ColumnWidths=136,400  ColumnOrder=0,1  SortColumn=0  SortDirection=Descending
//   LoadColumnLayout(config, ccPreferences, "SystemLog", "", view->header());   // false: none stored
//
// Keys are the prefix followed by "ColumnWidths", "ColumnOrder", "SortColumn" and "SortDirection";
// the sort keys are written and read only when the header shows its sort indicator.
#pragma once

#include <string>

#include "classes/interfaces.h"

class QHeaderView;

namespace tarvok {
class IConfiguration;
}

namespace tarvok::gui {

// Widths in column-index order ("0" for a hidden column), the column indexes in display order, and
// the sort column and direction.
void SaveColumnLayout(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                      const std::string& iPrefix, QHeaderView* iHeader);

// False, with nothing changed, when no widths are stored. A width of 0 hides its column, other
// widths leave the visibility as it is; entries that are no usable number, and order entries that
// name no column, are skipped.
bool LoadColumnLayout(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                      const std::string& iPrefix, QHeaderView* iHeader);

// Deletes the four keys: the next load finds no layout (a layout reset).
void DeleteColumnLayout(const TRef<IConfiguration>& iConfig, const std::string& iCategory, const std::string& iSection,
                        const std::string& iPrefix);

}  // namespace tarvok::gui
