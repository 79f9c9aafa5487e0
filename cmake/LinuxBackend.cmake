# Libraries of the Linux backend. Each block adds what its part of src/platform/linux/ needs; the
# core never sees any of them.

# OCR: Tesseract with Leptonica; OpenMP only to keep Tesseract's inner loops on the calling thread.
pkg_check_modules(TAVELMORN_TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
find_package(OpenMP REQUIRED COMPONENTS CXX)
target_link_libraries(tavelmorn_linux PRIVATE PkgConfig::TAVELMORN_TESSERACT OpenMP::OpenMP_CXX)

# Accessibility: AT-SPI for the element trees (the window list is read with Xlib, as the capture
# reads it). The accessibility tests also make and name windows with XCB.
pkg_check_modules(TAVELMORN_ATSPI REQUIRED IMPORTED_TARGET atspi-2 xcb)
target_link_libraries(tavelmorn_linux PRIVATE PkgConfig::TAVELMORN_ATSPI)

# Shell: GTK 3 windows with WebKitGTK 4.1 web views (libsoup 3 comes with it), XRandR for the
# monitors, Xlib for the cursor and the Xft.dpi resource.
pkg_check_modules(TAVELMORN_SHELL REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11 xrandr)
target_link_libraries(tavelmorn_linux PRIVATE PkgConfig::TAVELMORN_SHELL)

# Desktop: X11 for monitors, windows, pixels and hot keys; GTK for the clipboard and the tray icon,
# AppIndicator for desktops with a StatusNotifier host.
pkg_check_modules(TAVELMORN_X11 REQUIRED IMPORTED_TARGET x11 xext xrandr xcomposite xfixes xtst)
pkg_check_modules(TAVELMORN_X11_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 ayatana-appindicator3-0.1)
target_link_libraries(tavelmorn_linux PRIVATE PkgConfig::TAVELMORN_X11 PkgConfig::TAVELMORN_X11_GTK)

# Updater: libcurl for HTTP(S), libsodium for the Minisign signatures; the user agent carries the
# project's version.
pkg_check_modules(TAVELMORN_UPDATER REQUIRED IMPORTED_TARGET libcurl libsodium)
target_link_libraries(tavelmorn_linux PRIVATE PkgConfig::TAVELMORN_UPDATER)
target_compile_definitions(tavelmorn_linux PRIVATE TAVELMORN_PROJECT_VERSION="${PROJECT_VERSION}")
