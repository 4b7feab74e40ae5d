tq_add_bench(audio_receive LIBS tq_media)
