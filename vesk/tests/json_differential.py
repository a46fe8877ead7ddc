#!/usr/bin/env python3
"""vesk's JSON reader against Python's json module, on generated and mutated payloads.

    json_differential.py PROBE [--count N] [--seed S] [CASE]
    json_differential.py --list          the cases, one per line (CTest's names)

PROBE is vesk_json_probe. Every input is given to both; they must agree on the verdict and,
for an object, on its top-level members (text, boolean, or other). Python's json is the
oracle with the reader's documented choices applied: NaN and Infinity are refused, a
leading byte-order mark is skipped, nesting deeper than 16 objects and arrays is TooDeep,
and a text that is no JSON may be refused as NotJson, NotObject or TooDeep alike (the hook
treats all three as an empty payload). Each run draws fresh inputs (the seed is printed;
--seed repeats a run) besides a fixed set of seeds that once caught faults.
"""

import argparse
import json
import random
import subprocess
import sys

MAX_DEPTH = 16
BOM = "\ufeff"


def refuse_constant(name):
    raise ValueError(f"not JSON: {name}")


class Members(list):
    """An object as its (key, value) pairs, duplicates kept: a member that a later one
    of the same key replaces still counts for the nesting of the text."""


def nesting(value):
    """The depth of a parsed value in objects and arrays (a scalar is 0)."""
    deepest, stack = 0, [(value, 1)]
    while stack:
        item, depth = stack.pop()
        if isinstance(item, Members):
            children = [child for _, child in item]
        elif isinstance(item, list):
            children = item
        else:
            continue
        deepest = max(deepest, depth)
        stack.extend((child, depth + 1) for child in children)
    return deepest


def as_bytes(text):
    # A lone surrogate escape is kept in its three-byte form, as the reader keeps it.
    return text.encode("utf-8", "surrogatepass")


def expected(data):
    """The oracle's verdict: ("ok", members), ("NotObject", None) or ("rejected", None)."""
    try:
        text = data.decode("utf-8")
        if text.startswith(BOM):
            text = text[1:]
        value = json.loads(text, parse_constant=refuse_constant, object_pairs_hook=Members)
    except (ValueError, RecursionError):
        return "rejected", None
    if nesting(value) > MAX_DEPTH:
        return "TooDeep", None
    if not isinstance(value, Members):
        return "NotObject", None
    members = {}
    for key, item in value:  # of duplicates, the last one, as the reader keeps it
        if isinstance(item, bool):
            kind = "b1" if item else "b0"
        elif isinstance(item, str):
            kind = "s" + as_bytes(item).hex()
        else:
            kind = "o"
        members[as_bytes(key).hex()] = kind
    return "ok", members


def agrees(data, line):
    verdict, members = expected(data)
    words = line.split(" ")
    if verdict == "rejected":
        return words[0] in ("NotJson", "NotObject", "TooDeep")
    if verdict != "ok":
        return words == [verdict]
    if words[0] != "ok":
        return False
    return dict(word.split("=", 1) for word in words[1:]) == members


# Generation: values the hook may meet, written in every way JSON allows.
KEYS = ["session_id", "stop_hook_active", "transcript_path", "cwd", "", "a", "é", "\U0001f600",
        "session_id\u0000", "\ud83d"]
TEXTS = ["test-session", "", "a\"b", "back\\slash", "tab\there", "line\nbreak", "é", "\u2028",
         "\U0001f600", "\ud83d", "\udc00", "\ud83d\udc00x", "\u0000", "\x7f", "/", "\u00ff"]


def escape_text(rng, text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        choice = rng.random()
        if ch in '"\\' or code < 0x20 or 0xD800 <= code <= 0xDFFF or choice < 0.25:
            short = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n",
                     "\r": "\\r", "\t": "\\t", "/": "\\/"}
            if ch in short and rng.random() < 0.6:
                out.append(short[ch])
            elif code > 0xFFFF:
                high, low = 0xD800 + ((code - 0x10000) >> 10), 0xDC00 + ((code - 0x10000) & 0x3FF)
                out.append(hex_escape(rng, high) + hex_escape(rng, low))
            else:
                out.append(hex_escape(rng, code))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def hex_escape(rng, code):
    digits = f"{code:04x}"
    # Upper- and lower-case hex digits alike.
    return "\\u" + "".join(d.upper() if rng.random() < 0.5 else d for d in digits)


def number(rng):
    forms = ["0", "-0", "1", "-17", "123456789012345678901234567890", "0.5", "-0.0e-999",
             "1e400", "1E+2", "2e-3", "6.02214076E23", str(rng.randint(-10**6, 10**6)),
             repr(rng.uniform(-1e9, 1e9))]
    return rng.choice(forms)


def space(rng):
    return rng.choice(["", "", "", " ", "\n", "\t", "\r\n ", "  "])


