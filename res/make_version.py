#!/usr/bin/env python3
"""Writes an executable's version resource as raw bytes, or the same fields
as NSIS definitions for the installer.

The resource compiler writes a terminating zero even for an empty value; the
empty entries here must have no value text at all, so the bytes are built
here instead. Every version field comes from the one version given and the
names below; each executable adds only its file name and description.

    python3 res/make_version.py 1.2.0.0 version.bin
    python3 res/make_version.py 1.2.0.0 follow.bin pellarin-follow "Pellarin companion"
    python3 res/make_version.py --nsis 1.2.0.0 version.nsh
"""
import argparse
import struct

COMPANY = "Marrowby"
PRODUCT = "Pellarin"
COPYRIGHT = "Copyright (C) 2026 Marrowby"
LANGUAGE = 0x0409  # English (United States)
CODE_PAGE = 1200  # UTF-16

VS_FFI_SIGNATURE = 0xFEEF04BD
VS_FFI_STRUCVERSION = 0x00010000
VS_FFI_FILEFLAGSMASK = 0x3F
VOS__WINDOWS32 = 4
VFT_APP = 1


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def block(key, value=b"", value_length=0, text=False, children=b""):
    """One version block: header, key, value, then children, each 4-aligned.

    value_length counts words for text values and bytes for binary ones;
    wLength covers everything but the padding after the last child.
    """
    body = pad4(struct.pack("<HHH", 0, value_length, 1 if text else 0) + utf16z(key))
    if value:
        body = pad4(body + value) if children else body + value
    if children:
        body = pad4(body) + children
    return struct.pack("<H", len(body)) + body[2:]


def children(blocks):
    out = b""
    for b in blocks:
        out = pad4(out) + b
    return out


def string_entry(key, value):
    if value is None:  # present, with no value text, not even a terminator
        return block(key, text=True)
    data = utf16z(value)
    return block(key, data, len(data) // 2, text=True)


def version_parts(version):
    parts = [int(p) for p in version.split(".")]
    return parts + [0] * (4 - len(parts))


def comma_version(version):
    return ", ".join(str(p) for p in version_parts(version))


def version_resource(version, name=PRODUCT, description=PRODUCT):
    parts = version_parts(version)
    ms = parts[0] << 16 | parts[1]
    ls = parts[2] << 16 | parts[3]
    text_version = comma_version(version)

    fixed = struct.pack("<13I", VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, ms, ls, ms, ls, VS_FFI_FILEFLAGSMASK, 0,
                        VOS__WINDOWS32, VFT_APP, 0, 0, 0)
    entries = [
        ("Comments", None),
        ("CompanyName", COMPANY),
        ("FileDescription", description),
        ("FileVersion", text_version),
        ("InternalName", name),
        ("LegalCopyright", COPYRIGHT),
        ("LegalTrademarks", None),
        ("OriginalFilename", name + ".exe"),
        ("PrivateBuild", None),
        ("ProductName", PRODUCT),
        ("ProductVersion", text_version),
        ("SpecialBuild", None),
    ]
    table_key = "%04x%04x" % (LANGUAGE, CODE_PAGE)
    table = block(table_key, text=True, children=children(string_entry(k, v) for k, v in entries))
    string_info = block("StringFileInfo", text=True, children=table)
    translation = block("Translation", struct.pack("<HH", LANGUAGE, CODE_PAGE), 4)
    var_info = block("VarFileInfo", text=True, children=translation)
    return block("VS_VERSION_INFO", fixed, len(fixed), children=children([string_info, var_info]))


def nsis_definitions(version):
    """The installer's version fields, for its version resource."""
    fields = [("PRODUCT", PRODUCT), ("COMPANY", COMPANY), ("COPYRIGHT", COPYRIGHT),
              ("VERSION", ".".join(str(p) for p in version_parts(version))),
              ("TEXT_VERSION", comma_version(version))]
    return "".join('!define %s "%s"\n' % field for field in fields)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nsis", action="store_true", help="write NSIS definitions instead of the resource")
    parser.add_argument("version")
    parser.add_argument("output")
    parser.add_argument("name", nargs="?", default=PRODUCT, help="the file's name without .exe")
    parser.add_argument("description", nargs="?", default=PRODUCT)
    args = parser.parse_args()
    if args.nsis:
        with open(args.output, "w") as f:
            f.write(nsis_definitions(args.version))
        return
    with open(args.output, "wb") as f:
        f.write(version_resource(args.version, args.name, args.description))


if __name__ == "__main__":
    main()
