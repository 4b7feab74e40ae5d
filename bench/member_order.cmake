tq_add_bench(member_order LIBS tq_contacts)
