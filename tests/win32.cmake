# Tests that need the platform: they run under Wine on a private X server.
# Every such test starts its own Xvfb and its own Wine processes, and they
# share one Wine prefix per build tree, so they take the lock "wine" in turn.

find_program(PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(harness ${CMAKE_SOURCE_DIR}/tests/harness)
set(harness_env
  DRAVO_SOURCE=${CMAKE_SOURCE_DIR}
  DRAVO_BUILD=${CMAKE_BINARY_DIR}
  DRAVO_PREFIX=${CMAKE_BINARY_DIR}/wineprefix
  PYTHONDONTWRITEBYTECODE=1)

add_test(NAME wine_prefix COMMAND ${PYTHON3} ${harness}/prepare_prefix.py)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${harness_env}"
  RESOURCE_LOCK wine TIMEOUT 300)

# In-process tests of the Win32 glue: one GoogleTest exe; one ctest entry for
# each source file, which runs the suites named after the file
# (canvas_test.cpp holds the suites Canvas*).
file(GLOB win32_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/*_test.cpp)
file(GLOB win32_test_support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/*_support.cpp)
if(win32_test_sources)
  # The program's resources come along, so tests read them from their own module.
  add_executable(dravo_win32_tests ${win32_test_sources} ${win32_test_support}
    ${CMAKE_SOURCE_DIR}/res/dravo.rc)
  target_include_directories(dravo_win32_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/win32)
  target_link_libraries(dravo_win32_tests PRIVATE dravo_glue gtest gtest_main)
  target_link_options(dravo_win32_tests PRIVATE ${win32_link_options} -mconsole)
  foreach(src ${win32_test_sources})
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    string(REPLACE "_" ";" words ${stem})
    set(suite "")
    foreach(word ${words})
      string(SUBSTRING ${word} 0 1 first)
      string(TOUPPER ${first} first)
      string(SUBSTRING ${word} 1 -1 rest)
      string(APPEND suite ${first}${rest})
    endforeach()
    add_test(NAME win32_${stem}
      COMMAND ${PYTHON3} ${harness}/run_win32_tests.py $<TARGET_FILE:dravo_win32_tests> "${suite}*")
    set_tests_properties(win32_${stem} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine
      ENVIRONMENT "${harness_env}" TIMEOUT 600)
  endforeach()
endif()

# End-to-end tests: the whole program driven as a user drives it.
file(GLOB e2e_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
foreach(script ${e2e_tests})
  get_filename_component(stem ${script} NAME_WE)
  string(REGEX REPLACE "^test_" "" stem ${stem})
  add_test(NAME e2e_${stem} COMMAND ${PYTHON3} ${script})
  set_tests_properties(e2e_${stem} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine
    ENVIRONMENT "${harness_env};PYTHONPATH=${harness}" TIMEOUT 900)
endforeach()
