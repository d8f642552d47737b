#!/usr/bin/env python3
"""Reads appgen's export on standard input with Python's own parsers and
prints what a script would get, one item a line, fields apart by tabs
(backslash, tab, CR and LF escaped).

read_export.py json: each line through json.loads; per object "record",
then "KEY VALUE" for each key but answers (a string as s:TEXT, a number as
n:N, true and false as b:true and b:false, null as null), then "answer FIELD
TEXT" for each answer, then "KEY VALUE" for each key after the answers. A
line that is not one JSON object with exactly the keys file, kind, time,
size, source, mailed, answers, state, decided_by, decided_at, note (in that
order, none twice) gives "defect WHAT".

read_export.py csv: the whole input through csv.reader (strict); each row
as "row CELL CELL ...", an empty row (between sections) as "gap"; a row
whose cell count differs from its section's header gives "defect WHAT"."""
import csv
import io
import json
import sys

KEYS = ["file", "kind", "time", "size", "source", "mailed", "answers",
        "state", "decided_by", "decided_at", "note"]
ANSWERS = KEYS.index("answers")


def esc(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\n", "\\n").replace("\r", "\\r"))


def out(*fields):
    sys.stdout.write("\t".join(esc(f) for f in fields) + "\n")


def value(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "b:true" if v else "b:false"
    if isinstance(v, int):
        return "n:%d" % v
    if isinstance(v, str):
        return "s:" + v
    return "?:" + repr(v)


def pairs_once(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        out("defect", "a key twice")
    return dict(pairs)


def read_json(raw):
    text = raw.decode("utf-8")  # strict: a byte that is no UTF-8 fails
    if text and not text.endswith("\n"):
        out("defect", "the last line has no line end")
    for line in text.split("\n")[:-1] if text else []:
        obj = json.loads(line, object_pairs_hook=pairs_once)
        if not isinstance(obj, dict) or list(obj.keys()) != KEYS:
            out("defect", "keys " + repr(list(obj.keys()) if isinstance(obj, dict) else obj))
            continue
        out("record")
        for key in KEYS[:ANSWERS]:
            out(key, value(obj[key]))
        for name, answer in obj["answers"].items():
            out("answer", name, value(answer))
        for key in KEYS[ANSWERS + 1:]:
            out(key, value(obj[key]))


def read_csv(raw):
    text = raw.decode("utf-8")
    header = None
    for row in csv.reader(io.StringIO(text, newline=""), strict=True):
        if not row:
            out("gap")
            header = None
            continue
        if header is None:
            header = row
        elif len(row) != len(header):
            out("defect", "%d cells under a header of %d" % (len(row), len(header)))
        out("row", *row)


sys.stdout.reconfigure(encoding="utf-8", newline="\n")
(read_json if sys.argv[1] == "json" else read_csv)(sys.stdin.buffer.read())
