# The test conferencing server comes from the test support library.
if(TARGET tq_test_support)
  tq_add_bench(directory_churn LIBS tq_contacts tq_test_support ${CMAKE_DL_LIBS})
endif()
