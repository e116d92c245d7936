"""Ptex files built byte by byte for the tests (8-bit, quad meshes, level 0 only)."""

import struct
import zlib


def _face_header(size, encoding):
    return struct.pack("<I", size | (encoding << 30))


def build_ptex(faces, channels=1, alpha=-1, data_type=0):
    """faces: ("constant", texel bytes) or ("zipped", log_w, log_h, planar bytes)."""
    info, headers, constants, blocks = b"", b"", b"", []
    for face in faces:
        if face[0] == "constant":
            info += bytes([0, 0, 0, 1]) + bytes(16)
            headers += _face_header(0, 0)
            constants += bytes(face[1])
            blocks.append(b"")
        else:
            _, log_w, log_h, planar = face
            block = zlib.compress(bytes(planar))
            info += bytes([log_w, log_h, 0, 0]) + bytes(16)
            headers += _face_header(len(block), 1)
            constants += bytes(channels)
            blocks.append(block)
    info_block, constant_block, header_block = zlib.compress(info), zlib.compress(constants), zlib.compress(headers)
    out = b"Ptex" + struct.pack("<IIIiHHII", 1, 1, data_type, alpha, channels, 1, len(faces), 0)
    out += struct.pack("<III", len(info_block), len(constant_block), 16) + bytes(20)
    out += info_block + constant_block
    out += struct.pack("<QII", len(header_block) + sum(len(b) for b in blocks), len(header_block), len(faces))
    out += header_block + b"".join(blocks)
    return out
