#!/usr/bin/env python3
"""Reads a JSON document keeping every object's member order and writes it back the way
json.dumps(indent=2, ensure_ascii=False) does, with one final line feed: the bytes a correct
history JSON export of the same data must have."""
import json
import sys

data = json.load(open(sys.argv[1], encoding="utf-8"), object_pairs_hook=lambda pairs: dict(pairs))
sys.stdout.write(json.dumps(data, indent=2, ensure_ascii=False) + "\n")
