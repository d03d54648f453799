#!/usr/bin/env python3
"""Kills velmorantide at random instants and checks that nothing is lost.

  fault_injection.py PROGRAM GENERATOR [--kills N] [--seed S] [--launcher ARGS]

A working directory holds the complete results of a run on one set of settings (A); a run on
another set (B: other spans, a time history, other blocks) is started there and killed with
SIGKILL, SIGINT or SIGTERM at a random instant of its run, N times (--jobs 1 or 2 at random).
After every kill the directory must hold exactly the results of the runs that completed (the
last one's files over those of the same names before), byte for byte, besides temporary files named "<name>.velmorantide-partial-<pid>", which only
SIGKILL may leave (a run stopped before it removed those of an earlier one leaves them too); SIGINT and SIGTERM must end the run with 130 and 143 and "Interrupted: no
results written" (or, before the program could take the signal, kill it). A run that completes
before its signal makes its own results the ones to keep, and the next runs switch to the other
set. A run killed while it moves its files into place at its end, or after that but before it
printed its end, leaves each file as it was or as the run wrote it (EvProb.txt moved last): only SIGKILL, or a
launcher's ranks, may end a run there, once it has printed the end of its last span's analysis,
and what the directory then holds is what the next kills must keep. After a last uninterrupted run the directory must hold exactly the new results, the
leftovers removed with a console line.

--launcher runs the program under another (mpirun ...): the signal then goes to every process
of the program that the launcher started, as a batch system sends it to every rank, and the
launcher's exit status and messages are not checked (mpirun reports the status of whichever
rank ended first, also one killed before it could take the signal); the directory is.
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


def settings(spans, history, seconds, step):
    lines = ["Fault injection", "Traffic file:", "traffic.txt", "Number of spans:",
             str(len(spans)), "Span lengths (m):", "".join(f"{s}," for s in spans),
             "Number of load effects:", "3", "Block size, days:", "0", "Block size, seconds:",
             str(seconds), "Write time history (1 = yes):", str(history),
             "Write all loading events (1 = yes):", "1", "Time step (s):", step,
             "Skip empty time steps (1 = yes):", "1", "Use constant speed (1 = yes):", "0",
             "Constant speed (km/h):", "85", "Minimum gross weight (0.1 t):", "35"]
    return "\n".join(lines) + "\n"


SETTINGS = {"A": settings([20, 30, 45], 0, 3600, "0.02"), "B": settings([20, 25], 1, 7200, "0.5")}
SPANS = {"A": 3, "B": 2}
INPUTS = {"VRin.txt", "traffic.txt"}
TEMPORARY = re.compile(r".+\.velmorantide-partial-[0-9]+$")
LEFTOVERS = re.compile(r"Removed [0-9]+ temporary result files? left by an interrupted run\n")


def results(directory):
    """The result files of a directory by name, and the names of its temporary files."""
    kept, temporary = {}, []
    for name in sorted(os.listdir(directory)):
        if name in INPUTS:
            continue
        if TEMPORARY.match(name):
            temporary.append(name)
            continue
        with open(os.path.join(directory, name), "rb") as f:
            kept[name] = f.read()
    return kept, temporary


def start(command, directory, which, jobs):
    with open(os.path.join(directory, "VRin.txt"), "w") as f:
        f.write(SETTINGS[which])
    return subprocess.Popen([*command, "--jobs", str(jobs)], cwd=directory,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def complete(command, directory, which, jobs=1, program=None):
    """A run to its end; returns its standard output. program: the program under a launcher,
    which may stay after its ranks have ended (the run then counts by the end it printed)."""
    process = start(command, directory, which, jobs)
    hung = []
    out, err = finish(process, program, program is not None, 600, hung)
    status = 0 if hung and b"Duration of analysis" in out else process.returncode
    if status != 0:
        sys.exit(f"run on {which} ended with {status}: {err.decode()}")
    return out.decode()


def ranks(launcher, program):
    """The processes of the program that descend from the launcher's process."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
    found = []
    for pid in parents:
        ancestor = parents.get(pid)
        while ancestor and ancestor != launcher.pid:
            ancestor = parents.get(ancestor)
        if ancestor != launcher.pid:
            continue
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(program):
                found.append(pid)
        except OSError:
            continue
    return found


def send(process, sent, launched, program):
    """The signal to the program: to its processes under a launcher, else to it. Returns the
    processes signalled under a launcher."""
    targets = ranks(process, program) if launched else []
    if not targets:
        process.send_signal(sent)
        return []
    for pid in targets:
        try:
            os.kill(pid, sent)
        except ProcessLookupError:
            pass
    return targets


def finish(process, program, launched, limit, hung, grace=10.0):
    """The output of the run once it has ended. A launcher that stays grace seconds after the
    last of its ranks has ended (Open MPI's mpiexec, now and then, after its ranks were
    signalled) is ended here: the program itself has stopped, and its files are checked as
    after any kill. A run whose own processes still run after limit seconds is a failure."""
    if not launched:
        return process.communicate(timeout=limit)
    deadline = time.monotonic() + limit
    seen = False  # a rank has run: a launcher still starting its ranks is not waited out
    alone = None  # since when the launcher has had no rank
    while True:
        try:
            return process.communicate(timeout=0.5)
        except subprocess.TimeoutExpired:
            now = time.monotonic()
            if ranks(process, program):
                seen, alone = True, None
                if now > deadline:
                    raise
                continue
            alone = alone if alone is not None else now
            if (seen and now - alone >= grace) or now > deadline:
                hung.append(process.pid)
                process.kill()
                return process.communicate()


