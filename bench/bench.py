#!/usr/bin/env python3
"""Benchmark harness: runs the engine and its peers and prints one ratio line per comparison."""
import os
import statistics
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


def script():
    n = 3_000_000
    big = make_game(LOOP_SCRIPT.format(n=n))
    small = make_game(LOOP_SCRIPT.format(n=1))
    ours = timed(run_game(big), 5) - timed(run_game(small), 5)
    lua = timed(["lua5.4", "-e", LUA_LOOP.format(n=n)], 5) - timed(["lua5.4", "-e", LUA_LOOP.format(n=1)], 5)
    per_turn_ours = ours / n * 1e9
    per_turn_lua = lua / n * 1e9
    print(f"# script: 4 engine instructions per turn, {per_turn_ours / 4:.2f} ns per instruction")
    line("script", "let_if_loop_turn", per_turn_ours, per_turn_lua, "ns", "lua5.4")


GROUPS = {"spine": spine, "script": script}
for name, fn in GROUPS.items():
    if GROUP in ("all", name):
        fn()
