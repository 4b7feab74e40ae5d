tq_add_fuzzer(proto_messages LIBS tq_proto)
