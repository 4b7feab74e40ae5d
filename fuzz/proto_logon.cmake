tq_add_fuzzer(proto_logon LIBS tq_proto)
