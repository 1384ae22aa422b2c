# Beat transport and MIDI clock parser (QelBeat.h). Included from the shim folder.
ostrel_test(beat_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/beat_slot_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/beat_clock_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/beat_host_test.cpp
  LIBS ostrel_kit_dsp ostrel_testing_alloc)

# One writer against several readers; also run under ThreadSanitizer.
ostrel_test(beat_stress_test TSAN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/beat_stress_test.cpp
  LIBS ostrel_kit_dsp)

ostrel_benchmark(beat_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/beat_bench.cpp
  LIBS ostrel_kit_dsp)
