tq_add_bench(recorder LIBS tq_media)
