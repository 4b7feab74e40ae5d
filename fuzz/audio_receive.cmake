tq_add_fuzzer(audio_receive LIBS tq_media)
