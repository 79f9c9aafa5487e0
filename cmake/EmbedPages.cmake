# Embedded pages: every file of ui/ compressed with Brotli at build time and compiled into the core,
# keyed by its path with a leading "/"; the bundle icons as they are. The build-time updater
# configuration comes from cache variables so that a release sets the maker's endpoints and key;
# a plain source build has neither, so it has no updater.
set(TAVELMORN_UPDATER_ENDPOINTS "" CACHE STRING
    "Update endpoints, tried in order (a ;-list; empty disables the updater)")
set(TAVELMORN_UPDATER_PUBKEY "" CACHE STRING
    "Base64 text of the Minisign public-key file that update signatures are checked against")
if(TAVELMORN_UPDATER_ENDPOINTS AND NOT TAVELMORN_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "TAVELMORN_UPDATER_ENDPOINTS is set, so TAVELMORN_UPDATER_PUBKEY must be the base64 "
                      "text of the Minisign public-key file that signs the updates")
endif()
# The settings page names the host of the first endpoint in its Updates note.
set(TAVELMORN_UPDATE_HOST "")
if(TAVELMORN_UPDATER_ENDPOINTS)
  list(GET TAVELMORN_UPDATER_ENDPOINTS 0 first_endpoint)
  if(NOT first_endpoint MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#@]*@)?([A-Za-z0-9.-]+)([:/?#]|$)")
    message(FATAL_ERROR "the update endpoint ${first_endpoint} has no host name")
  endif()
  set(TAVELMORN_UPDATE_HOST "${CMAKE_MATCH_2}")
endif()

find_program(TAVELMORN_BROTLI brotli REQUIRED)
pkg_check_modules(TAVELMORN_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

file(GLOB_RECURSE TAVELMORN_UI_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/*)
file(GLOB TAVELMORN_ICON_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/icons/*.png)
set(TAVELMORN_EMBEDDED_PAGES_CPP ${PROJECT_BINARY_DIR}/generated/config/embedded_pages_data.cpp)
add_custom_command(
  OUTPUT ${TAVELMORN_EMBEDDED_PAGES_CPP}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${PROJECT_SOURCE_DIR}/ui -DICON_DIR=${PROJECT_SOURCE_DIR}/icons
          -DOUT=${TAVELMORN_EMBEDDED_PAGES_CPP} -DBROTLI=${TAVELMORN_BROTLI}
          "-DUPDATE_HOST=${TAVELMORN_UPDATE_HOST}"
          -P ${PROJECT_SOURCE_DIR}/cmake/EmbedPagesScript.cmake
  DEPENDS ${TAVELMORN_UI_FILES} ${TAVELMORN_ICON_FILES} ${PROJECT_SOURCE_DIR}/cmake/EmbedPagesScript.cmake
  COMMENT "Embedding ui/ (Brotli) and icons/"
  VERBATIM)
target_sources(tavelmorn_core PRIVATE ${TAVELMORN_EMBEDDED_PAGES_CPP})
target_link_libraries(tavelmorn_core PRIVATE PkgConfig::TAVELMORN_BROTLIDEC)

set(TAVELMORN_UPDATER_ENDPOINTS_INIT "")
foreach(endpoint IN LISTS TAVELMORN_UPDATER_ENDPOINTS)
  string(REPLACE "\\" "\\\\" endpoint "${endpoint}")
  string(REPLACE "\"" "\\\"" endpoint "${endpoint}")
  string(APPEND TAVELMORN_UPDATER_ENDPOINTS_INIT "\"${endpoint}\", ")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/updater_build.h.in
               ${PROJECT_BINARY_DIR}/generated/config/updater_build.h @ONLY)
