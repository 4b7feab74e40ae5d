tq_add_fuzzer(video_receive LIBS tq_media)
