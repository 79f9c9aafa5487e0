// Compiled into every desktop test executable. Fontconfig, which Pango uses to draw the test
// images, keeps its font patterns for the life of the process; LeakSanitizer would report them at
// exit. Only the library's own allocations are excused.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
