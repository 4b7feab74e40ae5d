# The reference for scripts/bench-startup: a bare XCB program that maps one window.
add_executable(bench_bare_window ${CMAKE_CURRENT_SOURCE_DIR}/bare_window.cpp)
target_link_libraries(bench_bare_window PRIVATE PkgConfig::XCB)
