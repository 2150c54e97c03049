#!/usr/bin/env python3
"""Runs a command with some of its standard streams on a pseudo-terminal, as a user at a
terminal runs it: the terminal is the command's controlling terminal, of the columns given,
and what the command shows on it is kept in a transcript, written as it comes (a watcher
may wait for a text in it). A SIGINT to this process is the terminal's Ctrl-C: it goes to
the command's whole process group. Exits with the command's status; with --seconds, the
command's running time goes to that file.

    on_terminal.py --columns 80 --streams err[,out] --transcript FILE [--seconds FILE] -- COMMAND...
"""
import argparse
import fcntl
import os
import signal
import struct
import sys
import termios
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--columns", type=int, default=80)
    parser.add_argument("--streams", default="err")
    parser.add_argument("--transcript", required=True)
    parser.add_argument("--seconds")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    streams = {"in": 0, "out": 1, "err": 2}
    chosen = [streams[name] for name in options.streams.split(",")]

    leader, follower = os.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, options.columns, 0, 0))
    started = time.monotonic()
    child = os.fork()
    if child == 0:
        os.setsid()
        fcntl.ioctl(follower, termios.TIOCSCTTY, 0)
        for fd in chosen:
            os.dup2(follower, fd)
        os.close(leader)
        os.close(follower)
        os.execvp(command[0], command)
    os.close(follower)
    signal.signal(signal.SIGINT, lambda *_: os.killpg(child, signal.SIGINT))
    with open(options.transcript, "wb") as transcript:
        while True:
            try:
                shown = os.read(leader, 65536)
            except InterruptedError:
                continue
            except OSError:  # the terminal's last holder has gone
                break
            if not shown:
                break
            transcript.write(shown)
            transcript.flush()
    while True:
        try:
            _, status = os.waitpid(child, 0)
            break
        except InterruptedError:
            continue
    if options.seconds:
        with open(options.seconds, "w") as seconds:
            seconds.write("%.3f\n" % (time.monotonic() - started))
    code = os.waitstatus_to_exitcode(status)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
