tq_add_bench(rtp_socket LIBS tq_transport)
