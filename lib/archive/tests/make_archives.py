"""Builds the archives the tar tests extract: with GNU tar and Python's tarfile in their formats,
and crafted ones that try to write outside the destination. Usage: make_archives.py SRC OUT"""
import io
import os
import subprocess
import sys
import tarfile

src, out = sys.argv[1], sys.argv[2]


def gnu_tar(name, *options):
    subprocess.run(["tar", *options, "-f", os.path.join(out, name), "-C", src, "."], check=True)


def python_tar(name, fmt, mode="w", files_only=False, root="."):
    with tarfile.open(os.path.join(out, name), mode, format=fmt) as archive:
        if not files_only:
            archive.add(os.path.join(src, root), arcname=root)
            return
        for folder, _, files in sorted(os.walk(src)):
            for file in sorted(files):
                path = os.path.join(folder, file)
                archive.add(path, arcname=os.path.relpath(path, src), recursive=False)


gnu_tar("gnu.tar", "-c")
gnu_tar("gnu-pax.tgz", "-cz", "--format=pax")
subprocess.run(["tar", "-c", "--format=ustar", "-f", os.path.join(out, "gnu-ustar.tar"), "-C", src, "deep"],
               check=True)
python_tar("py-ustar.tar", tarfile.USTAR_FORMAT, root="deep")
python_tar("py-pax.tar.gz", tarfile.PAX_FORMAT, mode="w:gz")
python_tar("py-gnu.tar", tarfile.GNU_FORMAT)
python_tar("py-files-only.tar", tarfile.PAX_FORMAT, files_only=True)
# Archives that stop inside a file's data: one cut after 5000 of 20000 bytes (after a whole file),
# and one whose header claims 10 GB.
cut = io.BytesIO()
with tarfile.open(fileobj=cut, mode="w", format=tarfile.GNU_FORMAT) as archive:
    for name, data in (("whole.txt", b"whole"), ("cut.bin", b"c" * 20000)):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
with open(os.path.join(out, "cut.tar"), "wb") as file:
    file.write(cut.getvalue()[:3 * 512 + 5000])
huge = tarfile.TarInfo("huge.bin")
huge.size = 10 << 30
with open(os.path.join(out, "huge.tar"), "wb") as file:
    file.write(huge.tobuf(tarfile.GNU_FORMAT) + b"h" * 4096)

with tarfile.open(os.path.join(out, "crafted.tar"), "w", format=tarfile.PAX_FORMAT) as archive:
    def add(name, data=b"x", kind=tarfile.REGTYPE, link="", pax=None):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.linkname = link
        info.size = len(data) if kind == tarfile.REGTYPE else 0
        if pax:
            info.pax_headers = pax
        archive.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)

    add("/", kind=tarfile.DIRTYPE)
    add("./", kind=tarfile.DIRTYPE)
    add("good/a.txt", b"good")
    add("../escape.txt")
    add("/abs.txt")
    add("good/../../up.txt")
    add("back\\slash.txt")
    add("sym", kind=tarfile.SYMTYPE, link="/etc/passwd")
    add("hard", kind=tarfile.LNKTYPE, link="good/a.txt")
    add("placeholder.txt", pax={"path": "nul\x00name.txt"})
    add("fifo", kind=tarfile.FIFOTYPE)
    add("./good/./b.txt", b"after")
