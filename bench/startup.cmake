# The start-up driver of bench/startup.sh: the test conferencing server with a large
# directory, the client and a bare XCB window on the desktop the script gives it.
if(TARGET tq_test_support)
  tq_add_bench(startup LIBS tq_test_support)
endif()
