tq_add_bench(video_send_chain LIBS tq_media)
