# The test conferencing server comes from the test support library.
if(TARGET tq_test_support)
  tq_add_bench(controller_contacts LIBS tq_controller tq_test_support)
endif()
