#!/usr/bin/env python3
"""Writes the update package fixtures of the updater's tests with Python's zipfile.

Usage: make_packages.py OUT_DIR EXE_NAME [NAME...]
Each fixture is OUT_DIR/<name>.zip (only the NAMEs given, when any); a few are damaged
afterwards at known byte places.
"""
import io
import struct
import sys
import zipfile

out, exe = sys.argv[1], sys.argv[2]
WANTED = set(sys.argv[3:])


def wanted(name):
    return not WANTED or name in WANTED
EXE_BODY = b"#!/bin/sh\necho new program\n"


def write(name, entries, comment=b"", method=zipfile.ZIP_DEFLATED, stream=False):
    """entries: list of (name, bytes or None for a folder, method or None)."""
    buf = io.BytesIO()

    class Unseekable:
        def write(self, data):
            return buf.write(data)

        def flush(self):
            pass

    target = Unseekable() if stream else buf
    with zipfile.ZipFile(target, "w", method, compresslevel=1) as z:
        for entry_name, data, entry_method in entries:
            if data is None:
                z.writestr(zipfile.ZipInfo(entry_name), b"")
            else:
                info = zipfile.ZipInfo(entry_name, (2024, 1, 1, 0, 0, 0))
                info.compress_type = entry_method if entry_method is not None else method
                z.writestr(info, data)
        z.comment = comment
    data = buf.getvalue()
    save(name, data)
    return bytearray(data)


def save(name, data):
    if not wanted(name):
        return
    with open(f"{out}/{name}.zip", "wb") as f:
        f.write(bytes(data))


def basic(extra=()):
    return [("pkg/", None, None), (f"pkg/{exe}", EXE_BODY, None),
            ("pkg/assets/fonts/a.ttf", b"font" * 100, None)] + list(extra)


def central(data, name):
    """Offset of the central directory header of the entry called name."""
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        n, e, c = struct.unpack_from("<HHH", data, at + 28)
        if data[at + 46:at + 46 + n] == name:
            return at
        at = data.find(b"PK\x01\x02", at + 46 + n + e + c)
    raise KeyError(name)


def local(data, name):
    return struct.unpack_from("<I", data, central(data, name) + 42)[0]


# Packages that install.
write("deflated", basic())
write("stored", basic(), method=zipfile.ZIP_STORED)
write("first_entry_file", [("pkg/readme.txt", b"hola", None), (f"pkg/{exe}", EXE_BODY, None)])
write("data_descriptors", basic(), stream=True)
write("long_comment", basic(), comment=b"c" * 65535)
write("double_slash", basic([("pkg/docs//notes.txt", b"notes", None)]))
write("player_data", basic([("pkg/config.ini", b"[Video]\nx=1\n", None), ("pkg/saves/a.srm", b"new", None),
                            ("pkg/rom/juego.sfc", b"rom", None), ("pkg/Keybinds.ini", b"k", None),
                            ("pkg/mods/preloaded/state.toml", b"s", None), ("pkg/rom.cfg", b"r", None),
                            ("pkg/screenshots/shot.bmp", b"b", None), ("pkg/last_run_report.json", b"{}", None),
                            ("pkg/crash_report_20250101_101010.json", b"{}", None),
                            ("pkg/vantorix-desktop.ini", b"[Sound]\n", None),
                            ("pkg/vantorix-desktop.keybinds.ini", b"k", None),
                            ("pkg/assets/launcher/logo.png", b"p", None)]))
if wanted("exactly_64mib"):
    write("exactly_64mib", basic([("pkg/big.bin", bytes(64 << 20), None)]))
d = write("local_header_differs", basic())
at = local(d, f"pkg/{exe}".encode())
struct.pack_into("<III", d, at + 14, 0x12345678, 7, 9)
save("local_header_differs", d)

