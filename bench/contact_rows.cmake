tq_add_bench(contact_rows LIBS tq_contacts)
