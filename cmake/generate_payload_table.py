#!/usr/bin/env python3
"""Turns a package table file into the C++ source of the launcher's built-in table.

  generate_payload_table.py TABLE_FILE OUT_CPP

The table file has one row per line: the size in bytes, one space, the file name to the end of
the line; blank lines and lines starting with # are ignored. This script checks only what the
C++ source and the launcher need (the shape of each row, a size that fits 32 bits, a name of 1
to 255 printable ASCII bytes, a row for _ISDEL.EXE in some letter case); every other rule of a
package table is checked by `pack_image table --table FILE`, which `make image` runs first.
"""
import os
import re
import sys

NAME_LIMIT = 255  # a name field is 256 bytes with its terminator
SIZE_LIMIT = 1 << 32
LOCK_FILE = "_isdel.exe"  # the file whose lock the watcher follows, in any letter case
ROW = re.compile(rb"(0|[1-9][0-9]*) (.*)")


def fail(path, line_number, reason):
    sys.exit(f"{path}:{line_number}: {reason}")


def read_rows(path):
    """Returns the (size, name) rows of the table file at `path`, or exits naming the line."""
    with open(path, "rb") as table:
        text = table.read()
    rows = []
    for number, line in enumerate(text.split(b"\n"), start=1):
        if line.strip(b" \t") == b"" or line.startswith(b"#"):
            continue
        match = ROW.fullmatch(line)
        if match is None:
            fail(path, number, "expected the size in bytes, one space and the file name")
        size, name = int(match.group(1)), match.group(2)
        if size >= SIZE_LIMIT:
            fail(path, number, f"size {size}: a package file must be under 4 GiB")
        if not name or len(name) > NAME_LIMIT:
            fail(path, number, f"the name must be 1 to {NAME_LIMIT} bytes long")
        if any(byte < 0x20 or byte > 0x7E for byte in name):
            fail(path, number, "the name must be printable ASCII")
        rows.append((size, name.decode("ascii")))
    return rows


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def source(rows, table_name):
    lock_rows = [i for i, (_, name) in enumerate(rows) if name.lower() == LOCK_FILE]
    if not lock_rows:
        sys.exit(f"{table_name}: no row for _ISDEL.EXE (in any letter case)")
    lines = [
        f"// Generated from {table_name} by cmake/generate_payload_table.py; edit the table file.",
        '#include "payload_table.h"',
        "",
        "namespace {",
        "",
        "// The table as the program image carries it: a header, then the rows.",
        "struct CarriedTable {",
        "    PayloadTableHeader header;",
        f"    PayloadEntry rows[{len(rows)}];",
        "};",
        "",
        "__attribute__((section(PAYLOAD_TABLE_SECTION), used)) const CarriedTable kCarriedTable = {",
        f"    {{PAYLOAD_TABLE_TAG, {len(rows)}, sizeof(PayloadEntry)}},",
        "    {",
    ]
    lines += [f"        {{{size}, {c_string(name)}}}," for size, name in rows]
    lines += [
        "    },",
        "};",
        "",
        "}  // namespace",
        "",
        f"const int kPayloadFileCount = {len(rows)};",
        "const PayloadEntry* const kPayloadFiles = kCarriedTable.rows;",
        f"const int kInstallerLockRow = {lock_rows[0]};",
        "",
    ]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: generate_payload_table.py TABLE_FILE OUT_CPP")
    table_path, out_path = sys.argv[1], sys.argv[2]
    text = source(read_rows(table_path), os.path.basename(table_path))
    with open(out_path + ".tmp", "w", encoding="ascii") as out:
        out.write(text)
    os.replace(out_path + ".tmp", out_path)


if __name__ == "__main__":
    main()
