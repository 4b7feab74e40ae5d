tq_add_bench(screen_capture LIBS tq_devices)
