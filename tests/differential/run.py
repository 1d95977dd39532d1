#!/usr/bin/env python3
"""Differential test of the URL parser against whatwg-url, the URL Standard's reference implementation.

    tests/differential/run.py BUILD/tests/unit/tideloom_url_cli

Makes a fixed set of inputs from a fixed seed (web-platform-tests inputs mutated, IDNA labels, IPv4 and
IPv6 forms, percent-escapes, backslashes, tabs and newlines, with and without a base), has both parsers
read every one, and compares what they make of it: the serialised URL, or failure. Every difference
fails the test unless KNOWN_DIFFERENCES lists it with its reason; an entry that no longer differs
fails too, so the list stays true. The reference is installed by scripts/setup.sh (npm ci here) and
bundled by esbuild for each run, so that it runs on Node.js 18 (Debian 12's) as on newer ones.
"""

import json
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
WPT_CASES = HERE.parent / "data" / "url" / "urltestdata.json"
WPT_HOSTS = HERE.parent / "data" / "url" / "toascii.json"
SEED = 20261214
INPUTS = 100000
TIME_LIMIT = 120  # seconds for each parser to read every input
NODE_TARGET = 18  # the oldest Node.js the reference is bundled for: Debian 12's

# [input, base] as JSON -> why the project's parser may answer differently. Keep it empty unless a
# difference is deliberate.
KNOWN_DIFFERENCES = {}

SCHEMES = ["https", "http", "ws", "wss", "ftp", "file", "foo", "blob", "data", "javascript", "HTTPS", "hTtP"]

# Pieces of hosts: ASCII, mapped and deviation characters, joiners, right-to-left letters and digits,
# combining marks, dots other than ".", ignored and disallowed code points, characters new in
# Unicode 15 to 17, and a few that are unassigned.
IDNA_PIECES = [
    "a", "b", "z", "A", "Z", "0", "1", "9", "-", "--", "xn--", "XN--", ".", "..",
    "\u00df", "\u03c2", "\u00e9", "E\u0301", "\u00c9", "\u0130", "\u017f", "\u1e9e", "\u2126", "\u212a",
    "\u200c", "\u200d", "\u094d", "\u0915", "\u0d4d", "\u0644", "\u0627", "\u0628", "\u0640", "\u064b",
    "\u05d0", "\u05d1", "\u05bf", "\u0660", "\u06f0", "\u0669", "\u2427", "\u0ece", "\u1add", "\u0301",
    "\u0307", "\u0316", "\u0345", "\U000105d2", "\U000105c9", "\u0897", "\u0cf3", "\U00011f41",
    "\U0001e4ec", "\uff21", "\uff41", "\uff10", "\u3002", "\uff0e", "\uff61", "\u00ad", "\u200b", "\u2060",
    "\ufeff", "\u034f", "\u180b", "\ufe0f", "\U0001f4a9", "\u2665", "\u00a0", "\u3000", "\u2028", "\ufffd",
    "\ufdd0", "\U000e0001", "\ue000", "\u0378", "\U0003ffff", "\u1100", "\u1161", "\u11a8", "\uac00",
    "\u2488", "\u2474", "\u00bd", "\u33c7", "\ufb01", "\U0001d400",
]

# Host pieces that are URL syntax or escapes rather than letters.
HOST_PIECES = IDNA_PIECES + [
    "%", "%41", "%2e", "%2E", "%00", "%c3%a9", "%C3%9F", "%ef%bc%8e", "%zz", "\\", "/", ":", "@", "?", "#",
    "[", "]", "^", "|", " ", "\t", "\n", "<", ">", "*", "'", "\"", "`", "{", "}", "\x00", "\x7f",
]

# Pieces that mutations insert anywhere in an input.
MUTATION_PIECES = HOST_PIECES + [
    "://", ":/", "//", "\\\\", "/./", "/../", "/.", "/..", "%2e%2e", ".%2E", "?", "#", "@", ":@", "user:pw@",
    ":0", ":80", ":443", ":65535", ":65536", ":99999999999", ":-1", ":8a", "[::1]", "[::]", "127.0.0.1",
    "0x7f.1", "4294967295", "4294967296", "\r", "\t\n", " ", "\u3000", "\x01", "\x1f", "~", "&", "=", "+",
    "%20", "%7e", "%25", "%ff", "\U00010000", "\u00e9", "\ud7ff", "\ue000", "\ufffe",
]

