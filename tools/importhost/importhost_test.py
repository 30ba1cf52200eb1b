#!/usr/bin/env python3
"""importhost run as a user runs it, on files made here: where its output goes,
what it says about inputs it cannot read or files it refuses, truncated files,
trim ranges and destinations, its JSON (read with a strict parser) and its
command line.

  importhost_test.py --importhost PATH --work-dir DIR [--emulator "CMD|ARG|..."]

With --emulator (the Wine runner of the mingw build) every path on the
command line is given in Windows form (Z:\\...), and the cases that need
POSIX devices, FIFOs, symlinks, hard links or signals are skipped.
"""

import argparse
import json
import math
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

ARGS = None


# --- AIFF fixtures -------------------------------------------------------------

def extended(value):
    """The 80-bit IEEE 754 extended encoding of a finite positive value, or of
    inf/nan."""
    if math.isinf(value):
        return struct.pack('>HQ', 0x7FFF, 0x8000000000000000)
    if math.isnan(value):
        return struct.pack('>HQ', 0x7FFF, 0xC000000000000000)
    mantissa, exponent = math.frexp(value)  # value = mantissa * 2**exponent, 0.5 <= m < 1
    return struct.pack('>HQ', 16382 + exponent, int(mantissa * (1 << 64)))


def chunk(chunk_id, data):
    pad = b'\0' if len(data) % 2 else b''
    return chunk_id + struct.pack('>I', len(data)) + data + pad


def aiff(channels=2, frames=100, sample_size=16, rate=44100.0, compression=None,
         compression_name=b'', samples=None, form_type=None):
    """A whole AIFF file (AIFF-C when `compression` is given). Without
    `samples`, the sound data holds `frames` frames of a ramp."""
    width = (sample_size + 7) // 8 if compression in (None, b'NONE') else (
        4 if compression == b'fl32' else 2)
    if samples is None:
        samples = bytes((i * 7) & 0xFF for i in range(frames * channels * width))
    comm = struct.pack('>hIh', channels, frames, sample_size) + extended(rate)
    if compression is not None:
        name = bytes([len(compression_name)]) + compression_name
        if len(name) % 2:
            name += b'\0'
        comm += compression + name
    body = (form_type or (b'AIFC' if compression is not None else b'AIFF'))
    if compression is not None:
        body += chunk(b'FVER', struct.pack('>I', 0xA2805140))
    body += chunk(b'COMM', comm) + chunk(b'SSND', struct.pack('>II', 0, 0) + samples)
    return b'FORM' + struct.pack('>I', len(body)) + body


def write(path, data):
    with open(path, 'wb') as out:
        out.write(data)
    return path


def read(path):
    with open(path, 'rb') as f:
        return f.read()


# --- Running importhost --------------------------------------------------------

def strict_json(text):
    """json.loads that accepts RFC 8259 only: NaN and Infinity are errors."""
    def refuse(token):
        raise ValueError('not JSON: ' + token)
    return json.loads(text, parse_constant=refuse)


def on_windows():
    return bool(ARGS.emulator)


def arg_path(path):
    """A path as importhost gets it: absolute, in Windows form under Wine."""
    path = os.path.abspath(path)
    if on_windows():
        return 'Z:' + path.replace('/', '\\')
    return path


class Run:
    def __init__(self, status, out, err):
        self.status = status
        self.out = out
        # Text from the Windows build ends its lines with CR LF.
        self.err = err.decode('utf-8', 'replace').replace('\r\n', '\n')
        self.text = out.decode('utf-8', 'replace').replace('\r\n', '\n')

    def json_lines(self):
        return [strict_json(line) for line in self.text.splitlines()]


def command(*args):
    emulator = ARGS.emulator.split('|') if ARGS.emulator else []
    return emulator + [ARGS.importhost] + [str(a) for a in args]


def run(*args, cwd=None, user=None):
    prefix = []
    if user is not None:
        prefix = ['setpriv', '--reuid=%d' % user, '--regid=%d' % user, '--clear-groups']
    for attempt in range(3):
        # Files rather than pipes: a wineserver that a run starts keeps the
        # descriptors it inherited open for a while after the run ends.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run(prefix + command(*args), cwd=cwd or ARGS.work_dir,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    timeout=300).returncode
            out.seek(0)
            err.seek(0)
            result = Run(status, out.read(), err.read())
        # Under heavy load Wine now and then ends a run with status 1 before the
        # program has written anything; importhost itself says why on every
        # exit with status 1, so such a run is Wine's and is made again.
        if not (on_windows() and result.status == 1 and not result.out and not result.err):
            break
        print('wine ended %s with status 1 and no output; running it again' % (args,),
              file=sys.stderr)
    return result


def unprivileged_user():
    """A user id to run as for permission cases: ourselves unless we are root,
    then nobody, if setpriv is there and nobody can reach the work folder."""
    if os.geteuid() != 0:
        return None
    if shutil.which('setpriv') is None:
        return -1
    return 65534


