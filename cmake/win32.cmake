# Win32 tree: Dravo.exe, the stand-ins for the outside components, the
# plug-ins shipped beside the program, and the tests that run under Wine.

set(win32_link_options -static -static-libgcc -static-libstdc++)
set(win32_libraries user32 gdi32 shell32 kernel32)

add_library(dravo_glue STATIC ${glue_sources})
target_link_libraries(dravo_glue PUBLIC dravo_core ${win32_libraries})

# res/version.rc is the version resource of the program and of each plug-in
# shipped beside it.
set(version_definitions DRAVO_VERSION=${PROJECT_VERSION}
  DRAVO_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} DRAVO_VERSION_MINOR=${PROJECT_VERSION_MINOR})
set_source_files_properties(res/version.rc PROPERTIES COMPILE_DEFINITIONS "${version_definitions}")

add_executable(Dravo WIN32 app/main_win32.cpp res/dravo.rc res/version.rc)
target_link_libraries(Dravo PRIVATE dravo_glue)
# Large-address aware: a 32-bit program may use up to 4 GiB on 64-bit
# Windows and Wine, room for the largest canvas beside its copies.
target_link_options(Dravo PRIVATE ${win32_link_options} -Wl,--large-address-aware)
set_target_properties(Dravo PROPERTIES OUTPUT_NAME Dravo RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_source_files_properties(res/dravo.rc PROPERTIES OBJECT_DEPENDS
  "${CMAKE_SOURCE_DIR}/res/dravo.ico;${CMAKE_SOURCE_DIR}/res/resource.h")

# Each stand-in and each plug-in is a folder with its own CMakeLists.txt.
# Stand-ins are built into build/win32/standins/, never beside Dravo.exe.
file(GLOB component_lists CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/standins/*/CMakeLists.txt ${CMAKE_SOURCE_DIR}/plugins/*/CMakeLists.txt)
foreach(list_file ${component_lists})
  get_filename_component(dir ${list_file} DIRECTORY)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${rel})
endforeach()

# The tests that run under Wine, with GoogleTest built with mingw from the
# sources Debian's googletest installs. The start command installs only what
# the program needs, so without those sources the tree holds no tests.
set(gtest_sources /usr/src/googletest/googletest)
if(EXISTS ${gtest_sources}/CMakeLists.txt)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${gtest_sources} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  target_compile_options(gtest PRIVATE -Wno-error)
  target_compile_options(gtest_main PRIVATE -Wno-error)
  include(${CMAKE_SOURCE_DIR}/tests/win32.cmake)
else()
  message(STATUS "no GoogleTest sources in ${gtest_sources}: no tests (tools/test.sh installs them)")
endif()

include(${CMAKE_SOURCE_DIR}/cmake/package.cmake)

# The recovery file's costs at three canvas sizes: figures, run by hand.
add_executable(recovery_bench bench/recovery_bench_win32.cpp)
target_link_libraries(recovery_bench PRIVATE dravo_glue)
target_link_options(recovery_bench PRIVATE ${win32_link_options} -mconsole -Wl,--large-address-aware)
set_target_properties(recovery_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The start command's check for a real tablet.
add_executable(tablet_check tools/tablet_check_win32.cpp)
target_link_options(tablet_check PRIVATE ${win32_link_options} -mconsole)
set_target_properties(tablet_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# Where a large true-colour paste's time goes, step by step: figures, run by hand.
add_executable(paste_bench bench/paste_bench_win32.cpp)
target_link_libraries(paste_bench PRIVATE dravo_glue)
target_link_options(paste_bench PRIVATE ${win32_link_options} -mconsole -Wl,--large-address-aware)
set_target_properties(paste_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