BASES = [
    None, None, "https://example.org/a/b?q#f", "http://h/", "file:///C:/x/y", "file://host/p",
    "foo://opaque/p?q", "foo:opaque", "about:blank", "data:text/plain,x", "https://user:pw@h:8080/p/q/",
    "http://[::1]/", "blob:https://h/x", "non-spec:/a/b", "sc://\u00e9/x", "https://xn--bcher-kva.example/",
]


def read_wpt_cases():
    cases = []
    hosts = json.loads(WPT_HOSTS.read_text(encoding="utf-8"))
    for case in json.loads(WPT_CASES.read_text(encoding="utf-8")) + hosts:
        if not isinstance(case, dict):
            continue
        pair = (case["input"], case.get("base")) if "output" not in case else (f"https://{case['input']}/x", None)
        # Lone surrogates cannot travel as UTF-8; the web-platform-tests table test covers them.
        if not any(0xD800 <= ord(c) <= 0xDFFF for text in pair if text for c in text):
            cases.append(pair)
    return cases


def mutate(rng, text):
    for _ in range(rng.randint(1, 3)):
        position = rng.randint(0, len(text))
        choice = rng.random()
        if choice < 0.45:
            text = text[:position] + rng.choice(MUTATION_PIECES) + text[position:]
        elif choice < 0.65 and text:
            end = min(len(text), position + rng.randint(1, 4))
            text = text[:position] + text[end:]
        elif choice < 0.8 and text:
            end = min(len(text), position + rng.randint(1, 6))
            text = text[:position] + text[position:end] * 2 + text[end:]
        elif choice < 0.9:
            text = text.upper() if rng.random() < 0.5 else text.lower()
        else:
            text = text[:position] + chr(rng.choice([rng.randint(0x20, 0x7e), rng.randint(0xa0, 0x2fff)])) + text[position:]
    return text


# Letters of one script each, so that many labels pass the bidi and joiner rules and reach encoding.
SCRIPTS = [
    "abcxyzAZ09-\u00e9\u00fc\u00df\u00c9\u0131\u1e9e\u00f8",
    "\u05d0\u05d1\u05d2\u05bf\u05b7\u0660\u0031\u2427\u05ea",
    "\u0627\u0628\u0644\u0640\u064b\u0660\u0669\u06f0\u0897\u200c",
    "\u0915\u0916\u094d\u200d\u200c\u0930\u093f\u0966",
    "\u4e2d\u6587\u3042\u30a2\uac00\u1100\u1161\u11a8\uff21\uff41",
    "\u03b1\u03c3\u03c2\u0391\u0301\u0307\u0345\u1add\u0316\u0ece",
    "\U000105d2\U000105c9\u0307\U00011f41\U0001e4ec\u0cf3\U0001f4a9\u2665",
]


def random_label(rng):
    if rng.random() < 0.12:
        return "".join(rng.choice(IDNA_PIECES if rng.random() < 0.9 else HOST_PIECES) for _ in range(rng.randint(1, 4)))
    letters = rng.choice(SCRIPTS)
    label = "".join(rng.choice(letters) for _ in range(rng.randint(1, 6)))
    if rng.random() < 0.1:
        position = rng.randint(0, len(label))
        label = label[:position] + rng.choice(IDNA_PIECES) + label[position:]
    return label


def punycode_label(rng):
    # Valid encodings of Unicode labels, and broken ones: a leading or doubled hyphen, digits out of
    # range, truncated.
    unicode_label = "".join(rng.choice(["a", "b", "-", "\u00e9", "\u00df", "\u05d0", "\u0644", "\u4e2d",
                                        "\U0001f4a9", "\u0301", "\u1add", "\u200d", "\u094d", "\u0915"])
                            for _ in range(rng.randint(1, 5)))
    encoded = unicode_label.encode("punycode").decode("ascii")
    twist = rng.random()
    if twist < 0.2:
        encoded = "-" + encoded
    elif twist < 0.3:
        encoded = encoded.replace("-", "--", 1)
    elif twist < 0.4:
        encoded = encoded[:-1]
    elif twist < 0.45:
        encoded += "9"
    elif twist < 0.5:
        encoded = encoded.upper()
    return "xn--" + encoded


