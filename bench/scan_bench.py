#!/usr/bin/env python3
"""importhost scan against the per-file loops people run on an archive, side
by side in one run, on a generated archive with a warm page cache.

  bench/scan_bench.py --importhost build/bench/bin/importhost [--dir DIR]
                      [--files 1000] [--jobs 1,2,4,8] [--repeat 3]
  bench/scan_bench.py --importhost ... --memory 1000,100000 [--dir DIR]

The archive: --files AIFF files of 1 to 20 s (a fixed pseudo-random length
each) in six layouts, in 20 folders, each written by one write call. For
every job count, each repetition runs, one after the other:

  scan            importhost scan --jobs J (open, describe, import, levels)
  headers-only    importhost scan --jobs J --headers-only
  ffmpeg          ffmpeg -v error -i F -f null -        per file, xargs -P J
  stats           importhost stats F                    per file, xargs -P J
  convert         importhost convert --format f32 -o /dev/null F, per file
  soxi            soxi F                                per file, xargs -P J
  cat             cat F > /dev/null                     per file: the raw read

and the table gives the median of the repetitions: seconds, files/s, MB/s
(of the archive's bytes), each loop's time over the scan's (over the
headers-only scan's for soxi), and each line's scaling from 1 job to the
most. --memory makes that many small files and gives the scan's peak
resident memory for each count (text, --json, --html).
"""

import argparse
import math
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time

# name, channels, bits (32f: AIFF-C fl32), rate
LAYOUTS = [
    ('16-bit stereo 44.1 kHz', 2, 16, 44100),
    ('24-bit stereo 48 kHz', 2, 24, 48000),
    ('32-bit stereo 48 kHz', 2, 32, 48000),
    ('fl32 stereo 48 kHz', 2, '32f', 48000),
    ('24-bit 6-channel 48 kHz', 6, 24, 48000),
    ('8-bit mono 44.1 kHz', 1, 8, 44100),
]


def extended(value):
    mantissa, exponent = math.frexp(value)
    return struct.pack('>HQ', 16382 + exponent, int(mantissa * (1 << 64)))


