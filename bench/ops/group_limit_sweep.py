#!/usr/bin/env python3
"""Runs jobs in memory groups of a sweep of limits and counts how each ended.

Each job runs alone in a child group of its own (cgroup v1 under
/sys/fs/cgroup/memory, or v2 under /sys/fs/cgroup), made for it and removed
after; root is needed. A job ends whole (status 0), refused by name (a
nonzero status with "memory" in its words and no kill in the group's
record), or killed (the group's record counts an OOM kill, or the status
is a signal's).

    group_limit_sweep.py --cli build/engine/cli/quorvane-cli \\
        --groom patch1m.groom --peak-mb 620 --from 0.3 --to 1.2 --step-mb 20 \\
        --entries abc,usda,vrscene,python,mcp --module build/engine/python/module

The entries arnold and renderman render the groom through that procedural on
its stand-in (--job build/bench/procedural_render_job): whole when the render
got the curves, refused when the procedural's error names the shortage and
the renderer got nothing.

--together N runs N jobs at once in one group (the rounds of jobs sharing a
group); --rounds repeats each limit.
"""

import argparse
import os
import subprocess
import sys
import time

V1 = "/sys/fs/cgroup/memory"
V2 = "/sys/fs/cgroup"


def make_group(name, limit):
    if os.path.isdir(V1) and os.path.exists(os.path.join(V1, "memory.limit_in_bytes")):
        path = os.path.join(V1, name)
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "memory.limit_in_bytes"), "w") as f:
            f.write(str(limit))
        return path, 1
    path = os.path.join(V2, name)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "memory.max"), "w") as f:
        f.write(str(limit))
    return path, 2


def kills(path, version):
    record = "memory.oom_control" if version == 1 else "memory.events"
    try:
        with open(os.path.join(path, record)) as f:
            for line in f:
                key, _, value = line.partition(" ")
                if key == "oom_kill":
                    return int(value)
    except OSError:
        pass
    return 0


def remove_group(path):
    for _ in range(50):
        try:
            os.rmdir(path)
            return
        except OSError:
            time.sleep(0.1)


MCP_DRIVER = r"""
import json, os, subprocess, sys
cli, groom, out = sys.argv[1:4]
server = subprocess.Popen([cli, "mcp", "--root", os.path.dirname(os.path.abspath(groom))],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
n = 0
def call(method, params):
    global n
    n += 1
    server.stdin.write((json.dumps({"jsonrpc": "2.0", "id": n, "method": method, "params": params}) + "\n").encode())
    server.stdin.flush()
    line = server.stdout.readline()
    if not line:
        server.wait()
        sys.stderr.write("the server ended (status %d)\n" % server.returncode)
        sys.exit(137 if server.returncode in (-9, 137) else 3)
    return json.loads(line)
call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "sweep", "version": "1"}})
for name, arguments in (("open_groom", {"path": os.path.basename(groom), "name": "g"}),
                        ("evaluate", {"groom": "g"}),
                        ("export", {"groom": "g", "path": out})):
    answer = call("tools/call", {"name": name, "arguments": arguments})
    result = answer.get("result", {})
    if result.get("isError") or "error" in answer:
        text = " ".join(c.get("text", "") for c in result.get("content", [])) or json.dumps(answer.get("error"))
        sys.stderr.write(name + ": " + text + "\n")
        server.stdin.close()
        server.wait()
        sys.exit(1)
server.stdin.close()
server.wait()
"""


def command(args, entry, out, job=0):
    grooms = args.groom.split(",")
    groom = grooms[job % len(grooms)]
    if entry == "mcp":
        return [sys.executable, "-c", MCP_DRIVER, args.cli, groom, out + ".abc"]
    if entry in ("arnold", "renderman"):
        return [args.job, entry, groom]
    if entry == "python":
        script = ("import sys, quorvane_core as q\n"
                  "s = q.GroomScene(sys.argv[1])\n"
                  "r = s.evaluate()\n")
        return [sys.executable, "-c", script, groom]
    frames = ["-f", args.frames] if args.frames else []
    return [args.cli, "eval", groom, "-o", out + "." + entry] + frames


