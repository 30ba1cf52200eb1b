#!/usr/bin/env python3
"""importhost scan run as a user runs it, on a tree made here: nested folders,
every layout the plug-in reads, refused compressions, truncated files, a WAV
named .aif and an AIFF named .wav, a FIFO, a socket, a symlink to a device, a
file and a folder that cannot be read (as an unprivileged user), symlink
loops, a name that is not UTF-8 and names with markup and control
characters. It checks every verdict and reason, the counts, the JSON (read
with a strict parser), that two runs and --jobs 1 and 16 give the same bytes,
--follow, --headers-only, --multiple-sequences, the exit statuses, the
report's replacement (a full disk keeps the old one), Ctrl-C, and files that
vanish or change while they are scanned.

  scan_test.py --importhost PATH --work-dir DIR [--emulator "CMD|ARG|..."]
               [--native-importhost PATH]

Under the emulator (Wine) the tree holds what Windows names can hold, and the
POSIX cases skip themselves. With --native-importhost (the Linux build's
importhost), the Wine build's JSON of that tree is compared with the native
build's, path spelling aside.

  scan_test.py --importhost PATH --work-dir DIR --tree-only --jobs N

only builds the tree and scans it with N jobs, without a report (the step
that runs the ThreadSanitizer build), and fails on any sanitizer report.
"""

import argparse
import json
import math
import os
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import importhost_test as host
from importhost_test import aiff, arg_path, chunk, extended, on_windows, run, strict_json, write

NATIVE = None


def float_aiff(channels, frames):
    """AIFF-C fl32 with a sine of amplitude 0.5 and a full-scale last frame."""
    out = bytearray()
    for f in range(frames):
        for c in range(channels):
            value = 1.0 if f == frames - 1 else 0.5 * math.sin(f * (c + 1) / 10.0)
            out += struct.pack('>f', value)
    return aiff(channels=channels, frames=frames, sample_size=32, compression=b'fl32',
                compression_name=b'32-bit float', samples=bytes(out))


def truncated(frames_promised, frames_held, channels=2):
    """A 16-bit AIFF whose COMM promises more frames than SSND holds."""
    whole = aiff(channels=channels, frames=frames_promised)
    return whole[:len(whole) - (frames_promised - frames_held) * channels * 2]


