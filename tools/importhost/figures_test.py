#!/usr/bin/env python3
"""importhost stats and waveform run as a user runs them, on files made here:
stats' figures against sox's stats effect on the same files, its JSON (read
with a strict parser), float files beyond full scale, truncated files, the
PNG that waveform writes (decoded here: its size, and the rows that a sine of
known amplitude and a silent channel cover), and the failures and usage
errors of both, with their exit statuses.

  figures_test.py --importhost PATH --work-dir DIR [--emulator "CMD|ARG|..."]

The fixtures, the runner and the input-failure cases are importhost_test.py's.
Under the emulator (Wine) the sox comparison is skipped: sox is a Linux
program.
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

import importhost_test as host
from importhost_test import aiff, arg_path


def run(*args, **kw):
    """importhost_test's run, with Windows line ends (Wine) read as \\n."""
    result = host.run(*args, **kw)
    result.text = result.text.replace('\r\n', '\n')
    return result

RATE = 44100.0

# Decimals that `sox FILE -n stats` prints for the figures both tools give.
SOX_FIGURES = [('DC offset', 'dc_offset', 6), ('Min level', 'min_level', 6),
               ('Max level', 'max_level', 6), ('Pk lev dB', 'pk_lev_db', 2),
               ('RMS lev dB', 'rms_lev_db', 2)]


def pcm(channels, bits, frames, sample):
    """Big-endian integer samples of `bits` (8, 16 or 24): sample(frame, channel)."""
    width = bits // 8
    out = bytearray()
    for f in range(frames):
        for c in range(channels):
            out += sample(f, c).to_bytes(width, 'big', signed=True)
    return bytes(out)


def sox_table(path):
    """The rows of `sox PATH -n stats` whose values are all numbers (or -inf),
    by label: one value per column (Overall first when there are several)."""
    done = subprocess.run(['sox', path, '-n', 'stats'], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True)
    rows = {}
    for line in done.stderr.decode().splitlines():
        label, values = [], []
        for word in line.split():
            try:
                values.append(float(word))
            except ValueError:
                if values:
                    values = None
                    break
                label.append(word)
        if values:
            rows[' '.join(label)] = values
    return rows


def png_rows(data):
    """Width, height and the RGB rows of an 8-bit RGB PNG (as stb writes it)."""
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    offset, width, height, idat = 8, None, None, b''
    while offset < len(data):
        size, kind = struct.unpack('>I4s', data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + size]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
            assert (depth, colour) == (8, 2), 'not 8-bit RGB'
        elif kind == b'IDAT':
            idat += body
        offset += 12 + size
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 3] if i >= 3 else 0
            up = previous[i]
            corner = previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def pixel(rows, x, y):
    return tuple(rows[y][3 * x:3 * x + 3])


# The picture's colours (waveform.h).
ZERO_LINE = (150, 150, 150)
FULL_SCALE_LINE = (215, 215, 215)
PEAK_BAND = (44, 84, 164)
RMS_BAND = (120, 158, 226)
CLIP_MARK = (216, 36, 36)
CAPTION_HEIGHT = 16


