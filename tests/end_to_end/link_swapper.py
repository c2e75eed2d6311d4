#!/usr/bin/env python3
"""Builds a tree for the tree-deletion race test, then swaps one of its sub-folders for a link
to an outside folder, again and again, until told to stop.

link_swapper.py <scratch> <folders> <files per folder> <swapped folder index>

Below <scratch>: "tree" with the folders d000.. each holding files f000..; "outside" holding
files of the same names as the swapped folder's (a deletion that followed the link would find
them); "held", where the real folder waits while the link is at its name. Writes "ready" once
the tree stands, stops when "stop" appears (or after ten minutes), then writes "done".
"""
import os
import sys
import time


def main():
    scratch, folders, files, swapped = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    tree = os.path.join(scratch, "tree")
    outside = os.path.join(scratch, "outside")
    held = os.path.join(scratch, "held")
    os.makedirs(outside, exist_ok=True)
    for f in range(files):
        with open(os.path.join(outside, "f%03d" % f), "w") as out:
            out.write("outside")
    for d in range(folders):
        folder = os.path.join(tree, "d%03d" % d)
        os.makedirs(folder)
        for f in range(files):
            os.close(os.open(os.path.join(folder, "f%03d" % f), os.O_CREAT | os.O_WRONLY, 0o644))
    open(os.path.join(scratch, "ready"), "w").close()

    sub = os.path.join(tree, "d%03d" % swapped)
    stop = os.path.join(scratch, "stop")
    deadline = time.monotonic() + 600
    swaps = 0
    while not os.path.exists(stop) and time.monotonic() < deadline:
        try:
            os.rename(sub, held)
        except OSError:
            time.sleep(0.001)  # gone, or the tree is: wait for the stop
            continue
        try:
            os.symlink(outside, sub)
            swaps += 1
        except OSError:
            pass
        try:
            if os.path.islink(sub):
                os.unlink(sub)
        except OSError:
            pass
        try:
            os.rename(held, sub)
        except OSError:
            pass
    with open(os.path.join(scratch, "done"), "w") as out:
        out.write(str(swaps))


if __name__ == "__main__":
    main()