class Case(unittest.TestCase):
    def setUp(self):
        name = self.id().split('.')[-2] + '.' + self.id().split('.')[-1]
        self.dir = os.path.join(ARGS.work_dir, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def fixture(self, name, data):
        return write(self.path(name), data)

    def expect(self, result, status, stderr_pattern=None):
        self.assertEqual(result.status, status,
                         'exit status %d, expected %d\nstdout: %s\nstderr: %s' %
                         (result.status, status, result.text, result.err))
        if stderr_pattern is not None:
            self.assertRegex(result.err, stderr_pattern)

    def leftovers(self):
        """Temporary files importhost left in the case's folder."""
        return [n for n in os.listdir(self.dir) if '.partial-' in n]

    def skip_on_windows(self, why):
        if on_windows():
            self.skipTest(why)


def wav_frames(data):
    """The float samples of a 32-bit float WAV, as raw bytes, and its frame
    count from the fact chunk."""
    assert data[:4] == b'RIFF' and data[8:12] == b'WAVE'
    offset = 12
    frames = None
    while offset + 8 <= len(data):
        chunk_id, size = data[offset:offset + 4], struct.unpack('<I', data[offset + 4:offset + 8])[0]
        if chunk_id == b'fact':
            frames = struct.unpack('<I', data[offset + 8:offset + 12])[0]
        if chunk_id == b'data':
            return data[offset + 8:offset + 8 + size], frames
        offset += 8 + size + (size & 1)
    raise AssertionError('no data chunk')


# --- Output kinds ------------------------------------------------------------


class OutputKinds(Case):
    """convert -o to new and existing files, read-only files, symlinks, hard
    links, devices, FIFOs, standard output, folders and missing folders."""

    def setUp(self):
        super().setUp()
        self.source = self.fixture('in.aif', aiff(channels=2, frames=3000))
        self.reference = self.path('reference.wav')
        self.expect(run('convert', arg_path(self.source), '-o', arg_path(self.reference)), 0)
        self.wav = read(self.reference)

    def convert_to(self, out, **kw):
        return run('convert', arg_path(self.source), '-o', out, **kw)

    def test_new_and_existing_regular_files(self):
        out = self.path('out.wav')
        write(out, b'old contents')
        if not on_windows():
            os.chmod(out, 0o640)
        self.expect(self.convert_to(arg_path(out)), 0)
        self.assertEqual(read(out), self.wav)
        if not on_windows():
            self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)
        self.assertEqual(self.leftovers(), [])

    def test_standard_output(self):
        result = self.convert_to('-')
        self.expect(result, 0)
        self.assertEqual(result.out, self.wav)
        self.assertRegex(result.err, r'standard output: 3000 frames')

    def test_folder_and_missing_folder_fail_before_writing(self):
        result = self.convert_to(arg_path(self.dir))
        self.expect(result, 1, r"cannot write '.*': Is a directory")
        missing = os.path.join(self.dir, 'no-such-folder', 'out.wav')
        result = self.convert_to(arg_path(missing))
        self.expect(result, 1, r"cannot write '.*out\.wav': No such file or directory")
        self.assertFalse(os.path.exists(os.path.dirname(missing)))
        self.assertEqual(self.leftovers(), [])

    def test_read_only_file_is_refused_for_a_user_who_may_not_write_it(self):
        out = self.fixture('read-only.wav', b'keep me')
        os.chmod(out, 0o444)
        user = None if on_windows() else unprivileged_user()
        if user == -1:
            self.skipTest('running as root without setpriv')
        if user is not None:
            os.chmod(self.dir, 0o777)
            os.chmod(self.source, 0o644)
            # nobody must reach the folder; skip where a parent is closed.
            probe = subprocess.run(['setpriv', '--reuid=%d' % user, '--regid=%d' % user,
                                    '--clear-groups', 'test', '-r', self.source])
            if probe.returncode != 0:
                self.skipTest('the unprivileged user cannot reach the work folder')
        result = self.convert_to(arg_path(out), user=user)
        self.expect(result, 1, r"cannot write '.*read-only\.wav': Permission denied")
        self.assertEqual(read(out), b'keep me')
        self.assertEqual(self.leftovers(), [])

    def test_root_replaces_a_read_only_file_and_keeps_what_it_was(self):
        # Owner, group, mode, extended attributes and an ACL, which a new
        # file gets through its descriptor before it takes the old one's
        # place.
        self.skip_on_windows('POSIX permissions')
        if os.geteuid() != 0:
            self.skipTest('needs root')
        out = self.fixture('read-only.wav', b'old')
        copy = self.fixture('copy.aif', b'old')
        # ACL_USER_OBJ rw, ACL_USER nobody r, ACL_GROUP_OBJ r, ACL_MASK r,
        # ACL_OTHER none, in the kernel's xattr form.
        acl = struct.pack('<I', 2) + b''.join(
            struct.pack('<HHI', tag, perm, ident) for tag, perm, ident in
            [(0x01, 6, 0xFFFFFFFF), (0x02, 4, 65534), (0x04, 4, 0xFFFFFFFF),
             (0x10, 4, 0xFFFFFFFF), (0x20, 0, 0xFFFFFFFF)])
        names = ['user.importhost', 'system.posix_acl_access']
        before = {}
        for path, mode in [(out, 0o444), (copy, 0o640)]:
            os.chown(path, 65534, 65534)
            try:
                os.setxattr(path, names[0], b'kept')
                os.setxattr(path, names[1], acl)
            except OSError:
                names = []
            os.chmod(path, mode)
            before[path] = {name: os.getxattr(path, name) for name in names}
        self.expect(self.convert_to(arg_path(out)), 0)
        # The trim's copy is made by the plug-in, not by importhost.
        self.expect(run('trim', arg_path(self.source), arg_path(copy)), 0)
        self.assertEqual(read(out), self.wav)
        for path, mode in [(out, 0o444), (copy, 0o640)]:
            info = os.stat(path)
            self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid),
                             (mode, 65534, 65534))
            self.assertEqual({name: os.getxattr(path, name) for name in names}, before[path])
            self.assertEqual(os.stat(path).st_nlink, 1)
        if not names:
            self.skipTest('no extended attributes or ACLs on this file system')

    def test_symlink_is_followed_and_hard_links_are_kept(self):
        self.skip_on_windows('POSIX links')
        target = self.fixture('target.wav', b'old')
        link = self.path('link.wav')
        os.symlink('target.wav', link)
        self.expect(self.convert_to(arg_path(link)), 0)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(read(target), self.wav)

        other_name = self.path('other-name.wav')
        os.link(target, other_name)
        self.expect(run('convert', arg_path(self.source), '-o', arg_path(target),
                        '--format', 'f32'), 0)
        self.assertEqual(os.stat(target).st_ino, os.stat(other_name).st_ino)
        self.assertEqual(read(other_name), self.wav[-3000 * 8:])
        self.assertEqual(self.leftovers(), [])

    def test_devices_are_written_through_and_never_replaced(self):
        if on_windows():
            self.expect(self.convert_to('NUL'), 0)
            return
        before = os.stat('/dev/null')
        self.expect(self.convert_to('/dev/null'), 0)
        after = os.stat('/dev/null')
        self.assertTrue(stat.S_ISCHR(after.st_mode))
        self.assertEqual((before.st_ino, before.st_rdev), (after.st_ino, after.st_rdev))
        if os.path.exists('/dev/full'):
            result = self.convert_to('/dev/full')
            self.expect(result, 1, r"cannot write '/dev/full': No space left on device")
            self.assertTrue(stat.S_ISCHR(os.stat('/dev/full').st_mode))

    def test_fifo_is_written_through(self):
        self.skip_on_windows('POSIX FIFOs')
        fifo = self.path('pipe')
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(read(fifo)))
        reader.start()
        result = self.convert_to(fifo)
        reader.join(60)
        self.expect(result, 0)
        self.assertEqual(received, [self.wav])
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))


# --- Input failures -------------------------------------------------------------


