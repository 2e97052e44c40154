// The base of database import filters and the reading of line-based import files.
#include "playlist/db_importers.h"

#include <string_view>
#include <vector>

#include "platform/system_utils.h"
#include "platform/translate.h"

namespace tarvok {
namespace {

// Loads a whole import file into memory, decodes it, splits it into lines and passes them in order
// to ImportLine, whose result becomes the progress indicator's current item. GetEncoding decides
// the decoding: a value selects DecodeAs, none leaves the raw bytes to DecodeText.
bool StartsWith(std::string_view iText, std::string_view iPrefix) { return iText.substr(0, iPrefix.size()) == iPrefix; }

// The text of a file's bytes read in iEncoding; a byte-order mark of that encoding is skipped.
std::string DecodeAs(std::string_view iBytes, TTextEncoding iEncoding) {
  switch (iEncoding) {
    case TTextEncoding::Utf8:
    case TTextEncoding::Utf8Bom:
      // The mark is optional under both UTF-8 values; left in, it would become part of the first
      // line.
      if (StartsWith(iBytes, "\xEF\xBB\xBF")) iBytes.remove_prefix(3);
      return ValidUtf8(iBytes);
    case TTextEncoding::Windows1252:
      return Windows1252ToUtf8(iBytes);
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE: {
      const bool little = iEncoding == TTextEncoding::Utf16LE;
      if (StartsWith(iBytes, little ? std::string_view("\xFF\xFE") : std::string_view("\xFE\xFF")))
        iBytes.remove_prefix(2);
      std::u16string units;
      // Testing i + 1 drops an odd last byte, so 5 bytes give 2 units, and it also copes with
      // empty input.
      for (size_t i = 0; i + 1 < iBytes.size(); i += 2) {
        // Unsigned bytes keep values from 0x80 up from being sign-extended into the other half.
        // The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
        const auto first = static_cast<unsigned char>(iBytes[i]);
        const auto second = static_cast<unsigned char>(iBytes[i + 1]);
        units.push_back(static_cast<char16_t>(little ? first | second << 8 : second | first << 8));
      }
      return Utf16ToUtf8(units);
    }
  }
  return DecodeText(iBytes).text;
}

}  // namespace

std::string TBaseDBImporter::GetClassTypeDescription(const std::string&) { return Tr("Database content import filter"); }

std::optional<TTextEncoding> TLineBasedDBImporter::GetEncoding() { return std::nullopt; }

std::vector<std::string> TLineBasedDBImporter::SplitLines(const std::string& iText) { return SplitTextLines(iText); }

void TLineBasedDBImporter::ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                                      const TRef<IPlaylist>& iModified, const TRef<IPlaylist>& iNew,
                                      const TRef<IProgressIndicator>& iProgressIndicator) {
  TRef<IProgressIndicator> progress = iProgressIndicator;
  // Works on the local copy because the parameter is const; the calls below use progress without a
  // null check.
  EnsureProgressIndicator(progress);
  const std::string bytes = ReadFileBytes(iFilename);
  const std::optional<TTextEncoding> encoding = GetEncoding();
  const std::vector<std::string> lines = SplitLines(encoding ? DecodeAs(bytes, *encoding) : DecodeText(bytes).text);
  progress->SetMax(static_cast<int64_t>(lines.size()));
  progress->StartProgress();
  // Stops the indicator on failure as well, then passes the error on. Lines before the failing one
  // have already been imported, and nothing here undoes them.
  try {
    for (const std::string& line : lines) {
      progress->StepIt();
      progress->SetCurrentItem(ImportLine(iDatabase, line, iModified, iNew));
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
}

}  // namespace tarvok
