# Needs the test suite's WebSocket server.
if(TARGET tq_test_support)
  tq_add_fuzzer(wsm_binary LIBS tq_transport tq_test_support)
endif()