# Packages with a bad structure or name.
save("too_short", write("empty", [])[:21])
write("no_folder", [(exe, EXE_BODY, None)])
write("absolute", [(f"/pkg/{exe}", EXE_BODY, None)])
for label, bad in [("dotdot", "../x"), ("inner_dotdot", "a/../b"), ("dot", "./a"), ("backslash", "a\\b"),
                   ("drive", "C:x"), ("rooted", "/x")]:
    write("name_" + label, basic([("pkg/" + bad, b"x", None)]))
write("duplicate", basic([("pkg/a.txt", b"1", None), ("pkg/a.txt", b"2", None)]))
write("case_collision", basic([("pkg/Readme.txt", b"1", None), ("pkg/README.TXT", b"2", None)]))
write("file_and_folder", basic([("pkg/a", b"1", None), ("pkg/a/b", b"2", None)]))
write("two_top_folders", basic([("other/x.txt", b"1", None)]))
d = write("nul_name", basic([("pkg/aXb", b"1", None)]))
for at in (central(d, b"pkg/aXb"), local(d, b"pkg/aXb")):
    offset = 46 if d[at:at + 4] == b"PK\x01\x02" else 30
    d[at + offset + 5] = 0
save("nul_name", d)
write("no_exe", [("pkg/readme.txt", b"hola", None)])
write("exe_in_subfolder", [("pkg/", None, None), (f"pkg/bin/{exe}", EXE_BODY, None)])
write("exe_other_case", [("pkg/", None, None), (f"pkg/{exe.upper()}", EXE_BODY, None)])
d = write("end_record_far", basic())
save("end_record_far", d + bytes(70000))
save("truncated", write("truncated", basic())[:60])
# A zip bomb by count: nine entries that declare 60 MiB each, together over the cap.
d = write("bomb_total", basic([(f"pkg/z{i}.bin", b"z", None) for i in range(9)]))
for i in range(9):
    struct.pack_into("<I", d, central(d, f"pkg/z{i}.bin".encode()) + 24, 60 << 20)
save("bomb_total", d)

# Packages with a damaged entry.
if wanted("over_64mib"):
    write("over_64mib", basic([("pkg/big.bin", bytes((64 << 20) + 1), None)]))
d = write("bad_crc", basic())
at = central(d, b"pkg/assets/fonts/a.ttf")
struct.pack_into("<I", d, at + 16, struct.unpack_from("<I", d, at + 16)[0] ^ 1)
save("bad_crc", d)
# A member that inflates into more than it declares.
d = write("inflates_longer", basic([("pkg/grow.bin", bytes(1 << 20), None)]))
struct.pack_into("<I", d, central(d, b"pkg/grow.bin") + 24, 1000)
save("inflates_longer", d)
d = write("stored_sizes_differ", basic([("pkg/s.bin", b"stored!", zipfile.ZIP_STORED)]))
struct.pack_into("<I", d, central(d, b"pkg/s.bin") + 20, 6)
save("stored_sizes_differ", d)
# A deflated entry whose data was cut to nothing, and one that truly holds 0 compressed bytes
# (an empty stored entry relabelled as deflated in both headers): neither is a deflate stream.
d = write("deflated_data_cut", basic([("pkg/e.bin", b"some data here", None)]))
struct.pack_into("<I", d, central(d, b"pkg/e.bin") + 20, 0)
save("deflated_data_cut", d)
d = write("deflated_empty_data", basic([("pkg/e.bin", b"", zipfile.ZIP_STORED)]))
struct.pack_into("<H", d, central(d, b"pkg/e.bin") + 10, zipfile.ZIP_DEFLATED)
struct.pack_into("<H", d, local(d, b"pkg/e.bin") + 8, zipfile.ZIP_DEFLATED)
save("deflated_empty_data", d)
write("bzip2_method", basic([("pkg/b.bin", b"bzip" * 50, zipfile.ZIP_BZIP2)]))
d = write("data_outside", basic())
struct.pack_into("<I", d, central(d, b"pkg/assets/fonts/a.ttf") + 20, 1 << 30)
save("data_outside", d)