def value(rng, depth):
    kind = rng.random()
    if depth < 20 and kind < 0.15:
        return obj(rng, depth + 1)
    if depth < 20 and kind < 0.3:
        items = [value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
        return "[" + space(rng) + ("," + space(rng)).join(items) + space(rng) + "]"
    if kind < 0.55:
        return escape_text(rng, rng.choice(TEXTS) if rng.random() < 0.8 else random_text(rng))
    if kind < 0.75:
        return number(rng)
    return rng.choice(["true", "false", "null"])


def random_text(rng):
    return "".join(chr(rng.choice([rng.randint(0x20, 0x7E), rng.randint(0, 0x1F), rng.randint(0x80, 0x7FF),
                                   rng.randint(0x800, 0xFFFF), rng.randint(0x10000, 0x10FFFF)]))
                   for _ in range(rng.randint(0, 6)))


def obj(rng, depth):
    members = []
    for _ in range(rng.randint(0, 4)):
        key = escape_text(rng, rng.choice(KEYS))
        members.append(key + space(rng) + ":" + space(rng) + value(rng, depth))
    return "{" + space(rng) + ("," + space(rng)).join(members) + space(rng) + "}"


def deep(rng):
    depth = rng.randint(MAX_DEPTH - 2, MAX_DEPTH + 2)
    opener = "".join(rng.choice("[{") for _ in range(depth - 1))
    inner = "1"
    for c in reversed(opener):
        inner = "[" + inner + "]" if c == "[" else '{"k":' + inner + "}"
    return '{"session_id":"s","x":' + inner + "}"


def encode(text):
    return text.encode("utf-8", "surrogatepass")


INTERESTING = [b"{", b"}", b"[", b"]", b",", b":", b'"', b"\\", b"\\u", b"\\ud83d", b"\\udc00",
               b"0", b"9", b"-", b"+", b".", b"e", b"E", b"a", b"F", b"t", b"n", b"\x00", b"\x1f",
               b"\x7f", b"\xc3\xa9", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf0\x9f\x98", b"\xef\xbb\xbf",
               b"NaN", b"Infinity", b" "]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        at = rng.randint(0, len(data))
        action = rng.random()
        if action < 0.3 and data:
            del data[at:at + rng.randint(1, 3)]
        elif action < 0.6:
            data[at:at] = rng.choice(INTERESTING)
        elif action < 0.8 and data:
            data[at:at + 1] = rng.choice(INTERESTING)
        else:
            data = data[:at]
    return bytes(data)


def generate(rng, count):
    inputs = []
    while len(inputs) < count:
        choice = rng.random()
        base = encode(deep(rng) if choice < 0.1 else obj(rng, 1) if choice < 0.9 else value(rng, 1))
        if rng.random() < 0.1:
            base = b"\xef\xbb\xbf" + base
        inputs.append(base if rng.random() < 0.5 else mutate(rng, base))
    return inputs


# One case: the reader against Python's json. Named, so that CTest calls the test
# vesk_json_differential.<case> as it names every test <program>.<test>.
CASES = ("against_python_json",)


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("probe")
    parser.add_argument("case", nargs="?", choices=CASES, default=CASES[0])
    parser.add_argument("--count", type=int, default=4000)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    print(f"seed {seed}")
    inputs = generate(random.Random(seed), args.count)
    # Fixed inputs: the boundaries that random draws reach only now and then.
    inputs += [b'{"a":"\\u00E9\\u00e9"}', b'{"a":"\\uD83D\\uDE00"}', b'{"a":"\\ud83d\\u0041"}',
               b'{"a":"\\ud83d\\ud83d\\ude00"}', b'{"a":"\\udbff\\udfff"}', b'{"a":"\\ud800\\ue000"}',
               b'{"a":"\\', b'{"a":"\\u', b'{"a":"\\u00', b'{"a":"\\u12"}', b'{"a":"\\x"}',
               b'{"a":"\x1f"}', b'{"a":"\x00"}', b'{"a":"\x7f"}', b'{"a":01}', b'{"a":-01}',
               b'{"a":1.}', b'{"a":.1}', b'{"a":1e}', b'{"a":-}', b'{"a":1e+}', b'{"a":tru}',
               b'{"a":NaN}', b'{"a":-Infinity}', b"\xef\xbb\xbf{}", b"{}" + b" " * 3, b"{} x",
               b'{"a":1,}', b'{,}', b'{"a"}', b'{"a" 1}', b"{'a':1}", b'{"a":"\xc0\xaf"}']
    stdin = b"".join(str(len(data)).encode() + b"\n" + data for data in inputs)
    result = subprocess.run([args.probe], input=stdin, capture_output=True, check=True)
    lines = result.stdout.decode().split("\n")[:-1]
    if len(lines) != len(inputs):
        sys.exit(f"the probe answered {len(lines)} of {len(inputs)} inputs")
    disagreements = [(data, line) for data, line in zip(inputs, lines) if not agrees(data, line)]
    for data, line in disagreements[:20]:
        verdict, members = expected(data)
        print(f"DISAGREE on {data!r}\n  vesk:   {line}\n  python: {verdict} {members}")
    print(f"{len(inputs)} inputs, {len(disagreements)} disagreements")
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
