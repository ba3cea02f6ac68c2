#!/usr/bin/env python3
"""Makes the GIF fixtures of the GIF reader tests and their expected indices.

Run by hand (not at test time) on a Debian machine with ImageMagick and GDAL:
    apt-get install imagemagick gdal-bin
    python3 make_gif_fixtures.py
Images come from established encoders (ImageMagick's convert, GDAL's GIF
driver); only deferred.gif, whose code stream never clears a full table (no
Debian encoder writes that), is encoded here. The expected palette indices
<name>.idx ("width height", then one line of indices per row) are decoded by
GDAL, never taken from the pixels fed to the encoder, since an encoder may
reorder the palette. A small LZW walk checks that each image has the property
it is kept for (12-bit codes, a code naming the entry being defined, ...).
"""
import os
import random
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(*args):
    # No .aux.xml side files next to the fixtures.
    subprocess.run(args, check=True, env=dict(os.environ, GDAL_PAM_ENABLED="NO"))


def write_ppm(path, width, height, pixels, colour):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(b"".join(bytes(colour(p)) for p in pixels))


def write_ascii_grid(path, width, height, pixels):
    with open(path, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ncellsize 1\n" % (width, height))
        for r in range(height):
            f.write(" ".join(str(p) for p in pixels[r * width:(r + 1) * width]) + "\n")


def colour(i):
    # 256 distinct colours, so that the encoder keeps every index apart.
    return (i, (i * 97 + 13) % 256, (i * 59 + 101) % 256)


def gdal_indices(gif, band, tmp):
    # PNM keeps the raster order of the file (an ASCII grid would be turned
    # north-up by the default geotransform of an unreferenced image).
    pgm = os.path.join(tmp, "out.pgm")
    run("gdal_translate", "-q", "-b", str(band), "-of", "PNM", gif, pgm)
    with open(pgm, "rb") as f:
        raw = f.read()
    fields = raw.split(maxsplit=4)
    assert fields[0] == b"P5" and fields[3] == b"255"
    width, height = int(fields[1]), int(fields[2])
    data = list(raw[len(raw) - width * height:])
    return width, height, data


def write_idx(name, width, height, data):
    with open(os.path.join(HERE, name + ".idx"), "w") as f:
        f.write("%d %d\n" % (width, height))
        for r in range(height):
            f.write(" ".join(str(v) for v in data[r * width:(r + 1) * width]) + "\n")


def lzw_walk(path):
    """Per frame: minimum code size, widest code, clear codes after the
    first code, codes that name the entry being defined, whether a full
    table was used without a clear code."""
    data = open(path, "rb").read()
    pos = 13
    flags = data[10]
    if flags & 0x80:
        pos += 3 * (1 << ((flags & 7) + 1))
    frames = []
    while True:
        b = data[pos]
        pos += 1
        if b == 0x3B:
            return frames
        if b == 0x21:
            pos += 1
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
            continue
        assert b == 0x2C
        flags = data[pos + 8]
        pos += 9
        if flags & 0x80:
            pos += 3 * (1 << ((flags & 7) + 1))
        m = data[pos]
        pos += 1
        stream = bytearray()
        while data[pos]:
            stream += data[pos + 1:pos + 1 + data[pos]]
            pos += data[pos] + 1
        pos += 1
        clear, end = 1 << m, (1 << m) + 1
        width, size, first = m + 1, clear + 2, True
        info = {"m": m, "widest": width, "clears": 0, "kwkwk": 0, "full_without_clear": 0}
        bits = nbits = 0
        seen_code = False
        for byte in stream:
            bits |= byte << nbits
            nbits += 8
            done = False
            while nbits >= width:
                code = bits & ((1 << width) - 1)
                bits >>= width
                nbits -= width
                if code == clear:
                    if seen_code:
                        info["clears"] += 1
                    width, size, first = m + 1, clear + 2, True
                    continue
                seen_code = True
                if code == end:
                    done = True
                    break
                if first:
                    first = False
                    continue
                if size == 4096:
                    info["full_without_clear"] += 1
                    continue
                if code == size:
                    info["kwkwk"] += 1
                size += 1
                if size == (1 << width) and width < 12:
                    width += 1
                info["widest"] = max(info["widest"], width)
            if done:
                break
        frames.append(info)


def encode_deferred(path, width, height, pixels):
    """GIF with minimum code size 8 whose stream sends no clear code at all,
    neither at its start nor when the table is full (the standard allows
    both)."""
    m = 8
    end = 257
    codes = []
    table = {bytes([i]): i for i in range(256)}
    size, cw = 258, 9
    w = b""
    for p in pixels:
        wc = w + bytes([p])
        if wc in table:
            w = wc
            continue
        codes.append((table[w], cw))
        if size < 4096:
            table[wc] = size
            size += 1
            # The decoder defines each entry one code later, so it widens
            # its codes when this table has one entry more than 2^cw.
            if size == (1 << cw) + 1 and cw < 12:
                cw += 1
        w = bytes([p])
    codes.append((table[w], cw))
    codes.append((end, cw))
    out = bytearray()
    bits = nbits = 0
    for code, n in codes:
        bits |= code << nbits
        nbits += n
        while nbits >= 8:
            out.append(bits & 255)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 255)
    gif = bytearray(b"GIF89a")
    gif += bytes([width & 255, width >> 8, height & 255, height >> 8, 0xF7, 0, 0])
    for i in range(256):
        gif += bytes(colour(i))
    gif += bytes([0x2C, 0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, 0, m])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        gif += bytes([len(chunk)]) + chunk
    gif += b"\x00;"
    with open(path, "wb") as f:
        f.write(gif)


