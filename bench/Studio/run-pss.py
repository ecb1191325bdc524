#!/usr/bin/env python3
# Proportional set size of a process tree counting as sharers only the processes of one run
# (the tree and those started with the same runtime folder: its X server, PipeWire, readers),
# so that another program on the machine mapping the same libraries does not lower it.
# usage: run-pss.py RUNTIME_DIR PID...   prints "run_pss <MiB>" and per-process figures
import os, sys, struct, collections
run_dir, tree = sys.argv[1], [int(p) for p in sys.argv[2:]]

def in_run(pid):
    try:
        env = open(f'/proc/{pid}/environ', 'rb').read().split(b'\0')
    except OSError:
        return False
    return f'XDG_RUNTIME_DIR={run_dir}'.encode() in env

def pages(pid):
    out = []
    try:
        smaps = open(f'/proc/{pid}/smaps').read().splitlines()
        pm = open(f'/proc/{pid}/pagemap', 'rb')
    except OSError:
        return out
    ranges, current = [], None
    for line in smaps:
        head = line.split(None, 1)[0]
        if '-' in head and ':' not in head:
            current = line
        elif head == 'Rss:' and current and int(line.split()[1]) > 0 and not current.endswith('[vsyscall]'):
            ranges.append(current)
    for line in ranges:
        start, end = (int(x, 16) for x in line.split()[0].split('-'))
        n = (end - start) // 4096
        try:
            pm.seek(start // 4096 * 8)
            data = pm.read(n * 8)
        except OSError:
            continue
        for (e,) in struct.iter_unpack('<Q', data):
            if e >> 63 & 1:  # present
                out.append(e & ((1 << 55) - 1))
    return out

members = set(tree)
for p in os.listdir('/proc'):
    if p.isdigit() and int(p) not in members and in_run(int(p)):
        members.add(int(p))
count = collections.Counter()
held = {}
for pid in members:
    held[pid] = pages(pid)
    count.update(held[pid])
# The shared zero page is no one's memory.
zero = set()
try:
    kf = open('/proc/kpageflags', 'rb')
    for pfn in count:
        kf.seek(pfn * 8)
        if struct.unpack('<Q', kf.read(8))[0] >> 24 & 1:
            zero.add(pfn)
except OSError:
    pass
total = 0.0
parts = []
for pid in tree:
    s = sum(1.0 / count[pfn] for pfn in held.get(pid, []) if pfn not in zero) * 4096 / 2**20
    total += s
    try:
        name = open(f'/proc/{pid}/comm').read().strip()
    except OSError:
        name = str(pid)
    parts.append(f'{name}={s:.0f}')
print(f'run_pss {total:.0f} ' + ' '.join(parts) + f' sharers_in_run={len(members)}')