def idna_host(rng):
    labels = []
    for _ in range(rng.randint(1, 3)):
        labels.append(punycode_label(rng) if rng.random() < 0.3 else random_label(rng))
    # An all-ASCII domain is only lowercased; a non-ASCII label makes the "xn--" labels decode.
    if all(ord(c) < 0x80 for label in labels for c in label) and rng.random() < 0.8:
        labels.insert(rng.randint(0, len(labels)), rng.choice(["\u00e9", "\u00fc", "\u4e2d", "\u05d0", "\uff21"]))
    separator = rng.choice([".", ".", ".", "\u3002", "\uff0e"])
    host = separator.join(labels)
    if rng.random() < 0.1:
        host += "."
    return host


def ipv4_number(rng):
    value = rng.choice([0, 1, 7, 8, 10, 127, 255, 256, 65535, 65536, 16777215, 16777216, 4294967295,
                        4294967296, rng.randint(0, 2 ** 33)])
    form = rng.random()
    if form < 0.5:
        return str(value)
    if form < 0.75:
        return rng.choice(["0x", "0X"]) + format(value, rng.choice(["x", "X"]))
    if form < 0.9:
        return "0" + format(value, "o")
    return rng.choice(["", "0x", "09", "0xg", "1e2", "08", "0x0x1", "00"])


def ipv4_host(rng):
    host = ".".join(ipv4_number(rng) for _ in range(rng.randint(1, 5)))
    if rng.random() < 0.15:
        host += "."
    if rng.random() < 0.1:
        host = rng.choice(["a.", "foo.", "\uff11", "%31", "\u0661."]) + host
    return host


def ipv6_host(rng):
    pieces = [format(rng.choice([0, 1, 0xffff, 0xabcd, rng.randint(0, 0xffff)]), rng.choice(["x", "X"]))
              for _ in range(rng.randint(1, 9))]
    if rng.random() < 0.5:
        pieces.insert(rng.randint(0, len(pieces)), "")
    text = ":".join(pieces)
    if rng.random() < 0.25:
        text += ":" + ".".join(str(rng.choice([0, 1, 255, 256, 10, 300, "01"])) for _ in range(rng.randint(3, 5)))
    if rng.random() < 0.1:
        text = rng.choice(["::", ":::", "::ffff:", "1::2::3", "::1%25eth0", "0:0:0:0:0:0:0:0:0", "v1.x"]) + text[:6]
    bracketed = "[" + text + "]"
    return bracketed if rng.random() < 0.9 else text


def with_url_around(rng, host):
    scheme = rng.choice(["https", "http", "ws", "wss", "ftp"] if rng.random() < 0.8 else ["file", "foo", "sc", "HTTPS"])
    userinfo = rng.choice(["", "", "", "", "u@", "u:p@", "%40:%3a@", "\u00e9@"])
    port = rng.choice(["", "", "", "", "", ":", ":0", ":443", ":8080", ":65536", ":x"])
    rest = rng.choice(["/", "", "/p/../q", "/a%2fb?c d#e f", "?\u00e9", "#\t", "\\x\\y", "/\u00e9/%zz"])
    return f"{scheme}://{userinfo}{host}{port}{rest}"


def seasoned(rng, text):
    """Tabs, newlines, backslashes and C0 spaces that the parser strips or reads as slashes."""
    roll = rng.random()
    if roll < 0.15:
        position = rng.randint(0, len(text))
        return text[:position] + rng.choice(["\t", "\n", "\r", "\t\n\r"]) + text[position:]
    if roll < 0.25:
        return text.replace("/", "\\", rng.randint(1, 3))
    if roll < 0.3:
        return rng.choice([" ", "\x00", "\x1f", "\t"]) + text + rng.choice([" ", "\x01", ""])
    return text


def relative_input(rng):
    return rng.choice(["", "/", "//", "///", "?", "#", ".", "..", "./a", "../../x", "/c:/y", "c:", "c|/",
                       "a:b", "//h", "//h:99/p", "\\\\h\\p", "/%2e%2e/x", "?q=\u00e9", "#\u00e9", "x y",
                       "//\u00e9.example", "//xn---zca.\u00e9/", "//[::1]", "//1.2.3.4.", "..\\..\\", "/.//p"])


def make_inputs():
    rng = random.Random(SEED)
    wpt = read_wpt_cases()
    inputs = []
    seen = set()

    def add(text, base):
        key = (text, base)
        if key not in seen:
            seen.add(key)
            inputs.append(key)

    for text, base in wpt:
        add(text, base)
    while len(inputs) < INPUTS:
        kind = rng.random()
        base = rng.choice(BASES)
        if kind < 0.35:
            text, wpt_base = rng.choice(wpt)
            base = wpt_base if rng.random() < 0.7 else base
            text = mutate(rng, text)
        elif kind < 0.6:
            text = with_url_around(rng, idna_host(rng))
        elif kind < 0.72:
            text = with_url_around(rng, ipv4_host(rng))
        elif kind < 0.84:
            text = with_url_around(rng, ipv6_host(rng))
        else:
            text = relative_input(rng) + (mutate(rng, "") if rng.random() < 0.5 else "")
            base = rng.choice(BASES[2:])
        add(seasoned(rng, text), base)
    return inputs


