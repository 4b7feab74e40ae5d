# The loopback echo server comes from the test support library.
if(TARGET tq_test_support)
  tq_add_bench(wsm_socket LIBS tq_transport tq_test_support)
endif()
