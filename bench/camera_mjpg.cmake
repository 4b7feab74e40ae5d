tq_add_bench(camera_mjpg LIBS tq_devices)
