tq_add_bench(audio_send LIBS tq_media)
