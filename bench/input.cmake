tq_add_bench(input LIBS tq_toolkit tq_app)
