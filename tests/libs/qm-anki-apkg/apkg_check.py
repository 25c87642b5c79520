#!/usr/bin/env python3
"""An independent reader of the Anki packages the writer makes (zipfile and sqlite3 only).

Usage: apkg_check.py PACKAGE DECK_JSON

DECK_JSON is the deck as the writer was given it (plain texts, media as a path and its bytes in
hex). Every id, guid, escape, field and file name is worked out here again from those inputs,
and the package must hold exactly that. Prints "ok" and exits 0, or prints each problem found
and exits 1.
"""
import json
import os
import sqlite3
import sys
import tempfile
import zipfile

problems = []


def check(condition, text):
    if not condition:
        problems.append(text)
    return condition


def fnv(text):
    h = 0xCBF29CE484222325
    for b in text.encode("utf-8"):
        h ^= b
        h = (h * 0x100000001B3) % (1 << 64)
    return h % 100_000_000


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def safe(text):
    out = "".join(c.lower() if c.isascii() and c.isalpha() else c if (c.isascii() and c.isdigit()) or c == "_" else "-"
                  for c in text)
    out = out.strip("-")
    return out or "item"


def extension(path):
    name = os.path.basename(path)
    stem, dot, ext = name.rpartition(".")
    if not dot or not stem:
        return "bin"
    return safe(ext)


def pairs(items):
    return items  # keeps the members in order, duplicates included


def ordered_keys(value):
    return [k for k, _ in value]


def main(package, deck_path):
    deck = json.load(open(deck_path, encoding="utf-8"))
    notes = deck["notes"]

    with zipfile.ZipFile(package) as archive:
        infos = archive.infolist()
        media_notes = [n for n in notes if n.get("media")]
        expected_members = ["collection.anki2", "media"] + [str(i) for i in range(len(media_notes))]
        check([i.filename for i in infos] == expected_members,
              f"members {[i.filename for i in infos]} != {expected_members}")
        for info in infos:
            check(info.compress_type == zipfile.ZIP_DEFLATED, f"{info.filename}: not Deflate ({info.compress_type})")
            check(info.create_system == 3, f"{info.filename}: not made on Unix ({info.create_system})")
            check((info.external_attr >> 16) == 0o100644, f"{info.filename}: mode {oct(info.external_attr >> 16)}")
        check(archive.testzip() is None, "a member's CRC does not match")

        media_text = archive.read("media").decode("utf-8")
        media_map = json.loads(media_text, object_pairs_hook=pairs)
        expected_map = [(str(i), f"quimbral-{safe(n['key'])}.{extension(n['media']['path'])}")
                        for i, n in enumerate(media_notes)]
        check(media_map == expected_map, f"media map {media_map} != {expected_map}")
        check(media_text == json.dumps(dict(expected_map), separators=(",", ":"), ensure_ascii=False),
              f"media map not compact: {media_text!r}")
        for i, note in enumerate(media_notes):
            data = archive.read(str(i))
            check(data == bytes.fromhex(note["media"]["hex"]), f"member {i}: other bytes ({len(data)})")

        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "collection.anki2")
            with open(path, "wb") as out:
                out.write(archive.read("collection.anki2"))
            check_collection(sqlite3.connect(path), deck, dict(media_map))

    if problems:
        print("\n".join(problems))
        return 1
    print("ok")
    return 0


def compact(text):
    return json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False) == text


