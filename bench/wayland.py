"""Video surface benchmark driver; scripts/bench-wayland.sh runs it inside its private namespace (HTTPS
site on the player host, Xvfb with openbox) and it prints one table at the end.

For a 1080p film, full window and small (the page's frame, 480x270), it compares CPU (% of one core,
summed over the player's process tree and the display server's) and the frames mpv dropped meanwhile:
  - on a Wayland desktop (Weston through its x11 back end on an Xvfb of its own, pixman renderer,
    XWayland on; the display server is Weston's process tree and that Xvfb): the program on the
    Wayland display, which draws mpv's pictures through the render API, against the mpv command line
    on the same compositor in a window of the same size (vo=gpu-next, its own Wayland window);
  - on an X11 desktop (the namespace's Xvfb, which is the display server): the program's X11 child
    window that mpv draws into, against bare libmpv drawing into an X11 window of the same size;
  - the first picture on the Wayland desktop: the program's native_first_picture_ms against the mpv
    command line's own clock to its first playback-restart.
Everything draws with software OpenGL (TIDELOOM_GPU_SW=1, gpu-sw). Each pair runs BENCH_WL_REPS times
(default 2), the order alternating; each measurement lasts BENCH_WL_SECONDS (default 12) after the
first picture and a settling pause. The small picture plays the same film as a live channel that
starts small, the only kind the page may put in its frame.

No stream address is printed or kept: program logs stay in the run's work folder, which the script
deletes."""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

from harness import mpv_ipc, x11  # noqa: E402
from harness.program import Home, Program  # noqa: E402
from harness.site import ORIGIN, Site, page_url  # noqa: E402
from harness.weston_desktop import WestonDesktop  # noqa: E402
from playback import (CLIP, MPV_CLOCK_START, NULL_SOUND, TICKS, Bare, BenchMedia, TimingWatch, _stat,  # noqa: E402
                      in_turn, load_average, tree)

SECONDS = float(os.environ.get("BENCH_WL_SECONDS", "12"))
REPS = int(os.environ.get("BENCH_WL_REPS", "2"))
SETTLE = 2.0
FULL = (1280, 800)   # the program's window, which the video covers
SMALL = (480, 270)   # the frame of the small-picture page, in CSS pixels at scale 1
FRAME_RECT = {"x": 200, "y": 120, "width": 480, "height": 270}


class CpuMeter:
    """CPU ticks of every process under the given roots, sampled every 0.2 s so that processes that
    end meanwhile still count with what they used until their last sample."""

    def __init__(self, roots):
        self.roots = list(roots)
        self.latest = {}
        self.names = {}  # pid -> process name
        self.lock = threading.Lock()
        self.running = True
        self.sample()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def sample(self):
        seen = {}
        for root in self.roots:
            for p in tree(root):
                st = _stat(p)
                if st:
                    seen[p] = st[1]
                    if p not in self.names:
                        try:
                            self.names[p] = pathlib.Path(f"/proc/{p}/comm").read_text().strip()
                        except OSError:
                            self.names[p] = "?"
        with self.lock:
            self.latest.update(seen)

    def _loop(self):
        while self.running:
            time.sleep(0.2)
            self.sample()

    def mark(self):
        self.sample()
        with self.lock:
            self.base = dict(self.latest)
        self.marked = time.monotonic()

    def percent(self):
        self.sample()
        wall = time.monotonic() - self.marked
        with self.lock:
            ticks = {p: v - self.base.get(p, 0) for p, v in self.latest.items()}
        self.running = False
        self.by_name = {}
        for p, t in ticks.items():
            name = self.names.get(p, "?")
            self.by_name[name] = self.by_name.get(name, 0) + 100 * t / TICKS / wall
        return 100 * sum(ticks.values()) / TICKS / wall


def x_server_pids():
    found = subprocess.run(["pgrep", "-x", "Xvfb"], capture_output=True, text=True).stdout.split()
    return [int(p) for p in found]


