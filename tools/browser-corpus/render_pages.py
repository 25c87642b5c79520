#!/usr/bin/env python3
"""Desktop screens rendered by a real browser, with each word's box as the browser laid it out.

Writes HTML pages of desktop UI (filled buttons, banners, cards, dashboards, tables, sidebars,
mixed sizes, links, bold words, hyphenated and apostrophe words; and focus pages of small text
beside what draws the eye: chip labels, a word beside a large number, italic serif words, small
bold words, short apostrophe words in grey) in DejaVu Sans, Liberation Sans
and Noto Sans at 10-16 px, light and dark, with grey and subpixel antialiasing, at device pixel
ratio 1 and 2; has Chromium (headless) take a screenshot of each and dump its DOM in the same run.
A script in every page walks its text with Range.getClientRects and writes each word's box (CSS
pixels), its kind (the nearest data-kind) and whether a pointer is put on it (data-target) into a
hidden element, so the truth comes from the renderer's own layout, never from recognition.

Usage: render_pages.py OUTPUT_DIR [--chromium PATH] [--jobs N]
Output: page-NNN.png and screens.json (one record per page: file, split, font, theme,
antialiasing, ratio, base size and the words in device pixels). Pages of the "held-out" split are
made from seeds and texts that nothing is tuned on; the "tuned" split is what fixes are measured on.
"""
import argparse
import concurrent.futures
import html
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile

FONTS = ["DejaVu Sans", "Liberation Sans", "Noto Sans"]
SERIF_OF = {"DejaVu Sans": "DejaVu Serif", "Liberation Sans": "Liberation Serif", "Noto Sans": "Noto Serif"}
THEMES = ["light", "dark"]
ANTIALIASING = ["grey", "subpixel"]
RATIOS = [1, 2]
SIZES = [10, 11, 12, 13, 14, 15, 16]
SPLITS = ["tuned", "held-out"]
PAGE_WIDTH, PAGE_HEIGHT = 960, 720  # CSS pixels

# Two disjoint word stocks: the held-out pages draw only from the second, so no text seen while
# tuning is read again there.
WORDS = {
    "tuned": {
        "labels": ["Save", "Cancel", "Apply", "Export", "Delete", "Upload", "Share", "Continue", "Submit",
                   "Refresh", "Download", "Archive", "Publish", "Connect", "Install", "Search"],
        "nav": ["Overview", "Projects", "Messages", "Calendar", "Reports", "Settings", "Members", "Billing",
                "Invoices", "Analytics", "Storage", "Security"],
        "text": ["the", "report", "was", "shared", "with", "your", "team", "after", "review", "every", "file",
                 "stays", "private", "until", "you", "publish", "changes", "saved", "automatically", "when",
                 "online", "editor", "opens", "documents", "from", "folder", "recent", "items", "appear", "here"],
        "joined": ["well-known", "sign-in", "read-only", "built-in", "follow-up", "don't", "it's", "user's",
                   "can't", "team's", "up-to-date", "pop-up", "won't", "e-mail", "o'clock", "self-hosted"],
        "bold": ["Important", "Warning", "Status", "Deadline", "Owner", "Version", "Pending", "Approved",
                 "Total", "Account", "Heading", "Summary"],
        "big": ["Revenue", "Visitors", "Orders", "Uptime", "Sessions", "Downloads", "Balance", "Tickets"],
        "banner": ["Your", "trial", "ends", "soon", "update", "payment", "details", "maintenance", "tonight",
                   "backup", "completed", "successfully", "connection", "lost", "retrying"],
        "chip": ["New", "Beta", "Live", "Hot", "Sale", "Free", "Pro", "Soon", "Late", "Open", "Due", "Fix"],
        "unit": ["views", "likes", "users", "files", "days", "hours", "points", "pages", "votes", "miles"],
        "short": ["I'm", "it's", "he's", "we'd", "I'll", "she'd", "you've", "they'd", "who's", "let's"],
    },
    "held-out": {
        "labels": ["Confirm", "Discard", "Rename", "Import", "Remove", "Attach", "Invite", "Proceed", "Send",
                   "Reload", "Print", "Restore", "Schedule", "Launch", "Verify", "Browse"],
        "nav": ["Dashboard", "Customers", "Inbox", "Tasks", "Library", "Preferences", "Teams", "Payments",
                "Shipments", "Insights", "Backups", "Privacy"],
        "text": ["a", "message", "arrived", "while", "were", "away", "please", "check", "notes", "before",
                 "meeting", "starts", "this", "draft", "belongs", "project", "archived", "last", "week",
                 "nobody", "edited", "since", "then", "layout", "looks", "different", "mobile", "screens",
                 "and", "tablets"],
        "joined": ["long-term", "log-out", "high-quality", "front-end", "check-in", "isn't", "we're",
                   "owner's", "didn't", "company's", "step-by-step", "drop-down", "you'll", "re-enter",
                   "rock'n'roll", "open-source"],
        "bold": ["Notice", "Priority", "Progress", "Assigned", "Reviewer", "Release", "Blocked", "Merged",
                 "Amount", "Profile", "Chapter", "Caution"],
        "big": ["Profit", "Signups", "Clicks", "Latency", "Returns", "Streams", "Credits", "Issues"],
        "banner": ["Quota", "almost", "full", "renew", "subscription", "today", "scheduled", "outage",
                   "sync", "finished", "without", "errors", "network", "unreachable", "reconnecting"],
        "chip": ["Old", "Alpha", "Idle", "Top", "Deal", "Paid", "Max", "Void", "Early", "Shut", "Owed", "Bug"],
        "unit": ["clicks", "stars", "seats", "rows", "weeks", "minutes", "jobs", "sheets", "bids", "steps"],
        "short": ["I'd", "it'll", "he'd", "we've", "I've", "she'll", "you'd", "they've", "what's", "here's"],
    },
}