def check_collection(db, deck, media_map):
    check(db.execute("PRAGMA integrity_check").fetchall() == [("ok",)], "integrity_check failed")
    master = db.execute("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid").fetchall()
    check(master == [("table", "col"), ("table", "notes"), ("table", "cards"), ("table", "revlog"), ("table", "graves"),
                     ("index", "ix_notes_usn"), ("index", "ix_cards_usn"), ("index", "ix_revlog_usn"),
                     ("index", "ix_cards_nid"), ("index", "ix_cards_sched"), ("index", "ix_revlog_cid"),
                     ("index", "ix_notes_csum")], f"schema {master}")

    rows = db.execute("SELECT * FROM col").fetchall()
    if not check(len(rows) == 1, f"{len(rows)} col rows"):
        return
    cid, crt, mod, scm, ver, dty, usn, ls, conf, models, decks, dconf, tags = rows[0]
    check((cid, ver, dty, usn, ls) == (1, 11, 0, 0, 0), f"col row {rows[0][:8]}")
    check(crt == mod == scm and crt > 1_600_000_000, f"crt/mod/scm {crt} {mod} {scm}")
    check(conf == "{}" and tags == "{}", f"conf {conf!r} tags {tags!r}")
    for name, text in (("models", models), ("decks", decks), ("dconf", dconf)):
        check(compact(text), f"{name} is not compact JSON in its own order")

    m = json.loads(models, object_pairs_hook=pairs)
    check(ordered_keys(m) == ["1700000001"], f"models keys {ordered_keys(m)}")
    model = m[0][1]
    check(ordered_keys(model) == ["id", "name", "type", "mod", "usn", "sortf", "did", "tmpls", "flds", "css",
                                  "latexPre", "latexPost", "req"], f"note type keys {ordered_keys(model)}")
    mv = dict(model)
    check((mv["id"], mv["name"], mv["type"], mv["mod"], mv["sortf"], mv["did"]) ==
          (1700000001, "Quimbral Vocabulary", 0, crt, 1, 1700000002), "note type values")
    names = ["QuimbralId", "Word", "Translation", "Alternatives", "Explanation", "Dictionary", "Source", "LanguagePair",
             "CapturedAt", "Screenshot"]
    flds = [dict(f) for f in mv["flds"]]
    check([(f["name"], f["ord"]) for f in flds] == list(zip(names, range(10))), "field names and ords")
    check(all(ordered_keys(f) == ["name", "ord", "sticky", "rtl", "font", "size"] for f in mv["flds"]), "field keys")
    tmpl = dict(mv["tmpls"][0])
    check((tmpl["name"], tmpl["ord"], len(tmpl["qfmt"]), len(tmpl["afmt"]), len(mv["css"])) ==
          ("Forward", 0, 232, 1094, 2011), "template and style sheet lengths")
    check(mv["req"] == [[0, "all", [1]]], f"req {mv['req']}")

    d = json.loads(decks, object_pairs_hook=pairs)
    check(ordered_keys(d) == ["1700000002"], "decks keys")
    dv = dict(d[0][1])
    check(dv["name"] == deck["name"] and dv["id"] == 1700000002 and dv["conf"] == 1 and dv["mod"] == crt,
          f"deck {dv}")
    check('"delays":[1.0,10.0]' in dconf and '"mult":0.0' in dconf and '"ivlFct":1.0' in dconf,
          "deck options floats lost their decimal point")

    notes = deck["notes"]
    rows = db.execute("SELECT id, guid, mid, mod, usn, tags, flds, sfld, csum, flags, data FROM notes").fetchall()
    by_id = {r[0]: r for r in rows}
    check(len(rows) == len(notes), f"{len(rows)} notes for {len(notes)}")
    cards = {r[0]: r for r in db.execute("SELECT id, nid, did, ord, mod, type, queue, due, ivl, factor, reps, lapses, "
                                         "left, odue, odid, flags, data FROM cards")}
    check(len(cards) == len(notes), f"{len(cards)} cards")
    image_names = []
    for i, note in enumerate(notes):
        h = fnv(note["key"])
        nid = 1_700_000_000_000 + h
        row = by_id.get(nid)
        if not check(row is not None, f"no note {nid} for {note['key']}"):
            continue
        _, guid, mid, nmod, nusn, ntags, nflds, sfld, csum, flags, data = row
        check(guid == f"qm{h}" and csum == h and mid == 1700000001 and nmod == crt, f"note {note['key']} ids")
        check((nusn, flags, data) == (0, 0, ""), f"note {note['key']} literals")
        expected_tags = (" " + " ".join(safe(t) for t in note["tags"]) + " ") if note["tags"] else ""
        check(ntags == expected_tags, f"tags {ntags!r} != {expected_tags!r}")
        check(sfld == note["word"], f"sort field {sfld!r}")
        fields = nflds.split("\x1f")
        shot = f'<img src="quimbral-{safe(note["key"])}.{extension(note["media"]["path"])}">' if note.get("media") else ""
        expected = [escape(note["key"]), escape(note["word"]), escape(note["translation"]),
                    "<br>".join(escape(a) for a in note["alternatives"]), escape(note["explanation"]),
                    escape(note["dictionary"]), escape(note["source"]), escape(note["language_pair"]),
                    escape(note["captured_at"]), shot]
        check(fields == expected, f"fields of {note['key']}: {fields} != {expected}")
        if shot:
            image_names.append(shot[len('<img src="'):-2])
        card = cards.get(1_800_000_000_000 + fnv(note["key"] + ":0"))
        if check(card is not None, f"no card for {note['key']}"):
            check(card[1] == nid and card[2] == 1700000002 and card[3] == 0 and card[4] == crt and card[7] == i,
                  f"card of {note['key']}: {card}")
            check(card[5:7] == (0, 0) and card[8:16] == (0,) * 8 and card[16] == "", f"card literals {card}")
    check(sorted(image_names) == sorted(media_map.values()), f"<img src> names {image_names} vs media {media_map}")
    check(db.execute("SELECT count(*) FROM revlog").fetchone()[0] == 0, "revlog not empty")
    check(db.execute("SELECT count(*) FROM graves").fetchone()[0] == 0, "graves not empty")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
