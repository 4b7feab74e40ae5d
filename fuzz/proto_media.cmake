tq_add_fuzzer(proto_media LIBS tq_proto)
