#!/usr/bin/env python3
"""Rewrites a .zip or .tar.gz so that its bytes depend on its contents only:
entries in name order, owned by root (0:0), mode 755 for folders and
programs and 644 for the rest, every date the given time (the last commit's),
no time or name in the gzip header.

Usage: normalise_archive.py EPOCH ARCHIVE... (CPack runs it on each package
it made; see cpack_post_build.cmake). Exit status 1 with a reason on standard
error for an archive of another kind.
"""
import gzip
import io
import sys
import tarfile
import time
import zipfile


def normal_mode(mode, is_folder):
    return 0o755 if is_folder or mode & 0o111 else 0o644


def normalise_tar_gz(path, epoch):
    with tarfile.open(path, "r:gz") as source:
        members = sorted(source.getmembers(), key=lambda member: member.name)
        contents = {m.name: source.extractfile(m).read() for m in members if m.isfile()}
    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as target:
        for member in members:
            if not (member.isfile() or member.isdir()):
                raise ValueError(f"{member.name}: neither a file nor a folder")
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            member.mtime = epoch
            member.mode = normal_mode(member.mode, member.isdir())
            data = contents.get(member.name)
            target.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as file, gzip.GzipFile(
        filename="", mode="wb", fileobj=file, mtime=0, compresslevel=9
    ) as compressed:
        compressed.write(packed.getvalue())


def normalise_zip(path, epoch):
    # A zip stores local time without a zone; the commit's time in UTC is
    # taken, and no earlier than 1980, the first time a zip can hold.
    date_time = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path) as source:
        entries = [(info, source.read(info)) for info in source.infolist()]
    entries.sort(key=lambda entry: entry[0].filename)
    with zipfile.ZipFile(path, "w") as target:
        for old, data in entries:
            info = zipfile.ZipInfo(old.filename, date_time)
            info.create_system = 3  # Unix, so that the modes below count
            is_folder = old.is_dir()
            mode = normal_mode(old.external_attr >> 16, is_folder)
            info.external_attr = ((0o040000 if is_folder else 0o100000) | mode) << 16
            if is_folder:
                info.external_attr |= 0x10  # the MS-DOS folder bit
            info.compress_type = zipfile.ZIP_DEFLATED
            target.writestr(info, data, compresslevel=9)


def main(arguments):
    if len(arguments) < 2 or not arguments[0].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    epoch = int(arguments[0])
    for path in arguments[1:]:
        if path.endswith(".tar.gz"):
            normalise_tar_gz(path, epoch)
        elif path.endswith(".zip"):
            normalise_zip(path, epoch)
        else:
            print(f"normalise_archive.py: {path}: not a .zip or .tar.gz", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
