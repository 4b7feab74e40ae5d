tq_add_fuzzer(http_response LIBS tq_transport)
