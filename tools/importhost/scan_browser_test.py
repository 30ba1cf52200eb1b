#!/usr/bin/env python3
"""The HTML report of importhost scan in a real browser: headless Chromium
driven by Selenium (Debian's chromium, chromium-driver and python3-selenium).
It opens the report from its file and checks, through the page's own
controls, the summary and the rows, sorting by a column, filtering by a
verdict, that names with markup show as text, that no script from a name
ran and that the page broke none of its own policy.

  scan_browser_test.py --importhost PATH --work-dir DIR
  scan_browser_test.py --screenshot REPORT.html --to PICTURE.png

The second form only takes a picture of a report (the one in the README).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from importhost_test import aiff, write  # noqa: E402

ARGS = None

MARKUP = '<img src=x onerror="document.title=\'pwned\'">.aif'
ATTRIBUTE = '"><svg onload=alert(1)>.aif'
CONTROL = 'tab\tand bell\x07.aif'


def control(c):
    return ord(c) < 32 or 127 <= ord(c) < 160


def shown(text):
    """A name as importhost shows it: as it is, or with its control characters
    quoted as the shell reads them back ('tab'$'\\t''.aif')."""
    if not any(control(c) for c in text):
        return text
    out, escaping = "'", False
    for c in text:
        if control(c):
            if not escaping:
                out += "'$'"
                escaping = True
            for byte in c.encode():
                out += '\\' + ('abtnvfr'[byte - 7] if 7 <= byte <= 13 else '%03o' % byte)
            continue
        if escaping:
            out += "''"
            escaping = False
        out += "'\\''" if c == "'" else c
    return out + "'"


def browser(profile, size='1400,1000'):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which('chromium') or '/usr/bin/chromium'
    for flag in ['--headless', '--disable-gpu', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', '--user-data-dir=' + profile, '--window-size=' + size]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        # Chromium's sandbox does not run as root.
        options.add_argument('--no-sandbox')
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    service = Service(shutil.which('chromedriver') or '/usr/bin/chromedriver')
    return webdriver.Chrome(service=service, options=options)


class Report(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = os.path.abspath(ARGS.work_dir)
        shutil.rmtree(work, ignore_errors=True)
        cls.tree = os.path.join(work, 'tree')
        files = {
            'long.aif': aiff(channels=2, frames=44100),
            'mono.aif': aiff(channels=1, frames=22050, rate=22050.0),
            'six.aif': aiff(channels=6, frames=4800, sample_size=24, rate=48000.0),
            'sub/short.aif': aiff(channels=2, frames=441),
            'sub/sowt.aifc': aiff(compression=b'sowt'),
            'sub/wav-named.aif': b'RIFF' + bytes(4) + b'WAVEfmt ' + bytes(20),
            'cut.aif': aiff(channels=2, frames=1000)[:-2000],
            MARKUP: aiff(channels=1, frames=3000),
            ATTRIBUTE: aiff(compression=b'ulaw', sample_size=8),
            CONTROL: aiff(channels=2, frames=2000),
        }
        cls.named = {shown(os.path.join(cls.tree, name)): name for name in files}
        for name, data in files.items():
            path = os.path.join(cls.tree, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write(path, data)
        cls.report = os.path.join(work, 'report.html')
        done = subprocess.run([ARGS.importhost, 'scan', '--html', cls.report, cls.tree],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert done.returncode == 1, done.stderr.decode()
        lines = subprocess.run([ARGS.importhost, 'scan', '--json', cls.tree],
                               stdout=subprocess.PIPE).stdout.decode().splitlines()
        cls.entries = [json.loads(line) for line in lines[:-1]]
        cls.profile = tempfile.mkdtemp(prefix='scan-browser-profile-', dir=work)
        cls.driver = browser(cls.profile)
        cls.driver.get('file://' + cls.report)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def rows(self, visible_only=True):
        rows = self.driver.find_elements(By.CSS_SELECTOR, '#file-table tbody tr')
        return [r for r in rows if r.is_displayed() or not visible_only]

    def column(self, index, visible_only=True):
        return [r.find_elements(By.TAG_NAME, 'td')[index].text for r in self.rows(visible_only)]

    def names(self):
        """The rows' files, by their names in the tree."""
        return [self.named[text] for text in self.column(0)]

    def sort_by(self, title):
        header = self.driver.find_element(By.XPATH, '//th/button[text()="%s"]' % title)
        header.click()
        return header.find_element(By.XPATH, '..').get_attribute('aria-sort')

    def show(self, value):
        Select(self.driver.find_element(By.ID, 'verdict-filter')).select_by_value(value)

    def test_1_summary_and_rows_failures_first(self):
        totals = {}
        for row in self.driver.find_elements(By.CSS_SELECTOR, '#summary .totals tbody tr'):
            cells = row.find_elements(By.TAG_NAME, 'td')
            totals[row.get_attribute('data-verdict')] = int(cells[1].text)
        self.assertEqual(totals, {'imports': 6, 'truncated': 1, 'refused': 2, 'unreadable': 0,
                                  'not_aiff': 1, 'loop': 0})
        self.assertEqual(self.driver.find_element(By.ID, 'shown').text, '10 of 10 files')
        verdicts = self.column(1)
        self.assertEqual(verdicts[:3], ['imports but truncated', 'refused', 'refused'])
        self.assertEqual(verdicts[3], 'not AIFF')
        self.assertEqual(verdicts[4:], ['imports'] * 6)
        # Within a verdict, by path.
        self.assertEqual(self.names()[4:], sorted(self.names()[4:], key=os.fsencode))
        reasons = dict(zip(self.names(), self.column(2)))
        self.assertEqual(reasons['sub/sowt.aifc'],
                         "ResultUnsupportedCompression (30): the plug-in does not read AIFF-C "
                         "compression 'sowt' (little-endian PCM)")
        self.assertEqual(reasons['cut.aif'], 'it holds 500 of the 1000 frames it describes')
        self.assertEqual(reasons['sub/wav-named.aif'], 'not an AIFF file: a WAV file')

    def test_2_names_show_as_text_and_no_script_ran(self):
        names = self.names()
        self.assertIn(MARKUP, names)
        self.assertIn(ATTRIBUTE, names)
        self.assertIn(CONTROL, names)
        self.assertIn(shown(os.path.join(self.tree, CONTROL)), self.column(0))
        self.assertTrue(shown(CONTROL).endswith("'tab'$'\\t''and bell'$'\\a''.aif'"))
        self.assertEqual(self.driver.title[:len('importhost scan')], 'importhost scan')
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, 'svg'), [])
        with self.assertRaises(NoAlertPresentException):
            self.driver.switch_to.alert.text
        # Every picture is the page's own, and decoded.
        images = self.driver.find_elements(By.TAG_NAME, 'img')
        self.assertEqual(len(images), 7)  # each file that imports, and the truncated one
        for image in images:
            self.assertTrue(image.get_attribute('src').startswith('data:image/png;base64,'))
            self.assertEqual(self.driver.execute_script('return arguments[0].naturalWidth', image),
                             240)
        # Nothing broke the page's policy: its own style and script ran,
        # nothing else tried to.
        problems = [entry for entry in self.driver.get_log('browser')
                    if entry['level'] == 'SEVERE' or 'Content Security Policy' in entry['message']]
        self.assertEqual(problems, [])

    def test_3_sort_by_a_column(self):
        duration = {e['path'][len(self.tree) + 1:]: e['frames_present'] / e['sample_rate']
                    for e in self.entries if 'frames_present' in e}
        self.assertEqual(self.sort_by('Duration'), 'ascending')
        names = self.names()
        timed = [n for n in names if n in duration]
        self.assertEqual(timed, sorted(timed, key=lambda n: (duration[n], os.fsencode(n))))
        # Files without audio come last, either way.
        self.assertEqual(set(names[len(timed):]), {'sub/sowt.aifc', ATTRIBUTE,
                                                   'sub/wav-named.aif'})
        self.assertEqual(self.sort_by('Duration'), 'descending')
        self.assertEqual([n for n in self.names() if n in duration][0], 'long.aif')
        self.assertEqual(self.sort_by('Path'), 'ascending')
        self.assertEqual(self.names(), sorted(self.names(), key=os.fsencode))
        self.assertEqual(self.sort_by('Channels'), 'ascending')
        self.assertEqual(self.column(4)[-4:], ['6', '', '', ''])

    def test_4_filter_by_verdict(self):
        self.show('refused')
        self.assertEqual(sorted(self.names()), sorted([ATTRIBUTE, 'sub/sowt.aifc']))
        self.assertEqual(self.driver.find_element(By.ID, 'shown').text, '2 of 10 files')
        self.show('failures')
        self.assertEqual(sorted(self.names()), sorted([ATTRIBUTE, 'sub/sowt.aifc', 'cut.aif']))
        self.show('imports')
        self.assertEqual(len(self.names()), 6)
        self.assertEqual(set(self.column(1)), {'imports'})
        self.show('all')
        self.assertEqual(len(self.names()), 10)


def screenshot(report, picture):
    profile = tempfile.mkdtemp(prefix='scan-browser-profile-')
    driver = browser(profile, '1400,1000')
    try:
        driver.get('file://' + os.path.abspath(report))
        driver.save_screenshot(picture)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--importhost')
    parser.add_argument('--work-dir')
    parser.add_argument('--screenshot')
    parser.add_argument('--to')
    ARGS, rest = parser.parse_known_args()
    if ARGS.screenshot:
        screenshot(ARGS.screenshot, ARGS.to)
        return
    ARGS.importhost = os.path.abspath(ARGS.importhost)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
