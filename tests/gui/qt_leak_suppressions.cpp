// Leak-checker suppressions for the GUI tests: fontconfig keeps its caches until the process ends,
// which the leak checker of sanitizer builds would report as our leaks. Unused in other builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
