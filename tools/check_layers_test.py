#!/usr/bin/env python3
"""The layer check on a tiny tree: one lib, a low area, two areas on one high layer (the first with
two targets), an area beside them, their READMEs, and the faults each change brings."""
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from check_layers import check  # noqa: E402

HIGH_README = "Layer `lookup`\n\nMay use: src/low, src/peer and libs/.\n"


class LayerCheckTest(unittest.TestCase):
    @staticmethod
    def tree(root, files, links, allow):
        for rel, text in files.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text)

        def target(layer, folder, sources, headers):
            return {"layer": layer, "dir": str(root / folder), "sources": [str(root / s) for s in sources],
                    "headers": [str(root / h) for h in headers]}

        targets = {
            "qm_a": target("core", "libs/qm-a", ["libs/qm-a/a.cpp"], ["libs/qm-a/include/qm/a.h"]),
            "qm_low": target("platform", "src/low", ["src/low/low.cpp"], ["src/low/low.h"]),
            "qm_high": target("lookup", "src/high", ["src/high/high.cpp"], ["src/high/high.h"]),
            "qm_high_parts": target("lookup", "src/high", ["src/high/parts.cpp"], ["src/high/parts.h"]),
            "qm_peer": target("lookup", "src/peer", ["src/peer/peer.cpp"], ["src/peer/peer.h"]),
            "qm_side": target("side", "src/side", ["src/side/side.cpp"], ["src/side/side.h"]),
        }
        for name, t in targets.items():
            t["links"] = links.get(name, [])
            t["allow_upward"] = allow.get(name, [])
        return {"root": str(root), "layers": ["core", "log", "platform", ["lookup", "side"]], "targets": targets}

    def setUp(self):
        self.base = {
            "libs/README.md": "May use: other libs/.\n",
            "libs/qm-a/include/qm/a.h": "#pragma once\n#include <vector>\n",
            "libs/qm-a/a.cpp": '#include "qm/a.h"\n',
            "src/low/README.md": "Layer `platform`\n\nMay use: libs/ (qm-a).\n",
            "src/low/low.h": '#pragma once\n#include "qm/a.h"\n',
            "src/low/low.cpp": '#include "low/low.h"\n',
            "src/high/README.md": HIGH_README,
            "src/high/high.h": '#pragma once\n#include "low/low.h"\n',
            "src/high/high.cpp": '#include "high/high.h"\n#include "qm/a.h"\n',
            "src/high/parts.h": "#pragma once\n",
            "src/high/parts.cpp": '#include "high/parts.h"\n',
            "src/peer/README.md": "Layer `lookup`\n\nMay use: src/low, src/high.\n",
            "src/peer/peer.h": "#pragma once\n",
            "src/peer/peer.cpp": '#include "peer/peer.h"\n',
            "src/side/README.md": "Layer `side`\n\nMay use: src/low.\n",
            "src/side/side.h": "#pragma once\n",
            "src/side/side.cpp": '#include "side/side.h"\n',
        }
        self.links = {"qm_low": ["qm_a"], "qm_high": ["qm_low"]}

    def faults(self, case):
        with tempfile.TemporaryDirectory() as tmp:
            links = {**self.links, **case.get("links", {})}
            layer_map = self.tree(Path(tmp), {**self.base, **case.get("files", {})}, links, case.get("allow", {}))
            return check(layer_map, case.get("known", {}))

    def test_cases(self):
        upward = {"src/low/low.cpp": '#include "high/high.h"\n', "src/high/high.h": "#pragma once\n"}
        cases = [
            {"description": "a downward tree through the link closure passes", "expected": []},
            {"description": "a lib including src/ fails",
             "files": {"libs/qm-a/a.cpp": '#include "low/low.h"\n'}, "expected": ["libs/ must not include src/"]},
            {"description": "an upward include fails, by layer and by the README",
             "files": upward, "links": {"qm_low": ["qm_a", "qm_high"], "qm_high": ["qm_a"]},
             "expected": ["a higher layer", "which the rule in src/low/README.md does not allow"]},
            {"description": "headers of a target not linked fail, also through the closure",
             "links": {"qm_low": [], "qm_high": ["qm_low"]}, "expected": ["does not link", "does not link"]},
            {"description": "an unowned project header fails",
             "files": {"src/low/extra.h": "#pragma once\n", "src/low/low.cpp": '#include "low/extra.h"\n'},
             "expected": ["no target owns"]},
            {"description": "an allowed upward edge passes, without a README rule",
             "files": upward, "links": {"qm_low": ["qm_a", "qm_high"], "qm_high": ["qm_a"]},
             "allow": {"qm_low": ["qm_high"]}, "expected": []},
            {"description": "an allowance nobody uses fails", "allow": {"qm_low": ["qm_high"]},
             "expected": ["no longer used"]},
            {"description": "two folders of one layer that include each other fail, though their READMEs allow it",
             "files": {"src/high/high.cpp": '#include "peer/peer.h"\n',
                       "src/peer/peer.cpp": '#include "high/high.h"\n'},
             "links": {"qm_high": ["qm_low", "qm_peer"], "qm_peer": ["qm_high"]},
             "expected": ["targets link each other in a cycle: qm_high -> qm_peer -> qm_high",
                          "folders include each other in a cycle: src/high -> src/peer -> src/high"]},
            {"description": "two targets of one folder that include each other fail",
             "files": {"src/high/high.cpp": '#include "high/parts.h"\n',
                       "src/high/parts.cpp": '#include "high/high.h"\n'},
             "links": {"qm_high": ["qm_low", "qm_high_parts"], "qm_high_parts": ["qm_high"]},
             "expected": ["targets link each other in a cycle: qm_high -> qm_high_parts -> qm_high"]},
            {"description": "a layer beside another may not include it",
             "files": {"src/high/high.cpp": '#include "side/side.h"\n'},
             "links": {"qm_high": ["qm_low", "qm_side"]},
             "expected": ["a layer beside it", "src/high includes src/side, which the rule"]},
            {"description": "an include the README's rule does not name fails",
             "files": {"src/high/README.md": "Layer `lookup`\n\nMay use: src/peer and libs/.\n"},
             "expected": ["src/high includes src/low, which the rule in src/high/README.md does not allow"]},
            {"description": "a library the README's list leaves out fails",
             "files": {"src/high/README.md": "Layer `lookup`\n\nMay use: src/low, libs/ (qm-b).\n"},
             "expected": ["src/high includes libs/qm-a", "names libs/qm-b, which holds no target"]},
            {"description": "a README naming a folder that holds no target fails",
             "files": {"src/high/README.md": "Layer `lookup`\n\nMay use: src/low, src/gone (old) and libs/.\n"},
             "expected": ["names src/gone, which holds no target"]},
            {"description": "a folder line naming a folder whose line comes after it fails",
             "files": {"src/side/README.md": "Layer `side`\n\nMay use: src/low.\n\n"
                                             "- `src/peer` may use: src/high.\n- `src/high` may use: src/low.\n"},
             "expected": ["the line of src/peer names src/high, whose line comes after it"]},
            {"description": "a folder line for a folder that holds no target fails",
             "files": {"src/high/README.md": HIGH_README + "\n- `src/gone` may use: src/low.\n"},
             "expected": ["a rule for src/gone, which holds no target"]},
            {"description": "a README naming a higher layer fails",
             "files": {"src/low/README.md": "Layer `platform`\n\nMay use: src/high, libs/.\n"},
             "expected": ["names src/high, which is not on a lower layer"]},
            {"description": "a folder no README covers fails",
             "files": {"src/low/README.md": "Layer `platform`\n"}, "expected": ["src/low: no README"]},
            {"description": "a README's layer line that is not its folder's fails",
             "files": {"src/low/README.md": "Layer `lookup`\n\nMay use: libs/.\n"},
             "expected": ["says layer `lookup`, but src/low is on platform"]},
            {"description": "every lower layer allows the src/ folders below, and no library",
             "files": {"src/high/README.md": "Layer `lookup`\n\nMay use: every lower layer.\n"},
             "expected": ["src/high includes libs/qm-a"]},
            {"description": "a folder's own line in another README is its rule",
             "files": {"src/peer/README.md": "Layer `lookup`\n",
                       "src/high/README.md": HIGH_README + "\n- `src/peer` may use: src/low.\n",
                       "src/peer/peer.cpp": '#include "low/low.h"\n'},
             "links": {"qm_peer": ["qm_low"]}, "expected": []},
            {"description": "a folder's own line is all the rule it has when no README above has one",
             "files": {"src/peer/README.md": "Layer `lookup`\n",
                       "src/high/README.md": HIGH_README + "\n- `src/peer` may use: libs/.\n",
                       "src/peer/peer.cpp": '#include "low/low.h"\n'},
             "links": {"qm_peer": ["qm_low"]}, "expected": ["src/peer includes src/low, which the rule"]},
            {"description": "a rule that names a folder's targets allows those only",
             "files": {"src/peer/README.md": "Layer `lookup`\n\nMay use: src/low, src/high (qm_high_parts: the parts).\n",
                       "src/peer/peer.cpp": '#include "high/high.h"\n#include "high/parts.h"\n'},
             "links": {"qm_peer": ["qm_high", "qm_high_parts"]},
             "expected": ["src/peer includes qm_high of src/high, but the rule in src/peer/README.md allows only "
                          "qm_high_parts of it"]},
            {"description": "a folder named without targets in one rule and with them in another is allowed whole",
             "files": {"src/peer/README.md": "Layer `lookup`\n\nMay use: src/low, src/high (qm_high_parts).\n\n"
                                             "- `src/peer` may use: src/high.\n",
                       "src/peer/peer.cpp": '#include "high/high.h"\n'},
             "links": {"qm_peer": ["qm_high"]}, "expected": []},
            {"description": "a rule naming a target its folder does not hold fails",
             "files": {"src/high/README.md": "Layer `lookup`\n\nMay use: src/low (qm_gone), src/peer and libs/.\n"},
             "expected": ["the rule of src/high names qm_gone, which src/low does not hold",
                          "src/high includes qm_low of src/low, but the rule"]},
            {"description": "a known include passes while it is made",
             "files": {"src/peer/peer.cpp": '#include "high/high.h"\n',
                       "src/peer/README.md": "Layer `lookup`\n\nMay use: src/low.\n"},
             "links": {"qm_peer": ["qm_high"]}, "known": {("src/peer/peer.cpp", "src/high/high.h"): "moving"},
             "expected": []},
            {"description": "a known include no longer made fails",
             "known": {("src/peer/peer.cpp", "src/high/high.h"): "moving"}, "expected": ["no longer made"]},
        ]
        for case in cases:
            with self.subTest(case["description"]):
                found = self.faults(case)
                self.assertEqual(len(found), len(case["expected"]), found)
                unmatched = list(found)
                for text in case["expected"]:
                    match = next((fault for fault in unmatched if text in fault), None)
                    self.assertIsNotNone(match, f"{text!r} not in {unmatched}")
                    unmatched.remove(match)


if __name__ == "__main__":
    unittest.main()
