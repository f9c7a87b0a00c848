# The plug-in's portable decoder in the native trees: unit tests against
# libpng and ImageMagick and a benchmark against libpng (build/native), a
# fuzz target (build/fuzz). The plug-in itself is built in the Win32 tree.
set(ifpng_dir ${CMAKE_SOURCE_DIR}/plugins/ifpng)

if(DRAVO_FUZZ)
  # 2 000 000 inputs: some 100 000 a second.
  dravo_fuzz_target(ifpng_decode_fuzz 2000000 ${ifpng_dir}/png_decode_fuzz.cpp ${ifpng_dir}/png_decode.cpp)
else()
  add_executable(ifpng_unit_tests ${ifpng_dir}/png_decode_test.cpp ${ifpng_dir}/png_decode.cpp)
  target_include_directories(ifpng_unit_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(ifpng_unit_tests PRIVATE GTest::gtest GTest::gtest_main PNG::PNG ZLIB::ZLIB)
  gtest_discover_tests(ifpng_unit_tests TEST_PREFIX "ifpng." DISCOVERY_TIMEOUT 60)

  # Run by hand; prints the time of each decoder and the ratio ours / libpng.
  add_executable(ifpng_decode_bench ${ifpng_dir}/png_decode_bench.cpp ${ifpng_dir}/png_decode.cpp)
  target_include_directories(ifpng_decode_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(ifpng_decode_bench PRIVATE benchmark::benchmark PNG::PNG ZLIB::ZLIB)
endif()
