"""Native playback benchmark driver; scripts/bench-playback.sh runs it inside its private namespace
(HTTPS site on the player host, Xvfb, openbox) and it prints one table at the end.

What it compares, each repeated and shown as median, minimum and maximum:
  - first picture of a clip and of a live channel: the program's native_first_picture_ms, bare libmpv
    with the program's options (mpv_create to the first playback-restart) and the mpv command line
    (its own clock from start-up to the first playback-restart, and the wall clock from exec);
  - a zap between two live channels: native_zap_picture_ms against bare libmpv's "loadfile replace";
  - the page's call to the picture, seen from outside, against bare libmpv from mpv_create (first
    pictures) and from loadfile replace (zaps): what a spare player made ready before the page asks,
    and a zap loaded beside the channel that still plays, should save;
  - the zap's gap: the longest stretch in which the screen where the window is shows no picture, read
    every few milliseconds (x_picture), for the program's zap and for bare libmpv's loadfile replace;
  - the spare player's memory: the program idle on the page with its spare (the default) and with
    TIDELOOM_WARM_PLAYER=0, PSS of the tree, read the same time after the page loaded and, with the
    spare, once the program's "native_spare ready" line came (a build that never writes one gets a fixed
    settle, and the table says so);
  - where the time of a first picture goes: until the video surface shows (x_watch), until mpv has its
    own window in it, until the site sees the stream's first request; and bare libmpv once more making
    the program's own mpv calls (bindings, properties, progress reads), so that what is left between
    that and the program is the program's own work;
  - CPU time and peak memory (PSS summed over the process tree, so that libraries shared between its
    processes count once) while a 60-second 1080p clip plays: the program against bare libmpv plus the
    program idle on the same page; and the program's CPU with nothing playing, before and after a
    playback;
  - wake-ups per second (voluntary context switches of every thread) while a film plays
    and while it is paused, the program against bare libmpv, with the program's threads that wake most;
  - memory across many play/close cycles (BENCH_CYCLES, 1,000 by default) of a short film played to its
    end and of a live channel closed from the small picture: the PSS curve every 100 cycles of the
    program's tree, by process, against bare libmpv doing the same cycles; and how much the second half
    of the cycles added to the program's own process and to its tree.

Program and bare libmpv take turns at going first, one repetition to the next. Bare libmpv loads and
initialises the GL driver before its first timed picture, as the program's UI process has by then.

Nothing here prints or keeps a stream address: program logs stay in the run's work folder, which the
script deletes, and failures are reported by what failed, not by what was played."""

import ctypes
import functools
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import mpv_ipc, x11  # noqa: E402
from harness.media import Media  # noqa: E402
from harness.program import Home, Program  # noqa: E402
from harness.site import ORIGIN, Site, page_url  # noqa: E402

# ALSA's "null" device as the default: every player gets the same audio output on a machine without sound.
NULL_SOUND = "pcm.!default {\n    type null\n}\nctl.!default {\n    type hw\n    card 0\n}\n"
BIG_SECONDS = 60
FILM_SECONDS = 40
TINY_SECONDS = 0.2
WAKE_SETTLE = 2
WAKE_SECONDS = 10
CYCLE_STEP = 100
IDLE_SECONDS = 10
AFTER_SETTLE = 2
AFTER_SECONDS = 10
DROPS_BEFORE_END = 2
# mpv's own clock (mp.get_time) starts at 10 seconds, so that no valid time is ever zero.
MPV_CLOCK_START = 10.0
TICKS = os.sysconf("SC_CLK_TCK")
# Memory is read every this many CPU samples: reading smaps_rollup walks page tables and costs more.
PSS_EVERY = 5

# Seconds after the page loaded before the spare's memory is read, with the spare and without it alike;
# and the longest wait for the program's "native_spare ready" line.
SPARE_SETTLE = 8.0
SPARE_WAIT = 20.0
# The longest wait for a new spare after a play ended.
SPARE_AGAIN = 5.0
SPARE_SAMPLES = 10
SPARE_SAMPLE_EVERY = 0.5
# Seconds the screen is still watched after a zap's picture: a picture that comes and goes again counts.
GAP_AFTER = 0.5
# How long the old channel plays before the zap, in the timings and in the gap's runs alike.
ZAP_AFTER = 1.0

CLIP = "/media/clip.mp4"
LIVE_ONE = "/media/live/one/index.m3u8"
LIVE_TWO = "/media/live/two/index.m3u8"


class BenchMedia(Media):
    """The test media plus a 60-second 1080p clip, a 40-second film and a clip of a fifth of a second;
    the site's /media/clip.mp4 serves the one named by `serve`."""

    FILES = {"big": "clip-1080p.mp4", "film": "film.mp4", "tiny": "tiny.mp4"}

    def __init__(self, folder):
        super().__init__(folder)
        self.serve = None

    @property
    def clip(self):
        return self.folder / self.FILES.get(self.serve, "clip.mp4")

    def make_small(self):
        for name, seconds in [("film", FILM_SECONDS), ("tiny", TINY_SECONDS)]:
            out = self.folder / self.FILES[name]
            if out.is_file():
                continue
            partial = out.with_suffix(".part.mp4")
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-threads", "2",
                            "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                            "-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
                            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart",
                            str(partial)], check=True, timeout=300)
            partial.rename(out)

    def make_big(self):
        self.make_small()
        big = self.folder / self.FILES["big"]
        if big.is_file():
            return
        partial = big.with_suffix(".part.mp4")
        # A streaming service's usual encoding (High profile, CABAC, B-frames, 2-second GOP), not the
        # fastest one, so that decoding costs what it costs for real streams.
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-threads", "2",
                        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                        "-t", str(BIG_SECONDS), "-c:v", "libx264", "-preset", "veryfast", "-crf", "23",
                        "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
                        "-movflags", "+faststart", str(partial)], check=True, timeout=600)
        partial.rename(big)


def track_arrivals(site):
    """Notes when each GET reaches the site (after its TLS handshake), before it is answered; the
    site's own media log notes requests once answered. Returns the growing list of (time, path)."""
    arrivals = []
    base = site.handler

    def do_GET(handler):
        arrivals.append((time.monotonic(), urllib.parse.urlsplit(handler.path).path))
        base.do_GET(handler)
    site.handler = type("Handler", (base,), {"do_GET": do_GET})
    return arrivals


def first_arrival(arrivals, path, since):
    for at, p in list(arrivals):
        if p == path and at >= since:
            return at
    raise RuntimeError("the stream was never asked for")


def request(path, key, **fields):
    return {"url": ORIGIN + path, "title": "Benchmark", "key": key, **fields}


# ---- the process tree's CPU time, memory and wake-ups ----

def _stat(pid):
    """(ppid, CPU ticks) of one process, or None when it is gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text.rsplit(")", 1)[1].split()
    return int(fields[1]), int(fields[11]) + int(fields[12])


def pss(pid):
    """Proportional set size of one process in bytes (each shared page divided among its users), or 0
    when it is gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return 0
    found = re.search(r"^Pss:\s+(\d+) kB", text, re.M)
    return int(found.group(1)) * 1024 if found else 0


def pss_not_files(pid):
    """The part of pss(pid) that is not file pages (heap, stacks, shared memory): what file pages count
    depends on how many other processes on the machine map the same libraries, and on a shared machine
    that changes by tens of MiB when another program using WebKit or mpv starts or ends."""
    try:
        text = pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return 0
    total = re.search(r"^Pss:\s+(\d+) kB", text, re.M)
    files = re.search(r"^Pss_File:\s+(\d+) kB", text, re.M)
    return (int(total.group(1)) - int(files.group(1))) * 1024 if total and files else 0


