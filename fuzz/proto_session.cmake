tq_add_fuzzer(proto_session LIBS tq_proto)
