tq_add_bench(payload_encryption LIBS tq_media)
