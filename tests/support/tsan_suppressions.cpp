// ThreadSanitizer's built-in suppressions for the test executables and, in a ThreadSanitizer build,
// for the program the tests start (it runs with an environment of its own, so TSAN_OPTIONS cannot
// carry a suppressions file to it). Each entry is a report from inside a library that is not
// instrumented, or one our code earns by design; real races are mended, never listed here.
extern "C" const char* __tsan_default_suppressions() {
  return
      // libpulse recycles its buffers and mutexes through lock-free lists that ThreadSanitizer
      // cannot see (the library is not instrumented), so its threads' reuse of them shows as races
      // inside the library.
      "called_from_lib:libpulsecommon\n"
      "called_from_lib:libpulse.so\n"
      "race:libpulsecommon\n"
      // The ALSA plug-in that routes a PCM to JACK (the tests' sound cards) writes a global of its
      // own from each PCM's thread; only the plug-in touches it.
      "race:libasound_module_pcm_jack.so\n"
      // libjack starts helper threads while PortAudio probes its JACK host API and never joins them;
      // they end with the client, inside the library.
      "thread:libjack.so\n"
      // libjack's threads format into the client's own buffers with the fortified snprintf, in
      // step through the server's semaphores, which ThreadSanitizer does not see. Matched on the
      // top frame only, which only libraries built with fortification reach (not "race:libjack",
      // which would also hide races of our JACK process callback, run on a libjack thread).
      "race_top:__vsnprintf_chk\n"
      "race_top:__snprintf_chk\n"
      // JACK hands a port's buffer in its shared memory from the client that writes it to the
      // clients that read it, in step through the server's semaphores inside libjack: two clients of
      // one process (a test listening to our output) show as a race between their copies. Only the
      // two copy functions are named, so a race on memory of our own in the period stays reported.
      "race_top:CopyFromJackPort\n"
      "race_top:CopyToJackPort\n"
      // Qt is not instrumented: its thread pool, event dispatcher and implicitly shared data hand
      // memory between threads through atomics compiled inside the libraries, which
      // ThreadSanitizer does not see, so each hand-over shows as a race on the allocation. Only
      // calls made from inside the libraries are ignored; our own accesses stay checked.
      "called_from_lib:libQt6Core.so.6\n"
      "called_from_lib:libQt6Gui.so.6\n"
      "called_from_lib:libQt6Widgets.so.6\n"
      "called_from_lib:libQt6XcbQpa.so.6\n"
      // An event posted from another thread reaches the main thread through Qt's queue, and the
      // application-wide event filters of our windows read its type (an inline accessor) before its
      // receiver can declare the hand-over. Only that accessor, at the top of a report, is named.
      "race_top:QEvent::type\n"
      // An error shared between threads through std::exception_ptr (a file's failed open that
      // another request waited for) lives until the last thread that caught it is done with it; the
      // count that decides which thread frees it is kept inside libstdc++, which is not instrumented,
      // so the free shows as a race with the other thread's reading of its text. The frame that
      // frees it is inside libstdc++ and has no symbol ("<null> (libstdc++.so.6+...)"), and the
      // library's module name is in every thread's start frame, so the error's destructor is the
      // narrowest name the report gives.
      "race:tarvok::EMessage::~EMessage\n"
      // libxcb's reader hands replies and wakes waiters through condition variables on the waiting
      // thread's stack; it never calls our code, so only its own accesses are matched.
      "race:libxcb.so.1\n"
      // A fatal signal's report writes its head and raw backtrace async-signal-safely, then on
      // purpose symbolises the frames and builds the sections, which allocate, under an alarm that
      // ends the process should one block (instance/crash_reporter.cpp).
      "signal:WriteDetails\n";
}
