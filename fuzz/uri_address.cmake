tq_add_fuzzer(uri_address LIBS tq_transport)
