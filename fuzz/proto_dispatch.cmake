tq_add_fuzzer(proto_dispatch LIBS tq_proto)