# Entries of the tree: path, what is there, and the verdict and reason the
# scan gives it ('skipped' entries get no line). Files as bytes; the POSIX
# kinds as words. `portable` entries are those a Windows name can hold.
def tree_entries(posix):
    silent = aiff(channels=1, frames=500, samples=bytes(1000))
    entries = [
        # Every layout the plug-in reads: whole bytes of 1 to 32 bits, mono
        # to 6 channels, AIFF-C NONE and fl32.
        ('layouts/8-bit mono.aif', aiff(channels=1, frames=3000, sample_size=8), 'imports', None),
        ('layouts/12-bit stereo.aif', aiff(channels=2, frames=2000, sample_size=12), 'imports',
         None),
        ('layouts/16-bit stereo.aif', aiff(channels=2, frames=4000), 'imports', None),
        ('layouts/20-bit 3ch.aif', aiff(channels=3, frames=1000, sample_size=20), 'imports', None),
        ('layouts/24-bit 6ch.aif', aiff(channels=6, frames=1500, sample_size=24), 'imports', None),
        ('layouts/32-bit stereo.aif', aiff(channels=2, frames=1000, sample_size=32), 'imports',
         None),
        ('layouts/aifc none.aifc', aiff(channels=2, frames=1000, compression=b'NONE',
                                        compression_name=b'not compressed'), 'imports', None),
        ('layouts/aifc fl32.aifc', float_aiff(2, 800), 'imports', None),
        ('layouts/nested/deeper/silent.aif', silent, 'imports', None),
        ('layouts/nested/empty audio.aif', aiff(channels=2, frames=0), 'imports', None),
        # Before the folder of the same name: '-' sorts before '/'.
        ('layouts-first.aif', aiff(channels=1, frames=100), 'imports', None),
        ('refused/sowt.aifc', aiff(compression=b'sowt', compression_name=b'little-endian'),
         'refused', r"^the plug-in does not read AIFF-C compression 'sowt' \(little-endian PCM\)$"),
        ('refused/ulaw.aifc', aiff(compression=b'ulaw', sample_size=8), 'refused',
         r"^the plug-in does not read AIFF-C compression 'ulaw' \(8-bit mu-law \(G.711\)\)$"),
        ('refused/no comm.aif', b'FORM' + struct.pack('>I', 4) + b'AIFF', 'refused',
         r'^it has no complete COMM chunk$'),
        ('refused/40-bit.aif', aiff(channels=1, frames=100, sample_size=40), 'refused',
         r'^40-bit samples cannot be decoded; an import delivers silence$'),
        ('cut/half.aif', truncated(1000, 500), 'truncated',
         r'^it holds 500 of the 1000 frames it describes$'),
        ('cut/no frames.aif', truncated(1000, 0), 'truncated',
         r'^it holds 0 of the 1000 frames it describes$'),
        ('misnamed/wav-named.aif', b'RIFF' + struct.pack('<I', 36) + b'WAVEfmt ' + bytes(28),
         'not_aiff', r'^not an AIFF file: a WAV file$'),
        ('misnamed/aiff-named.wav', aiff(channels=2, frames=700), 'imports', None),
        ('misnamed/EMPTY.AIF', b'', 'not_aiff', r'^not an AIFF file: the file is empty$'),
        ('misnamed/short.aiff', b'FORM', 'not_aiff', r'^not an AIFF file: it holds only 4 bytes$'),
        ('misnamed/8svx.aif', b'FORM' + struct.pack('>I', 4) + b'8SVX', 'not_aiff',
         r"^not an AIFF file: a FORM file of type '8SVX'$"),
        ('misnamed/notes.txt', b'not audio\n', 'skipped', None),
        ('misnamed/aifc-like.bin', b'FORM\0\0\0\x04AIFX', 'skipped', None),
        ('caf\u00e9 \u266b.aif', aiff(channels=1, frames=900), 'imports', None),
    ]
    if not posix:
        return entries
    return entries + [
        ('special/fifo.aif', 'fifo', 'not_aiff',
         r'^not an AIFF file: it is a FIFO, which is not opened$'),
        ('special/plain fifo', 'fifo', 'skipped', None),
        ('special/socket.aif', 'socket', 'not_aiff',
         r'^not an AIFF file: it is a socket, which is not opened$'),
        ('special/null.aif', 'symlink:/dev/null', 'skipped', None),
        ('special/up', 'symlink:..', 'skipped', None),
        ('special/itself.aif', 'symlink:itself.aif', 'skipped', None),
        ('special/to-16-bit.aif', 'symlink:../layouts/16-bit stereo.aif', 'skipped', None),
        # With --follow, the first name in path order: '-' sorts before '/'.
        ('layouts-link.aif', 'symlink:layouts/12-bit stereo.aif', 'skipped', None),
        ('locked/closed.aif', 'unreadable-file', 'unreadable',
         r'^cannot open it: Permission denied$'),
        ('locked/shut', 'unreadable-folder', 'unreadable',
         r'^cannot read the folder: Permission denied$'),
        (b'names/latin-1 caf\xe9.aif', aiff(channels=1, frames=600), 'imports', None),
        ('names/<img src=x onerror=alert(1)>.aif', aiff(channels=2, frames=600), 'imports', None),
        ('names/bell\x07 and \x1b[31mred\x1b[0m.aif', aiff(compression=b'sowt'), 'refused',
         r"^the plug-in does not read AIFF-C compression 'sowt'"),
        ('names/"><svg onload=alert(2)>.aif', truncated(800, 300, channels=1), 'truncated',
         r'^it holds 300 of the 800 frames it describes$'),
    ]