class InputFailures(Case):
    """A missing file, a folder, a file without read permission, an empty file
    and a file that is not AIFF, for each command that reads one."""

    def commands(self, path):
        out = arg_path(self.path('out'))
        return [('info', path), ('info', '--json', path), ('convert', path, '-o', out),
                ('trim', path, out)]

    def check(self, path, pattern, user=None):
        for args in self.commands(path):
            with self.subTest(args=args[:2]):
                result = run(*args, user=user)
                self.expect(result, 1, pattern)
                self.assertFalse(os.path.exists(self.path('out')))
                if '--json' in args:
                    (entry,) = result.json_lines()
                    self.assertEqual(entry['stage'], 'open')
                    self.assertIsNone(entry['result'])
                    self.assertRegex(entry['error'], pattern)

    def test_system_reasons(self):
        empty = self.fixture('empty.aif', b'')
        cases = [
            (arg_path(self.path('missing.aif')), r"cannot read '.*missing\.aif': No such file or directory"),
            (arg_path(self.dir), r"cannot read '.*': Is a directory"),
            (arg_path(empty), r"cannot read '.*empty\.aif': the file is empty"),
        ]
        if not on_windows():
            fifo = self.path('pipe.aif')
            os.mkfifo(fifo)
            # Opening it would wait for a writer.
            cases.append((fifo, r"cannot read '.*pipe\.aif': it is a FIFO"))
        for path, pattern in cases:
            self.check(path, pattern)

    def test_permission_denied(self):
        self.skip_on_windows('POSIX permissions')
        user = unprivileged_user()
        if user == -1:
            self.skipTest('running as root without setpriv')
        secret = self.fixture('secret.aif', aiff())
        os.chmod(secret, 0o200)
        os.chmod(self.dir, 0o777)
        self.check(arg_path(secret), r"cannot read '.*secret\.aif': Permission denied", user=user)

    def test_not_aiff_names_what_the_header_shows(self):
        # The container is named only for a file that begins as a FORM file:
        # the text's bytes 8..11 are no form type.
        cases = [
            ('text.txt', b'not an AIFF file, only text\n', r'does not begin with a FORM chunk',
             None),
            ('wave.aif', b'FORM\0\0\0\x04WAVE', r"FORM type 'WAVE' is neither AIFF nor AIFC",
             'WAVE'),
            ('nocomm.aif', b'FORM\0\0\0\x0cAIFFSSND\0\0\0\0', r'no complete COMM chunk',
             'AIFF'),
            # Frames promised, no sound data chunk to hold them.
            ('nossnd.aif', b'FORM\0\0\0\x2eAIFF' +
             chunk(b'COMM', struct.pack('>hIh', 1, 10, 16) + extended(8000.0)),
             r'it has no SSND \(sound data\) chunk, though its COMM chunk promises 10 frames',
             'AIFF'),
        ]
        for name, data, pattern, container in cases:
            with self.subTest(name=name):
                path = arg_path(self.fixture(name, data))
                result = run('info', '--json', path)
                self.expect(result, 1, pattern + r'.*ResultBadFile \(2\)')
                (entry,) = result.json_lines()
                self.assertEqual(entry['result'], 2)
                self.assertIn(entry['stage'], ('open', 'describe'))
                self.assertEqual(entry['container'], container)


# --- Refusals named ---------------------------------------------------------------


class Refusals(Case):
    """Compressions the plug-in does not read are named with their code and
    what they are; samples it cannot decode are described, and convert
    refuses them unless asked for silence."""

    COMPRESSIONS = [
        (b'sowt', 'little-endian PCM'),
        (b'ulaw', '8-bit mu-law (G.711)'),
        (b'alaw', '8-bit A-law (G.711)'),
        (b'ima4', 'IMA 4:1 ADPCM'),
        (b'fl64', '64-bit big-endian float'),
        (b'FL32', '32-bit float'),
        (b'in24', '24-bit integer PCM'),
        (b'in32', '32-bit integer PCM'),
        (b'QDM2', 'the file calls it "QDesign Music 2"'),
    ]

    def test_unsupported_compressions(self):
        paths = []
        for code, _ in self.COMPRESSIONS:
            name = code.decode().strip() + '.aifc'
            paths.append(arg_path(self.fixture(name, aiff(
                compression=code, compression_name=b'QDesign Music 2' if code == b'QDM2' else b''))))
        # All of them in one run: one JSON line each, one message each.
        result = run('info', '--json', *paths)
        self.expect(result, 1)
        entries = result.json_lines()
        self.assertEqual(len(entries), len(self.COMPRESSIONS))
        messages = result.err.splitlines()
        for (code, description), entry, message in zip(self.COMPRESSIONS, entries, messages):
            with self.subTest(code=code):
                self.assertEqual(entry['container'], 'AIFC')
                self.assertEqual(entry['compression'], code.decode())
                self.assertIsNone(entry['bytes_per_sample'])
                self.assertEqual(entry['stage'], 'describe')
                self.assertEqual(entry['result_name'], 'ResultUnsupportedCompression')
                self.assertIn("compression '%s' (%s" % (code.decode(), description), message)
        result = run('convert', paths[0], '-o', arg_path(self.path('out.wav')))
        self.expect(result, 1, r"compression 'sowt' \(little-endian PCM\).*ResultUnsupportedCompression")
        self.assertFalse(os.path.exists(self.path('out.wav')))

    def test_samples_wider_than_32_bits(self):
        source = arg_path(self.fixture('40bit.aif', aiff(channels=1, frames=50, sample_size=40)))
        result = run('info', source)
        self.expect(result, 0)
        self.assertIn('format:      14 (FormatUnsupported): 40-bit samples cannot be decoded',
                      result.text)
        (entry,) = run('info', '--json', source).json_lines()
        self.assertEqual((entry['format'], entry['decodable'], entry['sample_size'],
                          entry['bytes_per_sample']), (14, False, 40, 5))

        out = self.path('out.wav')
        result = run('convert', source, '-o', arg_path(out))
        self.expect(result, 1, r'40-bit samples cannot be decoded.*--allow-silence')
        self.assertFalse(os.path.exists(out))
        self.expect(run('convert', source, '-o', arg_path(out), '--allow-silence'), 0)
        samples, frames = wav_frames(read(out))
        self.assertEqual((frames, samples), (50, bytes(50 * 4)))

    def test_what_cannot_be_written_or_imported_is_named(self):
        # 8193 channels of 32 bits: one frame of 32772 bytes, more than the
        # plug-in's 32768-byte block, so no frame imports; get-info still
        # describes the file, and nothing calls it truncated.
        big_frames = arg_path(self.fixture('8193.aif', aiff(channels=8193, frames=3,
                                                             sample_size=32)))
        result = run('info', big_frames)
        self.expect(result, 0)
        self.assertIn('frames:      3 (its frames are 32772 bytes, larger than the 32768-byte '
                      'block the plug-in reads them in', result.text)
        self.assertNotIn('truncated', result.text)
        (entry,) = run('info', '--json', big_frames).json_lines()
        self.assertEqual((entry['frames_present'], entry['truncated'], entry['decodable']),
                         (None, False, False))
        out = self.path('out.wav')
        for args in [('convert', big_frames, '-o', arg_path(out)),
                     ('stats', big_frames), ('waveform', big_frames, '-o', arg_path(out))]:
            with self.subTest(command=args[0]):
                self.expect(run(*args), 1, r'its frames are 32772 bytes, larger than the 32768-byte')
        self.assertFalse(os.path.exists(out))
        # The trim copies bytes and needs no import: the copy is whole.
        copy = self.path('copy.aif')
        self.expect(run('trim', big_frames, arg_path(copy), '--frames', '2'), 0)
        self.assertEqual(len(read(copy)), 12 + 26 + 16 + 2 * 32772)
        # A WAV header holds at most 16383 channels of 32-bit floats.
        wide = arg_path(self.fixture('16384.aif', aiff(channels=16384, frames=2, sample_size=8)))
        result = run('convert', wide, '-o', arg_path(out))
        self.expect(result, 1, r'a WAV header cannot hold 16384 channels of 32-bit floats: their '
                               r'block align of 65536 bytes does not fit its 16 bits \(at most '
                               r'16383 channels\); use --format f32')
        self.assertFalse(os.path.exists(out))
        self.expect(run('convert', wide, '-o', arg_path(out), '--format', 'f32'), 0)
        self.assertEqual(len(read(out)), 2 * 16384 * 4)
        os.remove(out)
        # Nor a rate that is not a whole number of hertz from 1 to 2^32 - 1, or
        # whose byte rate passes 32 bits (2 channels of floats at 10^9 Hz).
        for rate, pattern in [(1e9, r'cannot hold the byte rate of 2 channels at 1000000000 Hz'),
                              (5e9, r'the sample rate 5000000000.* does not fit a WAV header'),
                              (0.5, r'the sample rate 0\.5.* does not fit a WAV header')]:
            with self.subTest(rate=rate):
                source = arg_path(self.fixture('rate.aif', aiff(channels=2, frames=3, rate=rate)))
                self.expect(run('convert', source, '-o', arg_path(out)), 1,
                            pattern + r'.*; use --format f32')
                self.assertFalse(os.path.exists(out))
                self.expect(run('convert', source, '-o', arg_path(out), '--format', 'f32'), 0)
                self.assertEqual(len(read(out)), 3 * 2 * 4)
                os.remove(out)


