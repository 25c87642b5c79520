#!/usr/bin/env python3
"""The layer check on a tiny tree: one lib, a low and a high area, and one fault per case."""
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from check_layers import check  # noqa: E402


class LayerCheckTest(unittest.TestCase):
    def tree(self, files, links=None, allow=None):
        root = Path(self.tmp.name)
        for rel, text in files.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text)
        links = links or {}
        allow = allow or {}

        def target(layer, sources, headers):
            return {"layer": layer, "sources": [str(root / s) for s in sources],
                    "headers": [str(root / h) for h in headers]}

        targets = {
            "qm_a": target("core", ["libs/qm-a/a.cpp"], ["libs/qm-a/include/qm/a.h"]),
            "qm_low": target("platform", ["src/low/low.cpp"], ["src/low/low.h"]),
            "qm_high": target("lookup", ["src/high/high.cpp"], ["src/high/high.h"]),
        }
        for name, t in targets.items():
            t["links"] = links.get(name, [])
            t["allow_upward"] = allow.get(name, [])
        return {"root": str(root), "layers": ["core", "log", "platform", "lookup"], "targets": targets}

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = {
            "libs/qm-a/include/qm/a.h": "#pragma once\n#include <vector>\n",
            "libs/qm-a/a.cpp": '#include "qm/a.h"\n',
            "src/low/low.h": '#pragma once\n#include "qm/a.h"\n',
            "src/low/low.cpp": '#include "low/low.h"\n',
            "src/high/high.h": '#pragma once\n#include "low/low.h"\n',
            "src/high/high.cpp": '#include "high/high.h"\n#include "qm/a.h"\n',
        }
        self.links = {"qm_low": ["qm_a"], "qm_high": ["qm_low"]}

    def tearDown(self):
        self.tmp.cleanup()

    def faults(self, changes=None, links=None, allow=None):
        return check(self.tree({**self.base, **(changes or {})}, links or self.links, allow))

    def test_cases(self):
        cases = [
            ("a downward tree through the link closure passes", {}, None, None, []),
            ("a lib including src/ fails", {"libs/qm-a/a.cpp": '#include "low/low.h"\n'}, None, None,
             ["libs/ must not include src/"]),
            ("an upward include fails", {"src/low/low.cpp": '#include "high/high.h"\n'},
             {"qm_low": ["qm_a", "qm_high"], "qm_high": ["qm_low"]}, None, ["a higher layer"]),
            ("headers of a target not linked fail, also through the closure", {},
             {"qm_low": [], "qm_high": ["qm_low"]}, None, ["does not link", "does not link"]),
            ("an unowned project header fails", {"src/low/extra.h": "#pragma once\n",
                                                 "src/low/low.cpp": '#include "low/extra.h"\n'}, None, None,
             ["no target owns"]),
            ("an allowed upward edge passes", {"src/low/low.cpp": '#include "high/high.h"\n'},
             {"qm_low": ["qm_a", "qm_high"], "qm_high": ["qm_low"]}, {"qm_low": ["qm_high"]}, []),
            ("an allowance nobody uses fails", {}, None, {"qm_low": ["qm_high"]}, ["no longer used"]),
        ]
        for description, changes, links, allow, expected in cases:
            with self.subTest(description):
                self.tearDown()
                self.setUp()
                found = self.faults(changes, links, allow)
                self.assertEqual(len(found), len(expected), found)
                for fault, text in zip(found, expected):
                    self.assertIn(text, fault)


if __name__ == "__main__":
    unittest.main()