def build_tree(root, posix):
    """Makes the tree under `root` and returns {relative path (bytes): (verdict,
    reason pattern)}, and the entries to lock (lock())."""
    expected = {}
    locked = []
    for name, content, verdict, reason in tree_entries(posix):
        raw = name if isinstance(name, bytes) else name.encode()
        path = os.path.join(os.fsencode(root), raw)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, bytes):
            write(path, content)
        elif content == 'fifo':
            os.mkfifo(path)
        elif content == 'socket':
            # Bound by its own name, from its folder: a socket's path is short.
            here = os.getcwd()
            os.chdir(os.path.dirname(path))
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as listener:
                    listener.bind(os.path.basename(path))
            finally:
                os.chdir(here)
        elif content.startswith('symlink:'):
            os.symlink(content[len('symlink:'):], path)
        elif content == 'unreadable-file':
            write(path, aiff())
            locked.append(path)
        elif content == 'unreadable-folder':
            os.makedirs(path)
            write(os.path.join(path, b'inside.aif'), aiff())
            locked.append(path)
        expected[raw] = (verdict, reason)
    return expected, locked


def lock(paths):
    for path in paths:
        os.chmod(path, 0)


def unlock(root):
    for folder, names, _ in os.walk(root):
        for name in names:
            os.chmod(os.path.join(folder, name), 0o755)


def relative(path, root):
    """A path from the scan's output as bytes relative to the tree, with /."""
    prefix = arg_path(root)
    assert path.startswith(prefix), (path, prefix)
    rest = path[len(prefix):].lstrip('\\/')
    if on_windows():
        rest = rest.replace('\\', '/')
    return rest.encode('utf-8', 'surrogateescape')


def json_entries(result):
    """The per-file objects and the summary of a --json run."""
    lines = result.json_lines()
    assert lines and 'summary' in lines[-1], result.text[-500:]
    return lines[:-1], lines[-1]['summary']


def surrogate_path(text):
    """JSON paths hold U+FFFD for bytes that are not UTF-8."""
    return text.encode('utf-8', 'replace')