# --- Truncated files -----------------------------------------------------------------


class Truncated(Case):
    """A file cut short: info says what it promises and what it holds,
    convert keeps those frames and exits 3, trim counts only them."""

    def test_truncated_file(self):
        whole = aiff(channels=2, frames=20000)
        full = self.fixture('full.aif', whole)
        # 7000 frames and half of the next one.
        cut = self.fixture('cut.aif', whole[:len(whole) - 13000 * 4 + 2])

        result = run('info', arg_path(cut))
        self.expect(result, 0)
        self.assertIn('frames:      20000 promised; the file holds only 7000', result.text)
        (entry,) = run('info', '--json', arg_path(cut)).json_lines()
        self.assertEqual((entry['frames'], entry['frames_present'], entry['truncated']),
                         (20000, 7000, True))

        full_wav = self.path('full.wav')
        self.expect(run('convert', arg_path(full), '-o', arg_path(full_wav)), 0)
        for extra in ([], ['--sequential'], ['--request', '3000']):
            with self.subTest(options=extra):
                out = self.path('cut.wav')
                result = run('convert', arg_path(cut), '-o', arg_path(out), *extra)
                self.expect(result, 3, r'warning: .*cut\.aif is truncated: it promises 20000 '
                                       r'frames but holds 7000')
                samples, frames = wav_frames(read(out))
                self.assertEqual(frames, 7000)
                self.assertEqual(samples, wav_frames(read(full_wav))[0][:7000 * 8])

        result = run('trim', arg_path(cut), arg_path(self.path('copy.aif')), '--start', '6000',
                     '--frames', '1001')
        self.expect(result, 2, r'run past the end: .*holds 7000 frames \(it promises 20000\)')
        self.expect(run('trim', arg_path(cut), arg_path(self.path('copy.aif')), '--start',
                        '6000'), 3, r'warning: .*cut\.aif is truncated: it promises 20000 frames '
                                    r'but holds 7000; the copy has those from frame 6000')
        # A range inside the frames it holds is whole: no warning.
        result = run('trim', arg_path(cut), arg_path(self.path('copy2.aif')), '--start', '6000',
                     '--frames', '1000')
        self.expect(result, 0)
        self.assertNotIn('warning', result.err)
        (entry,) = run('info', '--json', arg_path(self.path('copy.aif'))).json_lines()
        self.assertEqual((entry['frames'], entry['truncated']), (1000, False))

    def test_short_sound_chunk(self):
        # COMM promises 1000 frames; the SSND chunk holds 997 and 3 bytes,
        # and another chunk follows: its bytes are not frames.
        whole = aiff(channels=2, frames=1000)
        comm_end = 12 + 8 + 18
        ssnd = struct.pack('>II', 0, 0) + whole[comm_end + 16:comm_end + 16 + 997 * 4 + 3]
        short = self.fixture('short.aif', whole[:12] + whole[12:comm_end] + chunk(b'SSND', ssnd) +
                             chunk(b'TEST', b'TESTTEST'))
        result = run('info', arg_path(short))
        self.expect(result, 0)
        self.assertIn('frames:      1000 promised; the file holds only 997', result.text)
        (entry,) = run('info', '--json', arg_path(short)).json_lines()
        self.assertEqual((entry['frames'], entry['frames_present'], entry['truncated']),
                         (1000, 997, True))
        out = self.path('short.wav')
        self.expect(run('convert', arg_path(short), '-o', arg_path(out)), 3,
                    r'warning: .*short\.aif is truncated: it promises 1000 frames but holds 997')
        full_wav = self.path('full.wav')
        self.expect(run('convert', arg_path(self.fixture('full.aif', whole)), '-o',
                        arg_path(full_wav)), 0)
        samples, frames = wav_frames(read(out))
        self.assertEqual(frames, 997)
        self.assertEqual(samples, wav_frames(read(full_wav))[0][:997 * 8])
        copy = self.path('copy.aif')
        self.expect(run('trim', arg_path(short), arg_path(copy), '--start', '990'), 3,
                    r'but holds 997; the copy has those from frame 990')
        self.assertEqual(read(copy)[54:], whole[comm_end + 16 + 990 * 4:comm_end + 16 + 997 * 4])


