#!/usr/bin/env python3
"""Turns a package table file into the C++ source of the launcher's built-in table, and tells the
build what else it takes from a table file.

  generate_payload_table.py LAYOUT_HEADER TABLE_FILE OUT_CPP
  generate_payload_table.py LAYOUT_HEADER TABLE_FILE --installer-size

The first form writes the source; the second prints the size of the installer's row, the room
the test installer must fit in. LAYOUT_HEADER is src/payload/payload_table.h, which names the
installer and the lock file (PAYLOAD_INSTALLER_NAME, PAYLOAD_LOCK_FILE_NAME).

The table file has one row per line: the size in bytes, one space, the file name to the end of
the line; blank lines and lines starting with # are ignored. This script is the build's one
reader of table files. It checks only what the C++ source and the launcher need (the shape of
each row, a size that fits 32 bits, a name of 1 to 255 printable ASCII bytes, a row for the lock
file in some letter case); every other rule of a package table is checked by
`pack_image table --table FILE`, which `make image` runs first.
"""
import os
import re
import sys

NAME_LIMIT = 255  # a name field is 256 bytes with its terminator
SIZE_LIMIT = 1 << 32
ROW = re.compile(rb"(0|[1-9][0-9]*) (.*)")
NAME_DEFINE = re.compile(r'#define (PAYLOAD_[A-Z_]+_NAME) "([^"\\]*)"')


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


def layout_names(header):
    """The names that the layout header `header` defines, as {"PAYLOAD_..._NAME": "name"}."""
    with open(header, encoding="ascii") as text:
        return dict(NAME_DEFINE.findall(text.read()))


def rows_named(rows, name):
    """The indexes of the rows whose name is `name` in any letter case."""
    return [i for i, (_, row_name) in enumerate(rows) if row_name.lower() == name.lower()]


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def source(rows, table_name, lock_file):
    lock_rows = rows_named(rows, lock_file)
    if not lock_rows:
        sys.exit(f"{table_name}: no row for {lock_file} (in any letter case)")
    lines = [
        f"// Generated from {table_name} by cmake/generate_payload_table.py; edit the table file.",
        '#include "payload_table.h"',
        "",
        "namespace {",
        "",
        "// The table as the program image carries it: a header, the rows, and the slot of the",
        "// program image record, which the packing tool fills.",
        "struct CarriedTable {",
        "    PayloadTableHeader header;",
        f"    PayloadEntry rows[{len(rows)}];",
        "    PayloadImageRecord record;",
        "};",
        "",
        "__attribute__((section(PAYLOAD_TABLE_SECTION), used)) const CarriedTable kCarriedTable = {",
        f"    {{PAYLOAD_TABLE_TAG, {len(rows)}, sizeof(PayloadEntry)}},",
        "    {",
    ]
    lines += [f"        {{{size}, {c_string(name)}}}," for size, name in rows]
    lines += [
        "    },",
        "    {},",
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
    if len(sys.argv) != 4:
        sys.exit("usage: generate_payload_table.py LAYOUT_HEADER TABLE_FILE OUT_CPP|--installer-size")
    header, table_path, out_path = sys.argv[1:]
    names = layout_names(header)
    rows = read_rows(table_path)
    table_name = os.path.basename(table_path)
    if out_path == "--installer-size":
        installer = names["PAYLOAD_INSTALLER_NAME"]
        installer_rows = rows_named(rows, installer)
        if not installer_rows:
            sys.exit(f"{table_name}: no row for {installer} (in any letter case)")
        print(rows[installer_rows[0]][0])
        return
    text = source(rows, table_name, names["PAYLOAD_LOCK_FILE_NAME"])
    with open(out_path + ".tmp", "w", encoding="ascii") as out:
        out.write(text)
    os.replace(out_path + ".tmp", out_path)


if __name__ == "__main__":
    main()
