tq_add_fuzzer(proto_directory LIBS tq_proto)
