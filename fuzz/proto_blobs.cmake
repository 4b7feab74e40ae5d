tq_add_fuzzer(proto_blobs LIBS tq_proto)
