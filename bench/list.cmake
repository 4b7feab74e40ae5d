tq_add_bench(list LIBS tq_toolkit tq_app)
