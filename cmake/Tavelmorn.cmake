function(tavelmorn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # g++ 12's optimiser reports maybe-uninitialized inside libstdc++'s optional, variant and
  # initializer_list code that is initialised (false positives); the warning stays on in Debug.
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
  if(TAVELMORN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One test executable per source file: tests/<kind>/<name>_test.cpp becomes <name>_test,
# so a broken test never hides the others. E2E_LIBS go to the end-to-end scenarios (e2e_*) only.
# A parameterised test is listed by its case's name, not by a dump of its parameter's bytes, which
# would hold addresses that change from build to build (NO_PRETTY_VALUES).
function(tavelmorn_test_folder folder)
  cmake_parse_arguments(ARG "" "" "LIBS;E2E_LIBS;PROPERTIES" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(source ${test_sources})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    tavelmorn_warnings(${name})
    # End-to-end scenarios drive the real program with real time bounds; they run one at a time
    # (the lock) and scripts/test runs them after the parallel suites (the label "e2e" in place of
    # the folder's: gtest_discover_tests cannot pass a list of labels), so that neither
    # each other nor a loaded machine eats into those bounds.
    if(name MATCHES "^e2e_")
      target_link_libraries(${name} PRIVATE ${ARG_E2E_LIBS})
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        PROPERTIES LABELS e2e RESOURCE_LOCK e2e_desktop ${ARG_PROPERTIES})
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        PROPERTIES LABELS ${folder} ${ARG_PROPERTIES})
    endif()
  endforeach()
endfunction()
