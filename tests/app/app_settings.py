#!/usr/bin/env python3
"""Writes and reads the app's settings file for its tests.

  app_settings.py write SETTINGS [--state FILE.mistvale] [KEY=VALUE...]
      writes a settings file: the saved state (as the app keeps it) and the values given
  app_settings.py get SETTINGS KEY       prints the value of KEY ("" when absent)
  app_settings.py param SETTINGS ID      prints parameter ID's value in the saved state
"""

import struct
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def binary_text(data):
    """The framework's "<size>.<data>" text of a memory block, six bits a character."""
    bits = len(data) * 8
    chars = []
    for i in range((bits + 5) // 6):
        v = 0
        for b in range(6):
            p = i * 6 + b
            if p < bits and (data[p >> 3] >> (p & 7)) & 1:
                v |= 1 << b
        chars.append(TABLE[v])
    return "%d.%s" % (len(data), "".join(chars))


def from_binary_text(text):
    size, _, chars = text.partition(".")
    data = bytearray(int(size))
    for i, ch in enumerate(chars):
        v = TABLE.index(ch)
        for b in range(6):
            p = i * 6 + b
            if p < len(data) * 8 and (v >> b) & 1:
                data[p >> 3] |= 1 << (p & 7)
    return bytes(data)


def values(path):
    root = ET.parse(path).getroot()
    return {v.get("name"): v.get("val") for v in root.findall("VALUE")}


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "write":
        entries = []
        rest = sys.argv[3:]
        if rest[:1] == ["--state"]:
            with open(rest[1], "rb") as f:
                entries.append(("filterState", binary_text(f.read())))
            rest = rest[2:]
        for item in rest:
            key, _, value = item.partition("=")
            entries.append((key, value))
        body = "".join("  <VALUE name=%s val=%s/>\n" % (quoteattr(k), quoteattr(v)) for k, v in entries)
        with open(path, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n%s</PROPERTIES>\n' % body)
    elif command == "get":
        print(values(path).get(sys.argv[3], ""))
    elif command == "param":
        block = from_binary_text(values(path)["filterState"])
        magic, size = struct.unpack("<II", block[:8])
        assert magic == 0x21324356, "not a saved state"
        state = ET.fromstring(block[8:8 + size].rstrip(b"\0"))
        for p in state.iter("PARAM"):
            if p.get("id") == sys.argv[3]:
                print(p.get("value"))
                return
        sys.exit("no parameter " + sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
