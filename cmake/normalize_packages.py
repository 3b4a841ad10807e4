"""Makes a package that cpack made depend on its files and the given time
alone: normalize_packages.py EPOCH PACKAGE...

- .tar.gz and .zip: rewritten with the members sorted by name, every time
  EPOCH (a .zip's in UTC), root as owner, mode 0755 for folders and
  programs and 0644 for other files, no other metadata; gzip's header holds
  no name and no time.
- .deb: the outer ar archive's headers get EPOCH, root and mode 0644; the
  members (debian-binary, control.tar.gz, data.tar.gz), which cpack already
  writes sorted with these times and owners, are kept byte for byte.
"""

import gzip
import io
import sys
import tarfile
import time
import zipfile

AR_MAGIC = b"!<arch>\n"
AR_HEADER = 60


def mode_of(is_folder, mode):
    return 0o755 if is_folder or mode & 0o111 else 0o644


def normalize_tar_gz(path, epoch):
    with tarfile.open(path, "r:gz") as source:
        members = [(member, source.extractfile(member).read() if member.isfile() else None)
                   for member in source.getmembers()]
    output = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=output, mtime=0) as compressed, \
            tarfile.open(fileobj=compressed, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for member, data in sorted(members, key=lambda pair: pair[0].name):
            if not (member.isfile() or member.isdir()):
                raise SystemExit(f"{path}: {member.name} is neither a file nor a folder")
            member.mtime = epoch
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            member.mode = mode_of(member.isdir(), member.mode)
            member.pax_headers = {}
            tar.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as file:
        file.write(output.getvalue())


def normalize_zip(path, epoch):
    # A .zip's times, which name no zone, run from 1980 on in two-second
    # steps: EPOCH's in UTC.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path) as source:
        members = [(info, source.read(info)) for info in source.infolist()]
    output = io.BytesIO()
    with zipfile.ZipFile(output, "w") as archive:
        for info, data in sorted(members, key=lambda pair: pair[0].filename):
            entry = zipfile.ZipInfo(info.filename, date_time=stamp)
            entry.create_system = 3
            folder = info.is_dir()
            entry.external_attr = ((0o040000 if folder else 0o100000) | mode_of(folder, info.external_attr >> 16)) << 16
            if folder:
                entry.external_attr |= 0x10
            entry.compress_type = zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED
            archive.writestr(entry, data, compresslevel=9)
    with open(path, "wb") as file:
        file.write(output.getvalue())


def normalize_deb(path, epoch):
    with open(path, "rb") as file:
        data = bytearray(file.read())
    if not data.startswith(AR_MAGIC):
        raise SystemExit(f"{path}: not an ar archive")
    at = len(AR_MAGIC)
    while at < len(data):
        header = data[at:at + AR_HEADER]
        if len(header) != AR_HEADER or header[58:60] != b"`\n":
            raise SystemExit(f"{path}: broken ar header at byte {at}")
        size = int(header[48:58])
        # mtime (12 bytes), owner and group (6 each), mode (8), in decimal and octal.
        data[at + 16:at + 48] = b"%-12d%-6d%-6d%-8o" % (epoch, 0, 0, 0o100644)
        at += AR_HEADER + size + size % 2
    with open(path, "wb") as file:
        file.write(data)


def main(arguments):
    epoch, packages = int(arguments[0]), arguments[1:]
    for path in packages:
        if path.endswith(".tar.gz"):
            normalize_tar_gz(path, epoch)
        elif path.endswith(".zip"):
            normalize_zip(path, epoch)
        elif path.endswith(".deb"):
            normalize_deb(path, epoch)
        else:
            raise SystemExit(f"{path}: no way to normalize this kind of package")


if __name__ == "__main__":
    main(sys.argv[1:])
