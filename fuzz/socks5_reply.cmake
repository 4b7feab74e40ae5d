tq_add_fuzzer(socks5_reply LIBS tq_transport)
