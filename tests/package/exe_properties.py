#!/usr/bin/env python3
"""Prints what Windows shows of an .exe's version resource, and the version
of its embedded manifest, one "name=value" line each:

    FileVersion#=0.2.0.0            from the fixed part (VS_FIXEDFILEINFO)
    ProductVersion#=0.2.0.0
    Translation=0409 04B0           language and code page of the string table
    040904B0/CompanyName=...        each string of each string table
    manifest/version=0.2.0.0        assemblyIdentity of RT_MANIFEST resource 1

Usage: exe_properties.py FILE.exe. Exit status 1, with a reason on standard
error, when the file is no PE image or its resources are malformed.
"""
import re
import struct
import sys

RT_VERSION = 16
RT_MANIFEST = 24
FIXED_SIGNATURE = 0xFEEF04BD


class Malformed(Exception):
    pass


def u16(data, at):
    if at + 2 > len(data):
        raise Malformed(f"cut short at {at}")
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    if at + 4 > len(data):
        raise Malformed(f"cut short at {at}")
    return struct.unpack_from("<I", data, at)[0]


def resource_section(image):
    """The bytes of the resource section and the address it is loaded at."""
    if image[:2] != b"MZ":
        raise Malformed("no MZ signature")
    pe = u32(image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise Malformed("no PE signature")
    sections = u16(image, pe + 6)
    optional_size = u16(image, pe + 20)
    optional = pe + 24
    magic = u16(image, optional)
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
    if directories < optional:
        raise Malformed(f"unknown optional header magic {magic:#x}")
    resource_rva = u32(image, directories + 2 * 8)
    if resource_rva == 0:
        raise Malformed("no resources")
    table = optional + optional_size
    for n in range(sections):
        entry = table + 40 * n
        address, raw_size, raw_offset = u32(image, entry + 12), u32(image, entry + 16), u32(image, entry + 20)
        if address <= resource_rva < address + raw_size:
            start = raw_offset + resource_rva - address
            return image[start:raw_offset + raw_size], resource_rva
    raise Malformed("the resource directory lies in no section")


def resource(section, base, kind, name=None):
    """The data of the first resource of type `kind` (and ID `name`), any language."""
    def entries(at):
        count = u16(section, at + 12) + u16(section, at + 14)
        for n in range(count):
            yield u32(section, at + 16 + 8 * n), u32(section, at + 20 + 8 * n)

    def subdirectory(at, wanted):
        for ident, target in entries(at):
            if (wanted is None or ident == wanted) and target & 0x80000000:
                return target & 0x7FFFFFFF
        return None

    by_name = subdirectory(0, kind)
    by_language = subdirectory(by_name, name) if by_name is not None else None
    if by_language is None:
        return None
    for _, target in entries(by_language):
        if not target & 0x80000000:
            rva, size = u32(section, target), u32(section, target + 4)
            start = rva - base
            if start < 0 or start + size > len(section):
                raise Malformed("resource data outside the section")
            return section[start:start + size]
    return None


def version_blocks(data, at, end):
    """The nodes of a VS_VERSIONINFO tree: (key, value bytes, value is text, children)."""
    while at + 6 <= end:
        length, value_length, is_text = u16(data, at), u16(data, at + 2), u16(data, at + 4)
        if length < 6 or at + length > end:
            raise Malformed(f"block length {length} at {at}")
        key_end = at + 6
        while u16(data, key_end) != 0:
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = 2 * value_length if is_text else value_length
        value = data[value_at:value_at + value_size]
        children_at = (value_at + value_size + 3) & ~3
        yield key, value, is_text, list(version_blocks(data, children_at, at + length))
        at = (at + length + 3) & ~3


def two_part(high, low):
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def describe_version(data):
    (key, fixed, _, children), = version_blocks(data, 0, u16(data, 0))
    if key != "VS_VERSION_INFO":
        raise Malformed(f"version resource key {key!r}")
    if len(fixed) != 52 or u32(fixed, 0) != FIXED_SIGNATURE:
        raise Malformed("no VS_FIXEDFILEINFO")
    lines = [f"FileVersion#={two_part(u32(fixed, 8), u32(fixed, 12))}",
             f"ProductVersion#={two_part(u32(fixed, 16), u32(fixed, 20))}"]
    for name, _, _, blocks in children:
        for table, value, is_text, strings in blocks:
            if name == "VarFileInfo":
                pairs = [value[i:i + 4] for i in range(0, len(value), 4)]
                lines.append(f"{table}=" + " ".join(f"{u16(p, 0):04X} {u16(p, 2):04X}" for p in pairs))
            elif name == "StringFileInfo":
                for key, text, _, _ in strings:
                    lines.append(f"{table}/{key}={text.decode('utf-16-le').rstrip(chr(0))}")
    return lines


def main():
    if len(sys.argv) != 2:
        print("usage: exe_properties.py FILE.exe", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        image = f.read()
    try:
        section, base = resource_section(image)
        version = resource(section, base, RT_VERSION)
        if version is None:
            raise Malformed("no version resource")
        lines = describe_version(version)
        manifest = resource(section, base, RT_MANIFEST, 1)
        if manifest is None:
            raise Malformed("no manifest resource")
        identity = re.search(rb"<assemblyIdentity\b[^>]*\bversion=\"([^\"]*)\"", manifest)
        lines.append(f"manifest/version={identity.group(1).decode() if identity else ''}")
    except (Malformed, UnicodeDecodeError, ValueError) as problem:
        print(f"{sys.argv[1]}: {problem}", file=sys.stderr)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
