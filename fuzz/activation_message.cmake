tq_add_fuzzer(activation_message LIBS tq_app)