class ScanTree(host.Case):
    """The whole tree, as an unprivileged user where the unreadable entries
    need one."""

    def setUp(self):
        super().setUp()
        self.posix = not on_windows()
        self.user = None
        if self.posix:
            self.user = host.unprivileged_user()
            if self.user == -1:
                self.skipTest('running as root without setpriv: the unreadable entries would '
                              'be read')
        self.root = self.path('tree')
        self.expected, locked = build_tree(self.root, self.posix)
        if self.user is not None:
            probe = subprocess.run(['setpriv', '--reuid=%d' % self.user, '--regid=%d' % self.user,
                                    '--clear-groups', 'sh', '-c', 'test -x "$0" && test -r "$1"',
                                    host.ARGS.importhost,
                                    os.path.join(self.root, 'layouts', '8-bit mono.aif')])
            if probe.returncode != 0:
                self.skipTest('the unprivileged user cannot reach importhost or the work folder')
        if self.posix:
            lock(locked)

    def tearDown(self):
        unlock(self.dir)

    def scan(self, *args):
        return run('scan', *args, arg_path(self.root), user=self.user)

    def test_verdicts_reasons_counts_and_order(self):
        result = self.scan('--json', '--jobs', '16')
        self.expect(result, 1)
        entries, summary = json_entries(result)
        got = {}
        for entry in entries:
            path = relative(entry['path'], self.root)
            self.assertNotIn(path, got, 'listed twice')
            got[path] = entry
        expected = {path: v for path, v in self.expected.items() if v[0] != 'skipped'}
        self.assertEqual(sorted(got), sorted(surrogate_path(p.decode('utf-8', 'replace'))
                                             for p in expected))
        for raw, (verdict, reason) in expected.items():
            entry = got[surrogate_path(raw.decode('utf-8', 'replace'))]
            with self.subTest(path=raw):
                self.assertEqual(entry['verdict'], verdict, entry)
                if reason is None:
                    self.assertIsNone(entry['reason'], entry)
                else:
                    self.assertRegex(entry['reason'], reason)
        # In the byte-wise order of the paths, with / between names.
        order = [relative(e['path'], self.root) for e in entries]
        self.assertEqual(order, sorted(order))

        counts = {v: summary['verdicts'][v]['files'] for v in summary['verdicts']}
        wanted = {v: sum(1 for e in expected.values() if e[0] == v)
                  for v in ['imports', 'truncated', 'refused', 'unreadable', 'not_aiff', 'loop']}
        self.assertEqual(counts, wanted)
        skipped = {'not_aiff_by_content': 2, 'special': 1 if self.posix else 0,
                   'symlinks': 5 if self.posix else 0, 'repeated': 0}
        self.assertEqual(summary['skipped'], skipped)
        self.assertEqual(summary['silent_files'], 1)
        self.assertEqual(summary['clipped_files'],
                         sum(1 for e in entries if e.get('levels', {}).get('overall', {}).get(
                             'clip_count', 0) > 0))
        reasons = {(r['verdict'], r['result_name'], r['reason']): r['files']
                   for r in summary['reasons']}
        sowt = ('refused', 'ResultUnsupportedCompression',
                "the plug-in does not read AIFF-C compression 'sowt' (little-endian PCM)")
        self.assertEqual(reasons[sowt], 2 if self.posix else 1)

    def test_fields_of_imported_and_refused_files(self):
        entries, _ = json_entries(self.scan('--json'))
        by_path = {relative(e['path'], self.root): e for e in entries}
        six = by_path[b'layouts/24-bit 6ch.aif']
        self.assertEqual((six['container'], six['sample_size'], six['channels'], six['frames'],
                          six['sample_rate'], six['format_name'], six['frames_present'],
                          six['truncated'], six['bytes']),
                         ('AIFF', 24, 6, 1500, 44100, 'FormatInt24Big', 1500, False,
                          len(aiff(channels=6, frames=1500, sample_size=24))))
        self.assertEqual(len(six['levels']['per_channel']), 6)
        self.assertEqual(six['levels']['overall']['samples'], 9000)
        silent = by_path[b'layouts/nested/deeper/silent.aif']
        self.assertTrue(silent['silent'])
        self.assertEqual(silent['levels']['overall']['pk_lev_db'], '-Infinity')
        fl32 = by_path[b'layouts/aifc fl32.aifc']
        self.assertEqual((fl32['compression'], fl32['format_name']), ('fl32', 'FormatFloat32Big'))
        self.assertEqual(fl32['levels']['overall']['clip_count'], 2)
        self.assertEqual(fl32['levels']['overall']['pk_lev_db'], 0)
        sowt = by_path[b'refused/sowt.aifc']
        self.assertEqual((sowt['stage'], sowt['result'], sowt['result_name'], sowt['compression']),
                         ('describe', 30, 'ResultUnsupportedCompression', 'sowt'))
        self.assertNotIn('levels', sowt)
        half = by_path[b'cut/half.aif']
        self.assertEqual((half['frames'], half['frames_present'], half['truncated']),
                         (1000, 500, True))
        self.assertEqual(half['levels']['overall']['samples'], 1000)
        if self.posix:
            markup = by_path[b'names/<img src=x onerror=alert(1)>.aif']
            self.assertEqual(markup['verdict'], 'imports')

    def test_the_same_bytes_from_every_run(self):
        for extra in [['--json'], []]:
            with self.subTest(output=extra):
                first = self.scan('--jobs', '16', *extra)
                again = self.scan('--jobs', '16', *extra)
                one = self.scan('--jobs', '1', *extra)
                self.expect(first, 1)
                self.assertEqual(again.out, first.out)
                self.assertEqual(one.out, first.out)
                self.assertEqual((one.status, again.status), (1, 1))
        # Timings change only the fields that hold them.
        timed, _ = json_entries(self.scan('--json', '--timings', '--jobs', '3'))
        plain, _ = json_entries(self.scan('--json'))
        for with_time, without in zip(timed, plain):
            if 'bytes' in with_time:
                self.assertGreaterEqual(with_time.pop('time'), 0)
            self.assertEqual(with_time, without)

    def test_text_summary(self):
        result = self.scan()
        self.expect(result, 1)
        text = result.text
        self.assertRegex(text, r'\nimports +%d ' % sum(
            1 for v in self.expected.values() if v[0] == 'imports'))
        self.assertRegex(text, r'\nrefused +%d ' % (5 if self.posix else 4))
        self.assertIn("  ResultUnsupportedCompression (30): the plug-in does not read AIFF-C "
                      "compression 'sowt' (little-endian PCM) (%d)\n" % (2 if self.posix else 1),
                      text)
        self.assertRegex(text, r"\n  .*cut.half\.aif: it holds 500 of the 1000 frames it "
                               r"describes\n")
        self.assertRegex(text, r'skipped: 2 files not AIFF by content')
        if self.posix:
            # Names are shown with what is not printable as \xHH.
            self.assertIn("names/bell'$'\\a'' and '$'\\033''[31mred'$'\\033''[0m.aif'", text)
            self.assertNotIn('\x1b', text)
            self.assertRegex(text, r'unreadable \(2\):')

    def test_follow(self):
        self.skip_on_windows('POSIX symlinks')
        result = self.scan('--json', '--follow')
        entries, summary = json_entries(result)
        by_path = {relative(e['path'], self.root): e for e in entries}
        self.assertEqual(by_path[b'special/null.aif']['reason'],
                         'not an AIFF file: it is a device, which is not opened')
        self.assertEqual(by_path[b'special/up']['verdict'], 'loop')
        self.assertEqual(by_path[b'special/itself.aif']['verdict'], 'loop')
        self.assertRegex(by_path[b'special/itself.aif']['reason'],
                         r'^a chain of symlinks that never ends')
        # The file behind the link is scanned once, under its first name.
        self.assertIn(b'layouts/16-bit stereo.aif', by_path)
        self.assertNotIn(b'special/to-16-bit.aif', by_path)
        self.assertIn(b'layouts-link.aif', by_path)
        self.assertNotIn(b'layouts/12-bit stereo.aif', by_path)
        self.assertEqual(summary['skipped']['repeated'], 2)
        self.assertEqual(summary['skipped']['symlinks'], 0)
        self.assertEqual(summary['verdicts']['loop']['files'], 2)
        # A symlink named on the command line is followed, with or without.
        for extra in [[], ['--follow']]:
            result = run('scan', '--json', *extra, arg_path(os.path.join(self.root, 'special',
                                                                          'to-16-bit.aif')))
            self.expect(result, 0)
            self.assertEqual(json_entries(result)[0][0]['verdict'], 'imports')

    def test_headers_only(self):
        entries, summary = json_entries(self.scan('--json', '--headers-only'))
        full, _ = json_entries(self.scan('--json'))
        for quick, whole in zip(entries, full):
            self.assertNotIn('levels', quick)
            whole.pop('levels', None)
            whole.pop('silent', None)
            self.assertEqual(quick, whole)
        self.assertEqual(summary['silent_files'], 0)


