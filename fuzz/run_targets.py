"""Runs the fuzz targets listed in <build>/fuzz-targets.txt, each for a time, and reports the
executions and the findings of each (scripts/fuzz is the way to call it).

A target runs as one libFuzzer process after another until its time is used: a process ends at
its first finding, which is recorded (kind, where, one reproducer), and the next one goes on
from the corpus gathered so far. So that one known fault does not stop every later process, a
failed check of the target's own (an id in brackets) is passed on in OSTREL_FUZZ_CONTINUE, and
undefined behaviour at a reported source file goes into the process's UBSan suppressions; later
processes count the one and pass over the other. Memory errors, hangs and running out of memory
stop every process that meets them.

Working files live in the build tree: corpus/<target> (grows from run to run), findings/<target>
(one reproducer per finding), logs/<target>/<n>.log and fuzz-report.txt.
"""
import argparse
import concurrent.futures
import fnmatch
import os
import re
import shutil
import subprocess
import sys
import time

CHECK = re.compile(r"^==== fuzz check failed \[([^\]]+)\]: (.*)$")
AGAIN = re.compile(r"^==== fuzz check \[([^\]]+)\] failed again (\d+) times$")
EXECS = re.compile(r"^stat::number_of_executed_units: (\d+)$")
ARTIFACT = re.compile(r"Test unit written to (\S+)")
FRAME = re.compile(r"^\s+#\d+ 0x[0-9a-f]+ in (.+?) (/\S+?)(?::(\d+))?(?::\d+)?$")
UBSAN_SITE = re.compile(r"^(\S+?):\d+:\d+: runtime error: (.*)$")
# UBSan's check names (for suppressions) by the words of its reports.
UBSAN_CHECKS = [
    ("misaligned address", "alignment"),
    ("outside the range of representable values", "float-cast-overflow"),
    ("signed integer overflow", "signed-integer-overflow"),
    ("negation of", "signed-integer-overflow"),
    ("null pointer passed as argument", "nonnull-attribute"),
    ("which is not a valid value for type 'bool'", "bool"),
    ("which is not a valid value for type", "enum"),
    ("shift exponent", "shift"),
    ("left shift of", "shift"),
    ("out of bounds for type", "bounds"),
    ("division by zero", "integer-divide-by-zero"),
    ("null pointer", "null"),
    ("pointer overflow", "pointer-overflow"),
    ("offset", "pointer-overflow"),
    ("does not point to an object of type", "vptr"),
    ("unreachable", "unreachable"),
    ("variable length array", "vla-bound"),
]
SUMMARY = re.compile(r"^SUMMARY: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer): (.*)$")


def project_frames(lines, root, start=0, limit=6):
    """The first frames of the stack that begins at lines[start] that lie in the project
    (fuzz/ itself last, so the code under test is named first)."""
    frames = []
    for line in lines[start:]:
        m = FRAME.match(line)
        if not m:
            if frames and not line.strip():
                break
            continue
        func, path, num = m.group(1), m.group(2), m.group(3)
        if path.startswith(root + "/") and "/build-fuzz/" not in path:
            rel = os.path.relpath(path, root)
            func = func.replace("(anonymous namespace)::", "")
            if " " in func.split("<")[0].split("(")[0]:
                func = func.split(" ", 1)[1]  # a template's return type comes first
            func = re.split(r"[<(]", func)[0]  # no template or call arguments
            frames.append(f"{func} {rel}:{num or '?'}")
        if len(frames) >= limit:
            break
    outside = [f for f in frames if " fuzz/" not in f]
    return (outside or frames)[:limit]


