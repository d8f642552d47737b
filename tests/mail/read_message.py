#!/usr/bin/env python3
"""Reads one mail message on standard input with Python's email package and
prints what a mail client would see, one item a line, fields apart by tabs
(backslash, tab, CR and LF escaped): "header NAME VALUE" (decoded), "defect
NAME", "text TEXT" for the first text part (its lines ended by LF), and "attachment FILENAME TYPE
CHARSET HEX" for each attachment. Given file names instead, reads each of
them, its items after a line "message FILENAME"."""
import email
import email.policy
import sys

def esc(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\n", "\\n").replace("\r", "\\r"))


def items(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    lines = []
    for name, value in msg.items():
        lines.append(["header", name, str(value)])
    for d in msg.defects:
        lines.append(["defect", type(d).__name__])
    text_seen = False
    for part in msg.walk():
        if part.is_multipart():
            continue
        for d in part.defects:
            lines.append(["defect", type(d).__name__])
        if part.get_content_disposition() == "attachment":
            lines.append(["attachment", part.get_filename() or "", part.get_content_type(),
                          part.get_content_charset() or "", part.get_payload(decode=True).hex()])
        elif part.get_content_type() == "text/plain" and not text_seen:
            text_seen = True
            lines.append(["text", part.get_content().replace("\r\n", "\n")])
    return lines


def write(lines):
    for fields in lines:
        sys.stdout.write("\t".join(esc(f) for f in fields) + "\n")


if len(sys.argv) > 1:
    for name in sys.argv[1:]:
        with open(name, "rb") as f:
            write([["message", name]] + items(f.read()))
else:
    write(items(sys.stdin.buffer.read()))