# --- Trim ranges and destinations --------------------------------------------------


class TrimChecks(Case):
    """The range is checked before the destination exists; a destination that
    cannot be written is reported with the system's reason."""

    def setUp(self):
        super().setUp()
        self.source = arg_path(self.fixture('in.aif', aiff(channels=2, frames=1000)))

    def test_range_past_the_end_is_a_usage_error(self):
        out = self.path('copy.aif')
        for start, frames in [('0', '1001'), ('1000', '1'), ('1001', None), ('4294967295', '1')]:
            with self.subTest(start=start, frames=frames):
                extra = ['--frames', frames] if frames else []
                result = run('trim', self.source, arg_path(out), '--start', start, *extra)
                self.expect(result, 2, r'run past the end: .*holds 1000 frames')
                self.assertFalse(os.path.exists(out))

    def test_destinations(self):
        missing = os.path.join(self.dir, 'no-such-folder', 'copy.aif')
        result = run('trim', self.source, arg_path(missing))
        self.expect(result, 1, r"cannot write '.*copy\.aif': No such file or directory")
        result = run('trim', self.source, arg_path(self.dir))
        self.expect(result, 1, r"cannot write '.*': Is a directory")
        if not on_windows():
            result = run('trim', self.source, '/dev/full')
            self.expect(result, 1, r"cannot write '/dev/full': No space left on device")
            self.assertTrue(stat.S_ISCHR(os.stat('/dev/full').st_mode))
        self.assertEqual(self.leftovers(), [])

    def test_full_disk(self):
        self.skip_on_windows('a tmpfs mount')
        if shutil.which('unshare') is None:
            self.skipTest('no unshare')
        source = arg_path(self.fixture('long.aif', aiff(channels=2, frames=20000)))
        small = self.path('small')
        os.mkdir(small)
        # A 64 KiB file system of the run's own, gone when the run ends.
        script = ('dir=$1; shift; mount -t tmpfs -o size=64k tmpfs "$dir" || exit 99; '
                  '"$@"; echo "status=$?"; ls -A "$dir"')
        for args, pattern in [
                (['convert', source, '-o', os.path.join(small, 'out.wav')],
                 r"cannot write '.*out\.wav': No space left on device"),
                (['trim', source, os.path.join(small, 'copy.aif')],
                 r"cannot write '.*copy\.aif': No space left on device \(the copy needs 80000 "
                 r"bytes"),
                # The samples fit, the heads do not: the plug-in's write fails.
                (['trim', source, os.path.join(small, 'copy.aif'), '--frames', '16380'],
                 r"cannot write '.*copy\.aif': No space left on device \(trim, selector 44\): "
                 r"ResultWriteFailed")]:
            with self.subTest(args=args[0::3]):
                self.on_small_disk(script, small, command(*args), pattern)
        # A trim to standard output, a device or a FIFO goes through a
        # scratch copy in TMPDIR: a full TMPDIR is named as what failed.
        scratch = (r"cannot write the scratch copy '.*/importhost\.partial-\w{8}/copy\.aif' for "
                   r"standard output: No space left on device ")
        for frames, pattern in [(None, r'\(the copy needs 80000 bytes'),
                                ('16380', r'\(trim, selector 44\): ResultWriteFailed')]:
            with self.subTest(scratch=frames):
                extra = ['--frames', frames] if frames else []
                self.on_small_disk(script, small, ['env', 'TMPDIR=' + small] +
                                   command('trim', source, '-', *extra), scratch + pattern)

    def on_small_disk(self, script, small, args, pattern):
        """Runs `args` with the small file system mounted at `small`: it must
        fail with `pattern` and leave nothing there."""
        completed = subprocess.run(
            ['unshare', '--mount', '--propagation', 'private', 'sh', '-c', script, 'sh',
             small] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if completed.returncode == 99 or b'status=' not in completed.stdout:
            self.skipTest('cannot mount a small file system here')
        lines = completed.stdout.decode('utf-8', 'replace').splitlines()
        status_line = next(l for l in lines if l.startswith('status='))
        self.assertEqual(status_line, 'status=1')
        # Nothing is left on the full disk.
        self.assertEqual(lines[lines.index(status_line) + 1:], [])
        self.assertRegex(completed.stderr.decode(), pattern)

    def test_the_source_itself_is_refused(self):
        before = read(self.path('in.aif'))
        result = run('trim', self.source, self.source, '--frames', '10')
        self.expect(result, 2, r'is the input itself')
        result = run('convert', self.source, '-o', self.source)
        self.expect(result, 2, r'is the input itself')
        self.assertEqual(read(self.path('in.aif')), before)

    def test_the_copy_begins_as_the_source_does(self):
        # The plug-in copies the source's first 12 bytes as they stand, and
        # info describes a file whose first four bytes are not FORM.
        source = arg_path(self.fixture('riff.aif', header_variants()['no-form-id']))
        copy = self.path('copy.aif')
        self.expect(run('trim', source, arg_path(copy), '--frames', '4'), 0)
        self.assertEqual(read(copy)[:4], b'RIFF')

    def test_copies_to_files_and_standard_output(self):
        out = self.fixture('copy.aif', b'old')
        if not on_windows():
            os.chmod(out, 0o600)
        self.expect(run('trim', self.source, arg_path(out), '--start', '10', '--frames', '90'), 0)
        copy = read(out)
        if not on_windows():
            self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o600)
        (entry,) = run('info', '--json', arg_path(out)).json_lines()
        self.assertEqual(entry['frames'], 90)
        result = run('trim', self.source, '-', '--start', '10', '--frames', '90')
        self.expect(result, 0, r'copy: +%d bytes' % len(copy))
        self.assertEqual(result.out, copy)
        self.assertEqual(self.leftovers(), [])


# --- JSON ------------------------------------------------------------------------------


