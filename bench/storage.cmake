tq_add_bench(storage LIBS tq_storage)