# Filled colours of buttons and banners; label colours are picked per fill.
BUTTON_FILLS = ["#1a73e8", "#2e7d32", "#c62828", "#6a1b9a", "#ef6c00", "#00838f", "#e0e0e0", "#fdd835",
                "#3584e4", "#26a269", "#e01b24", "#9141ac", "#f6d32d", "#deddda"]
BANNER_TINTS = {
    "light": ["#e8f0fe", "#fef7e0", "#fce8e6", "#e6f4ea", "#f3e8fd", "#1a73e8", "#c62828", "#2e7d32"],
    "dark": ["#1c2b4a", "#3d3200", "#4a1c1c", "#1c3a24", "#2d1f47", "#8ab4f8", "#f28b82", "#81c995"],
}
THEME_COLOURS = {
    "light": {"page": "#ffffff", "text": "#202124", "muted": "#5f6368", "card": "#f8f9fa", "rule": "#dadce0",
              "side": "#f1f3f4", "select": "#d2e3fc", "link": "#1a0dab", "stripe": "#f6f8fa"},
    "dark": {"page": "#1e1e1e", "text": "#e8eaed", "muted": "#9aa0a6", "card": "#2d2e30", "rule": "#3c4043",
             "side": "#252526", "select": "#37373d", "link": "#8ab4f8", "stripe": "#262626"},
}

TRUTH_SCRIPT = r"""
<script>
(() => {
  const out = [];
  const word = /[\p{L}\p{N}]+(?:['\u2019-][\p{L}\p{N}]+)*/gu;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode());) {
    const owner = node.parentElement;
    const kind = owner.closest('[data-kind]');
    if (!kind) continue;
    const target = owner.closest('[data-target]') !== null;
    for (let m; (m = word.exec(node.data));) {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      const rects = Array.from(range.getClientRects()).filter(r => r.width > 0);
      if (rects.length !== 1) continue;  // broken over two lines: no single box to point at
      const r = rects[0];
      out.push({text: m[0], kind: kind.dataset.kind, target, x: r.x, y: r.y, width: r.width, height: r.height});
    }
  }
  const sink = document.createElement('pre');
  sink.id = 'qm-truth';
  sink.style.display = 'none';
  sink.textContent = JSON.stringify(out);
  document.body.appendChild(sink);
})();
</script>
"""


def luminance(colour):
    r, g, b = (int(colour[i:i + 2], 16) / 255 for i in (1, 3, 5))
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ink_on(fill):
    return "#1f1f1f" if luminance(fill) > 0.55 else "#ffffff"