class Json(Case):
    """Every line info --json prints parses with a strict parser, whatever the
    rate and the file name."""

    def test_non_finite_rates_and_odd_names(self):
        names = ['quote"and\\back.aif', 'tab\there.aif', 'ctl\x01.aif'] if not on_windows() else []
        names += ['caf\u00e9 \u65e5\u672c.aif', 'plain.aif']
        files = [arg_path(self.fixture(name, aiff())) for name in names]
        inf = arg_path(self.fixture('inf.aif', aiff(rate=float('inf'))))
        result = run('info', '--json', *files, inf)
        self.expect(result, 0)
        entries = result.json_lines()
        self.assertEqual([e['path'] for e in entries], files + [inf])
        self.assertEqual((entries[-1]['sample_rate'], entries[-1]['duration']), ('Infinity', None))
        for entry in entries[:-1]:
            self.assertEqual(
                {k: entry[k] for k in ('container', 'compression', 'sample_size',
                                       'bytes_per_sample', 'sample_rate', 'channels', 'frames')},
                {'container': 'AIFF', 'compression': None, 'sample_size': 16,
                 'bytes_per_sample': 2, 'sample_rate': 44100, 'channels': 2, 'frames': 100})
        # The text output names the rate as before.
        self.assertIn('sample rate: Infinity Hz', run('info', inf).text)

    def test_text_and_json_agree(self):
        # A rate that gives no duration (NaN, infinite): null in JSON,
        # "unknown" (or nothing) in the text; the rate by the same name in
        # every command. No sample to take a level over: null and "-".
        # The plug-in reads an exponent of all ones as infinite, and as NaN
        # only without the mantissa's integer bit.
        for rate, name in [(struct.pack('>HQ', 0x7FFF, 1), 'NaN'),
                           (struct.pack('>HQ', 0x7FFF, 1 << 63), 'Infinity'),
                           (struct.pack('>HQ', 0xFFFF, 1 << 63), '-Infinity')]:
            with self.subTest(rate=name):
                data = aiff(channels=1, frames=10)
                at = data.index(b'COMM') + 16
                source = arg_path(self.fixture('rate.aif', data[:at] + rate + data[at + 10:]))
                (info,) = run('info', '--json', source).json_lines()
                (stats,) = run('stats', '--json', source).json_lines()
                self.assertEqual((info['duration'], stats['duration']), (None, None))
                self.assertIn('duration:    unknown = 10 samples (the rate is %s)' % name,
                              run('info', source).text)
                self.assertNotIn('Length s', run('stats', source).text)
                out = arg_path(self.path('rate.f32'))
                result = run('convert', source, '-o', out, '--format', 'f32')
                self.expect(result, 0)
                self.assertRegex(result.text, r'10 frames, 1 channel, %s Hz, raw' % name)
        empty = arg_path(self.fixture('empty.aif', aiff(channels=1, frames=0)))
        (stats,) = run('stats', '--json', empty).json_lines()
        self.assertEqual((stats['overall']['min_level'], stats['overall']['max_level']),
                         (None, None))
        text = run('stats', empty).text
        self.assertRegex(text, r'Min level +-\n')
        self.assertRegex(text, r'Max level +-\n')

    def test_invalid_utf8_name(self):
        self.skip_on_windows('names are UTF-16 there')
        name = os.path.join(os.fsencode(self.dir), b'bad\xff\xfe.aif')
        write(name, aiff())
        result = run('info', '--json', os.fsdecode(name))
        # The plug-in takes UTF-16 paths, which cannot carry the name.
        self.expect(result, 1, r'not valid UTF-8')
        (entry,) = result.json_lines()
        self.assertTrue(entry['path'].endswith('bad\ufffd\ufffd.aif'))

    def test_streams_and_one_object_for_one_file(self):
        source = arg_path(self.fixture('three.aifc', aiff(channels=3, frames=10,
                                                          compression=b'NONE')))
        result = run('info', '--json', '--multiple-sequences', source)
        self.expect(result, 0)
        (entry,) = result.json_lines()
        self.assertEqual(entry['container'], 'AIFC')
        self.assertEqual(entry['compression'], 'NONE')
        self.assertEqual([s['stream'] for s in entry['streams']], [0, 1, 2])
        self.assertEqual([s['result_name'] for s in entry['streams']],
                         ['ResultMoreStreams', 'ResultMoreStreams', 'ResultLastStream'])
        self.assertTrue(all(s['channels'] == 1 for s in entry['streams']))


# --- One answer per file -------------------------------------------------------------


def header_variants():
    """Headers whose reading is easy to get wrong, by name: where the COMM
    chunk lies, how long it is, and what its compression field holds."""
    comm = lambda channels, frames, bits: (struct.pack('>hIh', channels, frames, bits) +
                                           extended(8000.0))
    ssnd = chunk(b'SSND', struct.pack('>II', 0, 0) + bytes(64))
    form = lambda body: b'FORM' + struct.pack('>I', len(body)) + body
    whole = aiff(channels=1, frames=10)
    return {
        # 19 bytes: "f", then the pad byte "l" and the next chunk's "32ab"
        # give the 4 bytes the compression type is read from.
        'comm19-fl32': form(b'AIFC' + b'COMM' + struct.pack('>I', 19) + comm(1, 4, 32) + b'f' +
                            b'l' + b'32ab' + struct.pack('>I', 0) + ssnd),
        'aifc-comm18': form(b'AIFC' + chunk(b'COMM', comm(2, 8, 16)) + ssnd),
        'aifc-type-0': form(b'AIFC' + chunk(b'COMM', comm(2, 8, 16) + bytes(6)) + ssnd),
        'no-form-id': b'RIFF' + whole[4:],
        'after-odd-chunk': form(b'AIFF' + chunk(b'ODD ', b'abc') + chunk(b'COMM', comm(1, 8, 24)) +
                                ssnd),
        'two-comm': form(b'AIFF' + chunk(b'COMM', comm(1, 8, 8)) + chunk(b'COMM', comm(1, 8, 16)) +
                         ssnd),
        'lower-case-comm-first': form(b'AIFF' + chunk(b'comm', comm(1, 8, 8)) +
                                      chunk(b'COMM', comm(1, 8, 16)) + ssnd),
        'comm-ends-the-file': form(b'AIFF' + ssnd + chunk(b'COMM', comm(1, 8, 16))),
        # Found while 32 bytes remain, however far its size reaches; with no
        # frames, no SSND chunk is needed.
        'comm-size-past-the-end': form(b'AIFF' + b'COMM' + struct.pack('>I', 1000) +
                                       comm(1, 0, 16) + bytes(20)),
        '40-bit': aiff(channels=1, frames=10, sample_size=40),
        '12-bit-aifc-none': aiff(channels=1, frames=10, sample_size=12, compression=b'NONE'),
    }


