#!/usr/bin/env python3
"""Checks that render_pages.py outlives a Chromium that hangs: the hung browser and every process
it started are killed, and the page is drawn by a new start; a browser that always hangs ends the
render with an error that names the page, after a bounded number of starts."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_pages  # noqa: E402

# A stand-in for Chromium. Its first STARTS_THAT_HANG starts leave a child behind (as the real
# browser's renderer would be) and never finish; later ones write the screenshot and print a
# page whose word list is empty.
FAKE_CHROMIUM = r"""#!/bin/bash
dir=$(dirname "$0")
count=$(( $(cat "$dir/starts" 2>/dev/null || echo 0) + 1 ))
echo $count > "$dir/starts"
if [ "$count" -le "$(cat "$dir/hangs")" ]; then
  sleep 1000 &
  echo $! >> "$dir/children"
  sleep 1000
fi
for arg in "$@"; do
  case $arg in --screenshot=*) : > "${arg#--screenshot=}" ;; esac
done
echo '<pre id="qm-truth">[]</pre>'
"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False


def still_alive_after_kill(pids):
    """The pids still running once a SIGKILL sent to them has had time to land (it is delivered
    asynchronously), polled for up to 10 s."""
    deadline = time.monotonic() + 10
    left = [pid for pid in pids if alive(pid)]
    while left and time.monotonic() < deadline:
        time.sleep(0.02)
        left = [pid for pid in left if alive(pid)]
    return left


class HungChromium(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.chromium = os.path.join(self.dir.name, "chromium")
        with open(self.chromium, "w") as f:
            f.write(FAKE_CHROMIUM)
        os.chmod(self.chromium, 0o755)
        self.page = next(iter(render_pages.pages()))
        self.saved_timeout = render_pages.TIMEOUT_S
        render_pages.TIMEOUT_S = 1
        self.addCleanup(setattr, render_pages, "TIMEOUT_S", self.saved_timeout)

    def render_with_hangs(self, hangs):
        with open(os.path.join(self.dir.name, "hangs"), "w") as f:
            f.write(str(hangs))
        out = os.path.join(self.dir.name, "out")
        os.makedirs(out, exist_ok=True)
        return render_pages.render(self.chromium, out, self.dir.name, self.page)

    def starts(self):
        with open(os.path.join(self.dir.name, "starts")) as f:
            return int(f.read())

    def children(self):
        with open(os.path.join(self.dir.name, "children")) as f:
            return [int(line) for line in f.read().split()]

    def test_a_hang_is_killed_with_its_children_and_the_page_drawn_by_the_next_start(self):
        record = self.render_with_hangs(1)
        self.assertEqual(record["file"], os.path.basename(record["file"]))
        self.assertEqual(record["words"], [])
        self.assertEqual(self.starts(), 2)
        self.assertEqual(still_alive_after_kill(self.children()), [])

    def test_a_browser_that_always_hangs_ends_with_the_pages_name(self):
        with self.assertRaisesRegex(RuntimeError, r"page-000: chromium did not finish in 1 s, 3 times"):
            self.render_with_hangs(render_pages.ATTEMPTS)
        self.assertEqual(self.starts(), render_pages.ATTEMPTS)
        self.assertEqual(still_alive_after_kill(self.children()), [])


if __name__ == "__main__":
    unittest.main()
