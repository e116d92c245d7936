"""Small reference scenes: a sphere head seen from +z and striped photos written as PNGs."""
import math
import struct
import zlib

import numpy as np


def write_png(path, pixels):
    """pixels: uint8 array (h, w) gray, (h, w, 3) RGB or (h, w, 4) RGBA."""
    pixels = np.ascontiguousarray(pixels, dtype=np.uint8)
    h, w = pixels.shape[:2]
    kind = 0 if pixels.ndim == 2 else (2 if pixels.shape[2] == 3 else 6)
    raw = b"".join(b"\x00" + pixels[y].tobytes() for y in range(h))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, kind, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    return str(path)


def striped_photo(path, width, height, period=5.0):
    x = np.arange(width, dtype=np.float64)
    row = 0.5 + 0.3 * np.sin(2 * math.pi * (x + 0.5) / period)
    gray = np.round(np.tile(row, (height, 1)) * 255).astype(np.uint8)
    return write_png(path, np.repeat(gray[:, :, None], 3, axis=2))


def head_mask(path, width, height, radius):
    mask = np.zeros((height, width), dtype=np.uint8)
    cx, cy = width // 2, height // 2
    mask[max(cy - radius, 0):min(cy + 3 * radius, height), cx - radius:cx + radius] = 255
    return write_png(path, mask)


def sphere_scalp(q, radius=1.0, rings=16, segments=32):
    points, triangles = [], []
    for r in range(rings + 1):
        theta = math.pi * r / rings
        for s in range(segments):
            phi = 2 * math.pi * s / segments
            points.append((radius * math.sin(theta) * math.cos(phi), radius * math.cos(theta),
                           radius * math.sin(theta) * math.sin(phi)))
    for r in range(rings):
        for s in range(segments):
            a, b = r * segments + s, r * segments + (s + 1) % segments
            triangles += [(a, b, a + segments), (b, b + segments, a + segments)]
    return q.ScalpMesh(points, triangles)


def front_camera(focal, width=None, height=None):
    camera = {"rotation": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "position": [0, 0, 5], "focal_px": focal}
    if width is not None:
        camera.update(width=width, height=height)
    return camera


QUICK = dict(orientations=8, scales=2, guide_count=40, shell_resolution=24, crop_to_subject=False, symmetry="none")


# A landmark editor whose photo points are the world points seen by a camera at z = 5 looking down -z.
WORLD = [(x, y, z) for x in (-1, 0, 1) for y in (-1, 1) for z in (-0.5, 0.5)][:10]
FOCAL, W, H = 800.0, 640.0, 480.0


def photo_of(point):
    x, y, z = point
    return (W / 2 + FOCAL * x / (5 - z), H / 2 - FOCAL * y / (5 - z))


def editor_with(q, count, moved=None):
    e = q.ReferencePhotoEditor()
    for i, point in enumerate(WORLD[:count]):
        u, v = photo_of(point)
        if i == moved:
            u += 150.0
        e.add_landmark("photo", (u, v))
        e.add_landmark("mesh", point)
    return e
