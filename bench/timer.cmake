tq_add_bench(timer LIBS tq_app)
