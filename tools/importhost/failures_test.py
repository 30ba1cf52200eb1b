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

    def test_a_failed_trim_names_what_failed(self):
        # The source cut to half while the plug-in copies it, and no
        # descriptor left for the plug-in to open it with: the read failed,
        # not the write, and the output is untouched.
        self.skip_on_windows('Windows cuts no file that the open source holds, and has no '
                             'descriptor limit')
        plugin_dir = os.path.dirname(os.path.abspath(host.ARGS.importhost))
        spoiler = [n for n in os.listdir(plugin_dir) if n.startswith('spoiled_copy_plugin.')]
        if not spoiler:
            self.skipTest('no spoiled_copy_plugin beside importhost')
        spoiler = arg_path(os.path.join(plugin_dir, spoiler[0]))
        cases = [('shrink', r"cannot read '.*source\.aif': it shrank from 80054 to 40027 bytes "
                            r"while it was copied \(trim, selector 44\): ResultWriteFailed"),
                 ('no-descriptors', r"cannot read '.*source\.aif': Too many open files "
                                    r"\(trim, selector 44\): ResultSourceOpenFailed")]
        self.addCleanup(os.environ.pop, 'SPOILED_COPY', None)
        for how, pattern in cases:
            os.environ['SPOILED_COPY'] = how
            for kind in ('existing', 'stdout'):
                with self.subTest(how=how, kind=kind):
                    source = self.fixture('source.aif', read(self.source))
                    target = Target(kind, self.folder(how + '-' + kind), 'copy.aif')
                    result = run_into(target, '--plugin', spoiler, 'trim', arg_path(source),
                                      target.arg())
                    self.expect(result, 1, pattern)
                    target.check_untouched(self)
                    if kind == 'stdout':
                        self.assertEqual(result.out, b'')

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
                self.expect(result, 2, r"the name '.*keep'\$'\\377''\.aif' is not valid UTF-8|"
                                       r"the name '.*new'\$'\\376''\.wav' is not valid UTF-8")
                self.assertEqual(read(existing), OLD)
                self.assertEqual(sorted(os.listdir(folder)), [b'keep\xff.aif', b'sample.aif'])
        # The plug-in writes a trimmed copy in a private folder and gets
        # the path through that folder's descriptor, so neither the name
        # the copy goes to nor the temporary folder need be UTF-8.
        link = os.path.join(folder, b'link.aif')
        os.symlink(b'keep\xff.aif', link)
        self.expect(run('trim', self.source, os.fsdecode(link), '--frames', '10'), 0)
        self.assertEqual(len(read(existing)), 12 + 26 + 16 + 10 * 4)
        self.assertEqual(sorted(os.listdir(folder)), [b'keep\xff.aif', b'link.aif', b'sample.aif'])
        odd_tmp = os.path.join(folder, b'tmp\xff')
        os.mkdir(odd_tmp)
        environment = dict(os.environ, TMPDIR=os.fsdecode(odd_tmp))
        completed = subprocess.run(command('trim', self.source, '-', '--frames', '10'),
                                   env=environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual((completed.stdout, os.listdir(odd_tmp)), (read(existing), []))

    def test_permissions_fail_before_anything_is_decoded(self):
        user = unprivileged(self)
        # A file the user may not write; a new file in a folder the user may
        # not write.
        read_only = self.folder('read-only')
        write(os.path.join(read_only, 'out.wav'), OLD)
        os.chmod(os.path.join(read_only, 'out.wav'), 0o444)
        closed = self.folder('closed')
        os.chmod(closed, 0o555)
        cases = [(read_only, r"cannot write '.*out\.wav': Permission denied"),
                 (closed, r"Permission denied \(a new file cannot be made in")]
        for folder, pattern in cases:
            for args in [('convert', self.source, '-o'), ('trim', self.source)]:
                with self.subTest(folder=os.path.basename(folder), command=args[0]):
                    out = os.path.join(folder, 'out.wav')
                    result = run(*args, out, user=user)
                    self.expect(result, 1, pattern)
                    if os.path.exists(out):
                        self.assertEqual(read(out), OLD)
                    self.assertEqual([n for n in os.listdir(folder) if n != 'out.wav'], [])

    def test_another_users_file_is_rewritten_in_place(self):
        # Another user's file that this user may write: a new file could not
        # have its owner (and in a sticky folder could not even take its
        # name), so it is rewritten in place and keeps owner, group and mode.
        user = unprivileged(self)
        if user is None:
            self.skipTest('not root: no second user owns the file')
        for sticky in (False, True):
            for args in [('convert', self.source, '-o'), ('trim', self.source)]:
                with self.subTest(sticky=sticky, command=args[0]):
                    folder = self.folder('%s-%s' % (args[0], sticky))
                    out = write(os.path.join(folder, 'out.wav'), OLD)
                    os.chmod(out, 0o666)
                    if sticky:
                        os.chmod(folder, 0o1777)
                    self.expect(run(*args, out, user=user), 0)
                    info = os.stat(out)
                    self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)),
                                     (0, 0, 0o666))
                    self.assertNotEqual(read(out), OLD)
                    self.assertEqual(os.listdir(folder), ['out.wav'])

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


