#!/usr/bin/env python3
"""Writes the executable's version resource as raw bytes.

The resource compiler writes a terminating zero even for an empty value; the
empty entries here must have no value text at all, so the bytes are built
here instead. Every version field comes from the one version given.

    python3 res/make_version.py 1.2.0.0 version.bin
"""
import struct
import sys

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


def version_resource(version):
    parts = [int(p) for p in version.split(".")]
    parts += [0] * (4 - len(parts))
    ms = parts[0] << 16 | parts[1]
    ls = parts[2] << 16 | parts[3]
    comma_version = ", ".join(str(p) for p in parts)

    fixed = struct.pack("<13I", VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, ms, ls, ms, ls, VS_FFI_FILEFLAGSMASK, 0,
                        VOS__WINDOWS32, VFT_APP, 0, 0, 0)
    entries = [
        ("Comments", None),
        ("CompanyName", COMPANY),
        ("FileDescription", PRODUCT),
        ("FileVersion", comma_version),
        ("InternalName", PRODUCT),
        ("LegalCopyright", COPYRIGHT),
        ("LegalTrademarks", None),
        ("OriginalFilename", PRODUCT + ".exe"),
        ("PrivateBuild", None),
        ("ProductName", PRODUCT),
        ("ProductVersion", comma_version),
        ("SpecialBuild", None),
    ]
    table_key = "%04x%04x" % (LANGUAGE, CODE_PAGE)
    table = block(table_key, text=True, children=children(string_entry(k, v) for k, v in entries))
    string_info = block("StringFileInfo", text=True, children=table)
    translation = block("Translation", struct.pack("<HH", LANGUAGE, CODE_PAGE), 4)
    var_info = block("VarFileInfo", text=True, children=translation)
    return block("VS_VERSION_INFO", fixed, len(fixed), children=children([string_info, var_info]))


def main():
    version, output = sys.argv[1], sys.argv[2]
    with open(output, "wb") as f:
        f.write(version_resource(version))


if __name__ == "__main__":
    main()
