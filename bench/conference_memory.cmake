# The test conferencing server, the desktop and the client rig come from the test support
# library; the client program itself is started from the build folder.
if(TARGET tq_test_support)
  tq_add_bench(conference_memory LIBS tq_media tq_transport tq_test_support)
endif()
