// The CSV importer, the printable HTML page and the custom text export.
#include "playlist/text_filters.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "services/tarvok_instance.h"
#include "services/path_functions.h"
#include "playlist/templates.h"
#include "classes/text_functions.h"
#include "platform/atomic_file.h"
#include "platform/datetime_format.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/text_encoding.h"
#include "platform/translate.h"
#include "playlist/item_creation.h"

namespace tarvok {
namespace {

// The page around the item rows; "%PLAYLISTTITLE%" stands for the escaped title.
const char kPageHeader[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\r\n"
    "<html>\r\n"
    "<head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\r\n"
    "<title>%PLAYLISTTITLE%</title>\r\n"
    "<style type=\"text/css\">\r\n"
    "body { font-family: Arial; }\r\n"
    "span.itemtitle { font-weight: bold; }\r\n"
    "tr.item { border: 1px solid #808080; }\r\n"
    "td.itemduration, td.itemramp { text-align: right; }\r\n"
    "td.itemending { text-align: center; }\r\n"
    "table.playlist { table-layout: fixed; border-collapse: collapse; border: 1px solid #808080; }\r\n"
    "</style>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<h1>%PLAYLISTTITLE%</h1>\r\n"
    "<table class=\"playlist\" width=\"100%\">\r\n"
    "<colgroup><col width=\"1*\"><col width=\"8*\"><col width=\"3*\"><col width=\"2*\"><col width=\"1*\"></colgroup>";
// Closes the table, body and html elements that the header opens, so the two texts have to be
// changed together. Neither ends with a line break; JoinLines adds it.
const char kPageFooter[] =
    "</table>\r\n"
    "</body>\r\n"
    "</html>";

// Name and type have to match those THTMLPlaylistExporter::SavePlaylist passes to
// LoadResourceBytes.
const TResourceRegistration kHeaderResource("PLAYLISTEXPORT_HEADER", "TEXT", kPageHeader);
const TResourceRegistration kFooterResource("PLAYLISTEXPORT_FOOTER", "TEXT", kPageFooter);

// One row of the entity table. The name stands without "&" and ";", which EscapeHTML puts around
// it.
struct TEntity {
  char32_t CodePoint;
  const char* Name;
};

// The named character entities of HTML 4.01, and the apostrophe's, by code point.
constexpr TEntity kEntities[] = {
    {34, "quot"}, {38, "amp"}, {39, "apos"}, {60, "lt"}, {62, "gt"}, {160, "nbsp"}, {161, "iexcl"}, {162, "cent"},
    {163, "pound"}, {164, "curren"}, {165, "yen"}, {166, "brvbar"}, {167, "sect"}, {168, "uml"}, {169, "copy"},
    {170, "ordf"}, {171, "laquo"}, {172, "not"}, {173, "shy"}, {174, "reg"}, {175, "macr"}, {176, "deg"},
    {177, "plusmn"}, {178, "sup2"}, {179, "sup3"}, {180, "acute"}, {181, "micro"}, {182, "para"}, {183, "middot"},
    {184, "cedil"}, {185, "sup1"}, {186, "ordm"}, {187, "raquo"}, {188, "frac14"}, {189, "frac12"}, {190, "frac34"},
    {191, "iquest"}, {192, "Agrave"}, {193, "Aacute"}, {194, "Acirc"}, {195, "Atilde"}, {196, "Auml"},
    {197, "Aring"}, {198, "AElig"}, {199, "Ccedil"}, {200, "Egrave"}, {201, "Eacute"}, {202, "Ecirc"}, {203, "Euml"},
    {204, "Igrave"}, {205, "Iacute"}, {206, "Icirc"}, {207, "Iuml"}, {208, "ETH"}, {209, "Ntilde"}, {210, "Ograve"},
    {211, "Oacute"}, {212, "Ocirc"}, {213, "Otilde"}, {214, "Ouml"}, {215, "times"}, {216, "Oslash"},
    {217, "Ugrave"}, {218, "Uacute"}, {219, "Ucirc"}, {220, "Uuml"}, {221, "Yacute"}, {222, "THORN"}, {223, "szlig"},
    {224, "agrave"}, {225, "aacute"}, {226, "acirc"}, {227, "atilde"}, {228, "auml"}, {229, "aring"}, {230, "aelig"},
    {231, "ccedil"}, {232, "egrave"}, {233, "eacute"}, {234, "ecirc"}, {235, "euml"}, {236, "igrave"},
    {237, "iacute"}, {238, "icirc"}, {239, "iuml"}, {240, "eth"}, {241, "ntilde"}, {242, "ograve"}, {243, "oacute"},
    {244, "ocirc"}, {245, "otilde"}, {246, "ouml"}, {247, "divide"}, {248, "oslash"}, {249, "ugrave"},
    {250, "uacute"}, {251, "ucirc"}, {252, "uuml"}, {253, "yacute"}, {254, "thorn"}, {255, "yuml"}, {338, "OElig"},
    {339, "oelig"}, {352, "Scaron"}, {353, "scaron"}, {376, "Yuml"}, {402, "fnof"}, {710, "circ"}, {732, "tilde"},
    {913, "Alpha"}, {914, "Beta"}, {915, "Gamma"}, {916, "Delta"}, {917, "Epsilon"}, {918, "Zeta"}, {919, "Eta"},
    {920, "Theta"}, {921, "Iota"}, {922, "Kappa"}, {923, "Lambda"}, {924, "Mu"}, {925, "Nu"}, {926, "Xi"},
    {927, "Omicron"}, {928, "Pi"}, {929, "Rho"}, {931, "Sigma"}, {932, "Tau"}, {933, "Upsilon"}, {934, "Phi"},
    {935, "Chi"}, {936, "Psi"}, {937, "Omega"}, {945, "alpha"}, {946, "beta"}, {947, "gamma"}, {948, "delta"},
    {949, "epsilon"}, {950, "zeta"}, {951, "eta"}, {952, "theta"}, {953, "iota"}, {954, "kappa"}, {955, "lambda"},
    {956, "mu"}, {957, "nu"}, {958, "xi"}, {959, "omicron"}, {960, "pi"}, {961, "rho"}, {962, "sigmaf"},
    {963, "sigma"}, {964, "tau"}, {965, "upsilon"}, {966, "phi"}, {967, "chi"}, {968, "psi"}, {969, "omega"},
    {977, "thetasym"}, {978, "upsih"}, {982, "piv"}, {8194, "ensp"}, {8195, "emsp"}, {8201, "thinsp"},
    {8204, "zwnj"}, {8205, "zwj"}, {8206, "lrm"}, {8207, "rlm"}, {8211, "ndash"}, {8212, "mdash"}, {8216, "lsquo"},
    {8217, "rsquo"}, {8218, "sbquo"}, {8220, "ldquo"}, {8221, "rdquo"}, {8222, "bdquo"}, {8224, "dagger"},
    {8225, "Dagger"}, {8226, "bull"}, {8230, "hellip"}, {8240, "permil"}, {8242, "prime"}, {8243, "Prime"},
    {8249, "lsaquo"}, {8250, "rsaquo"}, {8254, "oline"}, {8260, "frasl"}, {8364, "euro"}, {8465, "image"},
    {8472, "weierp"}, {8476, "real"}, {8482, "trade"}, {8501, "alefsym"}, {8592, "larr"}, {8593, "uarr"},
    {8594, "rarr"}, {8595, "darr"}, {8596, "harr"}, {8629, "crarr"}, {8656, "lArr"}, {8657, "uArr"}, {8658, "rArr"},
    {8659, "dArr"}, {8660, "hArr"}, {8704, "forall"}, {8706, "part"}, {8707, "exist"}, {8709, "empty"},
    {8711, "nabla"}, {8712, "isin"}, {8713, "notin"}, {8715, "ni"}, {8719, "prod"}, {8721, "sum"}, {8722, "minus"},
    {8727, "lowast"}, {8730, "radic"}, {8733, "prop"}, {8734, "infin"}, {8736, "ang"}, {8743, "and"}, {8744, "or"},
    {8745, "cap"}, {8746, "cup"}, {8747, "int"}, {8756, "there4"}, {8764, "sim"}, {8773, "cong"}, {8776, "asymp"},
    {8800, "ne"}, {8801, "equiv"}, {8804, "le"}, {8805, "ge"}, {8834, "sub"}, {8835, "sup"}, {8836, "nsub"},
    {8838, "sube"}, {8839, "supe"}, {8853, "oplus"}, {8855, "otimes"}, {8869, "perp"}, {8901, "sdot"},
    {8968, "lceil"}, {8969, "rceil"}, {8970, "lfloor"}, {8971, "rfloor"}, {9001, "lang"}, {9002, "rang"},
    {9674, "loz"}, {9824, "spades"}, {9827, "clubs"}, {9829, "hearts"}, {9830, "diams"}

};

// A binary search, so kEntities has to stay sorted by code point; an entry out of order could be
// missed. lower_bound gives the first entry that is not smaller, which need not be a match: 35
// lands on 38 ("amp"), and the comparison that follows turns that into null.
const char* EntityOf(char32_t iCodePoint) {
  const auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), iCodePoint,
                                   [](const TEntity& e, char32_t c) { return e.CodePoint < c; });
  return it != std::end(kEntities) && it->CodePoint == iCodePoint ? it->Name : nullptr;
}

// The code point at iPos of valid UTF-8 and the length of its bytes; a stray byte counts as itself.
char32_t NextCodePoint(std::string_view iText, size_t iPos, size_t& oLength) {
  // The cast keeps bytes from 0x80 on positive where char is signed; the comparisons and shifts
  // below rely on that.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(iText[i]); };
  const unsigned char lead = byte(iPos);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text is taken as a single byte, so nothing is read past
  // the end. iPos itself must lie within the text.
  if (iPos + length > iText.size()) length = 1;
  // The shifted mask strips the length marker from the lead byte: 0x1F for two bytes, 0x0F for
  // three, 0x07 for four. Each further byte then adds six bits. For "é" (C3 A9), 0xC3 gives 3, and
  // 3 * 64 + 0x29 is 233.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) code = (code << 6) | (byte(iPos + i) & 0x3F);
  // The length is at least 1, so the loops that advance by it come to an end.
  oLength = length;
  return code;
}

// Every character that Windows-1252 holds as its byte; the others as iUnmappable makes them.
template <class F>
std::string ToWindows1252(std::string_view iText, F&& iUnmappable) {
  std::string out;
  out.reserve(iText.size());
  for (size_t pos = 0; pos < iText.size();) {
    size_t length = 1;
    const char32_t code = NextCodePoint(iText, pos, length);
    std::string bytes;
    // One character is converted at a time, so a failure concerns that character alone and the
    // rest of the text still comes through.
    if (Utf8ToWindows1252(iText.substr(pos, length), bytes))
      out += bytes;
    else
      out += iUnmappable(code);
    pos += length;
  }
  return out;
}

// Covers drive letters only; ExpandRelativeTo tests for network shares with IsUNCPath. "C:a.mp3"
// without a separator does not count as absolute.
bool IsDriveAbsolute(const std::string& iName) {
  return iName.size() >= 3 && std::isalpha(static_cast<unsigned char>(iName[0])) && iName[1] == ':' &&
         (iName[2] == '\\' || iName[2] == '/');
}

// A relative local name is taken from the folder of the file that names it (the program never
// changes its working folder); absolute, Windows and network names stay as they are.
std::string ExpandRelativeTo(const std::string& iReferringFile, const std::string& iName) {
  // An empty name has to stay empty, since joined to the folder it would name the folder itself.
  if (iName.empty() || GetFilenameKind(iName) != fltLocal || iName[0] == '/' || IsUNCPath(iName) ||
      IsDriveAbsolute(iName))
    return iName;
  // "../audio/a.mp3" named in "/lists/day.csv" gives "/audio/a.mp3". If the referring file has no
  // folder part, the name stays relative.
  return (std::filesystem::path(iReferringFile).parent_path() / iName).lexically_normal().string();
}

// Every line gets the line break, the last one too; no lines give an empty text.
std::string JoinLines(const std::vector<std::string>& iLines) {
  std::string text;
  for (const std::string& line : iLines) text += line + "\r\n";
  return text;
}

// Goes on behind the inserted text, so a replacement that contains iWhat, such as a playlist title
// with the placeholder in it, is not replaced again and again. iWhat must not be empty, because an
// empty text is found at every position.
std::string ReplaceAll(std::string iText, const std::string& iWhat, const std::string& iBy) {
  for (size_t pos = iText.find(iWhat); pos != std::string::npos; pos = iText.find(iWhat, pos + iBy.size()))
    iText.replace(pos, iWhat.size(), iBy);
  return iText;
}

}  // namespace