def film(kind_small):
    req = {"url": ORIGIN + CLIP, "title": "Benchmark", "key": "bench"}
    if kind_small:
        req.update(kind="live", mini=True, start_mini=True)
    return req


class ProgramRun:
    """The program on the small-picture test page (its frame unused until asked for), in a fresh home."""

    def __init__(self, binary, work, site, case, env):
        self.site, self.case = site, case
        self.home = Home(tempfile.mkdtemp(prefix="home-", dir=work))
        sound = self.home.root / "asound.conf"
        sound.write_text(NULL_SOUND)
        # mpv's IPC socket must lie in the runtime folder (a Wayland session's is the compositor's).
        runtime = pathlib.Path(env.get("XDG_RUNTIME_DIR") or tempfile.mkdtemp(prefix="rt-", dir=work))
        self.ipc = runtime / "tideloom-mpv"
        self.watch = TimingWatch(self.home.timing)
        self.program = Program(binary, self.home, self.home.root / "logs", {
            "TIDELOOM_PLAYER_URL": page_url("small.html", case), "ALSA_CONFIG_PATH": str(sound),
            "TIDELOOM_MPV_IPC": str(self.ipc), "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CACHE_HOME": os.environ["XDG_CACHE_HOME"], **env}).start()
        site.wait_report(case, "loaded", timeout=30)

    def play(self, small):
        self.called_at = time.monotonic()
        if self.site.value(self.case, f"return e2eNative.play({json.dumps(film(small))})") is not True:
            raise RuntimeError("the page's play was refused")
        text, _ = self.watch.wait(lambda t: t.startswith("native_first_picture_ms "), 1, 30, "first picture")
        if small:
            self.site.value(self.case, "return e2eSmall.place()")
        return int(text.split()[1])

    def drops(self):
        return (mpv_ipc.try_get(self.ipc, "frame-drop-count") or 0) + (mpv_ipc.try_get(self.ipc, "decoder-frame-drop-count") or 0)

    def render_line(self):
        return next((t for t in self.home.timing_lines() if t.startswith("native_render ")), "")

    def close(self):
        self.program.kill()


def measure(results, name, roots, drops, settle=SETTLE):
    """CPU of the trees under `roots` and the frames dropped over SECONDS, after `settle`."""
    time.sleep(settle)
    meter = CpuMeter(roots)
    before = drops()
    meter.mark()
    time.sleep(SECONDS)
    cpu = meter.percent()
    results.setdefault(name + " cpu", []).append(cpu)
    results.setdefault(name + " drops", []).append(drops() - before)
    for process, share in meter.by_name.items():
        results.setdefault(f"{name} by process", {}).setdefault(process, []).append(share)


def mpv_cli(size, ipc, extra, env):
    args = ["mpv", "--no-config", "--really-quiet", "--vo=gpu-next", "--gpu-sw=yes", "--hwdec=auto-safe",
            "--force-window=yes", "--keep-open=no", "--osc=yes", "--ytdl=no", "--load-scripts=no",
            "--audio-display=no", "--cache=yes", f"--geometry={size[0]}x{size[1]}", "--no-border",
            f"--input-ipc-server={ipc}", *extra, ORIGIN + CLIP]
    return subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)


