# The test conferencing server, the desktop and the client rig come from the test support
# library; the floor's grab is the pattern camera's own.
if(TARGET tq_test_support)
  tq_add_bench(four_party_cpu LIBS tq_client tq_devices tq_media tq_transport tq_test_support)
endif()
