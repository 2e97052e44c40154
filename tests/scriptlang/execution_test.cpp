// The script machine: differential programs against fpc, compile errors, run-time errors and limits.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "script_run.h"
#include "script_test_util.h"

namespace tarvok::scriptlang::test {
namespace {

TEST(ScriptExecution, DifferentialProgramsPrintAsFpcBuiltThem) {
  auto files = FilesIn("diff", ".qzs");
  // An empty or misplaced folder would make the loop below pass without testing anything.
  ASSERT_GE(files.size(), 5u);
  tarvok::test::TempDir out;
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    // -O- switches the optimiser of fpc off, so the reference output comes from plainly compiled
    // code.
    auto build = FpcCompile(f, out.Path(), {"-O-"});
    ASSERT_TRUE(build.ok) << build.message;
    tarvok::test::TRunOptions env;
    // A fixed UTF-8 locale keeps the reference output independent of the settings of the machine
    // that runs the tests.
    env.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    auto expected = tarvok::test::RunProgram({build.exe.string()}, env);
    // A reference program that fails gives no usable expectation, so the test stops here instead
    // of comparing with its partial output.
    ASSERT_EQ(expected.exitCode, 0) << expected.out << expected.err;
    auto ours = RunScript(tarvok::test::ReadFile(f));
    EXPECT_EQ(ours.messages, "");
    EXPECT_EQ(ours.error, "");
    EXPECT_EQ(ours.output, expected.out);
  }
}

// Where fpc differs by design (x86-64 widening of 32-bit arithmetic, 80-bit Extended, shift counts
// of 64-bit constants), these pin the language's own rules.
TEST(ScriptExecution, OwnArithmeticRules) {
  struct TCase {
    const char* code;
    const char* output;
  };
  // Variables wrap at 32 bits while constant expressions do not: i + 1 gives -2147483648, but
  // MaxInt + 1 gives 2147483648. Shift counts of an Integer are taken modulo 32, so 33 shifts by 1
  // and yields 2. Byte(300) keeps 300 - 256 = 44. Round goes to the even neighbour at a half: 2.5
  // gives 2, -0.5 gives 0 and 1.5 gives 2. Low(Integer) div -1 must wrap, although the x86
  // division instruction traps on it. In the 'short' row z is 0, so evaluating the right side
  // would raise.
  const TCase cases[] = {
      {"var i: Integer; begin i := MaxInt; WriteLn(i + 1); end.", "-2147483648\n"},
      {"begin WriteLn(MaxInt + 1); end.", "2147483648\n"},
      {"var i: Integer; begin i := 1; WriteLn(i shl 33); end.", "2\n"},
      {"var c: Cardinal; i: Integer; begin c := 1; i := -1; WriteLn(c + i); end.", "0\n"},
      {"var e: Extended; begin e := 1 / 3; WriteLn(e); end.", " 3.3333333333333331E-001\n"},
      {"var b: Byte; begin b := Byte(300); WriteLn(b); end.", "44\n"},
      {"var d: Double; begin d := 0.1; WriteLn(Round(d * 25), ' ', Round(-0.5), ' ', Round(1.5)); end.", "2 0 2\n"},
      {"var i: Integer; begin i := Low(Integer); WriteLn(i div -1, ' ', i mod -1); end.", "-2147483648 0\n"},
      {"var x, z: Integer; begin x := 5; if (x > 3) or (1 div z = 0) then WriteLn('short'); end.", "short\n"},
      {"var a, b: Integer; begin WriteLn(a, b); end.", "00\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = RunScript(c.code);
    EXPECT_EQ(r.messages, "");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(ScriptExecution, CompileErrorsWhereTheyLie) {
  struct TCase {
    const char* code;
    const char* message;
  };
  // Each position is that of the offending token. In '  s := 1 + 'a'' the message sits on the
  // operator in column 10, in '  Str(i:0:2, s)' on the first colon in column 8. A wrong number of
  // arguments is reported at the routine's name, and an unsatisfied forward at its declaration,
  // although it is only known to be missing at the end.
  const TCase cases[] = {
      {"begin\n  x := 1;\nend.", "[Error] (2:3): Undeclared identifier: 'x'\n"},
      {"var i: Integer;\nbegin\n  i := 'text';\nend.", "[Error] (3:8): Incompatible types: 'Integer' and 'string'\n"},
      {"var i: Integer;\n    i: string;\nbegin end.", "[Error] (2:5): Identifier redeclared: 'i'\n"},
      {"procedure P(a: Integer); begin end;\nbegin\n  P(1, 2);\nend.", "[Error] (3:3): Too many actual parameters\n"},
      {"procedure P(a, b: Integer); begin end;\nbegin\n  P(1);\nend.", "[Error] (3:3): Not enough actual parameters\n"},
      {"const C = 5;\nbegin\n  C := 6;\nend.", "[Error] (3:3): Left side cannot be assigned to\n"},
      {"var i: Integer;\nbegin\n  for i := 1 to 3 do\n    i := 2;\nend.",
       "[Error] (4:5): Illegal assignment to for-loop variable 'i'\n"},
      {"begin\n  Break;\nend.", "[Error] (2:3): Break outside of a loop\n"},
      {"procedure Later; forward;\nbegin end.", "[Error] (1:1): Unsatisfied forward declaration: 'Later'\n"},
      {"var s: string;\nbegin\n  s := 1 + 'a';\nend.", "[Error] (3:10): Incompatible types: 'Integer' and 'string'\n"},
      {"begin\n  CreateOleObject('Word.Application');\nend.",
       "[Error] (2:3): Undeclared identifier: 'CreateOleObject'\n"},
      {"var s: string; i: Integer;\nbegin\n  Str(i:0:2, s);\nend.", "[Error] (3:8): Illegal use of ':'\n"},
      {"var i: Integer;\nbegin\n  i := Abs(i:2);\nend.", "[Error] (3:13): Illegal use of ':'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The whole message text is compared, so a second message caused by the first error would fail
    // the row too.
    EXPECT_EQ(RunScript(c.code).messages, c.message);
  }
}

TEST(ScriptExecution, RunTimeErrorsCarryClassTextAndPosition) {
  struct TCase {
    const char* code;
    const char* cls;
    const char* text;
    uint32_t row, col;
  };
  // Operators and index brackets carry the position: '  b := a div b' fails at column 10, the div,
  // and '  a[2] := 1' at column 4, the bracket. The bad values lie just outside the range where
  // possible: index 2 of a dynamic array of length 2 (valid are 0 and 1), s[3] of a two-character
  // string, index 4 of array[1..3]. The divisors b and d are never assigned and rely on globals
  // starting at zero.
  const TCase cases[] = {
      {"var a, b: Integer;\nbegin\n  b := a div b;\nend.", "EDivByZero", "Division by zero", 3, 10},
      {"var a: array of Integer;\nbegin\n  SetLength(a, 2);\n  a[2] := 1;\nend.", "ERangeError", "Range check error", 4, 4},
      {"type T = (x, y);\nvar v: T; i: Integer;\nbegin\n  i := 5;\n  v := T(i);\nend.", "ERangeError",
       "Range check error", 5, 8},
      {"var i: Integer; c: Char;\nbegin\n  i := -1;\n  c := Chr(i);\nend.", "ERangeError", "Range check error", 4, 8},
      {"var a: array of Integer;\nbegin\n  SetLength(a, -1);\nend.", "ERangeError", "Range check error", 3, 3},
      {"var s: string;\nbegin\n  s := 'ab';\n  s[3] := 'c';\nend.", "ERangeError", "Range check error", 4, 4},
      {"var d: Double;\nbegin\n  d := 1 / d;\nend.", "EZeroDivide", "Floating point division by zero", 3, 10},
      {"begin\n  raise Exception.Create('mine');\nend.", "Exception", "mine", 2, 3},
      {"var m: array[1..3] of Integer; i: Integer;\nbegin\n  i := 4;\n  m[i] := 1;\nend.", "ERangeError",
       "Range check error", 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = RunScript(c.code);
    // A script that did not compile has no run-time error to compare, so the row ends here.
    ASSERT_EQ(r.messages, "");
    EXPECT_EQ(r.errorClass, c.cls);
    EXPECT_EQ(r.error, c.text);
    EXPECT_EQ(r.row, c.row);
    EXPECT_EQ(r.col, c.col);
  }
}

TEST(ScriptExecution, EndlessRecursionOnASmallThreadStackIsACatchableStackOverflow) {
  // The addition after the inner call keeps every frame in use, so the recursion really goes
  // deeper with each call.
  const char* code =
      "function Down(n: Integer): Integer;\nbegin\n  Result := Down(n + 1) + 1;\nend;\n"
      "begin\n  try\n    Down(0);\n  except\n    on E: EStackOverflow do WriteLn(E.Message);\n  end;\nend.";
  TRunResult r;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // std::thread has no way to choose a stack size, hence pthreads. With only 256 KiB the machine
  // has to raise EStackOverflow before the native stack itself is exhausted, as that would kill
  // the process.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // A thread function of pthreads takes a single pointer, so the code and the place for the result
  // travel together. The struct lives on this thread's stack and stays valid because of the join
  // below.
  struct TArgs {
    const char* code;
    TRunResult* result;
  } args{code, &r};
  ASSERT_EQ(pthread_create(&thread, &attr,
                           [](void* p) -> void* {
                             auto* a = static_cast<TArgs*>(p);
                             *a->result = RunScript(a->code);
                             return nullptr;
                           },
                           &args),
            0);
  // The result may be read only after the join, since the other thread writes it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(r.messages, "");
  EXPECT_EQ(r.output, "Stack overflow\n");
}

TEST(ScriptExecution, StopFromAnotherThreadEndsAnEndlessLoopAndASleep) {
  // The three programs can be ended in different places: between the steps of a busy loop, in the
  // middle of a 60-second Sleep, and inside a recursion. The second and third also check that
  // finally and a bare except do not intercept the stop.
  for (const char* code : {"begin while True do ; end.", "begin try Sleep(60000); finally WriteLn('no'); end; end.",
                           "procedure P; begin P; end; begin try P; except WriteLn('caught'); end; end."}) {
    SCOPED_TRACE(code);
    TCompileOptions options;
    options.testOutput = true;
    auto compiled = CompileScript(code, options);
    ASSERT_TRUE(compiled.Ok()) << compiled.messages.Text();
    TExec exec(compiled.program);
    std::string output;
    exec.SetOutput([&](std::string_view s) { output += s; });
    // 1 << 30 is over a billion calls, so the depth limit does not end the recursion first.
    exec.SetCallDepthLimit(1 << 30);  // the third one only ends by the stop... or by the stack
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      exec.RequestStop();
    });
    bool stopped = false;
    try {
      exec.Run();
    } catch (const EScriptStopped&) {
      stopped = true;
    } catch (const EScriptError& e) {
      // an endless recursion may reach the machine's stack before the stop: that is caught by the script
      ADD_FAILURE() << e.what();
    }
    // The lambda refers to exec, which is destroyed at the end of this round of the loop.
    stopper.join();
    // Two endings are right. Normally the stop gets through; in the recursive program the stack
    // may run out first, and then the script catches that error and prints 'caught'.
    EXPECT_TRUE(stopped || output == "caught\n");
    // The finally block would print 'no', so the stop must leave the try without running it.
    EXPECT_EQ(output.find("no"), std::string::npos);
  }
}

TEST(ScriptExecution, LimitsOfMemoryAndBudget) {
  // The string doubles on each pass, so 26 doublings would make 2^26 = 67,108,864 characters, at
  // least the whole limit of 64u << 20 bytes. The error must also be catchable, with enough memory
  // left for the handler.
  auto r = RunScript(
      "var s: string;\nbegin\n  s := 'x';\n  try\n    while True do s := s + s;\n  except\n"
      "    on E: EOutOfMemory do WriteLn(E.Message);\n  end;\nend.",
      64u << 20);
  EXPECT_EQ(r.output, "Out of memory\n");
  // One request of 100,000,000 Integers of 4 bytes needs 400,000,000 bytes, far above the limit,
  // and must be refused as a whole.
  auto a = RunScript("var a: array of Integer;\nbegin\n  SetLength(a, 100000000);\nend.", 64u << 20);
  EXPECT_EQ(a.error, "Out of memory");
  // The budget is the third parameter. Running out of it is reported as a stop, not as a script
  // error.
  auto b = RunScript("begin while True do ; end.", 512u << 20, 100000);
  EXPECT_TRUE(b.stopped);
  // the lines of a list and the bytes of a stream count as well: a runaway list stops near the
  // limit, not after the process has grown past it
  TCompileOptions options;
  options.testOutput = true;
  // The bounds on the count tell how much a line is charged: 16,777,216 bytes over 100,000 to
  // 250,000 lines is about 67 to 168 bytes each. The list is freed in its handler, because the
  // stream in the second half needs the same memory again.
  auto compiled = CompileScript(
      "procedure Fill;\nvar l: TStringList; m: TMemoryStream; i: Integer;\nbegin\n  l := TStringList.Create;\n"
      "  try\n    while True do begin l.Add('a line longer than a slot holds: ' + IntToStr(i)); Inc(i); end;\n"
      "  except\n    on E: EOutOfMemory do begin i := l.Count; l.Free; WriteLn(E.Message, ' ', i > 100000, ' ', i < 250000); end;\n"
      "  end;\n  m := TMemoryStream.Create;\n  try\n    while True do m.Write('0123456789', 10);\n"
      "  except\n    on E: EOutOfMemory do begin i := m.Size; m.Free; WriteLn(E.Message, ' ', i > 4000000); end;\n  end;\n"
      "end;\nbegin Fill; end.",
      options);
  ASSERT_TRUE(compiled.Ok()) << compiled.messages.Text();
  TExec exec(compiled.program);
  // The limit belongs to the instance and is set before Run, so the whole script works under it.
  exec.SetMemoryLimit(16u << 20);
  std::string out;
  exec.SetOutput([&](std::string_view s) { out += s; });
  exec.Run();
  EXPECT_EQ(out, "Out of memory TRUE TRUE\nOut of memory TRUE\n");
  // The script kept everything in locals of Fill and freed both objects, so nothing may still be
  // counted although exec is alive.
  EXPECT_EQ(exec.heap.Used(), 0u);
}

// Appending grows a string in place; every path out of an append (its end, a part that raises,
// the memory limit) leaves the counted blocks consistent and gives their memory back.
TEST(ScriptExecution, AppendedStringsGiveTheirMemoryBack) {
  TCompileOptions options;
  options.testOutput = true;
  // At i = 5000 t takes the value of s, and the later appends to s must not show in t. The append
  // with StrToInt('bad') raises halfway and must leave s as it was. In the last loop s[1] is read
  // from the very string being grown.
  auto compiled = CompileScript(
      "procedure Work;\nvar s, t: string; a: AnsiString; i: Integer;\nbegin\n"
      "  for i := 1 to 20000 do begin s := s + 'ab' + IntToStr(i); if i = 5000 then t := s; end;\n"
      "  for i := 1 to 1000 do a := a + 'y';\n"
      "  try s := s + 'c' + IntToStr(StrToInt('bad')); except WriteLn('bad'); end;\n"
      "  Insert('xyz', s, Length(s) + 1); Delete(s, 1, 10); SetLength(t, Length(t) + 100);\n"
      "  WriteLn(Length(s), ' ', Length(t), ' ', Length(a), ' ', Copy(s, Length(s) - 7, 8));\n"
      "  s := 'x';\n  try while True do s := s + s[1] + 'yz';\n"
      "  except on E: EOutOfMemory do begin t := s[Length(s)]; s := ''; WriteLn(E.Message, ' ', t); end; end;\n"
      "end;\nbegin Work; end.",
      options);
  ASSERT_TRUE(compiled.Ok()) << compiled.messages.Text();
  TExec exec(compiled.program);
  exec.SetMemoryLimit(8u << 20);
  std::string out;
  exec.SetOutput([&](std::string_view s) { out += s; });
  exec.Run();
  // After 20,000 rounds s has 40,000 letters and 88,894 digits; 'xyz' adds 3 and Delete takes 10,
  // which gives 128,887. t has 10,000 + 18,893 characters from the first 5,000 rounds plus 100
  // from SetLength, so 28,993. The final z shows that the append that ran out of memory left s
  // whole.
  EXPECT_EQ(out, "bad\n128887 28993 1000 20000xyz\nOut of memory z\n");
  EXPECT_EQ(exec.heap.Used(), 0u);
}

TEST(ScriptExecution, OneProgramTwoInstancesOnTwoThreads) {
  TCompileOptions options;
  options.testOutput = true;
  auto compiled = CompileScript(
      "var s: string; i: Integer; a: array of string;\nbegin\n  SetLength(a, 100);\n"
      "  for i := 0 to 20000 do begin s := 'const' + Chr(65 + i mod 26); a[i mod 100] := s; end;\n"
      "  WriteLn(a[7], Length(a));\nend.",
      options);
  ASSERT_TRUE(compiled.Ok()) << compiled.messages.Text();
  std::string out[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] {
      // Both threads run the same compiled program, and only the instance is their own, so running
      // must not change the program in a way the other thread could notice.
      TExec exec(compiled.program);
      exec.SetOutput([&](std::string_view s) { out[t] += s; });
      exec.Run();
    });
  for (auto& t : threads) t.join();
  // The last i up to 20000 that ends in 07 is 19907, and 19907 mod 26 is 17, so a[7] ends in
  // Chr(82), which is R.
  EXPECT_EQ(out[0], "constR100\n");
  EXPECT_EQ(out[1], out[0]);
}

}  // namespace
}  // namespace tarvok::scriptlang::test