# The other user of a shared folder, watching it through inotify: when the
# first name with ".partial-" appears (a folder for `private`, a file for the
# others) it does ACTION once, prints "landed"
# and waits for its standard input to close.
#   temp     the temporary file is deleted and a symlink to VICTIM put in
#            its place
#   private  a link to VICTIM is tried inside the private folder; then the
#            folder is moved away and a symlink to VICTIM's folder put in its
#            place
#   target   the output itself is deleted and a symlink to VICTIM put in its
#            place
ATTACKER = r"""
import ctypes, os, select, struct, sys, time
folder, action, victim = sys.argv[1:4]
libc = ctypes.CDLL(None, use_errno=True)
IN_CREATE, IN_ISDIR = 0x100, 0x40000000
fd = libc.inotify_init1(os.O_NONBLOCK)
if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), IN_CREATE) < 0:
    sys.exit('inotify: %s' % os.strerror(ctypes.get_errno()))
print('ready', flush=True)
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    if select.select([fd, sys.stdin], [], [], 1)[0] == [sys.stdin]:
        break
    try:
        data = os.read(fd, 65536)
    except BlockingIOError:
        continue
    at, name = 0, None
    while at < len(data):
        _, mask, _, length = struct.unpack_from('iIII', data, at)
        entry = data[at + 16:at + 16 + length].rstrip(b'\0').decode()
        at += 16 + length
        if '.partial-' in entry and bool(mask & IN_ISDIR) == (action == 'private'):
            name = os.path.join(folder, entry)
            break
    if name is None:
        continue
    try:
        if action == 'temp':
            os.unlink(name)
            os.symlink(victim, name)
        elif action == 'private':
            try:
                os.symlink(victim, os.path.join(name, 'copy.aif'))
                print('inside', flush=True)
            except OSError:
                pass
            os.rename(name, name + '.moved')
            os.symlink(os.path.dirname(victim), name)
        elif action in ('target', 'target-file'):
            out = os.path.join(folder, 'out.wav')
            os.unlink(out)
            if action == 'target':
                os.symlink(victim, out)
            else:
                with open(out, 'wb') as other:
                    other.write(b'the other user\'s new file\n')
        print('landed', flush=True)
    except OSError as error:
        print('missed', error, flush=True)
    break
sys.stdin.read()
"""