def wayland_round(binary, work, site, env, results, n, notes):
    for small in (False, True):
        mode = "small" if small else "full"

        def program():
            desktop = WestonDesktop(work).start()
            try:
                run = ProgramRun(binary, work, site, f"wl-{mode}-{n}", desktop.program_env())
                try:
                    run.play(small)
                    measure(results, f"wayland {mode} program", [run.program.proc.pid, *[p.pid for p in desktop.procs]],
                            run.drops)
                    notes.add("Wayland program: " + run.render_line())
                finally:
                    run.close()
            finally:
                desktop.stop()

        def bare():
            desktop = WestonDesktop(work).start()
            try:
                ipc = pathlib.Path(tempfile.mkdtemp(prefix="ipc-", dir=work)) / "mpv"
                menv = {**env, **desktop.program_env()}
                menv.pop("DISPLAY", None)  # mpv's own window on the Wayland display
                proc = mpv_cli(SMALL if small else FULL, ipc, [], menv)
                try:
                    x11.wait_until(lambda: (mpv_ipc.try_get(ipc, "time-pos") or 0) > 0.2, 30, what="mpv playing")
                    drops = lambda: (mpv_ipc.try_get(ipc, "frame-drop-count") or 0) + (  # noqa: E731
                        mpv_ipc.try_get(ipc, "decoder-frame-drop-count") or 0)
                    measure(results, f"wayland {mode} mpv", [proc.pid, *[p.pid for p in desktop.procs]], drops)
                finally:
                    proc.kill()
                    proc.wait(10)
            finally:
                desktop.stop()

        in_turn(n, program, bare)


def x11_round(binary, tool, work, site, env, results, n):
    servers = x_server_pids()
    for small in (False, True):
        mode = "small" if small else "full"

        def program():
            run = ProgramRun(binary, work, site, f"x11-{mode}-{n}", {})
            try:
                run.program.wait_window()
                subprocess.run(["xdotool", "mousemove", "--sync", "0", "0"], check=True, timeout=20)
                run.play(small)
                measure(results, f"x11 {mode} program", [run.program.proc.pid, *servers], run.drops)
            finally:
                run.close()

        def bare():
            size = SMALL if small else FULL
            run = Bare(tool, size, ["first", ORIGIN + CLIP, "hold", str(SETTLE), "drops", "hold", str(SECONDS),
                                    "drops"], env)
            run.value("first_picture_ms")
            meter = CpuMeter([run.proc.pid, *servers])
            before = run.line("drops", timeout=30)
            meter.mark()
            after = run.line("drops", timeout=SECONDS + 30)
            cpu = meter.percent()
            run.proc.kill()
            count = lambda text: sum(int(part.split("=")[1]) for part in text.split())  # noqa: E731
            results.setdefault(f"x11 {mode} libmpv cpu", []).append(cpu)
            results.setdefault(f"x11 {mode} libmpv drops", []).append(count(after) - count(before))

        in_turn(n, program, bare)


def first_picture_round(binary, work, site, env, results, n):
    def program():
        desktop = WestonDesktop(work).start()
        try:
            run = ProgramRun(binary, work, site, f"first-{n}", desktop.program_env())
            try:
                time.sleep(1.0)
                results.setdefault("first program", []).append(run.play(False))
            finally:
                run.close()
        finally:
            desktop.stop()

    def bare():
        desktop = WestonDesktop(work).start()
        try:
            menv = {**env, **desktop.program_env()}
            menv.pop("DISPLAY", None)
            ipc = pathlib.Path(tempfile.mkdtemp(prefix="ipc-", dir=work)) / "mpv"
            proc = mpv_cli(FULL, ipc, [f"--script={ROOT / 'bench' / 'first_picture.lua'}"], menv)
            text = proc.stdout.readline()
            proc.wait(30)
            if not text.startswith("first_picture_s "):
                raise RuntimeError("the mpv command line showed no picture")
            results.setdefault("first mpv", []).append((float(text.split()[1]) - MPV_CLOCK_START) * 1e3)
        finally:
            desktop.stop()

    in_turn(n, program, bare)


def cell(values, unit=""):
    if not values:
        return "-"
    text = f"{statistics.mean(values):.0f}{unit}"
    return text + (f" ({min(values):.0f}-{max(values):.0f})" if len(values) > 1 else "")


def ratio(a, b):
    if not a or not b or statistics.mean(b) == 0:
        return "-"
    return f"{statistics.mean(a) / statistics.mean(b):.2f}x"