def main():
    rnd = random.Random(20240614)
    with tempfile.TemporaryDirectory() as tmp:
        # 256 colours in noise: the table fills, codes reach 12 bits and the
        # encoder clears it in mid-stream; index 255 (no data) occurs.
        w, h = 64, 64
        px = [rnd.randrange(256) for _ in range(w * h)]
        px[:256] = list(range(256))
        write_ppm(os.path.join(tmp, "a.ppm"), w, h, px, colour)
        run("convert", os.path.join(tmp, "a.ppm"), "+dither", os.path.join(HERE, "random256.gif"))

        # 16 colours in long runs: a 48-byte global table, and codes that name
        # the entry being defined.
        w, h = 48, 20
        px = []
        for r in range(h):
            for c in range(w):
                px.append((r // 3 + (c // 12) * 5) % 16 if r % 7 else 9)
        write_ppm(os.path.join(tmp, "b.ppm"), w, h, px, colour)
        run("convert", os.path.join(tmp, "b.ppm"), "+dither", os.path.join(HERE, "runs16.gif"))

        # Two frames with their own palettes: the second frame carries a local
        # colour table and overwrites the first.
        w, h = 12, 9
        f1 = [rnd.randrange(4) for _ in range(w * h)]
        f2 = [rnd.randrange(6) for _ in range(w * h)]
        write_ppm(os.path.join(tmp, "c1.ppm"), w, h, f1, lambda i: (255 - 60 * i, 10 * i, 3))
        write_ppm(os.path.join(tmp, "c2.ppm"), w, h, f2, lambda i: (10 + i, 90 + 20 * i, 200 - 7 * i))
        run("convert", os.path.join(tmp, "c1.ppm"), os.path.join(tmp, "c2.ppm"), "+dither",
            os.path.join(HERE, "local.gif"))

        # A full table used on without a clear code.
        w, h = 80, 80
        px = [rnd.randrange(256) for _ in range(w * h)]
        encode_deferred(os.path.join(HERE, "deferred.gif"), w, h, px)
        deferred_truth = px

        # Known indices, written by GDAL's GIF driver (index = value), for the
        # value conversion and for the bilinear resampling of a plane.
        w, h = 5, 4
        px = [0, 1, 126, 127, 128,
              129, 200, 250, 251, 254,
              255, 10, 20, 30, 40,
              50, 60, 70, 80, 90]
        write_ascii_grid(os.path.join(tmp, "d.asc"), w, h, px)
        run("gdal_translate", "-q", "-ot", "Byte", "-of", "GIF", os.path.join(tmp, "d.asc"),
            os.path.join(HERE, "values.gif"))
        values_truth = px
        w, h = 10, 8
        px = [3 * c + 7 * (h - 1 - r) for r in range(h) for c in range(w)]
        write_ascii_grid(os.path.join(tmp, "e.asc"), w, h, px)
        run("gdal_translate", "-q", "-ot", "Byte", "-of", "GIF", os.path.join(tmp, "e.asc"),
            os.path.join(HERE, "plane.gif"))
        plane_truth = px

        for name, band in (("random256", 1), ("runs16", 1), ("local", 2), ("deferred", 1),
                           ("values", 1), ("plane", 1)):
            width, height, data = gdal_indices(os.path.join(HERE, name + ".gif"), band, tmp)
            write_idx(name, width, height, data)
            print(name, width, height, lzw_walk(os.path.join(HERE, name + ".gif")))
            if name == "deferred":
                assert data == deferred_truth, "GDAL disagrees with the encoded pixels"
            if name == "values":
                assert data == values_truth
            if name == "plane":
                assert data == plane_truth

    walk = lzw_walk(os.path.join(HERE, "random256.gif"))[0]
    assert walk["widest"] == 12 and walk["clears"] >= 1
    assert lzw_walk(os.path.join(HERE, "runs16.gif"))[0]["kwkwk"] > 0
    assert lzw_walk(os.path.join(HERE, "runs16.gif"))[0]["m"] == 4
    runs16 = open(os.path.join(HERE, "runs16.gif"), "rb").read()
    assert runs16[10] & 0x87 == 0x83  # a global table of 16 entries (48 bytes)
    local = open(os.path.join(HERE, "local.gif"), "rb").read()
    assert local.count(b"\x2c\x00\x00\x00\x00") == 2
    walk = lzw_walk(os.path.join(HERE, "deferred.gif"))[0]
    assert walk["widest"] == 12 and walk["clears"] == 0 and walk["full_without_clear"] > 0


if __name__ == "__main__":
    main()
