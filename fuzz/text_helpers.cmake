tq_add_fuzzer(text_helpers LIBS tq_app)