class Page:
    def __init__(self, split, font, theme, size, seed):
        self.rng = random.Random(seed)
        self.words = WORDS[split]
        self.font, self.theme, self.size = font, theme, size
        self.c = THEME_COLOURS[theme]

    def pick(self, stock, n=1):
        return [self.rng.choice(self.words[stock]) for _ in range(n)]

    def sentence(self, n, extra=None):
        words = self.pick("text", n)
        for w in extra or []:
            words.insert(self.rng.randrange(len(words) + 1), w)
        words[0] = words[0].capitalize()
        return " ".join(words) + self.rng.choice([".", ".", ",", ":", ""])

    def px(self, delta=0):
        return max(10, self.size + delta)

    # Each section is one kind; data-target marks the words a pointer is put on.
    def buttons(self):
        items = []
        for label in self.pick("labels", 6):
            fill = self.rng.choice(BUTTON_FILLS)
            radius = self.rng.choice([2, 4, 6, 14])
            pad = self.rng.choice(["4px 10px", "6px 14px", "8px 18px", "3px 8px"])
            weight = self.rng.choice([400, 500, 600])
            items.append(f'<span data-target style="display:inline-block;background:{fill};color:{ink_on(fill)};'
                         f'border-radius:{radius}px;padding:{pad};margin:4px 6px;font-weight:{weight};'
                         f'font-size:{self.px(self.rng.choice([0, 0, 1, -1]))}px">{html.escape(label)}</span>')
        outline = self.pick("labels", 2)
        items += [f'<span data-target style="display:inline-block;border:1px solid {self.c["rule"]};'
                  f'border-radius:4px;padding:5px 12px;margin:4px 6px;color:{self.c["link"]}">{w}</span>'
                  for w in outline]
        return "filled button", f'<div>{"".join(items)}</div>'

    def banner(self):
        rows = []
        for _ in range(2):
            tint = self.rng.choice(BANNER_TINTS[self.theme])
            ink = ink_on(tint)
            text = " ".join(self.rng.choice(self.words["banner"]) for _ in range(self.rng.randint(4, 7)))
            strong = self.pick("bold")[0]
            rows.append(f'<div data-target style="background:{tint};color:{ink};padding:8px 12px;margin:4px 0;'
                        f'border-radius:{self.rng.choice([0, 4, 8])}px;border-left:4px solid {ink}">'
                        f'<b>{strong}:</b> {html.escape(text.capitalize())}</div>')
        return "banner", "".join(rows)

    def mixed(self):
        rows = []
        for _ in range(2):
            big = self.pick("big")[0]
            big_px = self.rng.choice([20, 22, 24, 28, 32])
            small = self.sentence(self.rng.randint(3, 5))
            rows.append(f'<div style="margin:6px 0"><span data-target style="font-size:{big_px}px;'
                        f'font-weight:{self.rng.choice([400, 600, 700])}">{big}</span> '
                        f'<span data-target style="font-size:{self.px(-2)}px;color:{self.c["muted"]}">'
                        f'{html.escape(small)}</span></div>')
        return "mixed sizes", "".join(rows)

    def joined(self):
        rows = []
        for _ in range(3):
            parts = self.pick("text", self.rng.randint(3, 6))
            for w in self.pick("joined", 2):
                parts.insert(self.rng.randrange(len(parts) + 1),
                             f'<span data-target>{w.replace(chr(39), self.rng.choice([chr(39), chr(0x2019)]))}</span>')
            rows.append(f'<p style="margin:4px 0">{" ".join(parts).capitalize()}.</p>')
        return "hyphen or apostrophe", "".join(rows)

    def bold(self):
        rows = []
        for _ in range(3):
            parts = self.pick("text", self.rng.randint(3, 6))
            for w in self.pick("bold", 2):
                parts.insert(self.rng.randrange(len(parts) + 1),
                             f'<b data-target style="font-weight:{self.rng.choice([600, 700, 800])}">{w}</b>')
            rows.append(f'<p style="margin:4px 0;font-size:{self.px(self.rng.choice([0, 1, 2]))}px">'
                        f'{" ".join(parts)}</p>')
        return "bold", "".join(rows)

    def table(self):
        head = "".join(f'<th style="text-align:left;padding:4px 10px;border-bottom:2px solid {self.c["rule"]}">'
                       f'{w}</th>' for w in self.pick("bold", 3))
        body = ""
        for i in range(4):
            cells = "".join(f'<td style="padding:4px 10px;border-bottom:1px solid {self.c["rule"]}">{w}</td>'
                            for w in self.pick("text", 2) + [f"{self.rng.randint(2, 980)}"])
            body += f'<tr style="background:{self.c["stripe"] if i % 2 else "transparent"}">{cells}</tr>'
        return "table", f'<table data-target style="border-collapse:collapse">{head}{body}</table>'

    def sidebar(self):
        items = ""
        chosen = self.rng.randrange(5)
        for i, w in enumerate(self.pick("nav", 5)):
            style = f'background:{self.c["select"]};font-weight:600;' if i == chosen else ""
            items += f'<div style="{style}padding:5px 14px;border-radius:4px">{w}</div>'
        return "sidebar", (f'<div data-target style="background:{self.c["side"]};padding:8px;width:150px;'
                           f'border-right:1px solid {self.c["rule"]}">{items}</div>')

    def card(self):
        title = self.pick("bold")[0]
        return "card", (f'<div data-target style="background:{self.c["card"]};border:1px solid {self.c["rule"]};'
                        f'border-radius:8px;padding:10px 14px;box-shadow:0 1px 3px rgba(0,0,0,.3)">'
                        f'<div style="font-weight:600;font-size:{self.px(2)}px">{title}</div>'
                        f'<div style="color:{self.c["muted"]};font-size:{self.px(-1)}px">'
                        f'{html.escape(self.sentence(6))}</div></div>')

    def links(self):
        parts = self.pick("text", 6)
        for w in self.pick("nav", 2):
            parts.insert(self.rng.randrange(len(parts) + 1),
                         f'<a href="#" data-target style="color:{self.c["link"]}">{w}</a>')
        return "link", f'<p data-target style="margin:4px 0">{" ".join(parts).capitalize()}</p>'

    def dashboard(self):
        tiles = ""
        for w in self.pick("big", 3):
            tiles += (f'<div style="display:inline-block;background:{self.c["card"]};border-radius:6px;'
                      f'padding:8px 14px;margin:4px;vertical-align:top"><div style="color:{self.c["muted"]};'
                      f'font-size:{self.px(-2)}px">{w}</div><div style="font-size:{self.rng.choice([18, 22, 26])}px;'
                      f'font-weight:700">{self.rng.randint(12, 9800)}</div></div>')
        return "dashboard", f'<div data-target>{tiles}</div>'

    # The kinds of the focus pages: small text against something that draws the eye.
    def chips(self):
        items = []
        for label in self.pick("chip", 6):
            fill = self.rng.choice(["#c62828", "#e01b24", "#d32f2f", "#b71c1c", "#1a73e8", "#2e7d32"])
            items.append(f'<span style="margin:4px 8px;font-size:{self.px()}px">{html.escape(self.pick("text")[0])} '
                         f'<span data-target style="display:inline-block;background:{fill};color:#ffffff;'
                         f'border-radius:{self.rng.choice([3, 8, 10])}px;padding:{self.rng.choice(["0 4px", "1px 5px", "0 6px"])};'
                         f'font-size:{self.rng.choice([10, 10, 11])}px;font-weight:{self.rng.choice([400, 600, 700])};'
                         f'line-height:1.3">{label}</span></span>')
        return "chip label", f'<div>{"".join(items)}</div>'

    def beside_number(self):
        rows = []
        for unit in self.pick("unit", 4):
            number = f"{self.rng.randint(2, 999)},{self.rng.randint(0, 999):03d}" if self.rng.random() < 0.5 \
                else str(self.rng.randint(10, 9999))
            rows.append(f'<div style="margin:4px 0"><span style="font-size:{self.rng.choice([24, 28, 32, 36])}px;'
                        f'font-weight:{self.rng.choice([400, 700])}">{number}</span> '
                        f'<span data-target style="font-size:{self.rng.choice([10, 11, 12])}px;'
                        f'color:{self.rng.choice([self.c["muted"], self.c["text"]])}">{unit}</span></div>')
        return "beside a number", "".join(rows)

    def italic_serif(self):
        rows = []
        for _ in range(3):
            parts = self.pick("text", self.rng.randint(4, 6))
            serif = SERIF_OF[self.font]
            for w in self.pick("bold", 1) + self.pick("text", 1):
                parts.insert(self.rng.randrange(len(parts) + 1),
                             f'<i data-target style="font-family:\'{serif}\';font-size:{self.px(self.rng.choice([1, 2, 3]))}px">'
                             f'{w}</i>')
            rows.append(f'<p style="margin:4px 0;font-size:{self.px(-1)}px">{" ".join(parts)}</p>')
        return "italic serif", "".join(rows)

    def small_bold(self):
        rows = []
        for _ in range(3):
            parts = self.pick("text", self.rng.randint(3, 5))
            for w in self.pick("bold", 2):
                parts.insert(self.rng.randrange(len(parts) + 1),
                             f'<b data-target style="font-weight:{self.rng.choice([600, 700, 800])}">{w}</b>')
            rows.append(f'<p style="margin:3px 0;font-size:{self.rng.choice([10, 11])}px;color:{self.c["muted"]}">'
                        f'{" ".join(parts)}</p>')
        return "small bold", "".join(rows)

    def grey_apostrophe(self):
        rows = []
        for _ in range(3):
            parts = self.pick("text", self.rng.randint(3, 6))
            for w in self.pick("short", 2):
                parts.insert(self.rng.randrange(len(parts) + 1),
                             f'<span data-target>{w.replace(chr(39), self.rng.choice([chr(39), chr(0x2019)]))}</span>')
            grey = self.rng.choice([self.c["muted"], "#80868b" if self.theme == "light" else "#8e8e8e"])
            text = " ".join(parts)  # capitalize() would write "I'm" as "i'm"
            rows.append(f'<p style="margin:4px 0;color:{grey};font-size:{self.px(self.rng.choice([-2, -1, 0]))}px">'
                        f'{text[:1].upper() + text[1:]}.</p>')
        return "grey apostrophe", "".join(rows)

    def html(self, focus=False):
        if focus:
            sections = [self.chips(), self.beside_number(), self.italic_serif(), self.small_bold(),
                        self.grey_apostrophe(), self.chips(), self.beside_number(), self.italic_serif(),
                        self.small_bold(), self.grey_apostrophe()]
        else:
            sections = [self.buttons(), self.banner(), self.mixed(), self.joined(), self.bold(), self.table(),
                        self.sidebar(), self.card(), self.links(), self.dashboard()]
        self.rng.shuffle(sections)
        cells = "".join(f'<div data-kind="{kind}" style="padding:10px 14px">{body}</div>' for kind, body in sections)
        return (f'<!doctype html><html><head><meta charset="utf-8"></head>'
                f'<body style="margin:0;background:{self.c["page"]};color:{self.c["text"]};'
                f'font-family:\'{self.font}\';font-size:{self.size}px;width:{PAGE_WIDTH}px">'
                f'<div style="display:grid;grid-template-columns:1fr 1fr;gap:4px 24px;padding:12px">{cells}</div>'
                f'{TRUTH_SCRIPT}</body></html>')


