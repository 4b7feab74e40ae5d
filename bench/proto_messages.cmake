tq_add_bench(proto_messages LIBS tq_proto nlohmann_json::nlohmann_json)
