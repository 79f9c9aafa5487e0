// Compiled into every desktop test executable. Fontconfig, which Pango uses to draw the test
// images, keeps its font patterns for the life of the process; LeakSanitizer would report them at
// exit. WebKit's JavaScript engine and libdbus (the accessibility bridge of GTK windows) keep
// process-wide allocations of their own in the same way. Only the libraries' own allocations are
// excused.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libdbus-1.so\n";
}
