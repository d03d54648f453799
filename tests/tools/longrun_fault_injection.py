#!/usr/bin/env python3
"""Kills velmorantide-longrun at random instants, resumes it, and checks that nothing is lost.

  longrun_fault_injection.py LONGRUN [--rounds N] [--seed S] [--launcher ARGS]

A working directory holds the complete results of a long run on one set of options. Each round
starts a run on another set (the two alternate) and kills it with SIGKILL, SIGINT or SIGTERM at
a random instant, then resumes it with --resume (on other jobs) and kills that too, up to two
times, and resumes it to its end. After every kill the directory must hold the results of the
runs that completed, byte for byte, besides the run's record and its resumable and temporary
files (or, when the run had merged every year and was killed while moving its files into
place, each file as before or as the run writes it); SIGINT and SIGTERM must end the run with 130 or 143 and "Interrupted: no results
written". After a SIGKILL some resumable files get bytes appended, as a kill in the middle of
adding a year leaves them. After the last resume the pooled files (Span_L_ABS_n.txt, EvProb.txt) must be those of
an uninterrupted run, byte for byte, with nothing else left. The instants are drawn from the
duration of an uninterrupted run measured first, so that a slow build is killed as often at
every stage as a fast one.

--launcher runs the program under another (mpirun ...), the signal going to every process of
the program, as in fault_injection.py; the launcher's exit status is not checked.
"""

import argparse
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from fault_injection import differences, finish, send, settle  # noqa: E402

SETTINGS = "\n".join([
    "Long-run fault injection", "Traffic file:", "ignored.txt", "Number of spans:", "2",
    "Span lengths (m):", "20,32,", "Number of load effects:", "3", "Block size, days:", "1",
    "Block size, seconds:", "0", "Write time history (1 = yes):", "0",
    "Write all loading events (1 = yes):", "0", "Time step (s):", "0.05",
    "Skip empty time steps (1 = yes):", "1", "Use constant speed (1 = yes):", "0",
    "Constant speed (km/h):", "85", "Minimum gross weight (0.1 t):", "35"]) + "\n"
RUNS = {"A": ["--years", "4", "--flow", "100", "--seed", "3"],
        "B": ["--years", "3", "--flow", "150", "--seed", "4", "--directions", "1"]}
# What a run leaves besides its results while it is not complete.
UNFINISHED = re.compile(r".+\.velmorantide-longrun-(partial-[0-9]+|resumable|record)$")
LEFTOVERS = re.compile(r"Removed [0-9]+ temporary result files? left by an interrupted run\n")
NOTHING = "velmorantide-longrun: --resume: no interrupted long run to resume in this directory\n"


def results(directory):
    """The pooled files of a directory by name (not VRin.txt or LongRun.txt, whose command
    line and durations differ from run to run), and the names of the unfinished run's files."""
    kept, unfinished = {}, []
    for name in sorted(os.listdir(directory)):
        if name in ("VRin.txt", "LongRun.txt"):
            continue
        if UNFINISHED.match(name):
            unfinished.append(name)
            continue
        with open(os.path.join(directory, name), "rb") as f:
            kept[name] = f.read()
    return kept, unfinished


def moving(directory, found, holds, complete, target):
    """True when the directory holds each file either as before or as the complete run on
    target writes it, and that run had merged every year: it was killed while its files were
    moved into place (or just after, before it removed its record)."""
    done = dict(holds)
    done.update(complete)
    if any(found.get(n) not in (holds.get(n), done.get(n)) for n in set(found) | set(done)):
        return False
    record = os.path.join(directory, "LongRun.txt.velmorantide-longrun-record")
    if not os.path.exists(record):
        return found == done
    with open(record, "rb") as f:
        years = RUNS[target][RUNS[target].index("--years") + 1]
        return f"\nmerged {years}\n".encode() in f.read()


# Seconds a run may take under a launcher before it counts as hung (a run takes a few).
LAUNCHER_WAIT = 120


