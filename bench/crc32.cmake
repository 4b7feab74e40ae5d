tq_add_bench(crc32 LIBS tq_app)
