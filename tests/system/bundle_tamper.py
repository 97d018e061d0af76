#!/usr/bin/env python3
"""Rewrites an update bundle the way an attacker or a broken transfer would, for the refusal tests:

  bundle_tamper.py IN OUT flip NAME        one byte of member NAME changed
  bundle_tamper.py IN OUT manifest         the manifest changed after it was signed
  bundle_tamper.py IN OUT drop NAME        member NAME left out
  bundle_tamper.py IN OUT add NAME         an extra member NAME that the manifest does not list"""
import io
import sys
import tarfile


def main():
    source, target, action = sys.argv[1:4]
    name = sys.argv[4] if len(sys.argv) > 4 else ""
    members = []
    with tarfile.open(source) as tar:
        for member in tar.getmembers():
            members.append((member.name, tar.extractfile(member).read()))
    result = []
    for member_name, data in members:
        if action == "flip" and member_name == name:
            data = bytes([data[0] ^ 0x01]) + data[1:]
        if action == "manifest" and member_name == "update.json":
            data = data.replace(b'"update_name": "', b'"update_name": "x')
        if action == "drop" and member_name == name:
            continue
        result.append((member_name, data))
    if action == "add":
        result.append((name, b"not listed"))
    with tarfile.open(target, "w", format=tarfile.USTAR_FORMAT) as tar:
        for member_name, data in result:
            info = tarfile.TarInfo(member_name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))


if __name__ == "__main__":
    main()