def classify(lines, root):
    """(kind, signature, message, frames) of the finding in a process's log, or None."""
    for i, line in enumerate(lines):
        m = CHECK.match(line)
        if m:
            return "check", f"check [{m.group(1)}]", m.group(2), project_frames(lines, root, i)
    for i, line in enumerate(lines):
        if "ERROR: libFuzzer: timeout" in line:
            frames = project_frames(lines, root, i)
            return "hang", "hang in " + (frames[0].split(" ")[0] if frames else "?"), line.strip(), frames
        if "ERROR: libFuzzer: out-of-memory" in line:
            frames = project_frames(lines, root, i)
            where = frames[0].split(" ")[0] if frames else "?"
            return "oom", "out of memory in " + where, line.strip(), frames
    summary = None
    for line in lines:
        m = SUMMARY.match(line)
        if m:
            summary = m
    if summary:
        tool, text = summary.group(1), summary.group(2)
        start = next((i for i, l in enumerate(lines) if "ERROR: " + tool in l or "runtime error:" in l), 0)
        frames = project_frames(lines, root, start)
        kind = {"AddressSanitizer": "asan", "UndefinedBehaviorSanitizer": "ubsan", "LeakSanitizer": "leak"}[tool]
        what = text.split(" ")[0]
        where = frames[0].split(" ")[0] if frames else "?"
        message = next((l.strip() for l in lines if "ERROR: " + tool in l), text)
        if kind == "ubsan":
            # The site of the first report names it: values in the message vary from input to input.
            message = next((l.strip() for l in lines if "runtime error:" in l), text)
            site = re.match(r"(\S+?:\d+):\d+: runtime error: (.*)", message)
            if site:
                what = os.path.relpath(site.group(1), root) if site.group(1).startswith("/") else site.group(1)
                message = message.replace(root + "/", "")
        return kind, f"{kind} {what} in {where}", message, frames
    for i, line in enumerate(lines):
        if "ERROR: libFuzzer: deadly signal" in line or "ERROR: libFuzzer: fuzz target exited" in line:
            reason = next((l.strip() for l in lines if l.startswith("terminate called")), line.strip())
            frames = project_frames(lines, root, i)
            return "crash", "crash in " + (frames[0].split(" ")[0] if frames else "?"), reason, frames
    return None


class Target:
    def __init__(self, name, program, seeds, dictionary):
        self.name, self.program, self.seeds, self.dictionary = name, program, seeds, dictionary
        self.execs = 0
        self.processes = 0
        self.seconds = 0.0
        self.findings = {}  # signature -> dict
        self.known = []     # check ids passed on in OSTREL_FUZZ_CONTINUE
        self.suppressions = []  # UBSan suppression lines


def run_target(t, build, root, seconds, timeout, rss):
    corpus = os.path.join(build, "corpus", t.name)
    found = os.path.join(build, "findings", t.name)
    logs = os.path.join(build, "logs", t.name)
    tmp = os.path.join(build, "tmp", t.name)
    for d in (corpus, found, logs):
        os.makedirs(d, exist_ok=True)
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    started = time.monotonic()
    while True:
        left = seconds - (time.monotonic() - started)
        if left < 2:
            break
        t.processes += 1
        log = os.path.join(logs, f"{t.processes}.log")
        args = [t.program, f"-max_total_time={int(left)}", f"-timeout={timeout}", f"-rss_limit_mb={rss}",
                "-print_final_stats=1", f"-artifact_prefix={found}/new-", corpus, t.seeds]
        if t.dictionary != "-":
            args.insert(1, f"-dict={t.dictionary}")
        supp = os.path.join(logs, "ubsan.supp")
        with open(supp, "w") as f:
            f.write("".join(line + "\n" for line in t.suppressions))
        ubsan = os.environ.get("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1")
        env = dict(os.environ, TMPDIR=tmp, OSTREL_FUZZ_CONTINUE=",".join(t.known),
                   UBSAN_OPTIONS=f"{ubsan}:suppressions={supp}")
        with open(log, "w") as out:
            try:
                subprocess.run(args, stdout=out, stderr=subprocess.STDOUT, env=env, timeout=left + 60 + 3 * timeout)
            except subprocess.TimeoutExpired:
                out.write("\nrun_targets: process killed after its time\n")
        with open(log, errors="replace") as f:
            lines = f.read().splitlines()
        for line in lines:
            m = EXECS.match(line)
            if m:
                t.execs += int(m.group(1))
            m = AGAIN.match(line)
            if m and f"check [{m.group(1)}]" in t.findings:
                t.findings[f"check [{m.group(1)}]"]["count"] += int(m.group(2))
        artifact = next((m.group(1) for m in map(ARTIFACT.search, lines) if m), None)
        finding = classify(lines, root)
        if finding:
            kind, sig, message, frames = finding
            f = t.findings.get(sig)
            if f is None:
                keep = None
                if artifact and os.path.exists(artifact):
                    keep = os.path.join(found, f"{kind}-{len(t.findings) + 1}")
                    os.replace(artifact, keep)
                t.findings[sig] = f = {"kind": kind, "count": 0, "input": keep, "message": message,
                                       "frames": frames, "log": log}
            elif artifact and os.path.exists(artifact):
                os.remove(artifact)
            f["count"] += 1
            if kind == "check":
                t.known.append(sig[len("check ["):-1])
            if kind == "ubsan":
                site = next((m for m in map(UBSAN_SITE.match, lines) if m), None)
                check = next((c for words, c in UBSAN_CHECKS if site and words in site.group(2)), None)
                line = f"{check}:{os.path.basename(site.group(1))}" if check else None
                if line and line not in t.suppressions:
                    t.suppressions.append(line)
        elif not any(l.startswith("Done ") for l in lines):
            t.findings.setdefault("process ended without a finding or a summary", {
                "kind": "error", "count": 0, "input": None, "message": lines[-1] if lines else "",
                "frames": [], "log": log})["count"] += 1
    t.seconds = time.monotonic() - started
    shutil.rmtree(tmp, ignore_errors=True)
    return t