def run_parser(command, requests, cwd=None):
    started = time.monotonic()
    done = subprocess.run(command, input=requests, capture_output=True, timeout=TIME_LIMIT, cwd=cwd, check=False)
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')[-2000:]}")
    answers = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
    return answers, time.monotonic() - started


def package_json(name):
    return json.loads((HERE / "node_modules" / name / "package.json").read_text())


def node_version():
    """The Node.js version, and the Unicode version of its ICU."""
    versions = subprocess.run(["node", "-p", "process.version + ' ' + process.versions.unicode"],
                              capture_output=True, text=True, check=True).stdout.split()
    return versions[0], versions[1]


def bundle_reference(folder):
    """reference.js with whatwg-url and its dependencies in one CommonJS file for Node.js NODE_TARGET."""
    bundle = Path(folder) / "reference.js"
    subprocess.run([str(HERE / "node_modules" / ".bin" / "esbuild"), str(HERE / "reference.js"), "--bundle",
                    "--platform=node", f"--target=node{NODE_TARGET}", "--log-level=warning", f"--outfile={bundle}"],
                   check=True, timeout=TIME_LIMIT)
    return bundle


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    cli = str(Path(sys.argv[1]).resolve())
    if not (HERE / "node_modules" / "whatwg-url").is_dir():
        sys.exit("whatwg-url is not installed: run scripts/setup.sh (or npm ci --prefix tests/differential)")

    node, node_unicode = node_version()
    if int(node.lstrip("v").split(".")[0]) < NODE_TARGET:
        print(f"URL differential test skipped: Node.js {node} is older than the reference's bundle needs "
              f"({NODE_TARGET})")
        return
    # tr46 is held at the parser's Unicode version; the reference is told it to judge the runtime's.
    unicode = package_json("tr46")["unicodeVersion"]

    inputs = make_inputs()
    requests = "".join(json.dumps({"input": text, "base": base}) + "\n" for text, base in inputs).encode("utf-8")
    ours, our_time = run_parser([cli], requests)
    with tempfile.TemporaryDirectory(prefix="tideloom-url-reference.") as folder:
        reference, reference_time = run_parser(["node", str(bundle_reference(folder)), unicode], requests)
    if len(ours) != len(inputs) or len(reference) != len(inputs):
        sys.exit(f"answers missing: {len(ours)} and {len(reference)} for {len(inputs)} inputs")

    agreeing = 0
    unjudged = 0
    unexplained = []
    explained = set()
    for (text, base), mine, theirs in zip(inputs, ours, reference):
        if theirs.get("unknown_to_runtime"):
            unjudged += 1
            continue
        if mine == theirs:
            agreeing += 1
            continue
        key = json.dumps([text, base])
        if key in KNOWN_DIFFERENCES:
            explained.add(key)
        else:
            unexplained.append((text, base, mine, theirs))

    judged = len(inputs) - unjudged
    print(f"{agreeing} of {judged} inputs agree with the reference "
          f"(seed {SEED}; ours {our_time:.1f} s, whatwg-url {package_json('whatwg-url')['version']} "
          f"on Node.js {node} {reference_time:.1f} s)")
    if unjudged:
        print(f"{unjudged} of {len(inputs)} inputs not compared: reading them normalises code points that "
              f"Node.js {node}'s Unicode {node_unicode} does not know (the parser's is {unicode}); "
              f"a Node.js on Unicode {unicode} compares them all")
    for text, base, mine, theirs in unexplained[:40]:
        print(f"differs: input {json.dumps(text)} base {json.dumps(base)}: "
              f"ours {json.dumps(mine)}, reference {json.dumps(theirs)}")
    if len(unexplained) > 40:
        print(f"... and {len(unexplained) - 40} more differences")
    stale = sorted(set(KNOWN_DIFFERENCES) - explained)
    for key in stale:
        print(f"listed difference no longer differs: {key}")
    sys.exit(1 if unexplained or stale else 0)


if __name__ == "__main__":
    main()
