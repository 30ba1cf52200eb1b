#!/usr/bin/env python3
"""importhost's failure paths, run through the real binary as a user meets
them: for each kind of output (a new file, an existing one, one with another
hard link, a symlink, a device, a FIFO, "-" and /dev/stdout) and each thing
that can fail (the plug-in refuses the input, the input is truncated, the disk
fills, a signal arrives, a resource limit is reached, the name cannot be
handed to the plug-in, a permission is missing), what must then hold: the old
content intact or the new content whole, the exit status, no temporary file
left behind, and never exit status 0 with a wrong output.

  failures_test.py --importhost PATH --work-dir DIR [--emulator "CMD|ARG|..."]
                   [--sanitized]

Under the emulator (Wine) the cases Windows has run with Windows paths; the
POSIX ones (links, FIFOs, signals, limits, byte names, mounts, users) skip
themselves. Cases that need a mount or another user skip themselves where the
machine does not allow them, and say so. --sanitized (an ASan build) skips
the address-space limit, which ASan's reservations cannot run under.
"""

import argparse
import os
import pty
import resource
import select
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import importhost_test as host
from importhost_test import aiff, arg_path, command, read, run, wav_frames, write

SANITIZED = False

# What an existing output holds before a run: it must hold it after every
# failure.
OLD = b'the old content, which must survive\n' * 300

KINDS = ['new', 'existing', 'hardlink', 'symlink', 'device', 'fifo', 'stdout', 'dev-stdout']
# The kinds that are regular files in the end, written through a temporary.
FILES = ['new', 'existing', 'hardlink', 'symlink']
# What Windows has of them (its device is NUL).
WINDOWS_KINDS = ['new', 'existing', 'device', 'stdout']


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.002)
    return predicate()


class Target:
    """One output of a kind, made in `folder`: the argument importhost gets,
    and what the folder and the old content hold afterwards."""

    def __init__(self, kind, folder, name='out.wav'):
        self.kind, self.folder = kind, folder
        self.path = os.path.join(folder, name)
        self.received = []
        self.reader = None
        if kind in ('existing', 'hardlink'):
            write(self.path, OLD)
        if kind == 'hardlink':
            os.link(self.path, self.path + '.other-name')
        if kind == 'symlink':
            write(os.path.join(folder, 'link-target'), OLD)
            os.symlink('link-target', self.path)
        if kind == 'fifo':
            os.mkfifo(self.path)

    def arg(self):
        if self.kind == 'stdout':
            return '-'
        if self.kind == 'dev-stdout':
            return '/dev/stdout'
        if self.kind == 'device':
            return 'NUL' if host.on_windows() else '/dev/null'
        return arg_path(self.path)

    def old_names(self):
        return {'existing': [self.path],
                'hardlink': [self.path, self.path + '.other-name'],
                'symlink': [os.path.join(self.folder, 'link-target')]}.get(self.kind, [])

    def start(self):
        if self.kind == 'fifo':
            self.reader = threading.Thread(target=lambda: self.received.append(read(self.path)))
            self.reader.start()

    def finish(self):
        if self.reader is None:
            return
        self.reader.join(0.5)
        if self.reader.is_alive():
            # importhost never opened it: let the reader see an empty stream.
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            self.reader.join(30)

    def written(self, result_out):
        """What the run wrote, or None where it cannot be seen (a device)."""
        if self.kind in FILES:
            return read(self.path) if os.path.exists(self.path) else None
        if self.kind in ('stdout', 'dev-stdout'):
            return result_out
        if self.kind == 'fifo':
            return self.received[0] if self.received else b''
        return None

    def leftovers(self):
        return [n for n in os.listdir(self.folder) if '.partial-' in n]

    def check_untouched(self, case):
        """The old content (or no file) is as it was, and nothing is left."""
        for name in self.old_names():
            case.assertEqual(read(name), OLD, name)
        if self.kind == 'new':
            case.assertFalse(os.path.exists(self.path))
        if self.kind == 'hardlink':
            case.assertTrue(os.path.samefile(self.path, self.path + '.other-name'))
        if self.kind == 'symlink':
            case.assertTrue(os.path.islink(self.path))
        case.assertEqual(self.leftovers(), [])


def run_into(target, *args, **kw):
    target.start()
    try:
        return run(*args, **kw)
    finally:
        target.finish()