def running(pid):
    """True while the process runs; one that has ended and waits to be reaped does not."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def settle(pids, limit=60.0):
    """Waits until the processes have ended: a launcher's ranks may outlive it for a moment,
    and the next run keeps the temporary files of a run still going."""
    deadline = time.monotonic() + limit
    while any(running(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.05)


def differences(found, expected):
    names = sorted(set(found) | set(expected))
    return [n for n in names if found.get(n) != expected.get(n)]


def moved(found, holds, complete):
    """True when each result file is as it was or as the complete run writes it: the run was
    killed while its files were moved into place at its end, or after, before it printed its
    end."""
    done = dict(holds)
    done.update(complete)
    return all(found.get(n) in (holds.get(n), done.get(n)) for n in set(found) | set(done))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("generator")
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--launcher", default="")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    rng = random.Random(seed)
    print(f"seed {seed}")
    command = [*shlex.split(args.launcher), args.program]
    launched = args.program if args.launcher else None

    root = tempfile.mkdtemp(prefix="velmorantide-kill-")
    try:
        expected = {}
        durations = {}
        for which in SETTINGS:
            directory = os.path.join(root, which)
            os.mkdir(directory)
            subprocess.run([args.generator, "--trucks", "40000", "--days", "3", "--seed", "7",
                            "--output", os.path.join(directory, "traffic.txt")], check=True)
            began = time.perf_counter()
            complete(command, directory, which, program=launched)
            durations[which] = time.perf_counter() - began
            expected[which], temporary = results(directory)
            if temporary or not expected[which]:
                sys.exit(f"a complete run on {which} left {temporary} and {len(expected[which])} "
                         "results")
        print("complete runs: " + ", ".join(f"{w} {d:.2f} s" for w, d in durations.items()))

        work = os.path.join(root, "work")
        shutil.copytree(os.path.join(root, "A"), work)
        # What the directory must hold: a run that completes writes over the files of the
        # same names and leaves the others.
        kept = "A"
        holds = dict(expected["A"])
        failures = []
        outcomes = []
        hung = []
        renaming = []
        for attempt in range(args.kills):
            target = "B" if kept == "A" else "A"
            sent = rng.choice([signal.SIGKILL, signal.SIGINT, signal.SIGTERM])
            jobs = rng.choice([1, 2])
            delay = rng.uniform(0.0, 1.05 * durations[target])
            _, before = results(work)
            process = start(command, work, target, jobs)
            time.sleep(delay)
            signalled = send(process, sent, bool(args.launcher), args.program)
            out, err = finish(process, args.program, bool(args.launcher),
                              30 + 20 * durations[target], hung)
            settle(signalled)
            status = process.returncode
            # The run was over before the signal came: the duration is printed once its files
            # are in place (under a launcher, a rank signalled after that still ends non-zero).
            if b"Duration of analysis" in out:
                kept = target
                holds.update(expected[target])
            found, temporary = results(work)
            what = (f"kill {attempt + 1}: {sent.name} after {delay:.2f} s of a run on {target} "
                    f"with --jobs {jobs}: status {status}")
            outcomes.append(0 if kept == target and b"Duration of analysis" in out else status)
            problems = []
            allowed = {0, -sent} | ({-signal.SIGKILL} if sent == signal.SIGKILL else
                                    {128 + sent})
            if status not in allowed and not args.launcher:
                problems.append(f"exit status {status}, not one of {sorted(allowed)}")
            message = "Interrupted: no results written\n"
            if (sent != signal.SIGKILL and status == 128 + sent and not args.launcher and
                    not err.decode().endswith(message)):
                problems.append(f"standard error {err.decode()!r}")
            # Those of a run killed before may stay when this one was stopped before it
            # removed them.
            if sent != signal.SIGKILL and set(temporary) - set(before):
                problems.append(f"temporary files left: {sorted(set(temporary) - set(before))}")
            wrong = differences(found, holds)
            # Every span analysed: what is left of the run is to move its files into place.
            ended = out.count(b"Loading analysis completed") == SPANS[target]
            if (wrong and ended and (status < 0 or args.launcher) and
                    moved(found, holds, expected[target])):
                # The files of a run killed at its very end: some or all of them in place.
                renaming.append(attempt + 1)
                if found == {**holds, **expected[target]}:
                    kept = target
                holds = dict(found)
                wrong = []
            if wrong:
                problems.append(f"not the results of the run on {kept}: {wrong[:5]}")
            if problems:
                # The run's own account of its end, for a failure that does not come back.
                told = (f"\n    its last output: {out.decode(errors='replace')[-400:]!r}"
                        f"\n    its standard error: {err.decode(errors='replace')[-400:]!r}")
                failures.append(what + ": " + "; ".join(problems) + told)

        _, leftovers = results(work)
        target = "B" if kept == "A" else "A"
        out = complete(command, work, target, rng.choice([1, 2]), launched)
        holds.update(expected[target])
        found, temporary = results(work)
        if temporary:
            failures.append(f"the last run left temporary files: {temporary}")
        if differences(found, holds):
            failures.append(f"the last run does not leave its results: "
                            f"{differences(found, holds)[:5]}")
        if bool(leftovers) != bool(LEFTOVERS.search(out)):
            failures.append(f"leftovers {leftovers} but console {LEFTOVERS.findall(out)}")

        print(f"{args.kills} kills: {outcomes.count(0)} after the run's end, "
              f"{sum(1 for s in outcomes if s in (130, 143))} stopped by the program, "
              f"{sum(1 for s in outcomes if s < 0)} killed; leftovers before the last run: "
              f"{len(leftovers)}" + (f"; launcher ended after its ranks: {len(hung)}" if hung else "")
              + (f"; killed while its files were moved into place: {renaming}" if renaming else ""))
        for failure in failures:
            print("FAILED " + failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
