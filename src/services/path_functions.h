// Helpers for item locations, paths, file searches, shell links and the program's built-in resources.
//
//   GetFilenameKind("HTTP://radio/live")              fltNetwork
//   RebasePath("/srv/Data", "/mnt/Data", "/srv/Data/a.mp3")   "/mnt/Data/a.mp3"
//   FindFiles("/srv/music/*.mp3", true)               the start folder's files, then deeper ones
//   static const TResourceRegistration logo("LOGO", "PNG", kLogoBytes);   // at namespace scope
//   std::string png = LoadResourceBytes("LOGO", "PNG");
#pragma once

#include <string>
#include <string_view>

#include "classes/enums.h"
#include "classes/strings.h"

namespace tarvok {

// Where an item's file name points.
TARVOK_ENUM(TFileLocationType, "flt", (fltLocal, fltNetwork, fltDatabase, fltRAM, fltEmpty));

// fltEmpty for ""; by the beginning, in any letter case: "http:", "https:", "ftp:" fltNetwork,
// "ram:" fltRAM, "dbserver:" fltDatabase; anything else fltLocal.
TFileLocationType GetFilenameKind(const std::string& iFilename);

// The file name without its folder ("/a/b.tar.gz" gives "b.tar.gz"); "/" and "\" both end a folder.
std::string ExtractFileName(const std::string& iPath);

// The last extension of the file name with its dot ("/a/b.tar.gz" gives ".gz"), "" for none.
std::string ExtractFileExt(const std::string& iPath);

// The file name without folder and without its last extension ("/a/b.tar.gz" gives "b.tar"). Both
// "/" and "\" end a folder, as stored paths may come from Windows; a leading dot starts no extension.
std::string ExtractFileNameWithoutExt(const std::string& iPath);

// iNewRoot and the rest when iPath begins with iOldRoot, each root taken with a trailing delimiter
// (exact, case-sensitive comparison: root "/srv/Data" does not cover "/srv/Data2/x"); otherwise iPath.
std::string RebasePath(const std::string& iOldRoot, const std::string& iNewRoot, const std::string& iPath);

// The full paths of the files (not folders; hidden ones included) that match the mask of iPattern
// ("folder/mask", mask with "*" and "?", case-sensitive; "*.*" matches every name) in its folder
// and, with iRecursive, breadth-first in its sub-folders (hidden ones left out), each folder in the
// order the file system gives. A folder reached twice through links is searched once; folders that
// cannot be read are passed over.
TRef<IStrings> FindFiles(const std::string& iPattern, bool iRecursive);

// Whether something exists at iPath (links followed), and whether it is a regular file. While a
// TFolderListingScope lives on the calling thread, a folder asked about often is listed once and
// answered from that listing (a folder that is not there answers for all its names at once);
// otherwise, and for links and entries of unknown type, the file system is asked each time. The
// answers are those of std::filesystem::exists and is_regular_file.
bool PathExists(const std::string& iPath);
bool IsRegularFile(const std::string& iPath);

// Keeps the folder listings of PathExists and IsRegularFile for its lifetime on this thread, for a
// bulk job such as an import that asks about side files of thousands of files in a few folders. A
// scope made inside another shares the outer one's listings. Files that appear or go while it
// lives may be missed: keep it no longer than the job.
class TFolderListingScope {
 public:
  TFolderListingScope();
  ~TFolderListingScope();
  TFolderListingScope(const TFolderListingScope&) = delete;
  TFolderListingScope& operator=(const TFolderListingScope&) = delete;

 private:
  bool fOwner = false;
};

// The target of a shell link. Linux has none of these: the path comes back as it is.
std::string ResolveShellLink(const std::string& iPath);

// Resources are byte arrays compiled into the program, registered at start by static objects.
// Names and types compare without regard to letter case; a later registration of the same pair
// replaces the earlier one.
void RegisterResource(const std::string& iName, const std::string& iType, std::string_view iBytes);

struct TResourceRegistration {
  TResourceRegistration(const char* iName, const char* iType, std::string_view iBytes) {
    RegisterResource(iName, iType, iBytes);
  }
};

// The bytes of a registered resource; EMessage "Resource not found: %s (%s)" when there is none.
std::string LoadResourceBytes(const std::string& iName, const std::string& iType);
// Whether a resource of that name and type is registered.
bool ResourceExists(const std::string& iName, const std::string& iType);

}  // namespace tarvok