def report(targets, seconds):
    out = []
    out.append(f"Fuzzing: {seconds} s per target")
    out.append(f"{'target':34} {'executions':>12} {'exec/s':>8} {'processes':>9} {'findings':>8}")
    for t in targets:
        rate = t.execs / t.seconds if t.seconds else 0
        out.append(f"{t.name:34} {t.execs:12} {rate:8.0f} {t.processes:9} {len(t.findings):8}")
    for t in targets:
        if not t.findings:
            continue
        out.append("")
        out.append(f"== {t.name}")
        for sig, f in t.findings.items():
            out.append(f"- {sig} (seen {f['count']}x)")
            out.append(f"    {f['message'][:300]}")
            for frame in f["frames"]:
                out.append(f"      at {frame}")
            if f["input"]:
                out.append(f"    input: {f['input']}")
            out.append(f"    log: {f['log']}")
    return "\n".join(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--jobs", type=int, default=1)
    p.add_argument("--timeout", type=int, default=10, help="seconds one input may take")
    p.add_argument("--rss", type=int, default=2048, help="memory limit of a process, MB")
    p.add_argument("seconds", type=int)
    p.add_argument("patterns", nargs="*")
    a = p.parse_args()
    targets = []
    with open(os.path.join(a.build, "fuzz-targets.txt")) as f:
        for line in f:
            name, program, seeds, dictionary = line.rstrip("\n").split("\t")
            if not a.patterns or any(fnmatch.fnmatch(name, pat) or pat in name for pat in a.patterns):
                targets.append(Target(name, program, seeds, dictionary))
    if not targets:
        print("fuzz: no target matches", " ".join(a.patterns), file=sys.stderr)
        return 2
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        jobs = [pool.submit(run_target, t, a.build, a.root, a.seconds, a.timeout, a.rss) for t in targets]
        for j in concurrent.futures.as_completed(jobs):
            t = j.result()
            print(f"fuzz: {t.name}: {t.execs} executions, {len(t.findings)} finding(s)", flush=True)
    text = report(targets, a.seconds)
    with open(os.path.join(a.build, "fuzz-report.txt"), "w") as f:
        f.write(text + "\n")
    print()
    print(text)
    return 1 if any(t.findings for t in targets) else 0


if __name__ == "__main__":
    sys.exit(main())