class ScanRuns(host.Case):
    """Exit statuses, usage errors, the streams of multiple sequences and the
    report's replacement."""

    def test_exit_statuses(self):
        good = self.path('good')
        os.makedirs(os.path.join(good, 'a', 'b'))
        write(os.path.join(good, 'a', 'b', 'one.aif'), aiff())
        write(os.path.join(good, 'two.aif'), aiff(channels=1))
        write(os.path.join(good, 'notes.txt'), b'text')
        result = run('scan', arg_path(good))
        self.expect(result, 0)
        # Progress only on a terminal, or when asked for; cleared at the end.
        self.assertNotIn('\rscan: ', result.err)
        result = run('scan', '--progress', arg_path(good))
        self.assertRegex(result.err, r'^\rscan: ')
        self.assertRegex(result.err, r'\r +\rimporthost: scan: [\d.]+ s with \d+ jobs?: ')
        self.assertEqual(result.text, run('scan', arg_path(good)).text)
        # A file named on the command line is reported whatever its name.
        result = run('scan', '--json', arg_path(os.path.join(good, 'notes.txt')))
        self.expect(result, 0)
        entries, _ = json_entries(result)
        self.assertEqual(entries[0]['verdict'], 'not_aiff')
        missing = arg_path(self.path('missing'))
        result = run('scan', '--json', arg_path(good), missing)
        self.expect(result, 1)
        entries, _ = json_entries(result)
        self.assertEqual(entries[-1]['path'], missing)
        self.assertEqual(entries[-1]['reason'], 'cannot read it: No such file or directory')
        for args, pattern in [([], r'PATH is required'),
                              (['--jobs', '0', good], r'--jobs: 0 is not in range 1 to 1024'),
                              (['--html', '-', '--json', good], r'cannot share'),
                              (['--bogus', good], r'--bogus'),
                              (['-', good], r"PATH: '-' would be standard input")]:
            with self.subTest(args=args):
                self.expect(run('scan', *[arg_path(a) if a == good else a for a in args]), 2,
                            pattern)

    def test_multiple_sequences_import_every_stream(self):
        folder = self.path('streams')
        os.makedirs(folder)
        samples = b''.join(struct.pack('>hhhh', 100 * c, 0, 30000, -32768) for c in range(50))
        write(os.path.join(folder, 'four.aif'), aiff(channels=4, frames=50, samples=samples))
        plain, _ = json_entries(run('scan', '--json', arg_path(folder)))
        streams, _ = json_entries(run('scan', '--json', '--multiple-sequences', arg_path(folder)))
        self.assertNotIn('streams', plain[0])
        self.assertEqual([s['result_name'] for s in streams[0]['streams']],
                         ['ResultMoreStreams'] * 3 + ['ResultLastStream'])
        self.assertEqual(streams[0]['verdict'], 'imports')
        # Each stream is its channel, measured as the whole file measures it.
        self.assertEqual(streams[0]['levels'], plain[0]['levels'])
        self.assertEqual(streams[0]['levels']['per_channel'][3]['clip_count'], 50)

    def test_report_replaces_the_old_one_and_never_a_scanned_file(self):
        folder = self.path('files')
        os.makedirs(folder)
        take = write(os.path.join(folder, 'take.aif'), aiff())
        report = write(self.path('report.html'), b'old report')
        self.expect(run('scan', '--html', arg_path(report), arg_path(folder)), 0)
        page = host.read(report).decode()
        self.assertTrue(page.startswith('<!DOCTYPE html>'))
        self.assertIn('data:image/png;base64,', page)
        self.assertEqual(self.leftovers(), [])
        result = run('scan', '--html', arg_path(take), arg_path(folder))
        self.expect(result, 2, r'would replace an AIFF file that is scanned')
        self.assertEqual(host.read(take), aiff())
        # An old report among the files is not scanned: it is replaced.
        inside = write(os.path.join(folder, 'report.html'), b'old report')
        result = run('scan', '--json', '--html', arg_path(inside), arg_path(folder))
        self.expect(result, 0)
        entries, summary = json_entries(result)
        self.assertEqual(len(entries), 1)
        self.assertEqual(summary['skipped']['not_aiff_by_content'], 0)
        self.assertTrue(host.read(inside).startswith(b'<!DOCTYPE html>'))
        result = run('scan', '--html', arg_path(self.path('no/such/folder.html')),
                     arg_path(folder))
        self.expect(result, 1, r"cannot write '.*folder\.html': No such file or directory")
        self.assertEqual(result.text, '')

    def test_report_policy_allows_nothing_but_itself(self):
        import base64
        import hashlib
        import re
        folder = self.path('files')
        os.makedirs(folder)
        write(os.path.join(folder, 'take.aif'), aiff())
        report = self.path('report.html')
        self.expect(run('scan', '--html', arg_path(report), arg_path(folder)), 0)
        page = host.read(report).decode()
        policy = re.search(r'<meta http-equiv="Content-Security-Policy" content="([^"]*)">',
                           page).group(1)
        sources = dict(p.strip().split(' ', 1) for p in policy.split(';'))
        self.assertEqual(sources['default-src'], "'none'")
        self.assertEqual(sources['img-src'], 'data:')
        for element, source in [('style', 'style-src'), ('script', 'script-src')]:
            (body,) = re.findall(r'<%s>(.*?)</%s>' % (element, element), page, re.S)
            digest = base64.b64encode(hashlib.sha256(body.encode()).digest()).decode()
            self.assertEqual(sources[source], "'sha256-%s'" % digest)
        self.assertNotRegex(page, r'(src|href)="(?!data:)')


