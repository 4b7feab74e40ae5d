tq_add_bench(toolkit LIBS tq_toolkit tq_app PkgConfig::XCB_UTIL)
