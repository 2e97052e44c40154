// The filters of the program's file dialogs, in Qt's form: "Description (*.x *.y)" lines joined by ";;".
//
//   dialog.setNameFilter(QString::fromStdString(GetScriptFileFilter()));    // "Tarvok Script files (*.qzs);;..."
#pragma once

#include <string>
#include <vector>

#include "classes/factory_class.h"

namespace tarvok {

class IInstanceData;
class ITarvokInstance;

std::string GetDesktopFileFilter();
std::string GetDesktopSaveFileFilter();
std::string GetScriptFileFilter();
std::string GetActionListFileFilter();
// "Audio files" with every supported file extension of the instance.
std::string GetAudioFileFilter(const TRef<ITarvokInstance>& iInstance);
// "All supported files", one line per filter line of every class registered under IPlaylistImporter
// (in factory order; descriptions as the importer gives them), "All files". oClasses gets one entry
// per importer line: the n-th line after "All supported files" belongs to oClasses[n].
std::string GetPlaylistImportFilter(const TRef<IInstanceData>& iInstance, std::vector<TRef<IFactoryClass>>& oClasses);
std::string GetPlaylistImportFilterString(const TRef<IInstanceData>& iInstance);
// One line per filter line of every class registered under IPlaylistExporter (in factory order), and
// no "All files": oClasses gets the class of each line, oExtensions its pattern's extension from the
// last dot (".qzp").
std::string GetPlaylistExportFilter(const TRef<IInstanceData>& iInstance, std::vector<TRef<IFactoryClass>>& oClasses,
                                    std::vector<std::string>& oExtensions);

}  // namespace tarvok