// ---- encodings and escaping --------------------------------------------------------------------------

std::string EscapeHTML(std::string_view iText) {
  std::string out;
  // The length so far of the current run of blanks.
  size_t blanks = 0;
  for (size_t pos = 0; pos < iText.size();) {
    size_t length = 1;
    const char32_t code = NextCodePoint(iText, pos, length);
    if (code == U' ') {
      // Browsers fold neighbouring plain blanks into one. Alternating keeps the width of the run
      // and still leaves places to break the line: three blanks become " ", "&nbsp;" and " ". A
      // single blank stays plain.
      out += blanks++ % 2 == 0 ? " " : "&nbsp;";
    } else {
      // Any other character ends the run, so the next blank is a plain one again.
      blanks = 0;
      // "<" becomes "&lt;" and "é" becomes "&eacute;". A character without a name stays as UTF-8
      // and is left to the encoding step, HTMLToWindows1252.
      if (const char* name = EntityOf(code))
        out += Format("&%s;", name);
      else
        out.append(iText.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

// Works on a finished page: markup is ASCII and passes unchanged. A character outside the code
// page becomes a numeric reference, which names the Unicode code point whatever the charset of the
// page; code point 1046 gives "&#1046;".
std::string HTMLToWindows1252(std::string_view iText) {
  return ToWindows1252(iText, [](char32_t iCode) { return Format("&#%u;", static_cast<unsigned>(iCode)); });
}

std::string TextToWindows1252(std::string_view iText, int& oLost) {
  // Starts from 0 on each call, so the count covers this text only. It counts characters, not
  // bytes: a lost character of three bytes adds 1 and leaves one "?".
  oLost = 0;
  return ToWindows1252(iText, [&](char32_t) {
    ++oLost;
    return std::string("?");
  });
}

// Counts code points, not bytes and not visible signs: an "e" followed by a combining accent
// counts as 2. The loop header advances by the length that NextCodePoint sets in the body.
size_t Utf8Length(std::string_view iText) {
  size_t count = 0;
  for (size_t pos = 0, length = 1; pos < iText.size(); pos += length, ++count) NextCodePoint(iText, pos, length);
  return count;
}

// Cuts between code points, so no sequence is split. A count beyond the end gives the whole text,
// and 0 gives the empty text.
std::string Utf8Left(std::string_view iText, size_t iCount) {
  size_t pos = 0;
  for (size_t length = 1; pos < iText.size() && iCount > 0; pos += length, --iCount) NextCodePoint(iText, pos, length);
  return std::string(iText.substr(0, pos));
}

// ---- CSV -------------------------------------------------------------------------------------------------

void TCSVPlaylistImporter::ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour,
                                      int32_t, const TRef<IDatabase>& iReferenceDatabase,
                                      const TRef<IProgressIndicator>&) {
  const std::vector<std::string> values = SplitDelimitedList(iLine, ',');
  // Anchored only at the start, so "07:30:15" fits too. The hour needs both digits: "7:30" makes
  // the line invalid.
  TTarvokRegExpr time("^(\\d\\d):\\d\\d");
  if (values.size() < 2 || !time.Exec(values[0])) throw EInvalidLine();
  const int32_t hour = StrToIntSafe(time.GetMatch(1), 0);
  // The pattern lets through any two digits; 24 to 99 are turned away here.
  if (hour > 23) throw EInvalidLine();
  // -1 asks for the whole day. Lines of other hours are left out without a warning, and before
  // CreateItem, so they cost no database or file access.
  if (iHour != -1 && hour != iHour) return;

  TRef<IPlaylistItem> item;
  // A failure in one line does not end the import: it leaves a warning, and a dummy item with the
  // message keeps the place in the playlist.
  try {
    item = CreateItem(values, iReferenceDatabase);
  } catch (const std::exception& e) {
    AddWarning(e.what());
    item = CreateDummy(e.what(), Tr("Error"));
  }
  // Reached with null, for example, when the line has a time but neither an ID nor a file name;
  // nothing is added then.
  if (!item) return;
  // In a whole day the first item of every hour starts at its full hour.
  FixWhenHourChanges(item, hour, -1, iHour);
  iPlaylist->Add(TRef<IInterface>(item.Get()));
}

// The first filled column decides: 1 is the ID, 2 the external ID, 3 the file name. There is no
// second try with a later column if the lookup finds nothing. "08:00,,,jingles/a.mp3" has only the
// last one and so goes by file name.
TRef<IPlaylistItem> TCSVPlaylistImporter::CreateItem(const std::vector<std::string>& iValues,
                                                     const TRef<IDatabase>& iReferenceDatabase) {
  // A line may end early; columns it does not have read as empty.
  const auto value = [&](size_t i) { return i < iValues.size() ? iValues[i] : std::string(); };
  TRef<IPlaylistItem> item;
  if (!value(1).empty()) {
    item = CreateItemByID(value(1), iReferenceDatabase, nullptr, false);
  } else if (!value(2).empty()) {
    // External IDs are looked up through this connection, so without one the line cannot be
    // resolved.
    if (!fDBConnection) throw EMessage("Invalid database type for import by external ID");
    item = CreateItemByID(value(2), iReferenceDatabase, fDBConnection, true);
  } else if (!value(3).empty()) {
    const std::string filename = ExpandRelativeTo(fFilename, value(3));
    // The database is asked first, so a file it knows comes in as its entry; only an unknown file
    // is made into a new item from the file itself. The name has to be expanded before, as the
    // lookup takes the full path.
    item = iReferenceDatabase->ReverseLookup(filename);
    if (!item) item = Creators()->CreatePlaylistItemFromFile(fInstance, filename, AllFileImportTasks());
  }
  return item;
}

// ---- printable HTML --------------------------------------------------------------------------------------

void THTMLPlaylistExporter::SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                                         const TRef<IProgressIndicator>&) {
  if (!iPlaylist) throw EMessage("No playlist to save");
  std::vector<std::string> lines;
  {
    // The lock ends with this block: the list is read as one state, while encoding and writing the
    // file happen without holding it.
    TListReadLock lock(iPlaylist.Get());
    std::string title = iPlaylist->GetTitle();
    if (title.empty()) {
      // A playlist without a title is named after its base time; 0 or less means that none is set.
      const TDateTime baseTime = iPlaylist->GetBaseTime();
      title = baseTime <= 0 ? Tr("Untitled") : FormatDateTime("ddddd t", baseTime);
    }
    // Escaped before it goes into the page, because the replacement puts it into the markup as it
    // is.
    const std::string escapedTitle = EscapeHTML(title);
    lines.push_back(ReplaceAll(LoadResourceBytes("PLAYLISTEXPORT_HEADER", "TEXT"), "%PLAYLISTTITLE%", escapedTitle));
    for (int i = 0; i < iPlaylist->GetCount(); ++i) {
      TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
      lines.push_back("<tr class=\"item\">");
      lines.push_back(Format("<td class=\"itemposition\">%d</td>", i + 1));
      lines.push_back("<td>");
      lines.push_back("<span class=\"itemtitle\">" + EscapeHTML(item->GetTitle()) + "</span><br />");
      lines.push_back("<span class=\"itemartist\">" + EscapeHTML(item->GetArtist()) + "</span><br />");
      lines.push_back("</td>");
      lines.push_back("<td class=\"itemduration\">" +
                      EscapeHTML(FormatTimeValue("hh:nn:ss", true, item->GetEffectivePlaybackDuration())) + "</td>");
      // Without a source the ramps are measured from the cue-in, and those not after it are left
      // out. With cue-in 0 and ramps at 5 and 12 seconds the cell shows both, joined by "/"; an
      // item that is not cueable leaves it empty.
      lines.push_back("<td class=\"itemramp\">" + FormatRampDurations(item, nullptr, "nn:ss", "/", false, true, false) +
                      "</td>");
      // Tag text in the end type must not become markup of the page.
      lines.push_back("<td class=\"itemending\">" + EscapeHTML(item->GetEndType()) + "</td>");
      lines.push_back("</tr>");
    }
    lines.push_back(ReplaceAll(LoadResourceBytes("PLAYLISTEXPORT_FOOTER", "TEXT"), "%PLAYLISTTITLE%", escapedTitle));
  }
  // The charset named in kPageHeader has to agree with this encoding. The page is complete before
  // the file is touched, so an error while building it leaves an existing file alone.
  WriteFileAtomic(iFilename, HTMLToWindows1252(JoinLines(lines)));
}

// ---- custom text -----------------------------------------------------------------------------------------

void TCustomTextPlaylistExporter::SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                                               const TRef<IProgressIndicator>&) {
  if (!iPlaylist) throw EMessage("No playlist to save");
  // An fInstance that does not support the interface gives null, and with it no configuration. The
  // format is then empty, and each item becomes an empty line.
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  const std::string format = config ? config->ReadString(ccMain, "CustomTextExport", "Format", "") : std::string();
  std::vector<std::string> lines;
  {
    // Covers the items and their start times together, since both are read by index.
    TListReadLock lock(iPlaylist.Get());
    for (int i = 0; i < iPlaylist->GetCount(); ++i) {
      TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
      // The item's calculated start is passed as the time, so the date and time letters show when
      // the item is due and not when the export runs. No value filter is given: the values go into
      // a text, not into a file name.
      lines.push_back(ExpandTemplate(format, instance, item, "", iPlaylist->GetStartTime(i, sttCalculated),
                                     item->GetDuration()));
    }
  }
  int lost = 0;
  const std::string bytes = TextToWindows1252(JoinLines(lines), lost);
  // Lost characters do not stop the export. The warning comes after the write, so it is given only
  // if the write did not throw.
  WriteFileAtomic(iFilename, bytes);
  if (lost > 0) {
    const std::string warning =
        Format(Tr("%s: %d characters are not in the ANSI code page and were written as \"?\""), iFilename.c_str(), lost);
    AddWarning(warning);
    SystemLog(lcWarning, warning);
  }
}

}  // namespace tarvok