class StatsFigures(host.Case):
    """stats: its figures against sox's, its text and JSON, float samples
    beyond full scale, truncated files and undecodable ones."""

    def stats_json(self, path):
        result = run('stats', '--json', arg_path(path))
        self.expect(result, 0)
        (entry,) = result.json_lines()
        return entry

    def test_agrees_with_sox_to_its_printed_digits(self):
        if host.on_windows() or shutil.which('sox') is None:
            self.skipTest('needs sox, a Linux program')
        frames = 44100
        minus6 = 10 ** (-6 / 20)
        sine = lambda hz, f: math.sin(2 * math.pi * hz * f / RATE)
        # The signals the figures are meant to tell apart, in 16-bit, and in
        # 24 and 8 bits so that each width is scaled as sox scales it.
        signals = [
            ('full-scale square', 2, 16,
             lambda f, c: 32767 if (f // 50) % 2 == c else -32768),
            ('-6 dBFS sine', 1, 16, lambda f, c: round(32767 * minus6 * sine(1000, f))),
            ('silence', 2, 16, lambda f, c: 0),
            ('DC offset', 1, 16, lambda f, c: 8192 + round(4000 * sine(440, f))),
            ('one dead channel', 2, 16, lambda f, c: 0 if c else round(23000 * sine(440, f))),
            ('24-bit, an offset quiet channel', 3, 24,
             lambda f, c: round(-300000 + 1000 * sine(100, f)) if c == 2
             else round(8388607 * 0.7 * sine(100 * (c + 1), f))),
            ('8-bit full scale', 1, 8, lambda f, c: 127 if f % 2 else -128),
        ]
        for name, channels, bits, sample in signals:
            with self.subTest(signal=name):
                path = self.fixture('signal.aif', aiff(
                    channels=channels, frames=frames, sample_size=bits,
                    samples=pcm(channels, bits, frames, sample)))
                ours = self.stats_json(path)
                columns = ([ours['overall']] if channels > 1 else []) + ours['per_channel']
                sox = sox_table(path)
                for label, key, decimals in SOX_FIGURES:
                    self.assertEqual(len(sox[label]), len(columns), label)
                    for column, (mine, theirs) in enumerate(zip(columns, sox[label])):
                        value = mine[key]
                        if value == '-Infinity':
                            value = -math.inf
                        if math.isinf(theirs):
                            self.assertEqual(value, theirs, (label, column))
                        else:
                            # Ours, exact, rounds to sox's digits.
                            self.assertLessEqual(abs(value - theirs), 0.5 * 10 ** -decimals + 1e-9,
                                                 (label, column, value, theirs))

    def test_text_and_json_of_the_sample(self):
        sample = self.path('sample.aif')
        self.expect(run('sample', arg_path(sample), '--seconds', '1'), 0)
        text = run('stats', arg_path(sample)).text
        self.assertRegex(text, r'^ +Overall +Left +Right\n')
        self.assertRegex(text, r'\nPk lev dB +-6\.00 +-6\.00 +-6\.00\n')
        self.assertRegex(text, r'\nRMS lev dB +-9\.12 +-9\.12 +-9\.12\n')
        self.assertRegex(text, r'\nClip count +0 +0 +0\nNum samples +44100\nLength s +1\.000\n$')
        self.assertNotIn('NaN count', text)
        entry = self.stats_json(sample)
        self.assertEqual(entry['path'], arg_path(sample))
        self.assertEqual((entry['sample_rate'], entry['channels'], entry['frames'],
                          entry['frames_present'], entry['truncated'], entry['duration']),
                         (44100, 2, 44100, 44100, False, 1))
        self.assertEqual(len(entry['per_channel']), 2)
        self.assertEqual(entry['per_channel'][1]['samples'], 44100)
        self.assertEqual(entry['overall']['samples'], 88200)
        self.assertAlmostEqual(entry['overall']['pk_lev_db'], -6.0, places=2)

    def test_float_samples_are_reported_not_clipped(self):
        values = [2.0, -0.5, float('nan'), float('inf'), 0.25, -1.0, float('-inf'), 0.0]
        path = self.fixture('float.aifc', aiff(
            channels=1, frames=len(values), sample_size=32, compression=b'fl32',
            samples=struct.pack('>%df' % len(values), *values)))
        figures = self.stats_json(path)['per_channel'][0]
        self.assertEqual(figures['max_level'], 2.0)
        self.assertEqual(figures['peak'], 2.0)
        self.assertAlmostEqual(figures['pk_lev_db'], 20 * math.log10(2.0))
        self.assertEqual((figures['clip_count'], figures['nan_count'], figures['inf_count']),
                         (2, 1, 2))
        self.assertEqual(figures['samples'], 8)
        self.assertAlmostEqual(figures['dc_offset'], 0.75 / 5)
        text = run('stats', arg_path(path)).text
        self.assertRegex(text, r'Pk lev dB +6\.02\n')
        self.assertRegex(text, r'NaN count +1\nInf count +2\n')

    def test_silence_is_minus_infinity(self):
        path = self.fixture('silent.aif', aiff(channels=1, frames=100, samples=bytes(200)))
        figures = self.stats_json(path)['overall']
        self.assertEqual((figures['pk_lev_db'], figures['rms_lev_db']), ('-Infinity', '-Infinity'))
        self.assertRegex(run('stats', arg_path(path)).text, r'Pk lev dB +-inf\nRMS lev dB +-inf\n')

    def test_truncated_file_is_measured_over_what_it_holds(self):
        # 1000 frames promised, 600 there, all at 0.5 of full scale.
        whole = aiff(channels=1, frames=1000, samples=(16384).to_bytes(2, 'big') * 1000)
        path = self.fixture('cut.aif', whole[:len(whole) - 800])
        result = run('stats', '--json', arg_path(path))
        self.expect(result, 3, r'truncated: it promises 1000 frames but holds 600')
        (entry,) = result.json_lines()
        self.assertEqual((entry['frames'], entry['frames_present'], entry['truncated']),
                         (1000, 600, True))
        self.assertEqual(entry['overall']['samples'], 600)
        self.assertEqual(entry['overall']['dc_offset'], 0.5)

    def test_undecodable_samples_are_refused(self):
        path = self.fixture('wide.aif', aiff(channels=1, frames=10, sample_size=40))
        for args in (('stats', arg_path(path)), ('waveform', arg_path(path), '-o',
                                                 arg_path(self.path('out.png')))):
            with self.subTest(command=args[0]):
                self.expect(run(*args), 1, r'40-bit samples cannot be decoded')
                self.assertFalse(os.path.exists(self.path('out.png')))


class WaveformPicture(host.Case):
    """waveform: the PNG's size, what a sine and a silent channel draw, clip
    marks, ranges, and where the picture goes."""

    def test_sine_and_silence_rows(self):
        # 0.5 of full scale in the left channel, a period of 48 frames so that
        # the samples reach the amplitude, five periods a column; silence right.
        width, frames = 100, 24000
        samples = pcm(2, 16, frames, lambda f, c: 0 if c else
                      round(16384 * math.sin(2 * math.pi * f / 48)))
        path = self.fixture('sine.aif', aiff(channels=2, frames=frames, samples=samples))
        png = self.path('sine.png')
        result = run('waveform', arg_path(path), '-o', arg_path(png), '--width', width)
        self.expect(result, 0)
        w, h, rows = png_rows(host.read(png))
        self.assertEqual((w, h), (width, CAPTION_HEIGHT + 2 * 100))
        for lane in (0, 1):
            top = CAPTION_HEIGHT + lane * 100
            for x in (0, 37, width - 1):
                with self.subTest(lane=lane, x=x):
                    column = [pixel(rows, x, y) for y in range(top, top + 100)]
                    zero = [y for y, p in enumerate(column) if p == ZERO_LINE]
                    scale = [y for y, p in enumerate(column) if p == FULL_SCALE_LINE]
                    self.assertEqual(len(zero), 1)
                    self.assertEqual(len(scale), 2)
                    half = zero[0] - scale[0]
                    self.assertEqual(scale[1] - zero[0], half)
                    band = [y for y, p in enumerate(column) if p in (PEAK_BAND, RMS_BAND)]
                    light = [y for y, p in enumerate(column) if p == RMS_BAND]
                    if lane == 1:
                        self.assertEqual(band, [])
                        continue
                    reach = round(0.5 * half)
                    self.assertEqual(sorted(band + zero),
                                     list(range(zero[0] - reach, zero[0] + reach + 1)))
                    rms = round(0.5 / math.sqrt(2) * half)
                    self.assertEqual(sorted(light + zero),
                                     list(range(zero[0] - rms, zero[0] + rms + 1)))
                    self.assertNotIn(CLIP_MARK, column)

    def test_clipping_is_marked(self):
        # 25 frames a column: the largest 16-bit value in the first four
        # columns, the smallest in the last four, zeros between.
        frames, width = 400, 16
        samples = pcm(1, 16, frames, lambda f, c: 32767 if f < 100 else (-32768 if f >= 300 else 0))
        path = self.fixture('clip.aif', aiff(channels=1, frames=frames, samples=samples))
        png = self.path('clip.png')
        self.expect(run('waveform', arg_path(path), '-o', arg_path(png), '--width', width,
                        '--height', CAPTION_HEIGHT + 60), 0)
        _, _, rows = png_rows(host.read(png))
        top, bottom = CAPTION_HEIGHT + 1, CAPTION_HEIGHT + 59
        marked = [(pixel(rows, x, top) == CLIP_MARK, pixel(rows, x, bottom) == CLIP_MARK)
                  for x in range(width)]
        self.assertEqual(marked, [(True, False)] * 4 + [(False, False)] * 8 + [(False, True)] * 4)

    def test_range_caption_and_double_dash(self):
        self.fixture('-dash.aif', aiff(channels=1, frames=44100))
        png = self.path('range.png')
        result = run('waveform', '-o', arg_path(png), '--start', 1000, '--frames', 441,
                     '--height', 60, '--', '-dash.aif', cwd=self.dir)
        self.expect(result, 0)
        self.assertIn('PNG of frames 1000 to 1441', result.text)
        w, h, rows = png_rows(host.read(png))
        self.assertEqual((w, h), (800, 60))
        caption = sum(pixel(rows, x, y) == (32, 32, 32)
                      for y in range(CAPTION_HEIGHT) for x in range(w))
        self.assertGreater(caption, 200)

    def test_standard_output_and_devices(self):
        path = self.fixture('in.aif', aiff(channels=2, frames=5000))
        result = run('waveform', arg_path(path), '-o', '-', '--width', 64)
        self.expect(result, 0)
        self.assertEqual(png_rows(result.out)[:2], (64, CAPTION_HEIGHT + 200))
        if not host.on_windows():
            self.expect(run('waveform', arg_path(path), '-o', '/dev/null'), 0)

    def test_truncated_file_draws_what_it_holds(self):
        whole = aiff(channels=1, frames=1000)
        path = self.fixture('cut.aif', whole[:len(whole) - 1000])
        png = self.path('cut.png')
        result = run('waveform', arg_path(path), '-o', arg_path(png), '--width', 100)
        self.expect(result, 3, r'truncated: it promises 1000 frames but holds 500')
        _, _, rows = png_rows(host.read(png))
        drawn = [any(pixel(rows, x, y) in (PEAK_BAND, RMS_BAND)
                     for y in range(CAPTION_HEIGHT, CAPTION_HEIGHT + 100)) for x in range(100)]
        self.assertTrue(all(drawn[:49]))
        self.assertFalse(any(drawn[51:]))

    def test_usage_errors_write_nothing(self):
        path = arg_path(self.fixture('in.aif', aiff(channels=2, frames=1000)))
        png = self.path('out.png')
        cases = [
            (('--start', 1001), r'past the end'),
            (('--start', 900, '--frames', 101), r'past the end'),
            (('--width', 8), r'--width'),
            (('--height', 39), r'2 channels need a height of at least 40'),
            (('--frames', 0), r'--frames'),
        ]
        for extra, pattern in cases:
            with self.subTest(extra=extra):
                self.expect(run('waveform', path, '-o', arg_path(png), *extra), 2, pattern)
                self.assertFalse(os.path.exists(png))
        self.expect(run('waveform', path), 2, r'--output')
        self.expect(run('waveform', path, '-o', path), 2, r'is the input itself')
        self.assertEqual(host.read(self.path('in.aif'))[:4], b'FORM')
        self.expect(run('stats'), 2)
        self.expect(run('stats', path, '--bogus'), 2)

    def test_output_failures_come_before_reading(self):
        path = arg_path(self.fixture('in.aif', aiff(channels=2, frames=1000)))
        self.expect(run('waveform', path, '-o', arg_path(self.path('no/such/folder.png'))), 1,
                    r'no.such.folder')
        self.expect(run('waveform', path, '-o', arg_path(self.dir)), 1)


class FigureInputFailures(host.InputFailures):
    """The host's own checks of the input path, for stats and waveform."""

    def commands(self, path):
        return [('stats', path), ('waveform', path, '-o', arg_path(self.path('out')))]

    def test_not_aiff_names_what_the_header_shows(self):
        path = arg_path(self.fixture('text.txt', b'not an AIFF file, only text\n'))
        for args in self.commands(path):
            with self.subTest(command=args[0]):
                self.expect(run(*args), 1, r'does not begin with a FORM chunk')


def main():
    host.main()


if __name__ == '__main__':
    main()
