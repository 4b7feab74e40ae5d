tq_add_bench(renderers_box LIBS tq_client PkgConfig::XCB_UTIL)
