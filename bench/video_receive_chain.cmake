tq_add_bench(video_receive_chain LIBS tq_media)
