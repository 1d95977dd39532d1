"""The page's own player, which plays every stream when there is no libmpv: the web engine's media
stack (GStreamer) with the plugins the package depends on, and autoplay with sound on the player's
pages only."""

from harness.site import ORIGIN, page_url

START_PAGE = "tideloom://localhost/index.html?to=" + ORIGIN + "/webplayer/"

# Plays the test clip unmuted without any click, and reports how play() settled and how far the clip
# got. `wait` is how long it may play, in ms.
PLAY_UNMUTED = """
const video = document.createElement('video');
video.src = '%s/media/clip.mp4';
video.muted = false;
video.volume = 1;
document.body.appendChild(video);
let played;
try {
    await video.play();
    played = 'resolved';
} catch (e) {
    played = e.name;
}
const started = performance.now();
while (played === 'resolved' && video.currentTime < 1.5 && !video.error && performance.now() - started < %d)
    await new Promise(r => setTimeout(r, 100));
const result = { played, muted: video.muted, time: video.currentTime, error: video.error && video.error.code };
video.remove();
return result;
"""


def test_without_libmpv_the_page_plays_h264_itself_with_sound_and_only_there(media_site, player, no_system_libmpv):
    url = page_url("agent.html", "own-player")
    player.start(url=url, devtools=True)
    media_site.wait_report("own-player", "loaded")

    # What hls.js, shaka-player and the like ask before they take a stream through Media Source Extensions.
    supported = media_site.value("own-player", """return [
        'video/mp4; codecs="avc1.42E01E,mp4a.40.2"', 'video/mp4; codecs="avc1.640028"',
        'audio/mp4; codecs="mp4a.40.2"'].map(t => MediaSource.isTypeSupported(t));""")
    assert supported == [True, True, True]

    # An H.264 MP4 with AAC sound plays, unmuted and without a click.
    result = media_site.value("own-player", PLAY_UNMUTED % (ORIGIN, 8000), timeout=20)
    assert result["played"] == "resolved" and result["error"] is None, result
    assert result["time"] >= 1.5 and result["muted"] is False, result

    # A document of another origin (the program's own start page) still needs a click for sound.
    inspector = player.inspector()
    inspector.navigate(START_PAGE)
    inspector.wait_href(lambda h: h.startswith("tideloom://localhost/"), 10)
    other = inspector.run(PLAY_UNMUTED % (ORIGIN, 0), timeout=15)
    assert other["played"] == "NotAllowedError", other
