tq_add_fuzzer(proto_conference LIBS tq_proto)
