# Libraries of the Linux backend. Each block adds what its part of src/platform/linux/ needs; the
# core never sees any of them.

# OCR: Tesseract with Leptonica; OpenMP only to keep Tesseract's inner loops on the calling thread.
pkg_check_modules(TAVELMORN_TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
find_package(OpenMP REQUIRED COMPONENTS CXX)
target_link_libraries(tavelmorn_linux PRIVATE PkgConfig::TAVELMORN_TESSERACT OpenMP::OpenMP_CXX)

# Accessibility: AT-SPI for the element trees, XCB for the list of top-level windows.
pkg_check_modules(TAVELMORN_ATSPI REQUIRED IMPORTED_TARGET atspi-2 xcb)
target_link_libraries(tavelmorn_linux PRIVATE PkgConfig::TAVELMORN_ATSPI)
