#!/usr/bin/python3
"""Launches the portrait helper program that lies beside this file.

The studio finds the helper folder by this file and starts run_server.sh, which runs it; the
socket path, the largest driving size and the model folder arrive in the environment.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROFILES = ("speed", "turbo", "ultra")

profile = sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] in PROFILES else "turbo"
program = os.path.join(HERE, "korvessa-portrait-helper")
if not os.access(program, os.X_OK):
    sys.stderr.write("portrait helper program missing: %s\n" % program)
    sys.exit(1)
os.execv(program, [program, profile])
