#!/usr/bin/env python3
"""Benchmark harness: runs the engine and its peers and prints one ratio line per comparison."""
import atexit
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
GROUP = sys.argv[2] if len(sys.argv) > 2 else "all"
ENGINE = os.path.join(BUILD, "zevrin")
COMPILER = os.path.join(BUILD, "zvcompile")
SETTINGS = os.path.join(BUILD, "zvsettings")
RUNTIME = tempfile.mkdtemp(prefix="zvbench-rt-")
ENV = dict(os.environ, XDG_RUNTIME_DIR=RUNTIME)
# Every game folder made here (and the runtime folder) is removed when the harness ends.
SCRATCH = [RUNTIME]
atexit.register(lambda: [shutil.rmtree(folder, ignore_errors=True) for folder in SCRATCH])


def line(group, name, ours, peer, unit, peer_name):
    print(f"{group}/{name}: ratio {ours / peer:.3f} (ours {ours:.3f} {unit}, {peer_name} {peer:.3f} {unit})",
          flush=True)


def timed(cmd, repeat):
    """Median wall time of a command in seconds."""
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        subprocess.run(cmd, env=ENV, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def make_game(source):
    folder = tempfile.mkdtemp(prefix="zvbench-game-")
    SCRATCH.append(folder)
    path = os.path.join(folder, "main.zvs")
    with open(path, "w", encoding="utf-8") as f:
        f.write(source)
    subprocess.run([COMPILER, "-o", folder, path], check=True)
    subprocess.run([SETTINGS, folder], check=True)
    return folder


def run_game(folder):
    return [ENGINE, "--game", folder, "--headless", "--fixed-clock", "--frames", "1000"]


def spine():
    subprocess.run([os.path.join(BUILD, "pacing_bench"), "600"], check=True)
    demo = os.path.join(BUILD, "demo")
    ours = timed([ENGINE, "--game", demo, "--headless", "--fixed-clock", "--frames", "1"], 20)
    floor = timed(["/bin/true"], 20)
    line("spine", "startup_to_first_tick", ours * 1000, floor * 1000, "ms", "process-spawn")


# One loop turn: two assignments with integer arithmetic, an IF and a jump (4 instructions).
LOOP_SCRIPT = """global int i = 0
global int x = 0
*SYSTEM_START
*top
i += 1
x = (x + i * 3) % 1000003
IF i < {n}
    GOTO *top
ENDIF
END
"""
LUA_LOOP = "local i, x = 0, 0 repeat i = i + 1 x = (x + i * 3) % 1000003 until not (i < {n})"


def per_turn(script, lua, n, rounds=9):
    """ns per loop turn for the engine and for lua5.4, start-up subtracted. The four runs of a
    round follow each other, so both sides see the same load; the medians of the rounds count."""
    big, small = make_game(script.format(n=n)), make_game(script.format(n=1))
    ours, peer = [], []
    for _ in range(rounds):
        ours.append(timed(run_game(big), 1) - timed(run_game(small), 1))
        peer.append(timed(["lua5.4", "-e", lua.format(n=n)], 1) - timed(["lua5.4", "-e", lua.format(n=1)], 1))
    return statistics.median(ours) / n * 1e9, statistics.median(peer) / n * 1e9


SCRIPT_CASES = [
    # name, engine instructions per turn, engine script, the same loop in Lua
    ("let_if_loop", 4, LOOP_SCRIPT, LUA_LOOP, 3_000_000),
    ("gosub_return", 5, """global int i = 0
global int x = 0
*SYSTEM_START
LOOP {n}
    GOSUB *f, i
    i += 1
LOOPEND
END
*f
x = x + sys[53][0]
RETURN
""", "local x = 0 local function f(a) x = x + a end for i = 0, {n} - 1 do f(i) end", 1_000_000),
    ("string_append", 4, """global str s = ""
*SYSTEM_START
LOOP {n}
    s += "x"
    IF sys[48] % 1000 == 0
        s = ""
    ENDIF
LOOPEND
END
""", "local s = '' for i = 1, {n} do s = s .. 'x' if i % 1000 == 0 then s = '' end end", 1_000_000),
]


def instructions(cmd):
    """Instructions the processor runs for a command, counted by callgrind (the same count on
    every run, whatever else the machine is doing)."""
    with tempfile.NamedTemporaryFile(prefix="zvbench-cg-") as out:
        err = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}"] + cmd, env=ENV,
                             check=True, capture_output=True, text=True).stderr
    return int(next(l for l in err.splitlines() if "Collected :" in l).split(":")[-1].replace(",", ""))