def print_table(r, notes, load_before, load_after):
    print()
    print(f"1080p film, software GL, {SECONDS:.0f} s per measurement, {REPS} runs each, order alternating;")
    print("CPU in % of one core (player's process tree + display server), mean (min-max); frames dropped "
          "in the measurement")
    print()
    print("| case | full window CPU | full drops | small CPU | small drops |")
    print("|---|---|---|---|---|")
    for label, key in [("native Wayland surface (program)", "wayland {} program"),
                       ("bare mpv on the same Weston", "wayland {} mpv"),
                       ("X11 child window (program, Xvfb)", "x11 {} program"),
                       ("bare libmpv on X11 (Xvfb)", "x11 {} libmpv")]:
        cells = []
        for mode in ("full", "small"):
            cells += [cell(r.get(key.format(mode) + " cpu", []), " %"), cell(r.get(key.format(mode) + " drops", []))]
        print(f"| {label} | " + " | ".join(cells) + " |")
    print()
    for mode in ("full", "small"):
        print(f"{mode}: Wayland program / bare mpv {ratio(r.get(f'wayland {mode} program cpu'), r.get(f'wayland {mode} mpv cpu'))}"
              f" (target at most 1.0x); X11 program / bare libmpv "
              f"{ratio(r.get(f'x11 {mode} program cpu'), r.get(f'x11 {mode} libmpv cpu'))} (target at most 1.05x)")
    print()
    print("| first picture on Wayland | ms |")
    print("|---|---|")
    print(f"| program (native_first_picture_ms) | {cell(r.get('first program', []))} |")
    print(f"| mpv command line (its clock to playback-restart) | {cell(r.get('first mpv', []))} |")
    print()
    print("where the CPU goes (% of one core by process name, mean; 1 % or more):")
    for key in sorted(k for k in r if k.endswith(" by process")):
        parts = sorted(((statistics.mean(v), n) for n, v in r[key].items()), reverse=True)
        print(f"  {key[:-len(' by process')]}: " + ", ".join(f"{n} {m:.0f}" for m, n in parts if m >= 1))
    print()
    for note in sorted(notes):
        print("note:", note)
    print(f"load average before: {load_before}; after: {load_after} ({os.cpu_count()} processors)")


def main():
    binary = os.environ["TIDELOOM_BENCH_BINARY"]
    tool = os.environ["TIDELOOM_BENCH_BARE"]
    work = pathlib.Path(os.environ["TIDELOOM_E2E_WORK"])
    load_before = load_average()
    media = BenchMedia(os.environ["TIDELOOM_BENCH_MEDIA"])
    media.make()
    media.make_big()
    media.serve = "big"
    site = Site(os.environ["TIDELOOM_E2E_CERT"], os.environ["TIDELOOM_E2E_KEY"])
    site.start()
    site.serve_media(media)
    os.environ["XDG_CACHE_HOME"] = str(work / "cache")
    sound = work / "asound.conf"
    sound.write_text(NULL_SOUND)
    env = {**os.environ, "ALSA_CONFIG_PATH": str(sound)}
    results, notes = {}, set()
    failed = None
    started = time.monotonic()
    try:
        print("bench: warming the shader caches (not counted)", file=sys.stderr)
        first_picture_round(binary, work, site, env, {}, 0)
        for n in range(1, REPS + 1):
            print(f"bench: Wayland, run {n} of {REPS}", file=sys.stderr)
            wayland_round(binary, work, site, env, results, n, notes)
            print(f"bench: X11, run {n} of {REPS}", file=sys.stderr)
            x11_round(binary, tool, work, site, env, results, n)
            print(f"bench: first picture on Wayland, run {n} of {REPS}", file=sys.stderr)
            first_picture_round(binary, work, site, env, results, n)
    except Exception as e:  # noqa: BLE001 - any failure of a stage
        failed = f"the run stopped early: {e}"
    finally:
        site.stop()
    if failed:
        notes.add(failed)
    print_table(results, notes, load_before, load_average())
    print(f"whole run: {time.monotonic() - started:.0f} s")
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