def tree(pid):
    """`pid` and all its descendants (the program's web and network processes among them)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            st = _stat(int(entry))
            if st:
                children.setdefault(st[0], []).append(int(entry))
    out = [pid]
    for p in out:
        out.extend(children.get(p, []))
    return out


def _thread_names(pid):
    try:
        return [_comm(pathlib.Path(f"/proc/{pid}/task/{tid}/comm")) or "" for tid in os.listdir(f"/proc/{pid}/task")]
    except OSError:
        return None


def mpv_instances(pid):
    """How many mpv instances the process holds (each has one core thread)."""
    return sum(n == "mpv/mpv core" for n in _thread_names(pid) or [])


def wait_players_gone(pid, spares=0, timeout=20.0):
    """Waits until the process has no thread of an mpv instance or of a player's owner left, or, when it
    keeps `spares` ready instances idle, until it holds that many again: the program destroys an
    instance on its owner's thread after the page heard of its end, and memory read before that would
    count an instance still alive, or not, by chance. Fewer spares than that at the time limit are
    taken as they are (the program may make its spare later)."""
    deadline = time.monotonic() + timeout
    while True:
        names = _thread_names(pid)
        if names is None:
            return
        if spares == 0 and not any(n.startswith(("mpv/", "tideloom-mpv")) for n in names):
            return
        held = sum(n == "mpv/mpv core" for n in names)
        if spares > 0 and held == spares:
            return
        if time.monotonic() > deadline:
            if 0 < held < spares:
                return
            raise RuntimeError(f"an mpv instance of the program was not destroyed within {timeout:.0f} s")
        time.sleep(0.05)


def tree_pss(pid):
    return sum(pss(p) for p in tree(pid))


def tree_pss_by_process(pid):
    """PSS of the tree by process name (the UI process, WebKit's web and network processes): where a
    growth lives."""
    out = {}
    for p in tree(pid):
        name = _comm(pathlib.Path(f"/proc/{p}/comm")) or "?"
        out[name] = out.get(name, 0) + pss(p)
    return out


def _comm(path):
    try:
        return path.read_text().strip()
    except OSError:
        return None


def switches(pid, whole_tree=True):
    """{(process name, thread name, thread id): voluntary context switches so far} of every thread of
    `pid`, and of its descendants when `whole_tree`: each is a sleep, ended by a wake-up. Involuntary
    switches are left out: they are preemptions of a thread that was running anyway, and count what
    else the machine runs meanwhile more than what the thread does."""
    out = {}
    for p in tree(pid) if whole_tree else [pid]:
        process = _comm(pathlib.Path(f"/proc/{p}/comm"))
        try:
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for tid in tids:
            task = pathlib.Path(f"/proc/{p}/task/{tid}")
            try:
                status = (task / "status").read_text()
            except OSError:
                continue  # a thread that ended meanwhile
            found = re.findall(r"^voluntary_ctxt_switches:\s+(\d+)", status, re.M)
            out[(process, _comm(task / "comm"), int(tid))] = sum(int(n) for n in found)
    return out


def wakeups(pid, seconds, whole_tree=True):
    """Wake-ups per second over `seconds`: {(process name, thread name): rate}. A thread that began
    meanwhile counts from zero; one that ended meanwhile is not counted."""
    before = switches(pid, whole_tree)
    started = time.monotonic()
    time.sleep(seconds)
    after = switches(pid, whole_tree)
    wall = time.monotonic() - started
    rates = {}
    for key, count in after.items():
        name = key[:2]
        rates[name] = rates.get(name, 0.0) + (count - before.get(key, 0)) / wall
    return rates


class TreeMeter:
    """Samples a process tree every 0.2 s: the CPU time it used between mark() and stop(), and the
    peak of its PSS summed over the tree over the whole sampling."""

    def __init__(self, pid):
        self.pid = pid
        self.latest = {}  # pid -> CPU ticks at the last sample
        self.base = None
        self.peak = 0
        self.samples = 0
        self.lock = threading.Lock()
        self.running = True
        self.sample()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def sample(self, memory=None):
        seen = {}
        pids = tree(self.pid)
        for p in pids:
            st = _stat(p)
            if st:
                seen[p] = st[1]
        if memory is None:
            memory = self.samples % PSS_EVERY == 0
        self.samples += 1
        total = sum(pss(p) for p in pids) if memory else 0
        with self.lock:
            self.latest.update(seen)
            self.peak = max(self.peak, total)

    def _loop(self):
        while self.running:
            time.sleep(0.2)
            self.sample()

    def mark(self):
        """Starts the CPU window here."""
        self.sample()
        with self.lock:
            self.base = dict(self.latest)
            self.marked = time.monotonic()

    def cpu(self):
        """CPU seconds since mark(), and the wall seconds they span."""
        self.sample()
        with self.lock:
            ticks = sum(v - self.base.get(p, 0) for p, v in self.latest.items())
            return ticks / TICKS, time.monotonic() - self.marked

    def stop(self):
        self.running = False
        self.thread.join()
        self.sample(memory=True)


@functools.lru_cache(maxsize=None)
def logs_spare_ready(binary):
    """Whether the program can write a "native_spare ready" timing line at all: a build without a spare player
    never does, and waiting for the line would only add its time limit to every run."""
    return b"native_spare ready" in pathlib.Path(binary).read_bytes()


def settle(app, results, binary, seconds):
    """Lets the page settle for `seconds`, and waits for the program's spare player to be ready when it
    makes one, as a user's first play comes long after start-up. Returns the seconds from the program's
    start to its "native_spare ready" line, or None."""
    time.sleep(seconds)
    if not logs_spare_ready(binary):
        results.note("this build writes no 'native_spare ready' line: players start after a fixed settle")
        return None
    ready = app.wait_spare()
    if ready is None:
        results.note(f"no 'native_spare ready' line within {SPARE_WAIT:.0f} s: a player started without it")
    return ready


def gl_driver_loaded(pid):
    """Whether the process has a Mesa GL driver mapped."""
    try:
        maps = pathlib.Path(f"/proc/{pid}/maps").read_text()
    except OSError:
        return False
    return re.search(r"_dri\.so|libgallium", maps) is not None


# ---- the program ----

class TimingWatch:
    """The program's timing lines with the moment each was written, told by inotify: waiting for a
    line never polls, so the driver takes no CPU and no interpreter lock from the site meanwhile."""

    IN_MODIFY, IN_CREATE = 0x2, 0x100

    def __init__(self, path):
        self.path = pathlib.Path(path)
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, str(self.path.parent).encode(),
                                                 self.IN_MODIFY | self.IN_CREATE) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.lines = []  # (text, monotonic time it was seen)
        self.offset = 0
        self.partial = b""
        self.cond = threading.Condition()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        self._take()
        while True:
            try:
                os.read(self.fd, 65536)
            except OSError:
                return
            self._take()

    def _take(self):
        at = time.monotonic()
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        self.offset += len(data)
        *complete, self.partial = (self.partial + data).split(b"\n")
        with self.cond:
            self.lines += [(line.decode(errors="replace"), at) for line in complete]
            self.cond.notify_all()

    def wait(self, match, count, timeout, what):
        """The `count`-th line for which match(text) is true, as (text, time seen)."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = [(t, at) for t, at in self.lines if match(t)]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"{what} not reached within {timeout:.1f} s")
                self.cond.wait(left)


class App:
    """The program on the native test page in a fresh home."""

    def __init__(self, binary, work, site, case, arrivals, ipc=False, extra_env=None):
        self.site, self.case, self.arrivals = site, case, arrivals
        home = Home(tempfile.mkdtemp(prefix="home-", dir=work))
        sound = home.root / "asound.conf"
        sound.write_text(NULL_SOUND)
        env = {"TIDELOOM_PLAYER_URL": page_url("native.html", case), "ALSA_CONFIG_PATH": str(sound),
               "XDG_CACHE_HOME": os.environ["XDG_CACHE_HOME"], **(extra_env or {})}
        self.ipc = home.runtime / "tideloom-mpv"
        if ipc:
            env["TIDELOOM_MPV_IPC"] = str(self.ipc)
        self.home = home
        self.watch = TimingWatch(home.timing)
        self.started_at = time.monotonic()
        self.program = Program(binary, home, home.root / "logs", env).start()
        self.program.wait_window()
        site.wait_report(case, "loaded", timeout=30)
        self.loaded_at = time.monotonic()
        self.windows = Lines([os.environ["TIDELOOM_BENCH_X_WATCH"], str(self.program.window)], os.environ)
        self.windows.take("ready", timeout=10)
        # The pointer off the window: over the video it brings up the on-screen controller.
        subprocess.run(["xdotool", "mousemove", "--sync", "0", "0"], check=True, timeout=20)

    @property
    def pid(self):
        return self.program.proc.pid

    def play(self, req):
        self.called_at = time.monotonic()
        if self.site.value(self.case, f"return e2eNative.play({json.dumps(req)})") is not True:
            raise RuntimeError("the page's play was refused")

    def key(self, key):
        """A key the page hands to the player (native_key), as the bridge does for a key press."""
        answer = self.site.value(self.case, f"return await e2e.invoke('native_key', {{ key: {json.dumps(key)} }})")
        if not answer.get("ok"):
            raise RuntimeError(f"the page's native_key {key} failed")

    def timing(self, label, count=1, timeout=25):
        """The `count`-th value of the timing line `label`, waited for; self.seen_at is when it showed."""
        pattern = re.compile(rf"{label} (\d+)")
        text, self.seen_at = self.watch.wait(pattern.fullmatch, count, timeout, label)
        return int(pattern.fullmatch(text).group(1))

    def wait_spare(self, count=1, timeout=SPARE_WAIT):
        """Seconds from the program's start to its `count`-th "native_spare ready" line (a spare player made
        ready), waited for; None when no such line came within `timeout`."""
        try:
            _, at = self.watch.wait(lambda t: t.startswith("native_spare ready"), count, timeout, "the spare player")
        except TimeoutError:
            return None
        return at - self.started_at

    def picture(self, results, name, label, path, count=1):
        """Records the program's figure, the part of it before the stream was first asked for, and
        the page call to the picture as seen from outside."""
        value = self.timing(label, count)
        started_at = self.seen_at - value / 1e3
        results.add(f"{name} program", value)
        results.add(f"{name} program request", 1e3 * (first_arrival(self.arrivals, path, self.called_at) - started_at))
        results.add(f"{name} program page", 1e3 * (self.seen_at - self.called_at))
        if name == "zap":
            return
        # When a video surface showed, and when mpv made its own window in one (x_watch's lines). A spare
        # player has its surface and window made before the page asks: then there is nothing to time.
        surfaces = set(x11._tree_windows(self.program.window, x11.VIDEO_SURFACE_NAME))
        maps = [float(f[1]) / 1e3 for f in self.windows.all("map") if int(f[0]) in surfaces]
        made = [float(f[2]) / 1e3 for f in self.windows.all("create") if int(f[0]) in surfaces]
        for what, times, row in [("surface", maps, "a video surface showed"), ("mpvwin", made, "mpv made its window")]:
            after = [t for t in times if t >= self.called_at]
            if after:
                results.add(f"{name} program {what}", 1e3 * (min(after) - started_at))
            else:
                results.note(f"{name}: {row} before the page's call (a spare player's), not timed")

    def place_small(self):
        """The page places the small picture in a 480x270 frame, as a player page does after Back."""
        rect = {"x": 200, "y": 120, "width": 480, "height": 270, "visible": True}
        self.site.value(self.case, "window.TideLoomNative.miniRect(JSON.stringify(Object.assign("
                        f"{json.dumps(rect)}, {{ scale: window.devicePixelRatio }})))")

    def stop_small(self):
        """The page closes the small picture."""
        self.site.value(self.case, "window.TideLoomNative.miniStop()")

    def wait_finish(self, count, timeout):
        self.watch.wait(lambda t: t.startswith("finish "), count, timeout, "the end of playback")

    def render_line(self):
        return next((t for t in self.home.timing_lines() if t.startswith("native_render ")), "")

    def ipc_get(self, name):
        return mpv_ipc.try_get(self.ipc, name)

    def close(self):
        self.program.close(timeout=10)
        self.program.kill()
        self.windows.proc.kill()


# ---- bare libmpv and the mpv command line ----

def sound_env(work):
    sound = pathlib.Path(work) / "asound.conf"
    sound.write_text(NULL_SOUND)
    return {**os.environ, "ALSA_CONFIG_PATH": str(sound)}


class Lines:
    """A child process's output lines, read by a thread and taken by their first word."""

    def __init__(self, args, env, stdin=subprocess.DEVNULL):
        self.proc = subprocess.Popen(args, env=env, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.cond = threading.Condition()
        self.done = False
        # Standard error is drained all along, its end kept: a full pipe would stop the child (mpv
        # writes a few lines for every instance, and the cycles make a thousand).
        self.errors = ""
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for text in self.proc.stderr:
            self.errors = (self.errors + text)[-300:]

    def _read(self):
        for text in self.proc.stdout:
            with self.cond:
                self.lines.append(text.split())
                self.cond.notify_all()
        with self.cond:
            self.done = True
            self.cond.notify_all()

    def take(self, word, timeout=90):
        """The oldest line starting with `word` (its other fields), waited for."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i, fields in enumerate(self.lines):
                    if fields and fields[0] == word:
                        del self.lines[i]
                        return fields[1:]
                left = deadline - time.monotonic()
                if self.done or left <= 0:
                    break
                self.cond.wait(left)
        self.proc.kill()
        raise RuntimeError(f"{pathlib.Path(self.proc.args[0]).name}: no '{word}' "
                           f"({self.errors.strip()})")

    def all(self, word):
        with self.cond:
            return [fields[1:] for fields in self.lines if fields and fields[0] == word]


class PictureWatch(Lines):
    """x_picture reading the screen where a window is, every few milliseconds: when it shows a picture
    of the test streams and when it does not."""

    def __init__(self, window, env):
        super().__init__([os.environ["TIDELOOM_BENCH_X_PICTURE"], str(window)], env, stdin=subprocess.PIPE)
        self.take("ready", timeout=10)

    def stop(self):
        """Ends the watch: (samples, mean and longest time between two samples in ms)."""
        self.proc.stdin.close()
        samples, mean, longest = self.take("done", timeout=10)
        self.proc.wait(10)
        return int(samples), float(mean), float(longest)

    def longest_blank(self, start, end):
        """(the longest stretch in ms between `start` and `end` in which the screen showed no picture,
        whether it showed one at `start`, whether it showed one at `end`)."""
        with self.cond:
            changes = [(fields[0], float(fields[1]) / 1e3) for fields in self.lines
                       if fields and fields[0] in ("picture", "blank")]

        def state_at(at):
            return next((state for state, t in reversed(changes) if t <= at), None)
        longest = 0.0
        for i, (state, at) in enumerate(changes):
            if state != "blank":
                continue
            until = changes[i + 1][1] if i + 1 < len(changes) else end
            longest = max(longest, min(until, end) - max(at, start))
        return 1e3 * longest, state_at(start) == "picture", state_at(end) == "picture"


class Bare(Lines):
    """bare_libmpv running a list of steps."""

    def __init__(self, tool, size, steps, env):
        super().__init__([tool, str(size[0]), str(size[1]), *steps], env)
        self.gl_warm = self.line("gl_warm", timeout=30) == "yes"

    def line(self, word, timeout=90):
        return " ".join(self.take(word, timeout))

    def value(self, word):
        return float(self.take(word)[0])

    def finish(self):
        if self.proc.wait(30) != 0:
            raise RuntimeError(f"bare libmpv ended with {self.proc.returncode}")

    def window(self):
        return int(self.take("window")[0])

    def picture(self, results, name, label, path, arrivals, who="bare"):
        """Records bare libmpv's figure and the part of it before the stream was first asked for."""
        started_at = self.value("started_at_ms") / 1e3
        if label == "first_picture_ms":
            results.add(f"{name} {who} init", self.value("init_ms"))
        results.add(f"{name} {who}", self.value(label))
        if label == "first_picture_ms":
            results.add(f"{name} {who} mpvwin", self.value("mpv_window_ms"))
        results.add(f"{name} {who} request", 1e3 * (first_arrival(arrivals, path, started_at) - started_at))



def mpv_cli_first_picture(size, url, live, env):
    """(mpv's own clock to its first playback-restart, wall clock from exec) in ms."""
    args = ["mpv", "--no-config", "--really-quiet", "--vo=gpu-next", "--gpu-sw=yes", "--hwdec=auto-safe",
            "--force-window=yes", "--keep-open=no", "--osc=yes", "--ytdl=no", "--load-scripts=no",
            "--audio-display=no", "--network-timeout=15", "--cache=yes", "--demuxer-max-bytes=150MiB",
            "--demuxer-max-back-bytes=50MiB", "--hls-bitrate=max", "--stream-lavf-o=tcp_nodelay=1", f"--geometry={size[0]}x{size[1]}",
            f"--user-agent={env['BENCH_USER_AGENT']}", f"--script={ROOT / 'bench' / 'first_picture.lua'}", url]
    started = time.monotonic()
    proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    text = proc.stdout.readline()
    wall = (time.monotonic() - started) * 1e3
    proc.wait(30)
    if not text.startswith("first_picture_s "):
        raise RuntimeError(f"the mpv command line showed no picture of the {'live channel' if live else 'clip'}")
    return (float(text.split()[1]) - MPV_CLOCK_START) * 1e3, wall


# ---- the runs ----

class Results:
    def __init__(self):
        self.rows = {}
        self.notes = []
        self.threads = {}  # "paused"/"playing" -> {(process, thread): [rate per run]}
        # kind of cycle -> "program" (its tree), "program UI" (its own process), "bare", "bare trimmed"
        # -> [(cycles, PSS bytes)]
        self.curves = {}
        self.curve_parts = {}  # kind of cycle -> cycles -> {process name: PSS bytes} of the program's tree

    def add(self, name, value):
        self.rows.setdefault(name, []).append(value)

    def note(self, text):
        if text not in self.notes:
            self.notes.append(text)


def in_turn(n, program, bare):
    """Runs both, the program first in odd repetitions and bare libmpv first in even ones, so that
    neither always finds the caches and the machine as the other left them."""
    for step in (program, bare) if n % 2 else (bare, program):
        step()


def timing_round(binary, tool, work, site, arrivals, env, results, n, size):
    """One repetition of every first-picture and zap measurement."""

    def program():
        nonlocal size
        site.clear()
        app = App(binary, work, site, f"timing{n}", arrivals)
        try:
            settle(app, results, binary, 2.0)  # the page settles
            results.note("program's UI process has the GL driver loaded before its first play: "
                         + ("yes" if gl_driver_loaded(app.pid) else "no"))
            app.play(request(CLIP, f"clip{n}"))
            app.picture(results, "clip", "native_first_picture_ms", CLIP)
            if size is None:
                # The one that shows the clip, when the window has a second one (hidden, for a zap).
                shown = [g for g in map(x11.geometry, x11._tree_windows(app.program.window, x11.VIDEO_SURFACE_NAME))
                         if g.mapped]
                size = max(((g.width, g.height) for g in shown), key=lambda wh: wh[0] * wh[1])
                results.note(f"video surface {size[0]}x{size[1]}; {app.render_line()}")
                results.note("every player shares one cache folder, warmed by a round that is not counted")
            app.wait_finish(1, 30)
            # A user picks the channel seconds after the film, by when a new spare is ready; a program
            # that makes none, or only later, plays the channel without it.
            if logs_spare_ready(binary) and app.wait_spare(count=2, timeout=SPARE_AGAIN) is None:
                results.note(f"no new spare_ready line within {SPARE_AGAIN:.0f} s of the clip's end: "
                             "the live channel started without it")
            app.play(request(LIVE_ONE, f"one{n}", kind="live"))
            app.picture(results, "live", "native_first_picture_ms", LIVE_ONE, count=2)
            time.sleep(ZAP_AFTER)
            app.play(request(LIVE_TWO, f"two{n}", kind="live"))
            app.picture(results, "zap", "native_zap_picture_ms", LIVE_TWO)
            time.sleep(0.5)
        finally:
            app.close()

    def bare():
        # Bare libmpv, then bare libmpv making the program's own mpv calls too (bindings, properties,
        # progress reads): what is left between that and the program is the program's own work.
        for who, clip_mode, live_mode in [("bare", "off", "off"), ("mimic", "vod", "live")]:
            site.clear()
            run = Bare(tool, size, ["mimic", clip_mode, "first", ORIGIN + CLIP, "end", "mimic", live_mode,
                                    "first", ORIGIN + LIVE_ONE, "hold", str(ZAP_AFTER), "zap", ORIGIN + LIVE_TWO,
                                    "hold", "0.5"], env)
            results.note("bare libmpv has the GL driver loaded before its first play: "
                         + ("yes" if run.gl_warm else "no"))
            run.picture(results, "clip", "first_picture_ms", CLIP, arrivals, who)
            run.line("ended")
            run.picture(results, "live", "first_picture_ms", LIVE_ONE, arrivals, who)
            run.picture(results, "zap", "zap_picture_ms", LIVE_TWO, arrivals, who)
            run.finish()
        site.clear()
        own, wall = mpv_cli_first_picture(size, ORIGIN + CLIP, False, env)
        results.add("clip cli", own)
        results.add("clip cli exec", wall)
        own, wall = mpv_cli_first_picture(size, ORIGIN + LIVE_ONE, True, env)
        results.add("live cli", own)
        results.add("live cli exec", wall)

    if size is None:
        program()  # the video surface's size, which bare libmpv's window takes
        bare()
    else:
        in_turn(n, program, bare)
    return size


def add_gap(results, who, watch, start, end, stop=True):
    """Records the longest stretch without a picture on the screen between `start` and `end`, and how
    often the screen was read."""
    gap, before, after = watch.longest_blank(start, end)
    results.add(f"gap {who}", gap)
    if stop:
        _, mean, longest = watch.stop()
        results.add("gap read mean", mean)
        results.add("gap read longest", longest)
    if not before:
        results.note(f"zap's gap, {who}: no picture on the screen when the zap began")
    if not after:
        results.note(f"zap's gap, {who}: no picture on the screen {GAP_AFTER:.1f} s after the zap's picture")


def gap_round(binary, tool, work, site, arrivals, env, results, n, size):
    """A zap between the two live channels with the screen read every few milliseconds where the window
    is: the longest stretch without a picture, from the page's call (bare libmpv: its loadfile replace)
    to half a second after the new channel's picture."""

    def program():
        site.clear()
        app = App(binary, work, site, f"gap{n}", arrivals)
        try:
            settle(app, results, binary, 2.0)
            app.play(request(LIVE_ONE, f"gapone{n}", kind="live"))
            app.timing("native_first_picture_ms")
            watch = PictureWatch(app.program.window, env)
            try:
                time.sleep(ZAP_AFTER)
                app.play(request(LIVE_TWO, f"gaptwo{n}", kind="live"))
                app.timing("native_zap_picture_ms")
                end = app.seen_at + GAP_AFTER
                time.sleep(max(0.0, end - time.monotonic()))
                add_gap(results, "program", watch, app.called_at, end)
            finally:
                watch.proc.kill()
        finally:
            app.close()

    def bare():
        # After the zap, a new instance in place of the old one: the window is black from the old one's
        # end to the new one's first picture, which the watch must see (its control).
        site.clear()
        run = Bare(tool, size, ["first", ORIGIN + LIVE_ONE, "hold", str(ZAP_AFTER), "zap", ORIGIN + LIVE_TWO,
                                "hold", str(GAP_AFTER + 0.5), "first", ORIGIN + LIVE_ONE,
                                "hold", str(GAP_AFTER + 0.5)], env)
        watch = PictureWatch(run.window(), env)  # while the first channel loads
        try:
            for word in ("started_at_ms", "init_ms", "first_picture_ms"):
                run.value(word)  # the first channel's
            start = run.value("started_at_ms") / 1e3
            end = start + run.value("zap_picture_ms") / 1e3 + GAP_AFTER
            time.sleep(max(0.0, end - time.monotonic()))
            add_gap(results, "bare", watch, start, end, stop=False)
            again = run.value("started_at_ms") / 1e3
            run.value("init_ms")
            again_end = again + run.value("first_picture_ms") / 1e3 + GAP_AFTER
            time.sleep(max(0.0, again_end - time.monotonic()))
            add_gap(results, "bare new instance", watch, end, again_end)
        finally:
            watch.proc.kill()
        run.finish()

    in_turn(n, program, bare)


def spare_round(binary, work, site, arrivals, results, n):
    """The program idle on the page with its spare player (the default) and with TIDELOOM_WARM_PLAYER=0,
    in turns: the PSS of its tree (median of samples over five seconds), read the same time after the
    page loaded and, with the spare, not before the spare is ready."""
    figures = {}

    def idle(spare):
        who = "on" if spare else "off"
        site.clear()
        app = App(binary, work, site, f"spare{n}{who}", arrivals,
                  extra_env={} if spare else {"TIDELOOM_WARM_PLAYER": "0"})
        try:
            if spare and logs_spare_ready(binary):
                ready = app.wait_spare()
                if ready is None:
                    results.note(f"spare: no 'native_spare ready' line within {SPARE_WAIT:.0f} s; "
                                 f"memory read {SPARE_SETTLE:.0f} s after the page loaded")
                else:
                    results.add("spare ready", ready)
            elif spare:
                results.note("spare: this build writes no 'native_spare ready' line; memory read after a fixed "
                             f"settle, {SPARE_SETTLE:.0f} s after the page loaded, with and without the spare")
            time.sleep(max(0.0, app.loaded_at + SPARE_SETTLE - time.monotonic()))
            whole, not_files = [], []
            for _ in range(SPARE_SAMPLES):
                pids = tree(app.pid)
                whole.append(sum(pss(p) for p in pids))
                not_files.append(sum(pss_not_files(p) for p in pids))
                time.sleep(SPARE_SAMPLE_EVERY)
            figures[who] = statistics.median(whole), statistics.median(not_files)
            results.add(f"spare {who} pss", figures[who][0])
            results.add(f"spare {who} not files", figures[who][1])
            results.add(f"spare {who} instances", mpv_instances(app.pid))
            with app.watch.cond:
                wrote_ready = any(t.startswith("native_spare ready") for t, _ in app.watch.lines)
            if not spare and wrote_ready:
                results.note("spare: the program wrote spare_ready with TIDELOOM_WARM_PLAYER=0")
        finally:
            app.close()

    in_turn(n, lambda: idle(True), lambda: idle(False))
    results.add("spare diff pss", figures["on"][0] - figures["off"][0])
    results.add("spare diff not files", figures["on"][1] - figures["off"][1])


def load_round(binary, tool, work, site, arrivals, media, env, results, n, size):
    """The program idle, then playing the 1080p clip, then idle again; and bare libmpv playing it."""
    media.serve = "big"

    def program():
        site.clear()
        app = App(binary, work, site, f"load{n}", arrivals, ipc=True)
        try:
            settle(app, results, binary, 3.0)  # the page and WebKit's processes settle
            meter = TreeMeter(app.pid)
            meter.mark()
            time.sleep(IDLE_SECONDS)
            cpu, wall = meter.cpu()
            meter.stop()
            results.add("idle cpu", 100 * cpu / wall)
            results.add("idle pss", meter.peak)

            meter = TreeMeter(app.pid)
            app.play(request(CLIP, f"big{n}"))
            app.timing("native_first_picture_ms")
            meter.mark()
            # The drop counters are read once, shortly before the end, while mpv still has the file.
            time.sleep(BIG_SECONDS - DROPS_BEFORE_END)
            drops = (app.ipc_get("frame-drop-count"), app.ipc_get("decoder-frame-drop-count"))
            app.wait_finish(1, 30)
            cpu, wall = meter.cpu()
            results.add("play cpu", 100 * cpu / wall)
            time.sleep(AFTER_SETTLE)  # mpv's instance is torn down
            meter.mark()
            time.sleep(AFTER_SECONDS)
            cpu, wall = meter.cpu()
            meter.stop()
            results.add("play pss", meter.peak)
            results.add("after cpu", 100 * cpu / wall)
            results.notes.append(f"program, 1080p clip run {n}: frames dropped by the video output {drops[0]}, "
                                 f"by the decoder {drops[1]}")
        finally:
            app.close()

    def bare():
        site.clear()
        run = Bare(tool, size, ["first", ORIGIN + CLIP, "hold", str(BIG_SECONDS - DROPS_BEFORE_END), "drops",
                                "end"], env)
        meter = TreeMeter(run.proc.pid)
        run.value("first_picture_ms")
        meter.mark()
        drops = run.line("drops", timeout=BIG_SECONDS + 30)
        run.line("ended", timeout=30)
        cpu, wall = meter.cpu()
        meter.stop()
        run.finish()
        results.add("bare cpu", 100 * cpu / wall)
        results.add("bare pss", meter.peak)
        results.notes.append(f"bare libmpv, 1080p clip run {n}: frames dropped {drops}")

    in_turn(n, program, bare)
    media.serve = None


def add_wakeups(results, key, rates, per_thread=None):
    results.add(key, sum(rates.values()))
    if per_thread:
        threads = results.threads.setdefault(per_thread, {})
        for name, rate in rates.items():
            threads.setdefault(name, []).append(rate)


def wake_round(binary, tool, work, site, arrivals, media, env, results, n, size):
    """Wake-ups per second while a 640x360 film plays and while it is paused: the program (its whole
    tree, and its UI process alone, where mpv and the player's threads live) idle on the page, then
    playing, then paused, then idle again after the film closed; and bare libmpv playing and pausing the
    same film. The program pauses by the page's key, as a user does; bare libmpv sets mpv's pause."""
    media.serve = "film"

    def program():
        site.clear()
        app = App(binary, work, site, f"wake{n}", arrivals, ipc=True)
        try:
            settle(app, results, binary, 3.0)  # the page and WebKit's processes settle
            ui = _comm(pathlib.Path(f"/proc/{app.pid}/comm"))
            # The same page with no film yet: what WebKit and GTK cost on their own.
            rates = wakeups(app.pid, WAKE_SECONDS)
            add_wakeups(results, "wake idle tree", rates)
            add_wakeups(results, "wake idle ui", {k: v for k, v in rates.items() if k[0] == ui}, "idle")
            add_wakeups(results, "wake idle web", {k: v for k, v in rates.items() if k[0] != ui}, "idle, web")
            app.play(request(CLIP, f"film{n}"))
            app.timing("native_first_picture_ms")
            time.sleep(WAKE_SETTLE)
            rates = wakeups(app.pid, WAKE_SECONDS)
            add_wakeups(results, "wake play tree", rates)
            add_wakeups(results, "wake play ui", {k: v for k, v in rates.items() if k[0] == ui}, "playing")
            app.key("SPACE")
            x11.wait_until(lambda: app.ipc_get("pause") is True, 5, what="the pause from the page's key")
            time.sleep(WAKE_SETTLE)  # the last frames are drawn
            rates = wakeups(app.pid, WAKE_SECONDS)
            add_wakeups(results, "wake paused tree", rates)
            add_wakeups(results, "wake paused ui", {k: v for k, v in rates.items() if k[0] == ui}, "paused")
            add_wakeups(results, "wake paused web", {k: v for k, v in rates.items() if k[0] != ui}, "paused, web")
            app.key("ESC")  # closes the film; then nothing plays
            app.wait_finish(1, 15)
            time.sleep(AFTER_SETTLE)
            meter = TreeMeter(app.pid)
            meter.mark()
            add_wakeups(results, "wake after ui", wakeups(app.pid, AFTER_SECONDS, whole_tree=False), "after")
            cpu, wall = meter.cpu()
            meter.stop()
            results.add("after film cpu", 100 * cpu / wall)
        finally:
            app.close()

    def bare():
        site.clear()
        run = Bare(tool, size, ["first", ORIGIN + CLIP, "hold", str(WAKE_SETTLE + WAKE_SECONDS + 1), "pause",
                                "hold", str(WAKE_SETTLE + WAKE_SECONDS + 1)], env)
        run.value("first_picture_ms")
        time.sleep(WAKE_SETTLE)
        add_wakeups(results, "wake play bare", wakeups(run.proc.pid, WAKE_SECONDS))
        run.line("paused", timeout=15)
        time.sleep(WAKE_SETTLE)
        add_wakeups(results, "wake paused bare", wakeups(run.proc.pid, WAKE_SECONDS), "bare paused")
        run.finish()

    in_turn(n, program, bare)
    media.serve = None


# The kinds of play/close cycle (BENCH_CYCLE_KINDS picks some): a fifth of a second's film played to its
# end, and a live channel that goes small on Back and is closed from the small picture by the page.
CYCLE_KINDS = ("film", "live-small")
# How long a live channel plays small, placed in the page's frame, before the page closes it; bare libmpv
# plays each live round this long after its first picture.
SMALL_HOLD = 0.3


def bare_cycles(tool, size, env, results, kind, who, steps, cycles):
    """bare_libmpv's rounds of one kind; its PSS every 100 rounds into results.curves[kind][who]."""
    if kind == "film":
        steps, url = [*steps, "cycles", str(cycles), ORIGIN + CLIP], CLIP
    else:
        steps, url = [*steps, "cycle_hold", str(SMALL_HOLD), "cycles", str(cycles), ORIGIN + LIVE_ONE], LIVE_ONE
    run = Bare(tool, size, steps, env)
    curve = results.curves.setdefault(kind, {}).setdefault(who, [])
    not_files = results.curves[kind].setdefault(who + " not files", [])
    started = time.monotonic()
    while not curve or curve[-1][0] < cycles:
        # A hundred cycles take about a minute on a busy two-core machine (a live channel's, two).
        done, kib, anon_kib = run.take("pss_kib", timeout=60 + 3.0 * CYCLE_STEP)
        curve.append((int(done), int(kib) * 1024))
        not_files.append((int(done), int(anon_kib) * 1024))
    results.note(f"{kind}: {who} libmpv, {cycles} play/close cycles: {time.monotonic() - started:.0f} s")
    run.finish()


def program_cycles(binary, work, site, arrivals, results, kind, cycles):
    """The program's rounds of one kind; the PSS of its tree, and of each of its processes, every 100."""
    case = f"cycles-{kind}"
    app = App(binary, work, site, case, arrivals)
    curve = results.curves.setdefault(kind, {}).setdefault("program", [])
    own = results.curves[kind].setdefault("program UI", [])
    tree_not_files = results.curves[kind].setdefault("program not files", [])
    own_not_files = results.curves[kind].setdefault("program UI not files", [])
    parts = results.curve_parts.setdefault(kind, {})
    try:
        settle(app, results, binary, 3.0)  # the page and WebKit's processes settle
        # A spare player the program keeps ready on the page is part of what it holds between plays.
        spares = mpv_instances(app.pid)
        started = time.monotonic()

        def measure(done):
            wait_players_gone(app.pid, spares)
            by_process = tree_pss_by_process(app.pid)
            curve.append((done, sum(by_process.values())))
            own.append((done, pss(app.pid)))
            tree_not_files.append((done, sum(pss_not_files(p) for p in tree(app.pid))))
            own_not_files.append((done, pss_not_files(app.pid)))
            parts[done] = by_process
        measure(0)
        for done in range(1, cycles + 1):
            if kind == "film":
                app.play(request(CLIP, f"cycle{done}"))
            else:
                app.play(request(LIVE_ONE, f"small{done}", kind="live", mini=True))
                app.timing("native_first_picture_ms", count=done, timeout=30)
                app.key("ESC")  # Back: the channel goes on playing small, and the page hears it
                site.wait_report(case, "native-event", count=done, timeout=15,
                                 where=lambda r: r["data"]["name"] == "tideloom-native-closed"
                                 and (r["data"]["detail"] or {}).get("mini") is True)
                app.place_small()
                time.sleep(SMALL_HOLD)
                app.stop_small()
            app.wait_finish(done, 30)
            if done % CYCLE_STEP == 0 or done == cycles:
                measure(done)
        results.note(f"{kind}: program, {cycles} play/close cycles: {time.monotonic() - started:.0f} s")
    finally:
        app.close()


def cycles_round(binary, tool, work, site, arrivals, media, env, results, cycles, size, kinds):
    """For each kind, the program playing and closing `cycles` times, and bare libmpv doing the same (a
    new instance each time, destroyed after it), as it is and giving the C library's free memory back
    after each instance (malloc_trim), as the program does; PSS every 100 cycles. Both bare libmpv runs
    make their cycles at the same time as the program: memory does not depend on who else runs, and one
    after the other they would take hours."""
    media.serve = "tiny"
    for kind in kinds:
        site.clear()
        failures = []

        def bare(who, steps, kind=kind, failures=failures):
            try:
                bare_cycles(tool, size, env, results, kind, who, steps, cycles)
            except Exception as e:  # noqa: BLE001 - reported after the program's own cycles
                failures.append(e)
        beside = [threading.Thread(target=bare, args=args, daemon=True)
                  for args in [("bare", []), ("bare trimmed", ["trim"])]]
        for thread in beside:
            thread.start()
        program_cycles(binary, work, site, arrivals, results, kind, cycles)
        for thread in beside:
            thread.join()
        if failures:
            raise failures[0]
    media.serve = None


# The stages in the order they run (BENCH_STAGES picks some).
STAGES = ("timing", "gap", "spare", "load", "wake", "cycles")


# ---- the table ----

def spread(values, unit=""):
    return (f"{statistics.median(values):9.1f}{unit} {min(values):9.1f}{unit} {max(values):9.1f}{unit}")


def verdict(ok):
    return "met" if ok else "MISSED"


def print_timing(r):
    print(f"{'first picture / zap, ms':58} {'median':>9} {'min':>9} {'max':>9}")
    labels = []
    for name in ("clip", "live", "zap"):
        labels += [
            (f"{name} program", f"{name}: program native_{'zap' if name == 'zap' else 'first'}_picture_ms"),
            (f"{name} program surface", "  of which until the video surface shows"),
            (f"{name} program mpvwin", "  of which until mpv's own window exists"),
            (f"{name} program request", "  of which until the stream's first request"),
            (f"{name} program page", f"  {name}: the page's call to the picture, seen from outside"),
            (f"{name} bare", f"{name}: bare libmpv, " + ("loadfile replace" if name == "zap" else "mpv_create")
             + " to playback-restart"),
            (f"{name} bare init", "  of which mpv_create to mpv_initialize"),
            (f"{name} bare mpvwin", "  of which until mpv's own window exists"),
            (f"{name} bare request", "  of which until the stream's first request"),
            (f"{name} mimic", f"{name}: bare libmpv making the program's mpv calls too"),
            (f"{name} mimic mpvwin", "  of which until mpv's own window exists"),
            (f"{name} mimic request", "  of which until the stream's first request"),
            (f"{name} cli", f"{name}: mpv command line, its start to playback-restart"),
            (f"{name} cli exec", f"{name}: mpv command line, exec to playback-restart"),
        ]
    for key, label in labels:
        if key in r:
            print(f"{label:58} {spread(r[key])}")


def print_gap(r):
    title = "zap's gap: longest time with no picture on the screen, ms"
    print(f"{title:58} {'median':>9} {'min':>9} {'max':>9}")
    for key, label in [("gap program", "program gap ms (page's call to half a second after)"),
                       ("gap bare", "bare gap ms (loadfile replace to half a second after)"),
                       ("gap bare new instance", "  control: bare libmpv's new instance in place of the old")]:
        if key in r:
            print(f"{label:58} {spread(r[key])}")
    if "gap read mean" in r:
        print(f"{'  screen read every ... ms (mean of each zap)':58} {spread(r['gap read mean'])}")
        print(f"{'  longest time between two reads, ms':58} {spread(r['gap read longest'])}")


def print_spare(r):
    print(f"{'spare player, program idle on the page: PSS of the tree, MiB':58} {'median':>9} {'min':>9} {'max':>9}")
    for key, label in [("spare on pss", "with the spare (default)"),
                       ("spare off pss", "with TIDELOOM_WARM_PLAYER=0"),
                       ("spare diff pss", "difference, each round's pair"),
                       ("spare on not files", "with the spare: not file pages"),
                       ("spare off not files", "with TIDELOOM_WARM_PLAYER=0: not file pages"),
                       ("spare diff not files", "difference: not file pages")]:
        if key in r:
            print(f"{label:58} {spread([v / 2**20 for v in r[key]])}")
    for key, label in [("spare on instances", "mpv instances held idle: with the spare"),
                       ("spare off instances", "mpv instances held idle: with TIDELOOM_WARM_PLAYER=0"),
                       ("spare ready", "program's start to its 'native_spare ready' line, s")]:
        if key in r:
            print(f"{label:58} {spread(r[key])}")


def print_wakeups(results, top=8):
    r = results.rows
    print(f"{'wake-ups per second, 640x360 film':58} {'median':>9} {'min':>9} {'max':>9}")
    for key, label in [("wake play tree", "program playing: all its processes"),
                       ("wake play ui", "program playing: its UI process (mpv and the player)"),
                       ("wake play bare", "bare libmpv playing"),
                       ("wake paused tree", "program paused: all its processes"),
                       ("wake paused ui", "program paused: its UI process (mpv and the player)"),
                       ("wake paused web", "program paused: its web and network processes"),
                       ("wake paused bare", "bare libmpv paused"),
                       ("wake idle tree", "program idle on the page, before playing: all its processes"),
                       ("wake idle ui", "  its UI process"),
                       ("wake idle web", "  its web and network processes"),
                       ("wake after ui", "program's UI process after the film closed")]:
        if key in r:
            print(f"{label:58} {spread(r[key])}")
    if "after film cpu" in r:
        print(f"{'program after the film closed (nothing plays): CPU, %':58} {spread(r['after film cpu'])}")
    for state, label in [("paused", "program's UI process paused"), ("bare paused", "bare libmpv paused"),
                         ("idle", "program's UI process idle on the page"),
                         ("paused, web", "program's web and network processes paused"),
                         ("idle, web", "program's web and network processes idle on the page"),
                         ("playing", "program's UI process playing"),
                         ("after", "program's UI process after the film closed")]:
        threads = results.threads.get(state, {})
        ranked = sorted(threads.items(), key=lambda item: -statistics.median(item[1]))[:top]
        if ranked:
            print(f"  {label}, threads that wake most (median per second):")
            print("    " + ", ".join(f"{thread} {statistics.median(rates):.1f}" for (_, thread), rates in ranked))


def print_curve(results, kind):
    curves = results.curves.get(kind, {})
    if not curves.get("program"):
        return
    # The program's tree, then its processes (the UI process, where mpv plays, and WebKit's), then bare.
    parts = results.curve_parts.get(kind, {})
    names = sorted({n for by in parts.values() for n in by}, key=lambda n: (not n.startswith("tideloom"), n))
    short = {n: n.replace("WebKit", "").replace("Process", "")[:9] for n in names}
    bares = [(who, dict(curves[who])) for who in ("bare", "bare trimmed") if curves.get(who)]
    print(f"{kind + ' cycles: PSS in MiB after N':32} {'program':>9} "
          + " ".join(f"{short[n]:>9}" for n in names) + "".join(f" {who:>12}" for who, _ in bares))
    for done, value in curves["program"]:
        by = parts.get(done, {})
        others = "".join(f" {curve[done] / 2**20:12.1f}" if done in curve else f" {'':12}" for _, curve in bares)
        print(f"{'  ' + str(done):32} {value / 2**20:9.1f} "
              + " ".join(f"{by.get(n, 0) / 2**20:9.1f}" for n in names) + others)


def growth(curve):
    """PSS growth in MiB over the second half of the cycles (from cycle 500 to 1,000 of 1,000) and over
    the first half (after the first step, which holds what the first play loads once)."""
    points = dict(curve)
    last = max(points)
    half = min((c for c in points if c >= last / 2), default=last)
    first = min((c for c in points if c > 0), default=last)
    return (points[last] - points[half]) / 2**20, (points[half] - points[first]) / 2**20


# What the spare player may add to the program idle on the page, in MiB of PSS of its tree.
SPARE_LIMIT = 40.0
# What the second half of the cycles may add, in MiB: to the program's own process, and to its tree.
OWN_GROWTH_LIMIT = 8.0
TREE_GROWTH_LIMIT = 40.0


def print_growth(results):
    """The second half's growth of each kind side by side: the program's own process, its tree, and
    bare libmpv (one process, mpv alone) with and without giving free memory back; PSS, and the part of
    it that is not file pages, which other programs on the machine do not move."""
    kinds = [k for k in CYCLE_KINDS if results.curves.get(k, {}).get("program")]
    if not kinds:
        return
    points = dict(results.curves[kinds[0]]["program"])
    last = max(points)
    half = min((c for c in points if c >= last / 2), default=last)
    print(f"{f'growth from cycle {half} to {last}, MiB':46} " + " ".join(f"{k:>25}" for k in kinds))
    print(f"{'':46} " + " ".join(f"{'PSS':>12} {'not files':>12}" for _ in kinds))
    for who, label in [("program UI", "program's own process (mpv, player, GTK)"),
                       ("program", "program's tree (with WebKit's processes)"),
                       ("bare", "bare libmpv"), ("bare trimmed", "bare libmpv giving free memory back")]:
        cells = []
        for k in kinds:
            for curve in (results.curves[k].get(who), results.curves[k].get(who + " not files")):
                cells.append(f"{growth(curve)[0]:12.1f}" if curve else f"{'':>12}")
        print(f"{label:46} " + " ".join(cells))


def print_table(results, counts, load_before, load_after):
    r = results.rows
    mib = {k: [v / 2**20 for v in r[k]] for k in ("idle pss", "play pss", "bare pss") if k in r}
    line = "-" * 96
    print()
    print("Native playback benchmark: " + ", ".join(f"{v} {k}" for k, v in counts.items())
          + f"; load average before {load_before}, after {load_after}")
    for note in results.notes:
        print(f"  {note}")
    print(line)
    print_timing(r)
    if "gap program" in r or "gap bare" in r:
        print(line)
        print_gap(r)
    if "spare diff pss" in r:
        print(line)
        print_spare(r)
    if "play cpu" in r and "bare cpu" in r:
        print(line)
        print(f"{'1080p clip, 60 s: CPU in % of one core, peak PSS in MiB':58} {'median':>9} {'min':>9} {'max':>9}")
        bare_plus_idle_cpu = [b + i for b, i in zip(r["bare cpu"], r["idle cpu"])]
        bare_plus_idle_pss = [b + i for b, i in zip(mib["bare pss"], mib["idle pss"])]
        for label, values in [
            ("program playing: CPU", r["play cpu"]),
            ("bare libmpv playing: CPU", r["bare cpu"]),
            ("program idle on the page: CPU", r["idle cpu"]),
            ("bare libmpv + program idle: CPU", bare_plus_idle_cpu),
            ("program after playing (nothing plays): CPU", r["after cpu"]),
            ("program playing: peak PSS of the tree", mib["play pss"]),
            ("bare libmpv playing: peak PSS", mib["bare pss"]),
            ("program idle on the page: peak PSS of the tree", mib["idle pss"]),
            ("bare libmpv + program idle: peak PSS", bare_plus_idle_pss),
        ]:
            if values:
                print(f"{label:58} {spread(values)}")
    if "wake paused bare" in r and "wake paused ui" in r:
        print(line)
        print_wakeups(results)
    for kind in CYCLE_KINDS:
        if results.curves.get(kind):
            print(line)
            print_curve(results, kind)
    if results.curves:
        print(line)
        print_growth(results)
    print(line)
    print(f"{'target':58} {'measured':>9}  {'limit':>8}  result")

    def ratio(a, b):
        return 100 * statistics.median(r[a]) / statistics.median(r[b])

    for name, a, b in [("clip first picture, program / bare libmpv", "clip program", "clip bare"),
                       ("live first picture, program / bare libmpv", "live program", "live bare"),
                       ("zap, program / bare libmpv", "zap program", "zap bare")]:
        if a in r and b in r:
            got = ratio(a, b)
            print(f"{name:58} {got:8.1f}%  {'105.0%':>8}  {verdict(got <= 105)}")
    # With a warm player, the page's call to the picture, seen from outside, against bare libmpv from
    # mpv_create (a first picture) and from loadfile replace (a zap).
    for name, a, b, limit in [("clip first picture, page's call / bare mpv_create", "clip program page",
                               "clip bare", 60),
                              ("live first picture, page's call / bare mpv_create", "live program page",
                               "live bare", 60),
                              ("zap, page's call / bare loadfile replace", "zap program page", "zap bare", 70)]:
        if a in r and b in r:
            got = ratio(a, b)
            print(f"{name:58} {got:8.1f}%  {format(limit, '.1f') + '%':>8}  {verdict(got <= limit)}")
    if "spare diff pss" in r:
        got = statistics.median(r["spare diff pss"]) / 2**20
        print(f"{'spare idle on the page, PSS of the tree, MiB, on - off':58} {got:9.1f}  {format(SPARE_LIMIT, '.1f'):>8}  "
              f"{verdict(got <= SPARE_LIMIT)}")
    if "play cpu" in r and "bare cpu" in r:
        got = 100 * statistics.median(r["play cpu"]) / statistics.median(bare_plus_idle_cpu)
        print(f"{'CPU playing, program / (bare libmpv + idle page)':58} {got:8.1f}%  {'110.0%':>8}  {verdict(got <= 110)}")
        got = 100 * statistics.median(mib["play pss"]) / statistics.median(bare_plus_idle_pss)
        print(f"{'peak PSS playing, program / (bare libmpv + idle page)':58} {got:8.1f}%  {'110.0%':>8}  {verdict(got <= 110)}")
    for label, key in [("CPU idle on the page, % of one core", "idle cpu"),
                       ("CPU idle after playing, % of one core", "after cpu"),
                       ("CPU idle after a film closed, % of one core", "after film cpu")]:
        if key in r:
            got = max(r[key])
            print(f"{label + ' (worst run)':58} {got:8.2f}%  {'1.00%':>8}  {verdict(got <= 1.0)}")
    if "wake paused bare" in r and "wake paused ui" in r:
        paused, bare = statistics.median(r["wake paused ui"]), statistics.median(r["wake paused bare"])
        got = paused - bare
        print(f"{'wake-ups/s paused, program UI process - bare libmpv':58} {got:9.1f}  {'1.0':>8}  {verdict(got <= 1.0)}")
        # The same without what the UI process does on the page before any play (GTK and WebKit):
        # what the player itself adds while a film is paused.
        got = paused - bare - statistics.median(r["wake idle ui"])
        print(f"{'  the same less the UI process idle on the page':58} {got:9.1f}  {'1.0':>8}  {verdict(got <= 1.0)}")
    for kind in CYCLE_KINDS:
        curves = results.curves.get(kind, {})
        # The program's own memory is judged without file pages, which move with other programs.
        for who, what, limit in [("program UI not files", "own, not files", OWN_GROWTH_LIMIT),
                                 ("program", "tree, PSS", TREE_GROWTH_LIMIT),
                                 ("program not files", "tree, not files", TREE_GROWTH_LIMIT)]:
            if curves.get(who):
                late, _ = growth(curves[who])
                print(f"{f'{kind}: 2nd half adds, program {what}':58} {late:9.1f}  "
                      f"{'<' + format(limit, '.1f'):>8}  {verdict(late < limit)}")
        for who in ("program", "bare", "bare trimmed"):
            if not curves.get(who):
                continue
            late, early = growth(curves[who])
            # Levelling off: the second half of the cycles adds at most half of what the first half did
            # and at most 8 MiB (allocator and cache noise).
            ok = late <= max(early / 2, 8.0)
            print(f"{f'{kind}: PSS growth, 2nd half vs 1st, {who}, MiB':58} {late:9.1f}  "
                  f"{'<=' + format(max(early / 2, 8.0), '.1f'):>8}  {verdict(ok)}")
    print(line)


def load_average():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def main():
    binary = os.environ["TIDELOOM_BENCH_BINARY"]
    tool = os.environ["TIDELOOM_BENCH_BARE"]
    reps = int(os.environ.get("BENCH_REPS", "9"))
    counts = {"timing runs": reps, "gap runs": reps, "spare runs": reps,
              "load runs": int(os.environ.get("BENCH_LOAD_REPS", "3")),
              "wake-up runs": int(os.environ.get("BENCH_WAKE_REPS", "3")),
              "play/close cycles": int(os.environ.get("BENCH_CYCLES", "1000"))}
    # BENCH_STAGES picks some of the stages; the warming round always runs (it also finds the size
    # of the video surface that bare libmpv's window takes).
    stages = os.environ.get("BENCH_STAGES", ",".join(STAGES)).split(",")
    for stage, count in zip(STAGES, list(counts)):
        if stage not in stages:
            counts[count] = 0
    reps, gap_reps, spare_reps, load_reps, wake_reps, cycles = counts.values()
    kinds = os.environ.get("BENCH_CYCLE_KINDS", ",".join(CYCLE_KINDS)).split(",")
    work = pathlib.Path(os.environ["TIDELOOM_E2E_WORK"])
    started = time.monotonic()
    load_before = load_average()

    media = BenchMedia(os.environ["TIDELOOM_BENCH_MEDIA"])
    media.make()
    media.make_big()
    site = Site(os.environ["TIDELOOM_E2E_CERT"], os.environ["TIDELOOM_E2E_KEY"])
    arrivals = track_arrivals(site)
    site.start()
    site.serve_media(media)
    # One cache folder for every player of the run: Mesa keeps its compiled shaders there, and a
    # player with a cold cache takes longer to its first picture than one with a warm cache.
    os.environ["XDG_CACHE_HOME"] = str(work / "cache")
    env = sound_env(work)
    env["BENCH_USER_AGENT"] = os.environ["BENCH_USER_AGENT"]

    results = Results()
    size = None
    failed = None
    try:
        # A round that is not counted, so that every player finds the shaders compiled, as on a
        # machine where the program or mpv ran before.
        print("bench: warming the shader cache", file=sys.stderr)
        warm = Results()
        size = timing_round(binary, tool, work, site, arrivals, env, warm, 0, size)
        results.notes += warm.notes
        for n in range(1, reps + 1):
            print(f"bench: first picture and zap, run {n} of {reps}", file=sys.stderr)
            size = timing_round(binary, tool, work, site, arrivals, env, results, n, size)
        for n in range(1, gap_reps + 1):
            print(f"bench: the zap's gap on the screen, run {n} of {gap_reps}", file=sys.stderr)
            gap_round(binary, tool, work, site, arrivals, env, results, n, size)
        for n in range(1, spare_reps + 1):
            print(f"bench: the spare player's memory, run {n} of {spare_reps}", file=sys.stderr)
            spare_round(binary, work, site, arrivals, results, n)
        for n in range(1, load_reps + 1):
            print(f"bench: CPU and memory, run {n} of {load_reps}", file=sys.stderr)
            load_round(binary, tool, work, site, arrivals, media, env, results, n, size)
        for n in range(1, wake_reps + 1):
            print(f"bench: wake-ups, run {n} of {wake_reps}", file=sys.stderr)
            wake_round(binary, tool, work, site, arrivals, media, env, results, n, size)
        if cycles > 0:
            print(f"bench: {cycles} play/close cycles", file=sys.stderr)
            cycles_round(binary, tool, work, site, arrivals, media, env, results, cycles, size, kinds)
    except Exception as e:  # noqa: BLE001 - any failure of a stage
        # What was measured before still makes a table; the run fails all the same.
        failed = f"the run stopped early: {e}"
    finally:
        site.stop()
    if failed:
        results.notes.append(failed)
    print_table(results, counts, load_before, load_average())
    print(f"whole run: {time.monotonic() - started:.0f} s")
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--make-media"]:
        # Outside the timed namespace: the 1080p clip takes minutes to encode the first time.
        media = BenchMedia(sys.argv[2])
        media.make()
        media.make_big()
    else:
        main()