def unprivileged(case):
    """The user to run permission cases as (nobody when we are root), or a
    skip where that is not possible."""
    case.skip_on_windows('POSIX users and permissions')
    user = host.unprivileged_user()
    if user == -1:
        case.skipTest('running as root without setpriv')
    if user is not None:
        probe = subprocess.run(['setpriv', '--reuid=%d' % user, '--regid=%d' % user,
                                '--clear-groups', 'test', '-x', case.dir])
        if probe.returncode != 0:
            case.skipTest('the unprivileged user cannot reach the work folder')
    return user


class Failures(host.Case):
    """The table: output kinds against what fails."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o777)
        whole = aiff(channels=2, frames=20000)
        self.source = self.fixture('in.aif', whole)
        # 7000 frames and half of the next one.
        self.cut = self.fixture('cut.aif', whole[:len(whole) - 13000 * 4 + 2])
        self.refused = self.fixture('sowt.aifc', aiff(compression=b'sowt'))
        for path in (self.source, self.cut, self.refused):
            os.chmod(path, 0o644)

    def reference(self):
        """The source's WAV, made by a run that nothing disturbs."""
        reference = self.path('reference.wav')
        if not os.path.exists(reference):
            self.expect(run('convert', arg_path(self.source), '-o', arg_path(reference)), 0)
        return read(reference)

    def kinds(self):
        return WINDOWS_KINDS if host.on_windows() else KINDS

    def folder(self, name):
        folder = self.path(name)
        os.mkdir(folder)
        os.chmod(folder, 0o777)
        return folder

    def test_refused_input_writes_nothing(self):
        for kind in self.kinds():
            with self.subTest(kind=kind):
                target = Target(kind, self.folder(kind))
                result = run_into(target, 'convert', arg_path(self.refused), '-o', target.arg())
                self.expect(result, 1, r"compression 'sowt'.*ResultUnsupportedCompression")
                target.check_untouched(self)
                if kind in ('stdout', 'dev-stdout', 'fifo'):
                    self.assertEqual(target.written(result.out), b'')

    def test_truncated_input_gives_the_frames_it_holds(self):
        expected = wav_frames(self.reference())[0][:7000 * 8]
        for kind in self.kinds():
            with self.subTest(kind=kind):
                target = Target(kind, self.folder(kind))
                result = run_into(target, 'convert', arg_path(self.cut), '-o', target.arg())
                self.expect(result, 3, r'cut\.aif is truncated: it promises 20000 frames but '
                                       r'holds 7000')
                written = target.written(result.out)
                if written is not None:
                    self.assertEqual(wav_frames(written), (expected, 7000))
                self.assertEqual(target.leftovers(), [])
                if kind == 'hardlink':
                    self.assertEqual(read(target.path + '.other-name'), written)

    def test_a_copy_the_plugin_spoiled_replaces_nothing(self):
        # The stand-in plug-in reports success but spoils every copy, in the
        # way SPOILED_COPY names: each check of the copy must find its spoil.
        # The way of the spoil does not depend on the output's kind: every
        # kind is tried with the first.
        plugin_dir = os.path.dirname(os.path.abspath(host.ARGS.importhost))
        spoiler = [n for n in os.listdir(plugin_dir) if n.startswith('spoiled_copy_plugin.')]
        if not spoiler:
            self.skipTest('no spoiled_copy_plugin beside importhost')
        spoiler = arg_path(os.path.join(plugin_dir, spoiler[0]))
        spoils = [('half', r'it holds 2027 bytes where 4054 were due', self.kinds()),
                  ('frames', r'its COMM chunk gives 1001 frames', ['existing']),
                  ('chunks', r"its chunks are not laid out as a trimmed copy's", ['existing']),
                  ('rate', r'the plug-in cannot describe it \(ResultBadFile', ['existing'])]
        self.addCleanup(os.environ.pop, 'SPOILED_COPY', None)
        for spoil, problem, kinds in spoils:
            os.environ['SPOILED_COPY'] = spoil
            for kind in kinds:
                with self.subTest(spoil=spoil, kind=kind):
                    target = Target(kind, self.folder(spoil + '-' + kind), 'copy.aif')
                    result = run_into(target, '--plugin', spoiler, 'trim', arg_path(self.source),
                                      target.arg(), '--frames', '1000')
                    self.expect(result, 1, r'the plug-in reported success, but the copy is not '
                                           r'the trim asked for: ' + problem)
                    target.check_untouched(self)
                    if kind in ('stdout', 'dev-stdout', 'fifo'):
                        self.assertEqual(target.written(result.out), b'')
                    # The real plug-in writes the same trim whole.
                    if kind in FILES:
                        self.expect(run('trim', arg_path(self.source), target.arg(), '--frames',
                                        '1000'), 0)
                        (entry,) = run('info', '--json', target.arg()).json_lines()
                        self.assertEqual(entry['frames'], 1000)

    def test_names_that_cannot_reach_the_plugin_are_usage_errors(self):
        self.skip_on_windows('POSIX names are bytes; Windows names are UTF-16')
        folder = os.fsencode(self.folder('names'))
        existing = os.path.join(folder, b'keep\xff.aif')
        write(existing, OLD)
        sample = os.fsdecode(os.path.join(folder, b'sample.aif'))
        self.expect(run('sample', sample, '--seconds', '0.1'), 0)
        for args in [('trim', self.source, os.fsdecode(existing), '--frames', '10'),
                     ('convert', self.source, '-o', os.fsdecode(existing)),
                     ('waveform', self.source, '-o', os.fsdecode(existing)),
                     ('sample', os.fsdecode(existing)),
                     ('convert', self.source, '-o',
                      os.fsdecode(os.path.join(folder, b'new\xfe.wav')))]:
            with self.subTest(args=args[:1]):
                result = run(*args)
                self.expect(result, 2, r"the name '.*\\xff.aif' is not valid UTF-8|"
                                       r"the name '.*\\xfe.wav' is not valid UTF-8")
                self.assertEqual(read(existing), OLD)
                self.assertEqual(sorted(os.listdir(folder)), [b'keep\xff.aif', b'sample.aif'])
        # A trim into a symlink whose target's name the plug-in cannot take:
        # the copy would go beside that target.
        link = os.path.join(folder, b'link.aif')
        os.symlink(b'keep\xff.aif', link)
        result = run('trim', self.source, os.fsdecode(link), '--frames', '10')
        self.expect(result, 1, r"cannot write '.*link\.aif': the copy would be written as "
                               r"'.*keep\\xff\.aif\.partial-\w{8}', whose name is not valid UTF-8")
        self.assertEqual(read(existing), OLD)
        self.assertEqual(sorted(os.listdir(folder)), [b'keep\xff.aif', b'link.aif', b'sample.aif'])
        os.remove(link)
        # A temporary folder whose name the plug-in cannot take.
        odd_tmp = os.path.join(folder, b'tmp\xff')
        os.mkdir(odd_tmp)
        environment = dict(os.environ, TMPDIR=os.fsdecode(odd_tmp))
        completed = subprocess.run(command('trim', self.source, '-', '--frames', '10'),
                                   env=environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.assertEqual(completed.returncode, 1)
        self.assertIn(b'has a name that is not valid UTF-8', completed.stderr)
        self.assertEqual((completed.stdout, os.listdir(odd_tmp)), (b'', []))

    def test_permissions_fail_before_anything_is_decoded(self):
        user = unprivileged(self)
        # A file the user may not write; a new file in a folder the user may
        # not write; another user's writable file in a sticky folder, which
        # the user may write but not replace.
        read_only = self.folder('read-only')
        write(os.path.join(read_only, 'out.wav'), OLD)
        os.chmod(os.path.join(read_only, 'out.wav'), 0o444)
        closed = self.folder('closed')
        os.chmod(closed, 0o555)
        sticky = self.folder('sticky')
        write(os.path.join(sticky, 'out.wav'), OLD)
        os.chmod(os.path.join(sticky, 'out.wav'), 0o666)
        os.chmod(sticky, 0o1777)
        cases = [(read_only, r"cannot write '.*out\.wav': Permission denied"),
                 (closed, r"Permission denied \(a new file cannot be made in"),
                 (sticky, r"Operation not permitted \(it belongs to another user in the sticky "
                          r"folder")]
        if user is None:
            cases.pop()  # not root: no second user owns the file
        for folder, pattern in cases:
            for args in [('convert', self.source, '-o'), ('trim', self.source)]:
                with self.subTest(folder=os.path.basename(folder), command=args[0]):
                    out = os.path.join(folder, 'out.wav')
                    result = run(*args, out, user=user)
                    self.expect(result, 1, pattern)
                    if os.path.exists(out):
                        self.assertEqual(read(out), OLD)
                    self.assertEqual([n for n in os.listdir(folder) if n != 'out.wav'], [])

    def test_standard_output_that_cannot_be_written_fails(self):
        self.skip_on_windows('/dev/full')
        commands = [('info', self.source), ('info', '--json', self.source),
                    ('stats', self.source), ('types',), ('--help',), ('--version',),
                    ('convert', self.source, '-o', '-'), ('convert', self.source, '-o',
                                                          '/dev/stdout'),
                    ('trim', self.source, '-', '--frames', '10'),
                    ('sample', '/dev/stdout'), ('waveform', self.source, '-o', '-'),
                    # The report of a file written elsewhere goes to stdout.
                    ('trim', self.source, self.path('copy.aif'), '--frames', '10'),
                    ('convert', self.source, '-o', self.path('out.wav'))]
        for args in commands:
            with self.subTest(args=args):
                with open('/dev/full', 'wb') as full:
                    completed = subprocess.run(command(*args), stdout=full,
                                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                self.assertEqual(completed.returncode, 1, completed.stderr)
                self.assertRegex(completed.stderr.decode(),
                                 r'No space left on device')
        self.assertEqual(self.leftovers(), [])

    def test_standard_output_names(self):
        self.skip_on_windows('/dev/stdout')
        expected = self.reference()
        for name in ['-', '/dev/stdout', '/dev/fd/1', '/proc/self/fd/1']:
            with self.subTest(name=name):
                result = run('convert', self.source, '-o', name)
                self.expect(result, 0, r'standard output: 20000 frames')
                self.assertEqual(result.out, expected)
            # Into a pipe too, as `| sox` reads it.
            with self.subTest(name=name, into='pipe'):
                completed = subprocess.run(command('convert', self.source, '-o', name),
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           stdin=subprocess.DEVNULL)
                self.assertEqual((completed.returncode, completed.stdout), (0, expected))

    def test_binary_output_to_a_terminal_is_refused_unless_forced(self):
        self.skip_on_windows('a pseudo-terminal')
        for args in [('convert', self.source, '-o', '-'), ('convert', self.source, '-o',
                                                           '/dev/stdout'),
                     ('trim', self.source, '-', '--frames', '10'), ('sample', '-'),
                     ('waveform', self.source, '-o', '-')]:
            with self.subTest(args=args):
                controller, terminal = pty.openpty()
                try:
                    completed = subprocess.run(command(*args), stdout=terminal,
                                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                    self.assertEqual(completed.returncode, 2)
                    self.assertIn(b'not written to a terminal', completed.stderr)
                    os.set_blocking(controller, False)
                    try:
                        shown = os.read(controller, 4096)
                    except BlockingIOError:
                        shown = b''
                    self.assertEqual(shown, b'')
                    forced = subprocess.Popen(command(*args, '--force'), stdout=terminal,
                                              stderr=subprocess.DEVNULL,
                                              stdin=subprocess.DEVNULL)
                    # Drain the terminal so that the forced run can finish.
                    drained = threading.Thread(target=self.drain, args=(controller, forced))
                    drained.start()
                    self.assertEqual(forced.wait(120), 0)
                    drained.join(30)
                finally:
                    os.close(terminal)
                    os.close(controller)

    @staticmethod
    def drain(controller, process):
        """Reads what `process` writes to the terminal until it ends."""
        while True:
            ready, _, _ = select.select([controller], [], [], 0.05)
            if ready:
                try:
                    os.read(controller, 65536)
                except OSError:
                    return
            elif process.poll() is not None:
                return

    def test_stale_temporaries_never_block(self):
        # What killed runs may have left, under every name the old scheme
        # used (the PID of this run among them: PIDs repeat in containers).
        folder = self.folder('stale')
        out = os.path.join(folder, 'out.wav')
        write(out, OLD)
        stale = ['out.wav.partial-%d' % pid for pid in range(1, 40000, 97)]
        for name in stale:
            write(os.path.join(folder, name), b'stale')
        for args in [('convert', self.source, '-o', out), ('trim', self.source, out)]:
            with self.subTest(command=args[0]):
                self.expect(run(*args), 0)
        self.assertEqual(sorted(n for n in os.listdir(folder) if '.partial-' in n), sorted(stale))

    def test_temporary_names_fit_where_the_name_does(self):
        # A name of 255 bytes, the most a Linux file system takes: a temporary
        # name made by appending to it could not be made.
        folder = self.folder('long')
        name = ('\u00e9' * 125) + 'a.wav' if not host.on_windows() else 'a' * 251 + '.wav'
        out = os.path.join(folder, name)
        write(out, OLD)
        for args in [('convert', arg_path(self.source), '-o', arg_path(out)),
                     ('trim', arg_path(self.source), arg_path(out))]:
            with self.subTest(command=args[0]):
                self.expect(run(*args), 0)
                self.assertEqual(os.listdir(folder), [name])
                self.assertNotEqual(read(out), OLD)


class SignalsAndLimits(host.Case):
    """A run ended by a signal or a resource limit leaves the old content and
    no temporary file; one that ends by a signal never exits 0."""

    def setUp(self):
        super().setUp()
        self.skip_on_windows('POSIX signals and resource limits')
        # Long enough that one-frame requests keep the run busy for a while.
        self.source = self.path('long.aif')
        self.expect(run('sample', self.source, '--seconds', '20'), 0)

    def interrupt(self, target, number):
        """Starts a one-frame-request conversion into `target`, sends it
        `number` once its temporary file exists, and returns its status, or
        None when it ended first."""
        target.start()
        out = tempfile.TemporaryFile()
        process = subprocess.Popen(command('convert', self.source, '-o', target.arg(),
                                           '--request', '1'),
                                   stdout=out, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL)
        if target.kind in FILES:
            wait_for(lambda: target.leftovers() or process.poll() is not None, 60)
        else:
            time.sleep(0.2)
        process.send_signal(number)
        status = process.wait(120)
        target.finish()
        out.close()
        return None if status == 0 else status

    def test_signals(self):
        # Every kind with SIGTERM; the existing file with every signal the
        # process can catch, and with SIGKILL, which it cannot: its guardian
        # removes the temporary file after it.
        cases = [(kind, signal.SIGTERM) for kind in KINDS if kind != 'device']
        cases += [('existing', number) for number in
                  (signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                   signal.SIGALRM, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF,
                   signal.SIGKILL)]
        for kind, number in cases:
            with self.subTest(kind=kind, signal=signal.Signals(number).name):
                folder = self.path('%s-%d' % (kind, number))
                os.mkdir(folder)
                target = Target(kind, folder)
                status = self.interrupt(target, number)
                if status is None:
                    self.skipTest('the conversion ended before the signal')
                self.assertEqual(status, -number)
                # The guardian works once importhost is gone.
                wait_for(lambda: not target.leftovers(), 10)
                target.check_untouched(self)

    def test_file_size_limit(self):
        # RLIMIT_FSIZE: writes past it fail with EFBIG (SIGXFSZ is ignored).
        limit = 64 * 1024
        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        for kind in FILES + ['stdout']:
            for args in [('convert', self.source, '-o'), ('trim', self.source)]:
                with self.subTest(kind=kind, command=args[0]):
                    folder = self.path('%s-%s' % (kind, args[0]))
                    os.mkdir(folder)
                    target = Target(kind, folder)
                    with tempfile.TemporaryFile() as out:
                        completed = subprocess.run(command(*args, target.arg()),
                                                   stdout=out, stderr=subprocess.PIPE,
                                                   stdin=subprocess.DEVNULL,
                                                   preexec_fn=limited)
                    self.assertEqual(completed.returncode, 1, completed.stderr)
                    self.assertIn(b'File too large', completed.stderr)
                    target.check_untouched(self)

    def test_failed_allocation(self):
        if SANITIZED:
            self.skipTest('ASan cannot run under an address-space limit')
        wide = self.fixture('wide.aif', aiff(channels=8, frames=100))
        out = self.fixture('out.wav', OLD)
        limit = 256 * 1024 * 1024
        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        # 8 channels of 16M-frame buffers: 512 MiB.
        completed = subprocess.run(command('convert', wide, '-o', out, '--request', '16777216'),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, preexec_fn=limited)
        self.assertEqual(completed.returncode, 1, completed.stderr)
        self.assertIn(b'importhost: convert: out of memory', completed.stderr)
        self.assertNotIn(b'terminate', completed.stderr)
        self.assertEqual(read(out), OLD)
        self.assertEqual(self.leftovers(), [])


class FullDisk(host.Case):
    """A disk that fills: a 512 KiB file system of the run's own (a tmpfs in a
    private mount namespace), which nothing outlives."""

    def setUp(self):
        super().setUp()
        self.skip_on_windows('a tmpfs mount')
        if not host.shutil.which('unshare'):
            self.skipTest('no unshare')
        self.source = self.fixture('in.aif', aiff(channels=2, frames=20000))
        self.big = self.fixture('big.aif', aiff(channels=2, frames=200000))
        # Its WAV (320 KB) fits on the disk once, not twice.
        self.mid = self.fixture('mid.aif', aiff(channels=2, frames=40000))
        self.mid_wav = self.path('mid.wav')
        self.expect(run('convert', self.mid, '-o', self.mid_wav), 0)
        self.disk = self.path('disk')
        os.mkdir(self.disk)

    def on_small_disk(self, kind, args):
        """Runs importhost with its output of `kind` on the small disk;
        returns its status, its stderr, and for every file left there its
        bytes' digest."""
        setup = {'new': 'true',
                 'existing': 'cp "$old" "$d/out"',
                 'hardlink': 'cp "$old" "$d/out" && ln "$d/out" "$d/other-name"',
                 'symlink': 'cp "$old" "$d/link-target" && ln -s link-target "$d/out"'}[kind]
        script = ('d=$1; old=$2; shift 2; mount -t tmpfs -o size=512k tmpfs "$d" || exit 99; '
                  + setup + '; "$@"; echo "status=$?"; cd "$d" && ls -A | while read -r f; do '
                  'echo "$f $(md5sum < "$f" | cut -c1-32)"; done')
        old = self.fixture('old', OLD)
        args = [a.replace('OUT', os.path.join(self.disk, 'out')) for a in args]
        completed = subprocess.run(
            ['unshare', '--mount', '--propagation', 'private', 'sh', '-c', script, 'sh',
             self.disk, old] + command(*args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if completed.returncode == 99 or b'status=' not in completed.stdout:
            self.skipTest('cannot mount a small file system here (unshare needs privileges)')
        lines = completed.stdout.decode().splitlines()
        at = next(i for i, l in enumerate(lines) if l.startswith('status='))
        files = dict(l.split(' ', 1) for l in lines[at + 1:])
        return int(lines[at][7:]), completed.stderr.decode(), files

    def test_full_disk_keeps_the_old_content(self):
        import hashlib
        old = hashlib.md5(OLD).hexdigest()
        kept = {'new': {}, 'existing': {'out': old},
                'hardlink': {'out': old, 'other-name': old},
                'symlink': {'out': old, 'link-target': old}}
        new = hashlib.md5(read(self.mid_wav)).hexdigest()
        whole = {'new': {'out': new}, 'existing': {'out': new},
                 'symlink': {'out': new, 'link-target': new}}
        cases = [
            # The output does not fit at all.
            (['convert', self.big, '-o', 'OUT'], r"cannot write '.*out': No space left on device"),
            # The samples do not fit: refused before the plug-in writes.
            (['trim', self.big, 'OUT'], r"No space left on device \(the copy needs 800000 bytes"),
            # 320 KB fits once on the disk: a file with other hard links is
            # then rewritten in place, for which its full size is reserved
            # first; that fails, and the old content stays.
            (['convert', self.mid, '-o', 'OUT'], None),
        ]
        for args, pattern in cases:
            for kind in FILES:
                with self.subTest(command=args[0], frames=args[1], kind=kind):
                    status, err, files = self.on_small_disk(kind, args)
                    if pattern is None and kind != 'hardlink':
                        self.assertEqual((status, files), (0, whole[kind]), err)
                        continue
                    self.assertEqual(status, 1, err)
                    self.assertRegex(err, pattern or r"No space left on device \(it has other hard "
                                                     r"links, so it is rewritten in place; \d+ "
                                                     r"bytes were needed; the old content is kept")
                    self.assertEqual(files, kept[kind])


def main():
    global SANITIZED
    parser = argparse.ArgumentParser()
    parser.add_argument('--importhost', required=True)
    parser.add_argument('--work-dir', required=True)
    parser.add_argument('--emulator', default='')
    parser.add_argument('--sanitized', action='store_true')
    host.ARGS, rest = parser.parse_known_args()
    host.ARGS.work_dir = os.path.abspath(host.ARGS.work_dir)
    host.ARGS.importhost = os.path.abspath(host.ARGS.importhost)
    SANITIZED = host.ARGS.sanitized
    os.makedirs(host.ARGS.work_dir, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
