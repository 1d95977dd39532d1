"""Test media made by ffmpeg once per test session: a short clip with sound, two live channels cut into
one-second MPEG-TS segments that the site serves as sliding HLS playlists, and WebVTT subtitles.

Everything is small and encoded with the fastest settings: the machine may have two cores only."""

import pathlib
import subprocess

CLIP_SECONDS = 4
FILM_SECONDS = 30  # long enough to seek about in and to press a media key in without reaching its end
SEGMENTS = 40  # per live channel; the site loops over them
SEGMENT_SECONDS = 1
FPS = 25
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"

# The look of each live channel: a pattern source and a colour shift, so that a zap shows on screen.
CHANNELS = {
    "one": "testsrc2=size=320x180:rate={fps}",
    "two": "testsrc2=size=320x180:rate={fps},hue=h=180:s=2,negate",
}

SUBTITLES = """WEBVTT

00:00.000 --> 00:02.000
First line

00:02.000 --> 00:04.000
Second line
"""


def _ffmpeg(*args, cwd=None):
    done = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-threads", "2", *args],
                          cwd=cwd, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"ffmpeg failed ({done.returncode}): {done.stderr.strip()[-2000:]}")


def _counter(label):
    """A frame counter and the stream time drawn on the picture, so consecutive screenshots differ."""
    if not pathlib.Path(FONT).exists():
        return ""
    return (f",drawtext=fontfile={FONT}:fontsize=16:fontcolor=white:box=1:boxcolor=black@0.6:x=8:y=8:"
            f"text='{label} %{{frame_num}} %{{pts\\:hms}}'")


class Media:
    """The media folder: clip.mp4, film.mp4, subs.vtt and live/<channel>/seg<NNN>.ts."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)

    @property
    def clip(self):
        return self.folder / "clip.mp4"

    @property
    def film(self):
        return self.folder / "film.mp4"

    @property
    def subtitles(self):
        return self.folder / "subs.vtt"

    def segment(self, channel, index):
        """The pre-made segment for the live channel's segment number `index` (the files loop)."""
        return self.folder / "live" / channel / f"seg{index % SEGMENTS:03d}.ts"

    def channels(self):
        return sorted(CHANNELS)

    def ready(self):
        return (self.clip.is_file() and self.film.is_file() and self.subtitles.is_file()
                and all(self.segment(c, SEGMENTS - 1).is_file() for c in CHANNELS))

    def make(self):
        """Makes whatever is missing; returns self."""
        if self.ready():
            return self
        self.folder.mkdir(parents=True, exist_ok=True)
        _ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=640x360:rate={FPS}" + _counter("clip"),
                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                "-t", str(CLIP_SECONDS), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart", str(self.clip))
        _ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=320x180:rate={FPS}" + _counter("film"),
                "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000",
                "-t", str(FILM_SECONDS), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                "-c:a", "aac", "-b:a", "48k", "-movflags", "+faststart", str(self.film))
        for name, source in CHANNELS.items():
            out = self.folder / "live" / name
            out.mkdir(parents=True, exist_ok=True)
            # A key frame at every segment start, so each segment plays on its own.
            _ffmpeg("-f", "lavfi", "-i", source.format(fps=FPS) + _counter(name),
                    "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000",
                    "-t", str(SEGMENTS * SEGMENT_SECONDS), "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", "-g", str(FPS * SEGMENT_SECONDS), "-keyint_min", str(FPS * SEGMENT_SECONDS),
                    "-sc_threshold", "0", "-c:a", "aac", "-b:a", "48k",
                    "-f", "segment", "-segment_time", str(SEGMENT_SECONDS), "-segment_format", "mpegts",
                    "-reset_timestamps", "0", "seg%03d.ts", cwd=out)
        self.subtitles.write_text(SUBTITLES)
        if not self.ready():
            raise RuntimeError("ffmpeg left the test media incomplete")
        return self
