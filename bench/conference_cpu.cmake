# The media relay and the Xvfb launcher come from the test support library.
if(TARGET tq_test_support)
  tq_add_bench(conference_cpu LIBS tq_devices tq_test_support)
endif()