def run(command, directory, options, jobs, resume, kill=None, rng=None):
    """A run, killed after kill seconds with a random signal when kill is given; returns the
    signal sent (or None), the status, the standard output and error."""
    args = [*command, *options, "--jobs", str(jobs), *(["--resume"] if resume else [])]
    process = subprocess.Popen(args, cwd=directory, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    sent = None
    signalled = []
    if kill is not None:
        time.sleep(kill)
        sent = rng.choice([signal.SIGKILL, signal.SIGINT, signal.SIGTERM])
        signalled = send(process, sent, launched, program)
    # Open MPI's mpiexec now and then stays after all its ranks have ended: it is ended there,
    # and a run that printed its end counts as complete. A run whose own processes still run
    # after the wait is a failure.
    hung = []
    out, err = finish(process, program, launched, LAUNCHER_WAIT, hung)
    status = process.returncode
    if hung:
        status = 0 if b"Duration of long run" in out else status
        print("the launcher stayed after its ranks had ended; ended by the test")
    settle(signalled)
    return sent, status, out.decode(), err.decode()


def main():
    global launched, program
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--launcher", default="")
    args = parser.parse_args()
    launched, program = bool(args.launcher), os.path.abspath(args.program)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    rng = random.Random(seed)
    print(f"seed {seed}")
    command = [*shlex.split(args.launcher), program]

    root = tempfile.mkdtemp(prefix="velmorantide-longrun-kill-")
    try:
        expected, durations = {}, {}
        for which, options in RUNS.items():
            directory = os.path.join(root, which)
            os.mkdir(directory)
            with open(os.path.join(directory, "VRin.txt"), "w") as f:
                f.write(SETTINGS)
            began = time.perf_counter()
            _, status, _, err = run(command, directory, options, 1, False)
            durations[which] = time.perf_counter() - began
            if status != 0:
                sys.exit(f"run {which} ended with {status}: {err}")
            expected[which], unfinished = results(directory)
            if unfinished or not expected[which]:
                sys.exit(f"a complete run {which} left {unfinished}")
        print("complete runs: " + ", ".join(f"{w} {d:.2f} s" for w, d in durations.items()))

        work = os.path.join(root, "work")
        shutil.copytree(os.path.join(root, "A"), work)
        holds = dict(expected["A"])
        kept = "A"
        failures, kills, completed = [], 0, 0
        for round_ in range(args.rounds):
            target = "B" if kept == "A" else "A"
            done = False
            for attempt in range(3):
                resume = attempt > 0
                delay = rng.uniform(0.0, 1.1 * durations[target])
                sent, status, out, err = run(command, work, RUNS[target], rng.choice([1, 2, 3]),
                                             resume, delay, rng)
                kills += 1
                what = (f"round {round_ + 1}, run {attempt + 1}: {sent.name} after {delay:.2f} s "
                        f"of {'a resumed' if resume else 'a'} run on {target}: status {status}")
                problems = []
                if "Duration of long run" in out:
                    done = True
                elif resume and NOTHING in err:
                    # The run before was killed before it kept its first record: start again.
                    _, status2, _, err2 = run(command, work, RUNS[target], 1, False)
                    done = status2 == 0
                    if not done:
                        problems.append(f"a new run ended with {status2}: {err2}")
                else:
                    allowed = {-sent} | ({128 + sent} if sent != signal.SIGKILL else set())
                    if status not in allowed and not args.launcher:
                        problems.append(f"exit status {status}, not one of {sorted(allowed)}: "
                                        f"{err[-300:]}")
                    if (status == 128 + sent and not args.launcher and
                            not err.endswith("Interrupted: no results written\n")):
                        problems.append(f"standard error {err!r}")
                found, _ = results(work)
                if done:
                    holds.update(expected[target])
                wrong = differences(found, holds)
                if wrong and not done and moving(work, found, holds, expected[target], target):
                    # Killed while the files were moved into place, after every year: the next
                    # resume moves the rest.
                    wrong = []
                if wrong:
                    problems.append(f"not the results they should be: {wrong[:5]}")
                if problems:
                    failures.append(what + ": " + "; ".join(problems))
                if done:
                    break
                if sent == signal.SIGKILL:
                    # A kill while a year was being added leaves bytes beyond those the record
                    # counts: the resume must cut them off.
                    for name in os.listdir(work):
                        if name.endswith(".velmorantide-longrun-resumable") and rng.random() < 0.5:
                            with open(os.path.join(work, name), "ab") as f:
                                f.write(b"12345\n  cut short")
            if not done:
                _, status, out, err = run(command, work, RUNS[target], rng.choice([1, 2]), True)
                if NOTHING in err:
                    _, status, out, err = run(command, work, RUNS[target], 1, False)
                if status != 0:
                    failures.append(f"round {round_ + 1}: the last resume ended with {status}: "
                                    f"{err[-300:]}")
                holds.update(expected[target])
            completed += 1
            kept = target
            found, unfinished = results(work)
            if unfinished:
                failures.append(f"round {round_ + 1}: the complete run left {unfinished}")
            wrong = differences(found, holds)
            if wrong:
                failures.append(f"round {round_ + 1}: the resumed run's files are not those of "
                                f"an uninterrupted run: {wrong[:5]}")

        print(f"{args.rounds} rounds, {kills} kills")
        for failure in failures:
            print("FAILED " + failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


launched, program = False, ""

if __name__ == "__main__":
    sys.exit(main())
