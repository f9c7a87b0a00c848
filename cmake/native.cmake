# Native trees. build/fuzz (DRAVO_FUZZ, clang): the fuzz targets only.
# build/native: unit tests of the portable core and benchmarks; its ctest also
# runs the tests of the fuzz and Win32 trees.

# Components shipped beside the program that have a portable part (the PNG
# plug-in's decoder) add their own native tests, fuzz targets and benchmarks.
file(GLOB native_parts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/plugins/*/native.cmake)

if(DRAVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "fuzz targets need clang")
  endif()
  # No stack-depth coverage: libFuzzer counts the deepest stack a run reached
  # as a feature, and under ASan, whose frames are aligned to 32 bytes, that
  # depth moves by 16 bytes with where the system put the stack, so two runs
  # with one seed went apart.
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
    -fno-sanitize-coverage=stack-depth)
  # dravo_fuzz_target(NAME RUNS SOURCES...): a libFuzzer target whose test
  # runs RUNS inputs from a fixed random seed over its seed corpus,
  # fuzz/corpus/NAME (tools/run_fuzz.sh): the same inputs on every machine,
  # however fast. RUNS is chosen so that a run takes 10 to 30 s on a quiet
  # machine; the time-out only catches a hang.
  function(dravo_fuzz_target name runs)
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${fuzz_flags})
    target_link_options(${name} PRIVATE ${fuzz_flags})
    target_link_libraries(${name} PRIVATE ZLIB::ZLIB)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tools/run_fuzz.sh
      $<TARGET_FILE:${name}> ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${runs})
    set_tests_properties(${name} PROPERTIES TIMEOUT 1500)
  endfunction()
  # The quantizer's comparisons are of distances and costs, nothing an input
  # can be steered by: tracing them only slows every run (ASan and UBSan still
  # check the file, and its edges still count as coverage).
  set_source_files_properties(${CMAKE_SOURCE_DIR}/canvas/colour_reduce.cpp PROPERTIES
    COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
  # Inputs per run of each target of fuzz/ (about 700 a second for the
  # packed-bitmap reader, which draws what it reads).
  set(fuzz_runs_packed_dib_fuzz 20000)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(src ${fuzz_sources})
    get_filename_component(name ${src} NAME_WE)
    if(NOT DEFINED fuzz_runs_${name})
      message(FATAL_ERROR "set fuzz_runs_${name}: how many inputs a run of ${name} tries")
    endif()
    dravo_fuzz_target(${name} ${fuzz_runs_${name}} ${src} ${core_sources})
  endforeach()
  foreach(part ${native_parts})
    include(${part})
  endforeach()
  return()
endif()

find_package(GTest REQUIRED)
find_package(PNG REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

file(GLOB unit_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
add_executable(dravo_unit_tests ${unit_sources})
target_include_directories(dravo_unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
target_link_libraries(dravo_unit_tests PRIVATE dravo_core GTest::gtest GTest::gtest_main PNG::PNG)
gtest_discover_tests(dravo_unit_tests DISCOVERY_TIMEOUT 60)

# The layering of the source folders: includes point down (app/ over the
# subsystems over common/), and the portable core has no Windows header.
find_program(PYTHON3_FOR_CHECKS NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME source_includes_point_down
  COMMAND ${PYTHON3_FOR_CHECKS} ${CMAKE_SOURCE_DIR}/tools/check_includes.py ${CMAKE_SOURCE_DIR})

# Benchmarks print figures; they are run by hand (see README), not by ctest.
file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
list(FILTER bench_sources EXCLUDE REGEX "/colour_reduce_bench\\.cpp$")
foreach(src ${bench_sources})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE dravo_core benchmark::benchmark PNG::PNG)
endforeach()

# The colour reduction against libimagequant, on pictures read with libjpeg
# and libpng: built only where those are installed (tools/setup.sh installs
# them; nothing else needs them).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(IMAGEQUANT QUIET IMPORTED_TARGET imagequant)
endif()
find_package(JPEG QUIET)
if(IMAGEQUANT_FOUND AND JPEG_FOUND)
  add_executable(colour_reduce_bench ${CMAKE_SOURCE_DIR}/bench/colour_reduce_bench.cpp)
  target_link_libraries(colour_reduce_bench PRIVATE dravo_core PkgConfig::IMAGEQUANT JPEG::JPEG
    PNG::PNG)
else()
  message(STATUS "colour_reduce_bench skipped: libimagequant-dev or libjpeg-dev is missing")
endif()

foreach(part ${native_parts})
  include(${part})
endforeach()

set(other_trees "")
foreach(tree ${DRAVO_FUZZ_TREE} ${DRAVO_WIN32_TREE})
  string(APPEND other_trees "subdirs(\"${tree}\")\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/other_trees.cmake "${other_trees}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/other_trees.cmake)
