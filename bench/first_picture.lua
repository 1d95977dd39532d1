-- For the playback benchmark: the mpv command line's first picture. On the first playback-restart it
-- writes mpv's own clock (seconds since mpv started) to standard output and quits.
mp.register_event("playback-restart", function()
    io.stdout:write(string.format("first_picture_s %.4f\n", mp.get_time()))
    io.stdout:flush()
    mp.command("quit")
end)