SUBPIXEL_FONTCONFIG = """<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><include ignore_missing="yes">/etc/fonts/fonts.conf</include>
<match target="pattern"><edit name="antialias" mode="assign"><bool>true</bool></edit>
<edit name="rgba" mode="assign"><const>rgb</const></edit>
<edit name="hintstyle" mode="assign"><const>hintslight</const></edit>
<edit name="lcdfilter" mode="assign"><const>lcddefault</const></edit></match></fontconfig>
"""


def pages():
    index = 0
    for split in SPLITS:
        for font in FONTS:
            for theme in THEMES:
                for aa in ANTIALIASING:
                    for ratio in RATIOS:
                        seed = index * 7919 + (100003 if split == "held-out" else 0)
                        size = SIZES[(index * 3 + (split == "held-out")) % len(SIZES)]
                        yield {"index": index, "split": split, "font": font, "theme": theme, "antialiasing": aa,
                               "ratio": ratio, "size": size, "seed": seed, "focus": False}
                        index += 1
    # The focus pages, after the others so that those keep their numbers, seeds and sizes: small
    # text against something that draws the eye (chip labels, a word beside a large number, an
    # italic serif word, small bold words, short apostrophe words in grey), at each font, theme
    # and ratio, the antialiasing alternating.
    for split in SPLITS:
        for font in FONTS:
            for theme in THEMES:
                for ratio in RATIOS:
                    aa = ANTIALIASING[(index // 2) % 2]
                    seed = index * 7919 + 50021 + (100003 if split == "held-out" else 0)
                    size = [11, 12, 13][(index + (split == "held-out")) % 3]
                    yield {"index": index, "split": split, "font": font, "theme": theme, "antialiasing": aa,
                           "ratio": ratio, "size": size, "seed": seed, "focus": True}
                    index += 1


TIMEOUT_S = 120
ATTEMPTS = 3


def run_chromium(name, command, env):
    """Runs one Chromium and returns its standard output. On a time-out the whole process group
    is killed (the browser's renderer and helper processes too, which would otherwise linger and
    hold the profile), and subprocess.TimeoutExpired is raised; a non-zero exit raises
    RuntimeError with the end of its standard error."""
    with subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          start_new_session=True) as process:
        try:
            stdout, stderr = process.communicate(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise
    if process.returncode != 0:
        raise RuntimeError(f"{name}: chromium failed ({process.returncode}): {stderr[-400:]}")
    return stdout


def render(chromium, out_dir, work, page):
    name = f"page-{page['index']:03d}"
    html_path = os.path.join(work, name + ".html")
    with open(html_path, "w", encoding="utf-8") as f:
        f.write(Page(page["split"], page["font"], page["theme"], page["size"], page["seed"]).html(page["focus"]))
    env = dict(os.environ)
    if page["antialiasing"] == "subpixel":
        env["FONTCONFIG_FILE"] = os.path.join(work, "subpixel.conf")
    png = os.path.join(out_dir, name + ".png")
    stdout = None
    for attempt in range(1, ATTEMPTS + 1):
        command = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--mute-audio",
                   "--no-first-run", f"--user-data-dir={os.path.join(work, f'profile-{name}-{attempt}')}",
                   f"--window-size={PAGE_WIDTH},{PAGE_HEIGHT}", f"--force-device-scale-factor={page['ratio']}",
                   # Every stage of a frame is finished before it is drawn: without it, on a busy
                   # machine the screenshot can be a frame from before the whole page was painted
                   # (a banner missing while the dumped layout holds its words).
                   "--run-all-compositor-stages-before-draw",
                   f"--screenshot={png}", "--dump-dom", "file://" + html_path]
        if page["antialiasing"] == "grey":
            command.insert(1, "--disable-lcd-text")
        try:
            stdout = run_chromium(name, command, env)
            break
        except subprocess.TimeoutExpired:
            # Headless Chromium now and then hangs on a page that it draws in seconds on the next
            # start (seen once in a cold two-core build: one page of the corpus, past 120 s).
            if attempt == ATTEMPTS:
                raise RuntimeError(f"{name}: chromium did not finish in {TIMEOUT_S} s, {ATTEMPTS} times")
            print(f"{name}: chromium did not finish in {TIMEOUT_S} s; starting it again ({attempt + 1} of {ATTEMPTS})",
                  file=sys.stderr)
    found = re.search(r'<pre id="qm-truth"[^>]*>(.*?)</pre>', stdout, re.S)
    if not found or not os.path.exists(png):
        raise RuntimeError(f"{name}: chromium gave no screenshot or no word list")
    words = []
    for w in json.loads(html.unescape(found.group(1))):
        r = page["ratio"]
        if w["x"] < 0 or w["y"] < 0 or w["x"] + w["width"] > PAGE_WIDTH or w["y"] + w["height"] > PAGE_HEIGHT:
            continue  # beyond the screenshot
        words.append({"text": w["text"], "kind": w["kind"], "target": w["target"], "x": w["x"] * r, "y": w["y"] * r,
                      "width": w["width"] * r, "height": w["height"] * r})
    record = {k: page[k] for k in ("split", "font", "theme", "antialiasing", "ratio", "size")}
    record.update({"file": name + ".png", "words": words})
    return record


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="qm-browser-corpus-") as work:
        with open(os.path.join(work, "subpixel.conf"), "w") as f:
            f.write(SUBPIXEL_FONTCONFIG)
        todo = list(pages())
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            records = list(pool.map(lambda p: render(args.chromium, args.out_dir, work, p), todo))
    manifest = os.path.join(args.out_dir, "screens.json")
    with open(manifest + ".tmp", "w", encoding="utf-8") as f:
        json.dump(records, f, indent=1, ensure_ascii=False)
    os.replace(manifest + ".tmp", manifest)  # only a complete corpus counts as rendered
    targets = sum(w["target"] for r in records for w in r["words"])
    print(f"rendered {len(records)} pages, {targets} target words, to {args.out_dir}")


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, subprocess.TimeoutExpired) as error:
        print(error, file=sys.stderr)
        sys.exit(1)
