# Two real clients on the test conferencing server (the sharer on a private Xvfb, the viewer
# on the test desktop): the rig, the server and the Xvfb launcher come from the test support
# library; the programs and the resources are this build's own.
if(TARGET tq_test_support)
  tq_add_bench(glass_to_glass LIBS tq_devices tq_test_support)
  add_dependencies(bench_glass_to_glass tqclient tq_resources)
endif()
