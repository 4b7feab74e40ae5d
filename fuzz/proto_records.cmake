tq_add_fuzzer(proto_records LIBS tq_proto nlohmann_json::nlohmann_json)
