tq_add_fuzzer(config_ini LIBS tq_app)