def per_turn_instructions(script, lua, n):
    """Instructions per loop turn for the engine and for lua5.4, start-up subtracted."""
    big, small = make_game(script.format(n=n)), make_game(script.format(n=1))
    ours = instructions(run_game(big)) - instructions(run_game(small))
    peer = instructions(["lua5.4", "-e", lua.format(n=n)]) - instructions(["lua5.4", "-e", lua.format(n=1)])
    return ours / n, peer / n


def script():
    for name, count, source, lua, n in SCRIPT_CASES:
        ours, peer = per_turn(source, lua, n)
        print(f"# script/{name}: {count} engine instructions per turn, "
              f"{ours / count:.2f} ns per instruction", flush=True)
        line("script", name + "_turn", ours, peer, "ns", "lua5.4")
        if not shutil.which("valgrind"):
            print(f"# script/{name}_turn_instructions: not counted: valgrind is not installed", flush=True)
            continue
        try:
            ours, peer = per_turn_instructions(source, lua, n // 20)
        except (subprocess.CalledProcessError, StopIteration) as e:
            # callgrind refuses some machines (an instruction it cannot decode in a library's
            # start-up code): the timings above stand, the counts are said to be missing.
            lines = (getattr(e, "stderr", None) or "").splitlines()
            said = [l.split("==", 2)[-1].strip() for l in lines if "unhandled instruction" in l or "Illegal" in l]
            why = said[0] if said else (f"exit status {e.returncode}" if hasattr(e, "returncode") else
                                        "no count in its output")
            print(f"# script/{name}_turn_instructions: not counted: callgrind failed ({why})", flush=True)
            continue
        line("script", name + "_turn_instructions", ours, peer, "instructions", "lua5.4")


SPRITE_SCRIPT = """#screen 640, 480
global int f = 0
*SYSTEM_START
LOOP 500
    LAYER "spr", sys[48], file="cg/dot"
LOOPEND
*frame
LOOP 500
    LAYER "spr", sys[48], x=(sys[48] * 7 + f) % 624, y=(sys[48] * 13 + f * 2) % 464, opacity=128 + (sys[48] + f) % 129
LOOPEND
f += 1
WAIT frames=1
GOTO *frame
"""


def bmp24(width, height, rgb):
    """A bottom-up 24-bit BMP of one colour."""
    row = bytes([rgb & 255, (rgb >> 8) & 255, rgb >> 16]) * width
    row += bytes((4 - len(row) % 4) % 4)
    pixels = row * height
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def load():
    """Script load: 500 sprite layers moved and faded by LAYER every frame for 600 frames, the
    script's time per frame (the engine's --frame-report) against the same changes made by a C++
    loop through the engine's layer functions (sprite_bench)."""
    game = make_game(SPRITE_SCRIPT)
    os.makedirs(os.path.join(game, "cg"), exist_ok=True)
    with open(os.path.join(game, "cg", "dot.bmp"), "wb") as f:
        f.write(bmp24(16, 16, 0xC08030))
    ours, floor = [], []
    for _ in range(3):
        err = subprocess.run([ENGINE, "--game", game, "--headless", "--fixed-clock", "--frames", "600",
                              "--frame-report"], env=ENV, check=True, capture_output=True, text=True).stderr
        line_ = next(l for l in err.splitlines() if l.startswith("frame report: script passes:"))
        ours.append(float(line_.split("median ")[1].split(" ms")[0]))
        out = subprocess.run([os.path.join(BUILD, "sprite_bench"), "600"], check=True, capture_output=True,
                             text=True).stdout
        floor.append(float(out.split("median ")[1].split(" ms")[0]))
    line("load", "sprites_500_per_frame", statistics.median(ours), statistics.median(floor), "ms", "cpp-floor")


def storage():
    subprocess.run([os.path.join(BUILD, "pack_lookup_bench")], check=True)


def decode():
    """Picture decoders: each .zcg method against PNG, JPEG against djpeg."""
    subprocess.run([os.path.join(BUILD, "decode_bench"), "15"], check=True)


def blend():
    """Row kernels: each kernel set's SIMD form the engine installs against that set's scalar
    reference, on the rows whose rounding the two sets define differently and on a common one."""
    out = subprocess.run([os.path.join(BUILD, "blend_bench"), "--benchmark_format=json",
                          "--benchmark_filter=^blend/(normal_alpha_row|normal_alpha_full_row|normal_plain_half_row)/",
                          "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            medians[b["run_name"]] = b["real_time"] * scale
    for row in ("normal_alpha_row", "normal_alpha_full_row", "normal_plain_half_row"):
        for kernel_set in ("baseline", "accelerated"):
            prefix = f"blend/{row}/{kernel_set}/"
            simd = next(s for s in ("avx2", "sse2") if prefix + s in medians)
            ours, scalar = medians[prefix + simd], medians[prefix + "scalar"]
            print(f"blend/{row}/{kernel_set}: ratio {ours / scalar:.3f} (ours-{simd} {ours:.3f} ns, "
                  f"scalar {scalar:.3f} ns)", flush=True)


def compose():
    """Whole 1280 x 720 frames of the compositor against pixman, a full-window copy against memcpy
    and a small sprite move against a full recompose."""
    subprocess.run([os.path.join(BUILD, "compose_bench"), "9"], check=True)


def picture():
    """Picture operations on 1280 x 720 pictures: bilinear scaling against pixman, Lanczos-2 up and
    down against libswscale, the box blur against a plain running-sum blur, and a 400-character
    outlined message against SDL_ttf, cold and warm."""
    subprocess.run([os.path.join(BUILD, "picture_bench"), "11"], check=True)


INPUT_SCRIPT = """global int n = 0
*SYSTEM_START
FRAMERATE fps=60
LOOP -1
    IF sys[144][13] == 1
        SYSTEMCALL 52, s1="seen " + str(sys[109])
    ENDIF
    WAIT frames=1
LOOPEND
"""


def input_latency():
    """Input latency: Enter pressed at known ticks through a replay file; the tick in which the
    script first reads the key as pressed (hold counter 1), in ticks and in ms at 60 frames a
    second, against the goal of the next tick."""
    folder = make_game(INPUT_SCRIPT)
    presses = list(range(10, 110, 10))
    replay = os.path.join(folder, "replay.txt")
    with open(replay, "w") as f:
        for t in presses:
            f.write(f"{t} key-down 13\n{t + 2} key-up 13\n")
    subprocess.run([ENGINE, "--game", folder, "--headless", "--fixed-clock", "--frames", "120", "--replay-input",
                    replay], env=ENV, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(folder, "debuglog.txt"), encoding="cp932") as f:
        seen = [int(l.split()[1]) for l in f if l.startswith("seen ")]
    if len(seen) != len(presses):
        raise SystemExit(f"input: {len(seen)} presses seen of {len(presses)}")
    ticks = statistics.mean(s - t for s, t in zip(seen, presses))
    line("input", "key_latency_ticks", ticks, 1.0, "ticks", "next-tick")
    line("input", "key_latency_ms_60fps", ticks * 1000 / 60, 1000 / 60, "ms", "next-tick")


def save():
    """Saved games: 100,000 integers and a 1280 x 720 picture built into a save and written durably,
    against one write() and fsync() of as many bytes; read back and unpacked, against one read()."""
    subprocess.run([os.path.join(BUILD, "save_bench"), "9"], check=True)


def popup_menu():
    subprocess.run([os.path.join(BUILD, "menu_bench"), "50"], check=True)


def sound():
    """The software mixer: 32 voices of 44.1 kHz 16-bit stereo mixed into 60 s of output, the CPU
    time against the 60 s the output lasts (copied at the device rate, and resampled)."""
    subprocess.run([os.path.join(BUILD, "mixer_bench"), "3"], check=True)
    # The engine's whole path with 32 looping Ogg Vorbis voices against vorbisfile and SDL_mixer,
    # and the latency of a play request against one frame.
    subprocess.run([os.path.join(BUILD, "sound_engine_bench"), "3"], check=True)


def movie():
    """Movies: a 1280 x 720 Theora movie decoded into a layer by the movie library against
    libavcodec's decoding of the same frames (ms per frame), and a 1280 x 720 MPEG-1 window movie's
    CPU time against the 2 s it lasts (the share of one core)."""
    subprocess.run([os.path.join(BUILD, "movie_bench"), "3"], check=True)


def replay_memory():
    """Memory of a long replayed run: the demo driven by a replay file that starts the game from
    the title screen and then clicks every two seconds, run for 1,000 and for 10,000 ticks; the peak resident memory of each run (the
    growth between them against the goal of at most 1 MB)."""
    import resource
    demo = os.path.join(BUILD, "demo")
    folder = tempfile.mkdtemp(prefix="zvbench-demo-")
    SCRATCH.append(folder)
    for name in ("data.zpf", "zvcfg.dat", "zvsfs.dat"):
        shutil.copy(os.path.join(demo, name), folder)
    replay = os.path.join(folder, "replay.txt")
    with open(replay, "w") as f:
        # A click that skips the intro movie, "start" on the title screen, then a click every two
        # seconds on the first answer of the choice, which also moves the messages on.
        f.write("1 mouse-down left 400 350\n2 mouse-up left 400 350\n")
        f.write("30 mouse-move 400 350\n31 mouse-down left 400 350\n32 mouse-up left 400 350\n")
        for t in range(100, 10000, 120):
            f.write(f"{t} mouse-move 280 274\n{t + 1} mouse-down left 280 274\n{t + 2} mouse-up left 280 274\n")
    peaks = []
    for frames in (1000, 10000):
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        code = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True, "
                "stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL); "
                "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        out = subprocess.run([sys.executable, "-c", code, ENGINE, "--game", folder, "--headless", "--fixed-clock",
                              "--frames", str(frames), "--replay-input", replay], env=ENV, check=True,
                             capture_output=True, text=True).stdout
        peaks.append(int(out.strip().splitlines()[-1]))
    print(f"# input/replay: peak resident memory {peaks[0]} KB after 1,000 ticks, {peaks[1]} KB after 10,000",
          flush=True)
    line("input", "replay_memory_growth_1000_to_10000_ticks", max(peaks[1] - peaks[0], 0), 1024, "KB", "goal")


CSV_SCRIPT = """global str cells[{size}]
*SYSTEM_START
CSVREAD "{file}", cells
SYSTEMCALL 52, s1="field " + cells[{probe}]
END
"""


def write_csv(path, target_bytes):
    """Rows of five fields (numbers, a word, a quoted text with a comma) up to target_bytes; the
    number of fields CSVREAD stores (the final line break adds an empty one)."""
    rows, size, n = [], 0, 0
    while size < target_bytes:
        row = f'{n},item{n % 997},{n * 0.125:.3f},"note, {n % 31}",{n % 2}\r\n'
        rows.append(row)
        size += len(row)
        n += 1
    with open(path, "w", newline="") as f:
        f.write("".join(rows))
    return n * 5 + 1


def files():
    """CSVREAD of a 10 MB file into a string array (the engine run with the big file less the same
    game reading a one-line file) against Python's csv module reading the same file into a list."""
    import csv
    folder = tempfile.mkdtemp(prefix="zvbench-csv-")
    SCRATCH.append(folder)
    fields = write_csv(os.path.join(folder, "big.csv"), 10 * 1024 * 1024)
    write_csv(os.path.join(folder, "small.csv"), 1)
    probe = fields - 2  # the last field of the last row
    big = make_game(CSV_SCRIPT.format(size=fields, file="big.csv", probe=probe))
    small = make_game(CSV_SCRIPT.format(size=fields, file="small.csv", probe=probe))
    for game, name in ((big, "big.csv"), (small, "small.csv")):
        shutil.copy(os.path.join(folder, name), game)
    ours, peer = [], []
    for _ in range(5):
        ours.append(timed(run_game(big), 1) - timed(run_game(small), 1))
        t = time.perf_counter()
        with open(os.path.join(folder, "big.csv"), newline="", encoding="latin-1") as f:
            cells = [cell for row in csv.reader(f) for cell in row]
        peer.append(time.perf_counter() - t)
    with open(os.path.join(big, "debuglog.txt"), encoding="cp932") as f:
        seen = [l.split()[1] for l in f if l.startswith("field ")]
    if seen != [cells[-1]]:
        raise SystemExit(f"files: CSVREAD stored {seen}, the file ends with {cells[-1]!r}")
    line("files", "csvread_10mb", statistics.median(ours) * 1000, statistics.median(peer) * 1000, "ms",
         "python-csv")


LINK_PART = """*part{k}
global int part{k}_total = 0
{body}RETURN
"""


def link():
    """Start-up to the first tick of a game run from its sources (compiled at start-up through the
    compiler link) against the same game started from its compiled zvbin/ folder."""
    sources = tempfile.mkdtemp(prefix="zvbench-link-")
    tables = tempfile.mkdtemp(prefix="zvbench-link-tables-")
    SCRATCH.extend([sources, tables])
    os.makedirs(os.path.join(sources, "scripts"))
    files = {"main.zvs": "#screen 320, 240\n*SYSTEM_START\n" + "".join(f"GOSUB *part{k}\n" for k in range(1, 5)) +
             "WAIT frames=5\nEND\n"}
    for k in range(1, 5):
        body = "".join(f"part{k}_total = (part{k}_total + {i}) % 1000\n" for i in range(300))
        files[f"scripts/part{k}.zvs"] = LINK_PART.format(k=k, body=body)
    for name, text in files.items():
        with open(os.path.join(sources, name), "w", encoding="utf-8") as f:
            f.write(text)
    # The order the link takes them in: the folder's sources, then those of scripts/.
    subprocess.run([COMPILER, "-o", tables] + [os.path.join(sources, n) for n in files], check=True)
    for folder in (sources, tables):
        subprocess.run([SETTINGS, folder], check=True, stdout=subprocess.DEVNULL)
    start = lambda folder: [ENGINE, "--game", folder, "--headless", "--fixed-clock", "--frames", "1"]
    ours = timed(start(sources), 5)
    peer = timed(start(tables), 5)
    line("link", "startup", ours * 1000, peer * 1000, "ms", "zvbin")


GROUPS = {"spine": spine, "script": script, "load": load, "storage": storage, "decode": decode, "blend": blend,
          "compose": compose, "picture": picture, "input": lambda: (input_latency(), popup_menu(), replay_memory()),
          "save": save, "files": files, "sound": sound, "link": link, "movie": movie}
for name, fn in GROUPS.items():
    if GROUP in ("all", name):
        fn()