class OneAnswer(Case):
    """For every file the plug-in describes, info --json takes container,
    compression, sample size and bytes per sample from a reading of the
    header that agrees with what get-info reported: the header variants
    here, the fuzz corpus, its reproducers and the generated seeds."""

    WIDTHS = {1: 1, 8: 2, 9: 3, 10: 4}

    def check_agrees(self, entry):
        self.assertIn(entry['container'], ('AIFF', 'AIFC'))
        if entry['container'] == 'AIFF':
            self.assertIsNone(entry['compression'])
        if entry['format'] == 11:
            self.assertEqual((entry['container'], entry['compression'],
                              entry['bytes_per_sample']), ('AIFC', 'fl32', 4))
        elif entry['format'] in self.WIDTHS:
            self.assertIn(entry['compression'], (None, 'NONE', '0x00000000'))
            width = self.WIDTHS[entry['format']]
            self.assertEqual(((entry['sample_size'] + 7) // 8, entry['bytes_per_sample']),
                             (width, width))
        else:
            self.assertEqual(entry['format'], 14)
            self.assertGreater(entry['sample_size'], 32)
            self.assertEqual(entry['bytes_per_sample'], (entry['sample_size'] + 7) // 8)

    def test_info_agrees_with_get_info(self):
        paths = [arg_path(self.fixture(name + '.aif', data))
                 for name, data in header_variants().items()]
        for folder in ARGS.files_from:
            if os.path.isdir(folder):
                paths += [arg_path(os.path.join(folder, n)) for n in sorted(os.listdir(folder))]
        result = run('info', '--json', *paths)
        entries = result.json_lines()
        self.assertEqual([e['path'] for e in entries], paths)
        described = [e for e in entries if e.get('result') == 0]
        # Every header variant is described, and most of the corpus.
        self.assertGreaterEqual(len(described), len(header_variants()))
        for entry in described:
            with self.subTest(path=entry['path']):
                self.check_agrees(entry)
        # Windows paths too.
        by_name = {e['path'].replace('\\', '/').rsplit('/', 1)[-1]: e for e in entries}
        fields = lambda name: tuple(by_name[name + '.aif'][k] for k in (
            'container', 'compression', 'sample_size', 'bytes_per_sample', 'format'))
        self.assertEqual(fields('comm19-fl32'), ('AIFC', 'fl32', 32, 4, 11))
        self.assertEqual(fields('aifc-comm18'), ('AIFC', None, 16, 2, 8))
        self.assertEqual(fields('no-form-id'), ('AIFF', None, 16, 2, 8))
        self.assertEqual(fields('two-comm'), ('AIFF', None, 8, 1, 1))
        self.assertEqual(fields('comm-ends-the-file'), ('AIFF', None, 16, 2, 8))
        # The text output gives the same answer.
        result = run('info', paths[0])
        self.expect(result, 0)
        text = result.text
        self.assertIn("container:   AIFC, compression 'fl32'", text)
        self.assertIn('sample size: 32 bits, 4 bytes per sample', text)


# --- Command line ------------------------------------------------------------------------


class CommandLine(Case):
    """Help for every option, --, bad values, --plugin from the current folder
    and the text duration."""

    OPTIONS = {
        'info': ['--json', '--multiple-sequences'],
        'convert': ['--output', '--format', '--request', '--sequential', '--multiple-sequences',
                    '--stream', '--allow-silence'],
        'trim': ['--start', '--frames'],
        'sample': ['--seconds'],
        'types': [],
        'scan': ['--jobs', '--json', '--html', '--headers-only', '--multiple-sequences', '--follow',
                 '--timings', '--progress', '--no-progress'],
    }

    def test_help_explains_every_option(self):
        for name, options in self.OPTIONS.items():
            with self.subTest(command=name):
                result = run(name, '--help')
                self.expect(result, 0)
                self.assertIn('Exit status:', result.text)
                lines = result.text.splitlines()
                for option in options:
                    # The option's line, or the one after it, explains it in words.
                    at = next(i for i, l in enumerate(lines) if re.search(option + r'\b', l))
                    explanation = lines[at].split(option, 1)[1] + ' ' + lines[at + 1]
                    self.assertGreaterEqual(len(re.findall(r'\b[a-z]{2,}\b', explanation)), 4,
                                            option)
        result = run('--help')
        self.expect(result, 0)
        # In the words of the messages and the README.
        self.assertIn('Usage: importhost [OPTIONS] COMMAND\n', result.text)
        self.assertIn('\nCommands:\n', result.text)
        for name in self.OPTIONS:
            self.assertIn(name, result.text)

    def test_bad_values_and_unknown_options(self):
        source = arg_path(self.fixture('in.aif', aiff()))
        out = arg_path(self.path('out.wav'))
        cases = [
            (['convert', source, '-o', out, '--request', '0'], r'--request'),
            (['convert', source, '-o', out, '--request', 'many'], r'--request'),
            (['convert', source, '-o', out, '--format', 'mp3'], r'--format'),
            (['convert', source, '-o', out, '--stream', '1'], r'--multiple-sequences'),
            (['convert', source], r'--output'),
            (['trim', source, out, '--start', '-1'], r'--start'),
            (['info', '--bogus', source], r"importhost: info: unrecognized option '--bogus'\n"),
            (['info'], r'FILE'),
            # An option that nothing takes comes first, also where an
            # operand is missing too.
            (['info', '-take1.aif'], r"importhost: info: unrecognized option '-take1.aif'\n"),
            (['convert', '-o', out, '--bogus'],
             r"importhost: convert: unrecognized option '--bogus'\n"),
            (['--bogus'], r"importhost: unrecognized option '--bogus'\n"),
            (['nonsense'], r"unknown command 'nonsense'"),
            (['nonsense', '--help'], r"unknown command 'nonsense'"),
            ([], r'importhost: no command given\n'),
            # The parser's own errors in importhost's words, the first
            # argument that is wrong named as it was given.
            (['trim', source, out, '5', '--start', '3'], r"importhost: trim: extra operand '5'\n"),
            (['trim', source, out, '--start', '1', '--start', '2'],
             r'importhost: trim: --start: given more than once\n'),
            (['trim', source, out, '--start'], r'importhost: trim: --start needs a value\n'),
            (['convert', source, '-o', ''], r'--output: an empty name names no file'),
            (['info', ''], r'FILE: an empty name names no file'),
            # The plug-in opens its input by name and seeks in it.
            (['convert', '-', '-o', out], r"FILE: '-' would be standard input, which the "
                                          r"plug-in cannot read"),
            (['trim', '-', out], r"SRC: '-' would be standard input"),
        ]
        for args, pattern in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.expect(result, 2, pattern)
                self.assertRegex(result.err, r"Run 'importhost( \w+)? --help'")
                self.assertFalse(os.path.exists(self.path('out.wav')))

    def test_bad_values_are_named_in_plain_words(self):
        source = arg_path(self.fixture('in.aif', aiff()))
        three = arg_path(self.fixture('three.aif', aiff(channels=3, frames=10)))
        out = arg_path(self.path('out.png'))
        cases = [
            (['waveform', source, '-o', out, '--frames', '0'],
             '--frames: 0 is not in range 1 to 9223372036854775807'),
            (['trim', source, out, '--start', '-5'], '--start: -5 is not in range 0 to 4294967295'),
            (['trim', source, out, '--frames', '4294967296'],
             '--frames: 4294967296 is not in range 0 to 4294967295'),
            (['convert', source, '-o', out, '--multiple-sequences', '--stream', '-1'],
             '--stream: -1 is not in range 0 to 65535'),
            (['waveform', source, '-o', out, '--width', 'abc'], "--width: 'abc' is not a number"),
            (['convert', source, '-o', out, '--request', '1.5'], '--request: 1.5 is not a whole number'),
            (['sample', out, '--seconds', 'nan'], "--seconds: 'nan' is not a number"),
            (['sample', out, '--seconds', '0'], '--seconds: 0 is not in range 0.001 to 3600'),
            # Past the file's streams: named once the file is described,
            # and for a file of no mono streams, whichever stream is asked.
            (['convert', three, '-o', out, '--multiple-sequences', '--stream', '5'],
             '--stream 5: %s has 3 streams (0 to 2)' % three),
            (['convert', source, '-o', out, '--multiple-sequences', '--stream', '1'],
             '--stream 1: %s is not described as mono streams' % source),
            (['convert', source, '-o', out, '--multiple-sequences', '--stream', '0'],
             '--stream 0: %s is not described as mono streams' % source),
        ]
        for args, message in cases:
            with self.subTest(args=args[-2:]):
                result = run(*args)
                self.expect(result, 2)
                self.assertIn('importhost: %s: %s' % (args[0], message), result.err)
                self.assertNotRegex(result.err, r'\d{20}')
                self.assertFalse(os.path.exists(self.path('out.png')))
        result = run('--version')
        self.expect(result, 0)
        self.assertRegex(result.text, r'^importhost \d+\.\d+\.\d+\n$')

    def test_sample_and_its_description(self):
        sample = arg_path(self.path('sample.aif'))
        self.expect(run('sample', sample, '--seconds', '1'), 0)
        (entry,) = run('info', '--json', sample).json_lines()
        self.assertEqual(entry, {
            'path': sample, 'container': 'AIFF', 'compression': None, 'sample_size': 16,
            'bytes_per_sample': 2, 'result': 0, 'result_name': 'ResultNoError',
            'sample_rate': 44100, 'channels': 2, 'frames': 44100, 'duration': 1,
            'format': 8, 'format_name': 'FormatInt16Big', 'decodable': True,
            'frames_present': 44100, 'truncated': False})
        text = run('info', sample).text
        self.assertIn('sample rate: 44100 Hz\nchannels:    2\nframes:      44100\n'
                      'duration:    00:00:01.00 = 44100 samples\n'
                      'format:      8 (FormatInt16Big)\nresult:      ResultNoError (0)\n', text)

    def test_control_characters_in_names_are_quoted(self):
        # As ls and coreutils' messages show them, in the text only: JSON
        # escapes them itself.
        self.skip_on_windows('Windows names hold no control characters')
        name = 'take\x1b[31m\n.aif'
        self.fixture(name, aiff())
        result = run('info', name, cwd=self.dir)
        self.expect(result, 0)
        self.assertIn("file:        'take'$'\\033''[31m'$'\\n''.aif'\n", result.text)
        (entry,) = run('info', '--json', name, cwd=self.dir).json_lines()
        self.assertEqual(entry['path'], name)
        result = run('info', os.fsdecode(b'gone\x07\xff.aif'), cwd=self.dir)
        self.expect(result, 1)
        self.assertIn("cannot read 'gone'$'\\a\\377''.aif': No such file", result.err)
        result = run('convert', name, '-o', 'out\r.wav', cwd=self.dir)
        self.expect(result, 0)
        self.assertIn("'out'$'\\r''.wav': 100 frames", result.text)
        for text in (result.text, result.err):
            self.assertNotRegex(text, '[\x00-\x08\x0b-\x1f\x7f]')

    def test_double_dash_and_relative_paths(self):
        self.fixture('-x.aif', aiff(frames=44100 * 75 + 50))
        result = run('info', '--', '-x.aif', cwd=self.dir)
        self.expect(result, 0)
        self.assertIn('file:        -x.aif', result.text)
        self.assertIn('duration:    00:01:15.00 = 3307550 samples', result.text)

        plugin_dir = os.path.dirname(os.path.abspath(ARGS.importhost))
        plugin = [n for n in os.listdir(plugin_dir) if n.startswith('AiffImporter.')][0]
        relative = os.path.join(os.path.basename(plugin_dir), plugin)
        if on_windows():
            relative = relative.replace('/', '\\')
        cwd = os.path.dirname(plugin_dir)
        self.expect(run('--plugin', relative, 'info', arg_path(self.path('-x.aif')), cwd=cwd), 0)
        result = run('--plugin', 'no-such-plugin.so', 'types', cwd=cwd)
        self.expect(result, 1, r'no-such-plugin')


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--importhost', required=True)
    parser.add_argument('--work-dir', required=True)
    parser.add_argument('--emulator', default='')
    # Folders of more files for the one-answer check (the fuzz corpus, its
    # reproducers and the generated seeds).
    parser.add_argument('--files-from', action='append', default=[])
    ARGS, rest = parser.parse_known_args()
    ARGS.work_dir = os.path.abspath(ARGS.work_dir)
    ARGS.importhost = os.path.abspath(ARGS.importhost)
    os.makedirs(ARGS.work_dir, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
