tq_add_fuzzer(rtp_packet LIBS tq_transport)
