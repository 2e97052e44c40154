// The program's file types on the desktop, in the role that file associations play: a shared-MIME
// package "mime/packages/tarvok.xml" with one type per extension and a desktop entry
// "applications/tarvok.desktop" that opens desktops and desktop templates with "-o", both below the
// user's data folder ($XDG_DATA_HOME, default ~/.local/share) and written atomically; the desktop's
// databases are then rebuilt by update-mime-database and update-desktop-database. Nothing outside
// those two files is written or removed.
//
//   TDesktopFileTypes types;                       // the running program
//   if (!types.ClaimedByOthers(".qzp")) ...        // another MIME package has "*.qzp"
//   types.Register(ProgramFileTypes());            // raises with the first failure
//   for (const std::string& error : types.Unregister()) ...
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarvok::gui {

struct TProgramFileType {
  const char* Extension;  // ".qzd"
  const char* ProgID;     // "Tarvok.Desktop"; the MIME type is made from it
  const char* Word;       // "Desktop": the description is the product caption, a blank and its translation
  bool Opens;             // the program opens such files ("-o"); the desktop entry lists its type
};

// The program's eight file types in the order they are registered.
const std::vector<TProgramFileType>& ProgramFileTypes();

// "application/x-tarvok-desktop" for "Tarvok.Desktop".
std::string MimeTypeOf(const TProgramFileType& iType);
// "J&T BRENLO Desktop".
std::string FileTypeDescription(const TProgramFileType& iType);

class TDesktopFileTypes {
 public:
  // iProgram: the program the desktop entry starts; empty: the running one. The data folders are
  // taken from the environment now.
  explicit TDesktopFileTypes(std::string iProgram = {});

  // The two files; empty when neither XDG_DATA_HOME nor HOME gives a data folder.
  std::string PackageFile() const;
  std::string EntryFile() const;

  // Whether a MIME package other than ours, in the user's or the system's data folders, gives the
  // glob "*" + iExtension to a type that is not one of ours (globs compare without regard to case
  // unless marked case-sensitive). The packages are read once per object.
  bool ClaimedByOthers(const std::string& iExtension) const;

  // Writes the package with iTypes and the desktop entry, then rebuilds the databases. Raises
  // EOSError or EMessage with the first failure; the files written before it stay.
  void Register(const std::vector<TProgramFileType>& iTypes) const;
  // Removes the two files and rebuilds the databases; the text of each failure, empty when all
  // went. A file that is already gone is no failure.
  std::vector<std::string> Unregister() const;

  static std::string PackageXML(const std::vector<TProgramFileType>& iTypes);
  // Raises EMessage for a program path with control characters, which no Exec line can carry.
  static std::string DesktopEntry(const std::string& iProgram, const std::vector<TProgramFileType>& iTypes);
  // One argument of an Exec line: in double quotes with the reserved characters escaped, "%" as
  // "%%", then escaped once more as a string value.
  static std::string ExecArgument(const std::string& iArgument);

 private:
  struct TForeignGlobs {
    std::set<std::string> Folded;  // lower case
    std::set<std::string> Exact;   // case-sensitive globs
  };
  void ReadForeignGlobs(const std::string& iPackagesFolder, TForeignGlobs& ioGlobs) const;

  std::string fProgram;
  std::string fDataHome;  // with a trailing "/", or empty
  std::vector<std::string> fDataDirs;
  mutable std::shared_ptr<TForeignGlobs> fForeign;
};

}  // namespace tarvok::gui
