# The test server, CA and proxy launcher come from the test support library.
if(TARGET tq_test_support)
  tq_add_bench(http_client LIBS tq_transport tq_test_support)
endif()