class SharedFolder(host.Case):
    """Root writes into a folder that another user (nobody) may write, and
    that user races it: whatever lands, the victim (a file of root's the run
    never named) is untouched, no temporary file or private folder is left,
    and a run that could not put its own output in place exits non-zero."""

    VICTIM = b'root\'s own file, mode 600\n'
    TRIES = 10

    def setUp(self):
        super().setUp()
        self.skip_on_windows('POSIX users and folder permissions')
        if os.geteuid() != 0:
            self.skipTest('needs root and a second user')
        self.user = unprivileged(self)
        self.source = self.path('long.aif')
        self.expect(run('sample', self.source, '--seconds', '20'), 0)
        os.chmod(self.source, 0o644)
        os.chmod(self.dir, 0o755)
        self.victim_folder = self.path('victim')
        os.mkdir(self.victim_folder)
        os.chmod(self.victim_folder, 0o755)

    def victim(self, name='copy.aif'):
        victim = write(os.path.join(self.victim_folder, name), self.VICTIM)
        os.chmod(victim, 0o600)
        return victim

    def check_victim(self, victim):
        info = os.stat(victim)
        self.assertEqual((read(victim), info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)),
                         (self.VICTIM, 0, 0, 0o600))

    def shared(self, name):
        folder = self.path(name)
        os.mkdir(folder)
        os.chmod(folder, 0o777)
        return folder

    def attacked(self, folder, action, victim, args, env=None, stdout=None):
        """Runs importhost with `args` while the attacker does `action` in
        `folder`; returns the run's status, its stderr and whether the attack
        landed."""
        attacker = subprocess.Popen(
            ['setpriv', '--reuid=%d' % self.user, '--regid=%d' % self.user, '--clear-groups',
             sys.executable, '-c', ATTACKER, folder, action, victim],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(attacker.stdout.readline(), 'ready\n')
            completed = subprocess.run(command(*args), stdin=subprocess.DEVNULL,
                                       stdout=stdout or subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, env=env, timeout=300)
        finally:
            attacker.stdin.close()
        said = attacker.stdout.read()
        attacker.stdout.close()
        attacker.wait(30)
        self.assertNotIn('inside', said)
        return completed.returncode, completed.stderr.decode(), 'landed' in said

    def leftovers_in(self, folder):
        return [n for n in os.listdir(folder) if '.partial-' in n]

    def tries(self, attempt):
        """Runs `attempt` (which returns whether the attack landed) up to
        TRIES times, until it lands; skips when it never did."""
        for _ in range(self.TRIES):
            if attempt():
                return
        self.skipTest('the other user never won the race in %d tries' % self.TRIES)

    def test_a_symlink_swapped_in_for_the_temporary_file(self):
        # The output belongs to the other user: root gives the temporary file
        # that owner, through its descriptor, never through the name.
        for name, args in [('convert', ['convert', self.source, '--request', '1', '-o']),
                           ('waveform', ['waveform', self.source, '-o']),
                           ('sample', ['sample', '--seconds', '60'])]:
            with self.subTest(command=name):
                def attempt():
                    folder = self.shared(name + '-' + host.os.urandom(4).hex())
                    out = write(os.path.join(folder, 'out.wav'), OLD)
                    os.chown(out, self.user, self.user)
                    os.chmod(out, 0o644)
                    victim = self.victim()
                    status, err, landed = self.attacked(folder, 'temp', victim, args + [out])
                    self.check_victim(victim)
                    self.assertEqual(self.leftovers_in(folder), [])
                    self.assertFalse(os.path.islink(out))
                    if landed:
                        self.assertEqual(status, 1, err)
                        self.assertRegex(err, r'was replaced by another file before it could '
                                              r'take its place; nothing was replaced')
                        self.assertEqual(read(out), OLD)
                    else:
                        self.assertEqual(status, 0, err)
                    return landed
                self.tries(attempt)

    def test_a_symlink_raced_in_at_the_trims_destination(self):
        # The plug-in deletes and creates its destination by path. It writes
        # in a private folder, through that folder's descriptor, so neither a
        # link inside it (which the other user may not make) nor a link in
        # the folder's place leads it to the victim. SPOILED_COPY=slow gives
        # the other user a second before the trim starts.
        plugin_dir = os.path.dirname(os.path.abspath(host.ARGS.importhost))
        spoiler = [n for n in os.listdir(plugin_dir) if n.startswith('spoiled_copy_plugin.')]
        for slow in ([True] if spoiler else []) + [False]:
            for kind in ('file', 'stdout', 'null', 'fifo'):
                with self.subTest(slow=slow, kind=kind):
                    def attempt():
                        folder = self.shared('trim-%s-%s' % (kind, host.os.urandom(4).hex()))
                        victim = self.victim()
                        env = dict(os.environ, TMPDIR=folder)
                        prefix = []
                        if slow:
                            prefix = ['--plugin', os.path.join(plugin_dir, spoiler[0])]
                            env['SPOILED_COPY'] = 'slow'
                        out = os.path.join(folder, 'out.aif')
                        reader = None
                        stdout = None
                        if kind == 'file':
                            write(out, OLD)
                            dst = out
                        elif kind == 'stdout':
                            stdout = tempfile.TemporaryFile()
                            dst = '-'
                        elif kind == 'null':
                            dst = '/dev/null'
                        else:
                            dst = os.path.join(self.dir, 'pipe-' + host.os.urandom(4).hex())
                            os.mkfifo(dst)
                            received = []
                            reader = threading.Thread(target=lambda: received.append(read(dst)))
                            reader.start()
                        try:
                            status, err, landed = self.attacked(
                                folder, 'private', victim,
                                prefix + ['trim', self.source, dst, '--frames', '1000'],
                                env=env, stdout=stdout)
                        finally:
                            if reader is not None:
                                reader.join(30)
                            if stdout is not None:
                                stdout.seek(0)
                                written = stdout.read()
                                stdout.close()
                        self.check_victim(victim)
                        # Nothing the other user moved or linked is left
                        # either, and the copy is whole wherever it went.
                        self.assertEqual(status, 0, err)
                        self.assertEqual(self.leftovers_in(folder), [], err)
                        if kind == 'file':
                            self.assertFalse(os.path.islink(out))
                            copy = read(out)
                        elif kind == 'stdout':
                            copy = written
                        elif kind == 'fifo':
                            copy = received[0]
                        if kind != 'null':
                            self.assertEqual(len(copy), 12 + 26 + 16 + 1000 * 4)
                        return landed
                    self.tries(attempt)

    def test_the_target_replaced_before_it_is_rewritten(self):
        # A file with another hard link is rewritten in place once the
        # output is whole; by then its name holds a link to the victim, or
        # another file, which is not the file the run was asked to rewrite.
        for action in ('target', 'target-file'):
            with self.subTest(action=action):
                def attempt():
                    folder = self.shared('%s-%s' % (action, host.os.urandom(4).hex()))
                    out = write(os.path.join(folder, 'out.wav'), OLD)
                    other_name = os.path.join(folder, 'other-name.wav')
                    os.link(out, other_name)
                    os.chown(out, self.user, self.user)
                    victim = self.victim()
                    status, err, landed = self.attacked(
                        folder, action, victim,
                        ['convert', self.source, '--request', '1', '-o', out])
                    self.check_victim(victim)
                    self.assertEqual(self.leftovers_in(folder), [])
                    if landed:
                        self.assertEqual(status, 1, err)
                        self.assertRegex(err, r'replaced by another file since it was first '
                                              r'looked at|replaced by another file while it was '
                                              r'being opened')
                        self.assertEqual(read(other_name), OLD)
                        if action == 'target-file':
                            self.assertEqual(read(out), b"the other user's new file\n")
                    else:
                        self.assertEqual(status, 0, err)
                        self.assertEqual(read(other_name), read(out))
                    return landed
                self.tries(attempt)


class Endings(host.Case):
    """Ways a run ends that the run itself cannot see, or sees only from
    another thread: SIGKILL to its whole process group (`kill -9 -PGID`,
    `timeout -s KILL`), which the guardian outlives; under Wine, Ctrl-C
    (Wine's SIGINT) and a SIGTERM or SIGHUP from Linux, which Wine does not
    hand to the program; and standard output that is the input itself, by
    every name of standard output. The POSIX signals the run catches are
    SignalsAndLimits'. A console's closing (CTRL_CLOSE_EVENT) cannot be
    made under Wine, which has no console window here; it ends a run as
    Ctrl-C does, with status 129."""

    def setUp(self):
        super().setUp()
        self.source = self.path('long.aif')
        self.expect(run('sample', arg_path(self.source), '--seconds', '20'), 0)

    def killed(self, folder, kind, number, prefix=(), args=None, group=False):
        """Runs importhost into a target of `kind` in `folder`, sends it
        `number` (to its whole process group with `group`) once its
        temporary file or private folder exists; returns the target and the
        exit status, or None when the run ended first."""
        target = Target(kind, folder)
        args = args or ['convert', arg_path(self.source), '--request', '1', '-o']
        process = subprocess.Popen(command(*prefix, *args, target.arg()),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True,
                                   env=dict(os.environ, SPOILED_COPY='slow'))
        wait_for(lambda: target.leftovers() or process.poll() is not None, 60)
        if process.poll() is not None:
            return target, None
        if group:
            os.killpg(process.pid, number)
        else:
            process.send_signal(number)
        status = process.wait(60)
        # The guardian removes them once importhost is gone.
        wait_for(lambda: not target.leftovers(), 30)
        return target, status

    def test_windows_interrupts(self):
        # Under Wine a Linux SIGINT reaches the program as Ctrl-C, on a
        # thread of its own: the run ends with the status a POSIX shell
        # gives a run ended by SIGINT, never the C runtime's 3. SIGTERM and
        # SIGHUP end the Wine process at once, and the guardian cleans up.
        if not host.on_windows():
            self.skipTest('Wine only; POSIX signals are SignalsAndLimits\'')
        for number, expected in [(signal.SIGINT, 130), (signal.SIGTERM, -signal.SIGTERM),
                                 (signal.SIGHUP, -signal.SIGHUP)]:
            for group in (False, True):
                with self.subTest(signal=signal.Signals(number).name, group=group):
                    folder = self.path('%d-%s' % (number, group))
                    os.mkdir(folder)
                    target, status = self.killed(folder, 'existing', number, group=group)
                    if status is None:
                        self.skipTest('the conversion ended before the signal')
                    self.assertEqual(status, expected)
                    target.check_untouched(self)

    def test_sigkill_to_the_process_group(self):
        plugin_dir = os.path.dirname(os.path.abspath(host.ARGS.importhost))
        spoiler = [n for n in os.listdir(plugin_dir) if n.startswith('spoiled_copy_plugin.')]
        # convert one frame a request, and a trim that waits a second before
        # it starts (SPOILED_COPY=slow): both are killed while their
        # temporary file or private folder exists.
        cases = [('convert', [], None)]
        if spoiler:
            cases.append(('trim', ['--plugin', arg_path(os.path.join(plugin_dir, spoiler[0]))],
                          ['trim', arg_path(self.source)]))
        for name, prefix, args in cases:
            for kind in ('new', 'existing'):
                with self.subTest(command=name, kind=kind):
                    folder = self.path('%s-%s' % (name, kind))
                    os.mkdir(folder)
                    target, status = self.killed(folder, kind, signal.SIGKILL, prefix, args,
                                                 group=True)
                    if status is None:
                        self.skipTest('the run ended before the signal')
                    self.assertEqual(status, -signal.SIGKILL)
                    target.check_untouched(self)

    def test_standard_output_that_is_the_input(self):
        # As `importhost convert in.aif -o - 1<>in.aif`: what is written to
        # standard output would be written over what is read.
        before = read(self.source)
        source = arg_path(self.source)
        outputs = ['-'] if host.on_windows() else ['-', '/dev/stdout', '/dev/fd/1',
                                                   '/proc/self/fd/1']
        cases = [('convert', source, '-o', name) for name in outputs]
        cases += [('trim', source, name, '--frames', '10') for name in outputs]
        cases += [('waveform', source, '-o', name) for name in outputs]
        # Text, too: info and stats print to standard output.
        cases += [('info', source), ('stats', source)]
        for args in cases:
            with self.subTest(args=args):
                with open(self.source, 'r+b') as same:
                    completed = subprocess.run(command(*args), stdin=subprocess.DEVNULL,
                                               stdout=same, stderr=subprocess.PIPE)
                self.assertEqual(completed.returncode, 1, completed.stderr)
                self.assertIn(b'it is standard output too', completed.stderr)
                self.assertEqual(read(self.source), before)
                self.assertEqual(self.leftovers(), [])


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
