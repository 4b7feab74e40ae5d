tq_add_bench(speed_blob LIBS tq_controller)
