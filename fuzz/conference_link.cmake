tq_add_fuzzer(conference_link LIBS tq_app)
