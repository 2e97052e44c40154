// The standard layer: bad input, the language's own rules where fpc differs, clocks, files, host
// overrides and host lists handed over as copies.
#include <gtest/gtest.h>

#include "platform/text_encoding.h"
#include "script_run.h"
#include "scriptlang/bindings.h"
#include "scriptlang/string_list.h"
#include "test_util.h"

namespace tarvok::scriptlang::test {
namespace {

// Runs short scripts through compiler and executor and checks what they can observe of the
// standard routines: exceptions with their positions, printed text, the clock, files and host
// functions. Tests that need only a script and its result go through RunScript, which returns
// early with the messages when compiling fails. Tests that set a clock or a registry compile the
// script and drive TExec themselves, installing the output and clock callbacks before Run.
// Expected values are spelled out in full, so a change of wording, rounding or line ending in the
// standard layer shows up here.
TEST(ScriptStandard, BadInputRaisesAtItsPosition) {
  struct TCase {
    const char* code;
    const char* cls;
    const char* text;
    // Both count from 1 and point at the failing operation, not at the statement. In "  i :=
    // StrToInt('x');" the call begins at column 8; for "  l.Add('x');" the dot at column 4 is
    // reported, and for "  WriteLn(l[3]);" the index at column 13.
    uint32_t row, col;
  };
  const TCase cases[] = {
      {"var i: Integer;\nbegin\n  i := StrToInt('x');\nend.", "EConvertError", "\"x\" is an invalid integer", 3, 8},
      {"var s: string;\nbegin\n  s := Format('%d', ['a']);\nend.", "EConvertError", "Invalid argument index in format \"%d\"", 3, 8},
      {"var s: string;\nbegin\n  s := Format('%d %d', [1]);\nend.", "EConvertError", "Invalid argument index in format \"%d %d\"", 3, 8},
      {"var d: TDateTime;\nbegin\n  d := EncodeDate(2023, 2, 29);\nend.", "EConvertError",
       "2023-2-29 is not a valid date specification", 3, 8},
      {"var f: TFileStream;\nbegin\n  f := TFileStream.Create('/nonexistent/x.bin', fmOpenRead);\nend.", "EMessage",
       "Unable to open file \"/nonexistent/x.bin\"", 3, 19},
      {"var l: TStringList;\nbegin\n  l := TStringList.Create;\n  l.Free;\n  l.Add('x');\nend.", "EAccessViolation",
       "Access to a freed object", 5, 4},
      {"var l: TStringList;\nbegin\n  l := TStringList.Create;\n  WriteLn(l[3]);\nend.", "EStringListError",
       "List index (3) out of bounds", 4, 13},
      {"var b: Boolean;\nbegin\n  b := StrToBool('maybe');\nend.", "EConvertError", "\"maybe\" is not a valid boolean.", 3, 8},
      {"var i: Int64;\nbegin\n  i := StrToInt64('-9223372036854775809');\nend.", "EConvertError",
       "\"-9223372036854775809\" is an invalid integer", 3, 8},
      {"var w: Word;\nbegin\n  w := DaysInAMonth(2023, 13);\nend.", "EConvertError", "2023-13 is not a valid month", 3, 8},
      {"var d: TDateTime;\nbegin\n  d := StrToDate('2024-02-30');\nend.", "EConvertError",
       "\"2024-02-30\" is not a valid date format", 3, 8},
      {"var s: string;\nbegin\n  s := DupeString('ab', 300000000);\nend.", "EOutOfMemory", "Out of memory", 3, 8},
      {"var d: Double;\nbegin\n  d := Sqrt(-1);\nend.", "EInvalidOp", "Invalid floating point operation", 3, 8},
      {"var d: Double;\nbegin\n  d := StrToFloat('3,5');\nend.", "EConvertError", "\"3,5\" is an invalid float", 3, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = RunScript(c.code);
    // An assertion, since after a failed compile the script never ran and the error fields are
    // still empty. It leaves the whole test, so the remaining cases are skipped too.
    ASSERT_EQ(r.messages, "");
    EXPECT_EQ(r.errorClass, c.cls);
    EXPECT_EQ(r.error, c.text);
    EXPECT_EQ(r.row, c.row);
    EXPECT_EQ(r.col, c.col);
  }
}

// Where fpc's run-time library differs by design (byte-wise AnsiString lists, upper-casing through
// the code page, keeping "name=" when a value is cleared, wrapping Val), these pin the Delphi rules.
TEST(ScriptStandard, OwnRulesWhereFpcDiffers) {
  struct TCase {
    const char* code;
    const char* output;
  };
  // Some results worked out: UpperCase and LowerCase change ASCII letters only, so é and É stay.
  // 'é€😀' has length 4, as the emoji takes two UTF-16 units. 'X' counts as a duplicate of 'x'
  // because the list ignores case. 3, 6 and 255 written without separators read 36255. CompareStr
  // returns the difference of the units, 233 - 101 = 132. Nine nines still fit an Integer and the
  // tenth does not, hence code 10, while $FFFFFFFF is taken as a 32-bit pattern and gives -1.
  const TCase cases[] = {
      {"begin WriteLn(UpperCase('é€😀 abc'), LowerCase('ÉX')); end.", "é€😀 ABCÉx\n"},
      {"var l: TStringList;\nbegin l := TStringList.Create; l.Add('é€😀'); WriteLn(Length(l[0])); end.", "4\n"},
      {"var l: TStringList;\nbegin l := TStringList.Create; l.Add('a=1'); l.Add('b=2'); l.Values['a'] := ''; "
       "WriteLn(l.CommaText); end.",
       "b=2\n"},
      {"var l: TStringList;\nbegin l := TStringList.Create; l.Sorted := True; l.Duplicates := dupError; l.Add('x');\n"
       "  try l.Add('X'); except on E: Exception do WriteLn(E.Message); end; end.",
       "String list does not allow duplicates\n"},
      {"begin WriteLn(Format('%g', [1 / 3]), ' ', FloatToStr(-0.0), ' ', FloatToStr(1E-6)); end.",
       "0.33333333333333331 0 1E-6\n"},
      {"begin WriteLn(Format('%5s|%-5s|%.2s', ['ab', 'ab', 'abcdef'])); end.", "   ab|ab   |ab\n"},
      {"begin WriteLn(VarIsNull(Null), ' ', VarToStr(Null), '|', VarToStr(12)); end.", "TRUE |12\n"},
      {"var r: TRect; p: TPoint;\nbegin r := Rect(1, 2, 3, 4); p := Point(5, 6); WriteLn(r.Right, p.Y, clRed); end.", "36255\n"},
      // whole UTF-16 text: units compared, characters cased, surrogate pairs kept whole
      {"begin WriteLn(CompareStr('é', 'e'), ' ', AnsiUpperCase('éß€😀 abc'), ' ', AnsiLowerCase('ÉX'), ' ', UpCase('é'), "
       "ReverseString('a😀b'), ' ', Length(LeftStr('😀x', 1))); end.",
       "132 Éß€😀 ABC éx éb😀a 1\n"},
      // an overflowing whole number is an error at the digit that overflows (fpc wraps it)
      {"var i, c: Integer;\nbegin Val('99999999999', i, c); WriteLn(i, ' ', c); Val('$FFFFFFFF', i, c); WriteLn(i, ' ', c); end.",
       "0 10\n-1 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = RunScript(c.code);
    EXPECT_EQ(r.messages, "");
    // An exception would also cut the output short; checking it first puts the cause into the
    // failure report.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.output, c.output);
  }
}

// Drives TExec directly because RunScript has no parameter for a clock. A fixed time makes the
// expected text exact.
TEST(ScriptStandard, NowDateAndTimeComeFromTheInstanceClock) {
  TCompileOptions options;
  options.testOutput = true;
  auto compiled = CompileScript(
      "begin WriteLn(FormatDateTime('yyyy-mm-dd hh:nn:ss', Now), ' ', Round(Date), ' ', FormatDateTime('hh:nn', Time)); end.",
      options);
  ASSERT_TRUE(compiled.Ok()) << compiled.messages.Text();
  TExec exec(compiled.program);
  std::string out;
  exec.SetOutput([&](std::string_view s) { out += s; });
  exec.SetClock([] { return 45351.75; });  // 2024-02-29 18:00
  exec.Run();
  // The fraction 0.75 is 18 of 24 hours. Round(Date) also proves that Date drops the fraction:
  // 45351.75 would round to 45352.
  EXPECT_EQ(out, "2024-02-29 18:00:00 45351 18:00\n");
}

TEST(ScriptStandard, ListsAndStreamsReadByTheEncodingRuleAndSaveAtomically) {
  tarvok::test::TempDir dir;
  std::string legacy = (dir / "legacy.txt").string();
  {
    std::ofstream f(legacy, std::ios::binary);
    f << "caf\xE9\r\nline2\r\n";  // Windows-1252, as files moved from Windows are
  }
  std::string saved = (dir / "saved.txt").string();
  std::string stream = (dir / "stream.bin").string();
  auto r = RunScript("var l: TStringList; f: TFileStream;\nbegin\n  l := TStringList.Create;\n  l.LoadFromFile('" + legacy +
                     "');\n  WriteLn(l.Count, ' ', l[0], ' ', Length(l[0]));\n  l.Add('é€😀');\n  l.SaveToFile('" + saved +
                     "');\n  f := TFileStream.Create('" + stream + "', fmCreate);\n  f.Write('abc', 3);\n  WriteLn(f.Size);\nend.");
  EXPECT_EQ(r.messages, "");
  EXPECT_EQ(r.error, "");
  // The byte E9 followed by a carriage return is not valid UTF-8, so the loader has to read it as
  // Windows-1252 for é to come out as one character and the length to be 4.
  EXPECT_EQ(r.output, "2 café 4\n3\n");
  // Saving writes UTF-8 without a byte order mark and with plain line feeds, whatever encoding and
  // line ends the loaded file had.
  EXPECT_EQ(tarvok::test::ReadFile(saved), "café\nline2\né€😀\n");
  // Three bytes, one for each character: the UTF-16 form of the text does not reach the stream.
  EXPECT_EQ(tarvok::test::ReadFile(stream), "abc");
  // Only the three named files may be left, so a temporary file that a save did not rename or
  // remove fails the test.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_TRUE(e.path().filename() == "legacy.txt" || e.path().filename() == "saved.txt" || e.path().filename() == "stream.bin")
        << e.path();
}

TEST(ScriptStandard, HostDeclarationsWinAndHostListsArriveAsCopies) {
  // The test keeps its own reference to the list, so it can look at the host's side after the
  // script has changed what it was given.
  auto live = std::make_shared<TStringsImpl>();
  live->items = {"PLAYER 1-1 START", "PLAYER 1-1 STOP"};
  auto reg = std::make_shared<TBindingRegistry>();
  // Same name as the standard IntToStr; the "#" in the result tells which of the two the script
  // called.
  reg->AddFunction("function IntToStr(Value: Int64): string;", [](int64_t v) { return "#" + std::to_string(v); });
  // The lambda returns the same object on each call, so the copy has to be made between this
  // function and the script.
  reg->AddFunction("function GetPortOn: TStringList;", [live]() { return live; });
  reg->Freeze();
  TCompileOptions options;
  options.testOutput = true;
  options.registry = reg;
  auto compiled = CompileScript(
      "var l: TStringList;\nbegin\n  WriteLn(IntToStr(5));\n  l := GetPortOn;\n  l[0] := 'changed';\n  l.Add('more');\n"
      "  WriteLn(l.Count, ' ', l[0]);\nend.",
      options);
  ASSERT_TRUE(compiled.Ok()) << compiled.messages.Text();
  TExec exec(compiled.program);
  std::string out;
  exec.SetOutput([&](std::string_view s) { out += s; });
  exec.Run();
  EXPECT_EQ(out, "#5\n3 changed\n");
  // The script's list grew to three entries and lost its first text, while the host's list still
  // has two and the old one.
  EXPECT_EQ(live->items.size(), 2u);
  EXPECT_EQ(live->items[0], "PLAYER 1-1 START");
}

TEST(ScriptStandard, WhatIsNotOffered) {
  for (const char* name : {"CreateOleObject('Word.Application')", "TForm.Create(nil)", "MessageDlg('x', 0, 0, 0)"}) {
    SCOPED_TRACE(name);
    auto r = RunScript(std::string("begin\n  ") + name + ";\nend.");
    // The names must be rejected at compile time, as messages holds compiler messages only.
    // Searching for part of the text leaves the reported position open.
    EXPECT_NE(r.messages.find("Undeclared identifier"), std::string::npos) << r.messages;
  }
}

}  // namespace
}  // namespace tarvok::scriptlang::test