def run_in_group(path, argv, env):
    # The job joins the group before it starts: the shell writes its own pid
    # into the group's procs and then becomes the job.
    wrapped = ["sh", "-c", 'echo $$ > "$0"/cgroup.procs && exec "$@"', path] + argv
    return subprocess.Popen(wrapped, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)


def verdict(status, words, killed, entry=""):
    if killed or status < 0 or status == 137:
        return "killed"
    if status == 0:
        return "whole"
    if entry in ("arnold", "renderman") and status != 1:
        # 3: refused yet handed the renderer something; 4: no word, no curves.
        return "failed: status %d: %s" % (status, words[:120])
    return "refused" if "memory" in words else "failed: " + words[:120]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--groom", required=True, help="a groom, or a comma list: job j of a round takes the j-th")
    p.add_argument("--frames", help="the frames each console job evaluates (-f)")
    p.add_argument("--module")
    p.add_argument("--job", default="build/bench/procedural_render_job",
                   help="the procedurals' render job, for the entries arnold and renderman")
    p.add_argument("--peak-mb", type=float, required=True)
    p.add_argument("--from", dest="low", type=float, default=0.3)
    p.add_argument("--to", dest="high", type=float, default=1.2)
    p.add_argument("--step-mb", type=float, default=20)
    p.add_argument("--entries", default="abc,usda,vrscene,python")
    p.add_argument("--together", type=int, default=1)
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--out", default="/tmp/qv_sweep")
    p.add_argument("--limit-mb", type=float, help="one limit instead of a sweep")
    p.add_argument("--beside-mb", type=float, default=0,
                   help="a process of another program in each round's group, taking and freeing up to this much")
    args = p.parse_args()
    env = dict(os.environ)
    if args.module:
        env["PYTHONPATH"] = args.module
    if args.limit_mb:
        limits = [args.limit_mb]
    else:
        limits = []
        mb = args.low * args.peak_mb
        while mb <= args.high * args.peak_mb + 1e-6:
            limits.append(mb)
            mb += args.step_mb
    counts = {}
    for entry in args.entries.split(","):
        for mb in limits:
            for round_ in range(args.rounds):
                name = "qv-sweep-%d" % os.getpid()
                path, version = make_group(name, int(mb * 1e6))
                beside = None
                if args.beside_mb:
                    hog = ("import random, time\n"
                           "while True:\n"
                           "    b = bytearray(int(random.uniform(%f, %f) * 1e6))\n"
                           "    time.sleep(0.3)\n"
                           "    del b\n"
                           "    time.sleep(0.2)\n" % (args.beside_mb / 3, args.beside_mb))
                    beside = run_in_group(path, [sys.executable, "-c", hog], env)
                jobs = [run_in_group(path, command(args, entry, "%s_%d" % (args.out, j), j), env)
                        for j in range(args.together)]
                results = []
                for job in jobs:
                    _, err = job.communicate()
                    results.append((job.returncode, err.decode(errors="replace").strip()))
                if beside:
                    beside.kill()
                    beside.communicate()
                killed = kills(path, version)
                remove_group(path)
                for j, (status, words) in enumerate(results):
                    # A kill the group counts is one job's; the statuses say whose.
                    mine = killed > 0 and (status < 0 or status == 137 or status == -9)
                    v = verdict(status, words, mine, entry)
                    counts.setdefault((entry, v.split(":")[0]), 0)
                    counts[(entry, v.split(":")[0])] += 1
                    print("%-8s %7.0f MB  job %d: %-8s %s" % (entry, mb, j, v, words.splitlines()[-1][:150]
                                                              if words else ""), flush=True)
    print("totals:")
    for (entry, v), n in sorted(counts.items()):
        print("  %-8s %-8s %d" % (entry, v, n))


if __name__ == "__main__":
    main()
