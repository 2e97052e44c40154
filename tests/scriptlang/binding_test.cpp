// The binding registry: declarations bound to C++ members, placeholders, casts, exceptions, calls
// from the host, same-named enumeration members and threads.
#include <gtest/gtest.h>

#include <thread>

#include "script_run.h"
#include "toy_binding.h"

namespace tarvok::scriptlang::test {
namespace {

// The registry is the fourth parameter, so the memory limit and the budget before it have to be
// spelled out: 512u << 20 is 536,870,912 bytes, and INT64_MAX is a budget no script here can use
// up. Tests that need other limits or keep the instance afterwards go through CompileScript and
// TExec themselves.
TRunResult RunToy(TToyWorld& w, const std::string& code) { return RunScript(code, 512u << 20, INT64_MAX, w.registry); }

TEST(ScriptBindings, SnippetsOverTheToyBinding) {
  // One world serves the whole table, so whatever a script changes in its objects is still changed
  // when the next case runs.
  TToyWorld w;
  struct TCase {
    const char* code;
    const char* output;
  };
  // Besides plain calls, the rows cover by-reference parameters, casts, nil interfaces, records
  // and native exceptions. In the Feed row n goes in as 10 and comes back as 7 while s is filled
  // with 'bone', so both are written back to script variables. In the NoAnimal row a call through
  // nil becomes an ordinary script exception that names the member.
  const TCase cases[] = {
      {"begin WriteLn(Dog.GetName, ' ', Dog.GetLegs, ' ', Dog.Bark(2)); end.", "Rex é 4 WoofWoof\n"},
      {"var a: IAnimal; n: Integer; s: string;\nbegin a := Dog; n := 10; a.Feed(n, s); WriteLn(n, s); end.", "7bone\n"},
      {"var a: IAnimal; d: IDog;\nbegin a := Dog; d := a as IDog; WriteLn(d.Bark(1)); d := IDog(a.GetFriend); "
       "WriteLn(d.GetLegs); end.",
       "Woof\n4\n"},
      {"var a: IAnimal;\nbegin a := Dog;\n  try WriteLn((a as ICat).GetLegs); except on E: EIntfCastError do "
       "WriteLn(E.ClassName, ': ', E.Message); end; end.",
       "EIntfCastError: Interface not supported\n"},
      {"var a: IAnimal;\nbegin a := Dog; WriteLn(Supports(a, IDog), Supports(a, ICat), "
       "Supports(a, '{0A1B2C3D-0000-4000-8000-000000000002}')); end.",
       "TRUEFALSETRUE\n"},
      {"var a: IAnimal;\nbegin a := NoAnimal; WriteLn(a = nil); try a.GetLegs; except on E: Exception do "
       "WriteLn(E.Message); end; end.",
       "TRUE\nNil interface: IAnimal.GetLegs\n"},
      {"var p: TPos;\nbegin p.X := 1; p.Y := 2; p.Name := 'here'; p.Owner := Dog; WriteLn(Describe(p)); end.",
       "here@1,2+owner\n"},
      {"begin try Dog.Fail; except on E: EMessage do WriteLn('caught ', E.Message); end; end.",
       "caught The dog refuses\n"},
      {"begin try Dog.Fail; except on E: Exception do WriteLn(E is EMessage); end; WriteLn(MIN_DB); end.", "TRUE\n-999\n"},
      {"var a: IAnimal; d: IDog;\nbegin a := Dog; d := Dog; WriteLn(a = d.GetFriend, ' ', a <> d, ' ', d = nil); end.",
       "TRUE FALSE FALSE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = RunToy(w, c.code);
    // The compile messages are compared first: a script that does not compile has no output, and
    // this line then shows the reason. EXPECT lets the remaining rows run after a failure.
    EXPECT_EQ(r.messages, "");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(ScriptBindings, PlaceholderKeepsLaterSlotsAndRefusesCallsByName) {
  TToyWorld w;
  auto placeholders = w.registry->Placeholders();
  // This must be an ASSERT, because the next lines index element 0.
  ASSERT_EQ(placeholders.size(), 1u);
  EXPECT_EQ(placeholders[0].owner, "IAnimal");
  EXPECT_EQ(placeholders[0].slot, 1);
  EXPECT_EQ(placeholders[0].reason, "unknown type 'pointer'");
  // the method declared after the placeholder calls its own member
  EXPECT_EQ(RunToy(w, "var n: Integer; s: string; begin n := 1; Dog.Feed(n, s); WriteLn(n); end.").output, "-2\n");
  // The refusal comes from the compiler, before anything runs. Dog starts in column 3, so column 6
  // is the dot before Read, and the message names IAnimal, the owner recorded for the placeholder
  // above.
  EXPECT_EQ(RunToy(w, "begin\n  Dog.Read(nil, 1);\nend.").messages,
            "[Error] (2:6): 'IAnimal.Read' cannot be called from scripts: unknown type 'pointer'\n");
}

TEST(ScriptBindings, RegistrationChecksTheNativeAgainstTheDeclaration) {
  TBindingRegistry r;
  // The declaration has one parameter and the lambda two; such a mismatch has to surface at
  // registration, not at the first call.
  EXPECT_THROW(r.AddFunction("function F(a: integer): integer;", [](int32_t a, int32_t b) { return a + b; }),
               std::logic_error);
  // A var parameter needs a native reference: an int32_t taken by value could not carry the new
  // value back to the script.
  EXPECT_THROW(r.AddFunction("procedure F(var a: integer);", [](int32_t) {}), std::logic_error);
  EXPECT_THROW(r.AddFunction("procedure F(a: string);", [](int32_t) {}), std::logic_error);
  // The result type is checked as well: the lambda returns int where the declaration promises a
  // string.
  EXPECT_THROW(r.AddFunction("function F: string;", []() { return 1; }), std::logic_error);
  // The matching pair shows that the refusals above come from the mismatches. The var parameter is
  // int32_t&, the value parameter a plain std::string.
  EXPECT_NO_THROW(r.AddFunction("procedure F(var a: integer; b: string);", [](int32_t&, std::string) {}));
  r.Freeze();
  // The declaration itself is fine; it is refused only because Freeze came first.
  EXPECT_THROW(r.AddConstant("X", 1), std::logic_error);
}

TEST(ScriptBindings, CountedReferencesReturnAfterEndExceptionAndStop) {
  TToyWorld w;
  // The count is taken before any script runs, and each later check compares with it, so a
  // reference leaked by one way of ending is seen right after that run.
  int32_t start = w.dog->RefCount();
  // Three holders are left to the clean-up at the end: a, d and arr[1]. Elements 0 and 2 of the
  // array are never assigned, so releasing the array has to cope with nil elements too.
  RunToy(w, "var a: IAnimal; d: IDog; arr: array of IDog;\nbegin a := Dog; d := a as IDog; SetLength(arr, 3); "
            "arr[1] := d; end.");
  EXPECT_EQ(w.dog->RefCount(), start);
  // The two GetFriend results are never stored in a variable, so the machine itself must release
  // these temporaries. The raise then ends the program while a still holds the dog.
  auto e = RunToy(w, "var a: IAnimal;\nbegin a := Dog; a.GetFriend.GetFriend; raise Exception.Create('x'); end.");
  EXPECT_EQ(e.error, "x");
  EXPECT_EQ(w.dog->RefCount(), start);
  TCompileOptions options;
  options.registry = w.registry;
  // The loop has no exit of its own, so the stop arrives while a holds a reference.
  auto compiled = CompileScript("var a: IAnimal; s: string;\nbegin a := Dog; while True do s := a.GetName; end.", options);
  ASSERT_TRUE(compiled.Ok()) << compiled.messages.Text();
  {
    // The inner braces destroy exec before the last count is read, so references held by the
    // instance are gone by then too.
    TExec exec(compiled.program);
    // Run blocks the calling thread until the script ends, so the request has to come from a
    // second one.
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      exec.RequestStop();
    });
    EXPECT_THROW(exec.Run(), EScriptStopped);
    // The lambda uses exec by reference, so the thread must be joined before the braces end exec;
    // a std::thread destroyed while still joinable would also terminate the process.
    stopper.join();
  }
  EXPECT_EQ(w.dog->RefCount(), start);
}

TEST(ScriptBindings, NativeAndScriptExceptionsCrossBothWays) {
  TToyWorld w;
  // an uncaught native exception stays retrievable from the script error
  auto r = RunToy(w, "var n: Integer;\nbegin\n  n := Boom('disk full');\nend.");
  EXPECT_EQ(r.errorClass, "Exception");
  EXPECT_EQ(r.error, "disk full");
  EXPECT_EQ(r.row, 3u);
  // In '  n := Boom' column 8 is the B of the call, so the position is that of the native call in
  // the script.
  EXPECT_EQ(r.col, 8u);
  // Rethrowing a null exception_ptr is undefined, hence ASSERT before the next line.
  ASSERT_TRUE(r.nested);
  EXPECT_THROW(std::rethrow_exception(r.nested), std::runtime_error);
  // a script's EMessage reaches the host that called into it, with its position
  TCompileOptions options;
  options.registry = w.registry;
  auto compiled = CompileScript(
      "procedure OnPlayerStart(iPlaylist, iPlayer: Integer; iItem: IDog);\nbegin\n  if iPlayer = 9 then\n"
      "    raise EMessage.Create('no player 9');\n  WriteLn(iPlaylist, iPlayer, iItem.Bark(1));\nend;\n\nbegin end.",
      [&] {
        options.testOutput = true;
        return options;
      }());
  ASSERT_TRUE(compiled.Ok()) << compiled.messages.Text();
  TExec exec(compiled.program);
  std::string out;
  exec.SetOutput([&](std::string_view s) { out += s; });
  // The lookup ignores case, while Name gives back the spelling of the declaration. An unknown
  // name yields a procedure that tests false instead of an exception.
  TScriptProc proc = exec.FindProc("ONPLAYERSTART");
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc.Name(), "OnPlayerStart");
  EXPECT_FALSE(exec.FindProc("OnPlayerStop"));
  try {
    // Run was never called on this instance; a procedure can be called without it. The value 9 for
    // iPlayer takes the raising branch.
    proc.Call({Variant(1), Variant(9), Variant(TRef<IInterface>(w.dog.Get()))});
    // Without this line a call that returns normally would skip the handler and the test would
    // pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const EScriptError& e) {
    EXPECT_EQ(e.ClassName(), "EMessage");
    EXPECT_EQ(e.Text(), "no player 9");
    EXPECT_EQ(e.Row(), 4u);
    EXPECT_EQ(e.Col(), 5u);
  }
  try {
    proc.Call({Variant(1), Variant(2)});
    ADD_FAILURE() << "no exception";
  } catch (const EScriptCallError& e) {
    EXPECT_STREQ(e.what(), "OnPlayerStart: 2 arguments given, 3 expected");
  }
  // The count is right this time, so the refusal comes from converting the arguments: the text 'x'
  // is no Integer.
  EXPECT_THROW(proc.Call({Variant("x"), Variant(2), Variant()}), EScriptCallError);
}

TEST(ScriptBindings, FindProcConvertsHostValuesAndWritesBack) {
  TToyWorld w;
  TCompileOptions options;
  options.testOutput = true;
  options.registry = w.registry;
  auto compiled = CompileScript(
      "type TMode = (mOff, mOn, mAuto);\n"
      "procedure OnPlayerStart(iPlaylist, iPlayer: Integer; iItem: IDog);\nbegin WriteLn(iPlaylist, iPlayer, "
      "iItem.GetLegs); end;\n"
      "function Step(iMode: TMode; var ioCount: Integer; out oText: string): Double;\nbegin Inc(ioCount); oText := "
      "'mode' + Chr(48 + Ord(iMode)); Result := 0.5; end;\n"
      "procedure Later(iProc: TNotify); begin Keep(iProc); end;\n"
      "procedure Told(iValue: Integer); begin WriteLn('told ', iValue); end;\n"
      "begin Keep(Told); end.",
      options);
  ASSERT_TRUE(compiled.Ok()) << compiled.messages.Text();
  // The string is declared outside the braces because the output callback writes to it and it is
  // read after exec has ended.
  std::string out;
  {
    TExec exec(compiled.program);
    exec.SetOutput([&](std::string_view s) { out += s; });
    exec.FindProc("onplayerstart").Call({Variant(1), Variant(2), Variant(TRef<IInterface>(w.dog.Get()))});
    // The vector is both input and output. Mode 2 is mAuto, so oText becomes 'mode' + Chr(48 + 2)
    // = 'mode2'; Inc turns 41 into 42; the empty Variant only holds the place of the out
    // parameter.
    std::vector<Variant> args = {Variant(2), Variant(41), Variant()};
    Variant result = exec.FindProc("STEP").Call(args);
    EXPECT_EQ(result.AsDouble(), 0.5);
    EXPECT_EQ(args[1].AsInt64(), 42);
    EXPECT_EQ(args[2].AsString(), "mode2");
    std::vector<Variant> bad = {Variant(7), Variant(1), Variant()};
    EXPECT_THROW(exec.FindProc("Step").Call(bad), EScriptCallError);  // 7 is no TMode
    // The main body runs only now, and Keep(Told) puts the procedure into w.stored. The next line
    // calls it after Run has returned but while exec is still alive.
    exec.Run();
    w.stored.Call({Variant(5)});
  }
  EXPECT_EQ(out, "124\ntold 5\n");
  // the instance has ended: its procedure raises
  EXPECT_THROW(w.stored.Call({Variant(6)}), EMessage);
}

TEST(ScriptBindings, SameMemberNamesOfTwoConsoles) {
  TToyWorld w;
  // A bare member name is resolved by the type it is used with: in the two SetPlayerOptions calls
  // the set parameter decides which enumeration is meant, in the assignments the variable does. A
  // qualified name such as TVinrelPlayerOption.apoUsePause states it outright.
  auto r = RunToy(w,
                  "var v: TVinrelPlayerOptions; s: TSorbelPlayerOptions;\nbegin\n"
                  "  VinrelRemote(0).SetPlayerOptions(0, 0, [apoPFL]);\n"
                  "  SorbelRemote(0).SetPlayerOptions(0, 0, [apoUsePause]);\n"
                  "  v := [apoUsePause];\n  s := [TSorbelPlayerOption.apoPFL, apoUsePause];\n"
                  "  WriteLn(Ord(apoPFL), Ord(TVinrelPlayerOption.apoUsePause), apoPFL in v, apoUsePause in s);\n"
                  "  if apoPFL in VinrelRemote(0).GetPlayerOptions(0, 0) then WriteLn('vinrel pfl');\nend.");
  EXPECT_EQ(r.messages, "");
  EXPECT_EQ(r.output, "01FALSETRUE\nvinrel pfl\n");
  // The native sets show that each console got its own member: apoPFL is bit 0 for the first,
  // apoUsePause bit 1 for the second.
  EXPECT_TRUE(w.vinrel->options.test(0));
  EXPECT_TRUE(w.sorbel->options.test(1));
  EXPECT_FALSE(w.sorbel->options.test(0));
  // A declaration in the script hides a bound enumeration member of the same name.
  auto own = RunToy(w, "const apoPFL = 'mine';\nbegin WriteLn(apoPFL); end.");
  EXPECT_EQ(own.output, "mine\n");
}

TEST(ScriptBindings, InstancesOnManyThreadsOverOneFrozenRegistryAndBusyEntry) {
  TToyWorld w;
  TCompileOptions options;
  options.testOutput = true;
  options.registry = w.registry;
  // The vector has its full size before any thread starts and each thread appends only to its own
  // element, so no lock is needed.
  std::vector<std::string> outs(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Every thread compiles as well as runs, so the registry is read by eight compilers and
      // eight machines at once.
      auto c = CompileScript("var i: Integer; s: string;\nbegin for i := 1 to 2000 do s := Dog.Bark(1) + Dog.GetName; WriteLn(s); end.",
                             options);
      TExec exec(c.program);
      exec.SetOutput([&](std::string_view s) { outs[t] += s; });
      exec.Run();
    });
  for (auto& t : threads) t.join();
  for (const auto& o : outs) EXPECT_EQ(o, "WoofRex é\n");

  auto compiled = CompileScript("procedure Ping; begin WriteLn('pong'); end;\nbegin Sleep(400); end.", options);
  ASSERT_TRUE(compiled.Ok());
  TExec exec(compiled.program);
  std::thread runner([&] { exec.Run(); });
  // After 100 ms the script should be in its Sleep(400), with some 300 ms left for the call below
  // to find the instance busy.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A call from another thread is refused at once instead of waiting or entering the running
  // instance.
  EXPECT_THROW(exec.FindProc("Ping").Call({}), EScriptBusy);
  runner.join();
}

}  // namespace
}  // namespace tarvok::scriptlang::test