class ScanFailures(host.Case):
    """A report that does not fit on its disk, Ctrl-C, and files that vanish
    or change while they are scanned (POSIX only)."""

    def setUp(self):
        super().setUp()
        self.skip_on_windows('POSIX signals, mounts and file operations')

    def test_full_disk_keeps_the_old_report(self):
        if shutil.which('unshare') is None:
            self.skipTest('no unshare')
        folder = self.path('files')
        os.makedirs(folder)
        for i in range(60):
            write(os.path.join(folder, 'take%02d.aif' % i), aiff(frames=3000 + i))
        disk = self.path('disk')
        os.mkdir(disk)
        script = ('d=$1; shift; mount -t tmpfs -o size=64k tmpfs "$d" || exit 99; '
                  'printf "old report" > "$d/report.html"; "$@"; echo "status=$?"; '
                  'ls -A "$d"; cat "$d/report.html"')
        done = subprocess.run(['unshare', '--mount', '--propagation', 'private', 'sh', '-c', script,
                               'sh', disk] + host.command('scan', '--html',
                                                          os.path.join(disk, 'report.html'),
                                                          folder),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode == 99 or b'status=' not in done.stdout:
            self.skipTest('cannot mount a small file system here (unshare needs privileges)')
        out = done.stdout.decode()
        self.assertIn('status=1\nreport.html\nold report', out)
        self.assertRegex(done.stderr.decode(), r'No space left on device')
        self.assertNotIn('report: ', out)

    def big_file(self, path, seconds):
        """A sparse 16-bit stereo AIFF of `seconds` that takes a while to import."""
        frames = int(44100 * seconds)
        comm = chunk(b'COMM', struct.pack('>hIh', 2, frames, 16) + extended(44100.0))
        ssnd = b'SSND' + struct.pack('>III', 8 + frames * 4, 0, 0)
        body_size = 4 + len(comm) + len(ssnd) + frames * 4
        with open(path, 'wb') as out:
            out.write(b'FORM' + struct.pack('>I', body_size) + b'AIFF' + comm + ssnd)
            out.truncate(8 + body_size)
        return path

    def start_scan(self, folder, *args):
        """Starts a scan (of one job unless `args` say) and returns it once
        its progress shows audio imported: its workers are then in the middle
        of the big files, each of which takes half a second or more."""
        jobs = [] if '--jobs' in args else ['--jobs', '1']
        process = subprocess.Popen(host.command('scan', *jobs, '--progress', *args, folder),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        seen = b''
        while not re.search(rb' files, [1-9][0-9.]* [kMG]?B, ', seen):
            piece = process.stderr.read1(4096)
            if not piece:
                break
            seen += piece
        self.assertRegex(seen, rb' files, [1-9]')
        return process

    def test_interrupt_prints_what_was_done_and_keeps_the_old_report(self):
        folder = self.path('files')
        os.makedirs(folder)
        write(os.path.join(folder, '0 first.aif'), aiff())
        self.big_file(os.path.join(folder, '1 big.aif'), 2 * 3600)
        write(os.path.join(folder, '2 last.aif'), aiff())
        report = write(self.path('report.html'), b'old report')
        process = self.start_scan(folder, '--html', report)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, -signal.SIGINT, err)
        self.assertRegex(out.decode(), r'^scan interrupted by SIGINT after \d of 3 entries')
        self.assertEqual(host.read(report), b'old report')
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(sorted(os.listdir(self.dir)), ['files', 'report.html'])

    def test_files_that_vanish_or_change_are_reported(self):
        folder = self.path('files')
        os.makedirs(folder)
        # One job, in the middle of the first file: it is cut while it is
        # read; the second grows and the third vanishes before their turn.
        cut = self.big_file(os.path.join(folder, '0 cut.aif'), 2 * 3600)
        grown = self.big_file(os.path.join(folder, '1 grown.aif'), 2 * 3600)
        victim = write(os.path.join(folder, '2 victim.aif'), aiff())
        size = os.path.getsize(cut)
        process = self.start_scan(folder, '--json')
        process.send_signal(signal.SIGSTOP)
        os.truncate(cut, size // 2)  # the imports past the cut fail
        with open(grown, 'ab') as out:  # every import still succeeds
            out.write(bytes(10))
        os.unlink(victim)
        process.send_signal(signal.SIGCONT)
        out, _ = process.communicate(timeout=300)
        self.assertEqual(process.returncode, 1)
        lines = [strict_json(line) for line in out.decode().splitlines()]
        self.assertEqual([(l['verdict'], l['reason']) for l in lines[:3]], [
            ('unreadable', 'it changed while it was scanned (from %d to %d bytes)' %
             (size, size // 2)),
            ('unreadable', 'it changed while it was scanned (from %d to %d bytes)' %
             (size, size + 10)),
            ('unreadable', 'it vanished during the scan (No such file or directory)')])


class WineAgreesWithLinux(host.Case):
    """The Windows build's JSON of the portable tree is the native build's,
    path spelling aside. Decibels may differ in their last bit: they are
    20 log10 of the level, and the C libraries' log10 differ there."""

    def same(self, wine, native, where):
        if isinstance(native, dict):
            self.assertEqual(sorted(wine), sorted(native), where)
            for key in native:
                self.same(wine[key], native[key], where + '.' + key)
        elif isinstance(native, list):
            self.assertEqual(len(wine), len(native), where)
            for i, (w, n) in enumerate(zip(wine, native)):
                self.same(w, n, '%s[%d]' % (where, i))
        elif isinstance(native, float) and where.endswith('_db'):
            self.assertTrue(math.isclose(wine, native, rel_tol=1e-13), (where, wine, native))
        else:
            self.assertEqual(wine, native, where)

    def test_same_json(self):
        if not on_windows():
            self.skipTest('compares the Windows build under Wine with the native build')
        if not NATIVE or not os.path.exists(NATIVE):
            self.skipTest('no native importhost given (--native-importhost)')
        root = self.path('tree')
        build_tree(root, False)
        wine = run('scan', '--json', arg_path(root))
        native = subprocess.run([NATIVE, 'scan', '--json', root], stdout=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, check=False)
        self.assertEqual(wine.status, native.returncode)
        # Paths, also inside messages, from the tree's root on, with /.
        wine_text = wine.text.replace(json.dumps(arg_path(root))[1:-1], 'ROOT')
        wine_text = wine_text.replace('\\\\', '/')
        native_text = native.stdout.decode().replace(json.dumps(root)[1:-1], 'ROOT')
        wine_lines = [strict_json(line) for line in wine_text.splitlines()]
        native_lines = [strict_json(line) for line in native_text.splitlines()]
        self.assertEqual(len(wine_lines), len(native_lines))
        for w, n in zip(wine_lines, native_lines):
            self.same(w, n, n.get('path', 'summary'))


def tree_only(jobs):
    """Builds the tree and scans it with `jobs` workers; 0 when the scan ran
    to its end with the status the tree gives, and without a sanitizer
    report."""
    root = os.path.join(host.ARGS.work_dir, 'tree')
    unlock(root)
    shutil.rmtree(root, ignore_errors=True)
    _, locked = build_tree(root, not on_windows())
    lock(locked)
    result = run('scan', '--json', '--follow', '--multiple-sequences', '--jobs', str(jobs), root)
    run_again = run('scan', '--jobs', str(jobs), root)
    for done in (result, run_again):
        sys.stderr.write(done.err)
        if done.status != 1 or 'Sanitizer' in done.err or 'WARNING:' in done.err:
            print('scan: exit status %d' % done.status, file=sys.stderr)
            return 1
    print('scan of the test tree with %d jobs: %d lines, no report' %
          (jobs, len(result.json_lines())))
    return 0


def main():
    global NATIVE
    parser = argparse.ArgumentParser()
    parser.add_argument('--importhost', required=True)
    parser.add_argument('--work-dir', required=True)
    parser.add_argument('--emulator', default='')
    parser.add_argument('--native-importhost', default='')
    parser.add_argument('--tree-only', action='store_true')
    parser.add_argument('--jobs', type=int, default=16)
    host.ARGS, rest = parser.parse_known_args()
    host.ARGS.work_dir = os.path.abspath(host.ARGS.work_dir)
    host.ARGS.importhost = os.path.abspath(host.ARGS.importhost)
    NATIVE = host.ARGS.native_importhost and os.path.abspath(host.ARGS.native_importhost)
    os.makedirs(host.ARGS.work_dir, exist_ok=True)
    if host.ARGS.tree_only:
        sys.exit(tree_only(host.ARGS.jobs))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
