# Benchmarks: each <module>/x_bench.cpp becomes the program x_bench (Google Benchmark).
find_package(benchmark REQUIRED)
freshen_collect(BENCH_SOURCES "*_bench.cpp" ${FRESHEN_MODULES} tests/bench)
foreach(src IN LISTS BENCH_SOURCES)
  get_filename_component(name "${src}" NAME_WE)
  add_executable(${name} "${src}")
  target_link_libraries(${name} PRIVATE freshen_core benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    FRESHEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" FRESHEN_BINARY_DIR="${CMAKE_BINARY_DIR}")
endforeach()

# The update engine's benchmark program (no Google Benchmark: the Windows build has the same
# program, see FreshenFixtures.cmake); tests/bench/update_bench.sh runs both.
add_executable(update_speed "${CMAKE_SOURCE_DIR}/tests/bench/update_speed.cpp"
                            "${CMAKE_SOURCE_DIR}/tests/bench/update_speed_posix.cpp")
target_link_libraries(update_speed PRIVATE freshen_core)
