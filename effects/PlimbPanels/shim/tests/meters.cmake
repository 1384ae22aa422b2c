# Loudness, true-peak and mid/side meters: tests against libebur128 as the oracle, a threaded
# reader/writer check (also under ThreadSanitizer) and the benchmarks beside libebur128.
# Included from the kit's CMakeLists, so paths start at the kit folder.
pkg_check_modules(OSTREL_METERS_EBUR128 REQUIRED IMPORTED_TARGET libebur128)
set(_meters_dir ${CMAKE_CURRENT_SOURCE_DIR})

ostrel_test(meters_test
  SOURCES
    ${_meters_dir}/tests/loudness_meter_test.cpp
    ${_meters_dir}/tests/truepeak_meter_test.cpp
    ${_meters_dir}/tests/midside_meter_test.cpp
  LIBS ostrel_kit_dsp ostrel_testing_alloc PkgConfig::OSTREL_METERS_EBUR128)

ostrel_test(meters_threads_test TSAN
  SOURCES
    ${_meters_dir}/tests/loudness_threads_test.cpp
    ${_meters_dir}/tests/truepeak_threads_test.cpp
    ${_meters_dir}/tests/midside_threads_test.cpp
  LIBS ostrel_kit_dsp)

ostrel_benchmark(meters_bench
  SOURCES ${_meters_dir}/bench/meters_bench.cpp
  LIBS ostrel_kit_dsp PkgConfig::OSTREL_METERS_EBUR128)