def one_second(channels, bits, rate):
    """One second of a quiet sine with a little noise, as the file's bytes."""
    noise = random.Random(channels * 1000 + rate)
    out = bytearray()
    for frame in range(rate):
        for channel in range(channels):
            value = 0.4 * math.sin(2 * math.pi * (220 + 110 * channel) * frame / rate)
            value += noise.uniform(-0.01, 0.01)
            if bits == '32f':
                out += struct.pack('>f', value)
            else:
                top = (1 << (bits - 1)) - 1
                out += int(value * top).to_bytes(bits // 8, 'big', signed=True)
    return bytes(out)


def aiff_file(channels, bits, rate, data):
    """An AIFF file (AIFF-C fl32 for '32f') of these samples."""
    float_file = bits == '32f'
    frames = len(data) // (channels * (4 if float_file else bits // 8))
    comm = struct.pack('>hIh', channels, frames, 32 if float_file else bits) + extended(rate)
    if float_file:
        comm += b'fl32' + b'\x0c32-bit float\x00'
    chunks = b'COMM' + struct.pack('>I', len(comm)) + comm
    if float_file:
        chunks = b'FVER' + struct.pack('>II', 4, 0xA2805140) + chunks
    chunks += b'SSND' + struct.pack('>III', 8 + len(data), 0, 0) + data
    kind = b'AIFC' if float_file else b'AIFF'
    return b'FORM' + struct.pack('>I', 4 + len(chunks)) + kind + chunks


def make_archive(folder, count):
    marker = os.path.join(folder, '.complete-%d' % count)
    if os.path.exists(marker):
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    seconds = [1 + (i * 7919) % 20 for i in range(count)]
    seconds_of = {}
    for index, (name, channels, bits, rate) in enumerate(LAYOUTS):
        print('making one second of %s' % name, file=sys.stderr)
        seconds_of[index] = one_second(channels, bits, rate)
    for i in range(count):
        layout = i % len(LAYOUTS)
        _, channels, bits, rate = LAYOUTS[layout]
        sub = os.path.join(folder, 'folder%02d' % (i % 20))
        os.makedirs(sub, exist_ok=True)
        suffix = '.aifc' if bits == '32f' else '.aif'
        with open(os.path.join(sub, 'take%04d%s' % (i, suffix)), 'wb') as out:
            out.write(aiff_file(channels, bits, rate, seconds_of[layout] * seconds[i]))
    open(marker, 'w').close()


def files_of(folder):
    out = []
    for root, _, names in os.walk(folder):
        out += [os.path.join(root, n) for n in names if n.endswith(('.aif', '.aifc'))]
    return sorted(out)


def timed(command, stdin=None):
    start = time.perf_counter()
    subprocess.run(command, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False)
    return time.perf_counter() - start


def peak_memory(command):
    """The peak resident memory of `command`, in MB."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    assert os.waitstatus_to_exitcode(status) in (0, 1), command
    return usage.ru_maxrss / 1024.0


def loops(importhost, folder, jobs):
    """Each line's command: (name, argv, stdin)."""
    names = '\0'.join(files_of(folder)).encode()
    xargs = ['xargs', '-0', '-P', str(jobs), '-I{}']
    return [
        ('scan', [importhost, 'scan', '--no-progress', '--jobs', str(jobs), folder], None),
        ('headers-only', [importhost, 'scan', '--no-progress', '--headers-only', '--jobs',
                          str(jobs), folder], None),
        ('ffmpeg', xargs + ['ffmpeg', '-nostdin', '-v', 'error', '-i', '{}', '-f', 'null', '-'],
         names),
        ('stats', xargs + [importhost, 'stats', '{}'], names),
        ('convert', xargs + [importhost, 'convert', '--format', 'f32', '-o', '/dev/null', '{}'],
         names),
        ('soxi', xargs + ['soxi', '{}'], names),
        ('cat', xargs + ['cat', '{}'], names),
    ]


def benchmark(args):
    make_archive(args.dir, args.files)
    files = files_of(args.dir)
    total = sum(os.path.getsize(f) for f in files)
    # Into the page cache.
    for f in files:
        with open(f, 'rb') as stream:
            while stream.read(1 << 24):
                pass
    jobs = [int(j) for j in args.jobs.split(',')]
    results = {}
    for job in jobs:
        commands = loops(args.importhost, args.dir, job)
        if job == jobs[0]:
            # Each program's own files into the page cache too.
            for _, command, stdin in commands:
                timed(command, stdin)
        times = {name: [] for name, _, _ in commands}
        for _ in range(args.repeat):
            for name, command, stdin in commands:
                times[name].append(timed(command, stdin))
        for name in times:
            results[(name, job)] = statistics.median(times[name])
        print('jobs %d: %s' % (job, ', '.join('%s %.3f s' % (n, results[(n, job)])
                                            for n in times)), file=sys.stderr)

    print('%d files, %.2f GB, %s; median of %d; %s' % (
        len(files), total / 1e9, ', '.join(l[0] for l in LAYOUTS), args.repeat,
        os.uname().machine))
    print()
    print('| command | jobs | time | files/s | MB/s | time / scan | scaling from %d job |'
          % jobs[0])
    print('|---|---:|---:|---:|---:|---:|---:|')
    names = [name for name, _, _ in loops(args.importhost, args.dir, jobs[0])]
    for name in names:
        for job in jobs:
            seconds = results[(name, job)]
            against = 'headers-only' if name in ('soxi', 'headers-only') else 'scan'
            ratio = '-' if name == against else '%.2f' % (seconds / results[(against, job)])
            print('| %s | %d | %.3f s | %.0f | %.0f | %s | %.2f |' % (
                name, job, seconds, len(files) / seconds, total / seconds / 1e6, ratio,
                results[(name, jobs[0])] / seconds))
    print()
    last = jobs[-1]
    checks = [
        ('scan at least 20x faster than the ffmpeg loop (%d jobs)' % last,
         results[('ffmpeg', last)] / results[('scan', last)], 20),
        ('scan at %d jobs at least 5x one job' % last,
         results[('scan', jobs[0])] / results[('scan', last)], 5),
    ]
    for job in jobs:
        checks.append(('scan at least 1.5x faster than the stats loop (%d jobs)' % job,
                       results[('stats', job)] / results[('scan', job)], 1.5))
        checks.append(('headers-only at least 10x faster than the soxi loop (%d jobs)' % job,
                       results[('soxi', job)] / results[('headers-only', job)], 10))
    for text, value, target in checks:
        print('- %s: %.2f (%s)' % (text, value, 'met' if value >= target else 'missed'))


def memory(args):
    print('| files | scan | scan --json | scan --html |')
    print('|---:|---:|---:|---:|')
    for count in [int(c) for c in args.memory.split(',')]:
        folder = os.path.join(args.dir, 'small-%d' % count)
        marker = os.path.join(folder, '.complete')
        if not os.path.exists(marker):
            shutil.rmtree(folder, ignore_errors=True)
            # 100 frames of 16-bit mono.
            data = aiff_file(1, 16, 44100, one_second(1, 16, 44100)[:200])
            for i in range(count):
                sub = os.path.join(folder, 'f%03d' % (i % 1000))
                os.makedirs(sub, exist_ok=True)
                with open(os.path.join(sub, 'take%06d.aif' % i), 'wb') as out:
                    out.write(data)
            open(marker, 'w').close()
        base = [args.importhost, 'scan', '--no-progress', folder]
        report = os.path.join(args.dir, 'report-%d.html' % count)
        print('| %d | %.1f MB | %.1f MB | %.1f MB |' % (
            count, peak_memory(base), peak_memory(base + ['--json']),
            peak_memory(base + ['--html', report])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--importhost', required=True)
    parser.add_argument('--dir', default='build/bench/scan-archive')
    parser.add_argument('--files', type=int, default=1000)
    parser.add_argument('--jobs', default='1,2,4,8')
    parser.add_argument('--repeat', type=int, default=3)
    parser.add_argument('--memory', default='')
    args = parser.parse_args()
    args.importhost = os.path.abspath(args.importhost)
    args.dir = os.path.abspath(args.dir)
    if args.memory:
        memory(args)
    else:
        benchmark(args)


if __name__ == '__main__':
    main()
