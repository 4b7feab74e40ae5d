tq_add_bench(proto_directory LIBS tq_proto nlohmann_json::nlohmann_json)
