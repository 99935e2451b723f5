#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small valid input (or one with a single deliberate flaw) that leads the fuzzer
past the first checks of its loader. Run it again after a table layout changes:
    python3 fuzz/make_corpus.py
"""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def u8(v): return struct.pack("<B", v & 0xFF)
def u16(v): return struct.pack("<H", v & 0xFFFF)
def u32(v): return struct.pack("<I", v & 0xFFFFFFFF)
def s32(v): return struct.pack("<i", v)
def s64(v): return struct.pack("<q", v)
def f64(v): return struct.pack("<d", v)
def cstr(s): return s + b"\0"


def murmur2(data, seed=0):
    m = 0x5BD1E995
    h = (seed ^ len(data)) & 0xFFFFFFFF
    i = 0
    n = len(data)
    while n >= 4:
        k = struct.unpack_from("<I", data, i)[0]
        k = (k * m) & 0xFFFFFFFF
        k ^= k >> 24
        k = (k * m) & 0xFFFFFFFF
        h = (h * m) & 0xFFFFFFFF
        h ^= k
        i += 4
        n -= 4
    if n == 3: h ^= data[i + 2] << 16
    if n >= 2: h ^= data[i + 1] << 8
    if n >= 1:
        h ^= data[i]
        h = (h * m) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * m) & 0xFFFFFFFF
    h ^= h >> 15
    return h


def script_key():
    """CRC-32 of the title identifier, most significant byte first."""
    with open(os.path.join(ROOT, "tools", "common", "formats.h"), encoding="utf-8") as f:
        title = re.search(r'TITLE_IDENTIFIER\s*=\s*"([^"]*)"', f.read()).group(1)
    return struct.pack(">I", zlib.crc32(title.encode()) & 0xFFFFFFFF)


# ---- expression tokens -------------------------------------------------------------------

def tok(code, payload=b""):
    return bytes([ord(code)]) + u16(len(payload)) + payload

def t_int(v): return tok("I", s32(v))
def t_byte(v): return tok("B", struct.pack("<b", v))
def t_long(v): return tok("L", s64(v))
def t_real(v): return tok("F", f64(v))
def t_text(s, quote=b'"'): return tok("M", quote + s + quote)
def t_var(n, prefix=0): return tok("H", bytes([prefix]) + u16(n))
def t_sub(n, prefix=0): return tok("V", bytes([prefix]) + u16(n))
def t_whole(n): return tok("v", b"\0" + u16(n))
def op(c): return tok(c)


EXPRESSIONS = {
    "int-arith": t_int(5) + t_int(7) + op("+") + t_byte(3) + op("*") + t_int(2) + op("%"),
    "int-compare": t_long(-9) + t_int(4) + op("/") + t_int(0) + op("S") + op("R"),
    "real-arith": t_real(1.5) + t_real(0.25) + op("/") + t_real(3.0) + op("-"),
    "text-concat": t_text(b"ab") + t_text(b"c\\n\x82\xa0") + op("+") + t_text(b"abc") + op("="),
    "text-number": t_text(b"0x1F") + op("i") + t_text(b"-12.5") + op("i") + op("+") + op("s"),
    "subscript": t_sub(1000) + t_byte(1) + op(",") + t_byte(2) + op(")") + t_var(1001) + op("+"),
    "text-array": t_sub(1002) + t_int(1) + op(")") + t_sub(1002) + t_int(2) + op(")") + op("i") + op("s") + op("+"),
    "reference": t_sub(1002, 0x60) + t_int(3) + op(")") + t_sub(52) + t_var(1002, 0x23) + t_int(1) + op(")"),
    "system-values": t_var(10) + t_var(13) + op("+") + t_sub(127) + t_int(65) + op(")") + t_whole(1000),
    "bitwise": t_int(0xF0) + t_int(0x3C) + op("A") + t_int(1) + op("O") + t_int(2) + op("^") + t_int(0) + op("|") + t_int(1) + op("&"),
}


# ---- tables --------------------------------------------------------------------------------

def message_table(entries):
    b = b"\0" * 8 + u32(len(entries)) + b"\0" * 4
    for n, text in entries:
        b += u32(n) + cstr(text)
    return b


def command_table(commands):
    b = b"\0" * 8 + u32(len(commands)) + b"\0" * 4
    for name, args in commands:
        b += cstr(name) + u8(len(args))
        for an, at, test in args:
            b += cstr(an) + u8(at) + u8(test)
    for i in range(37):
        b += cstr(b"err")
    b += bytes(range(256))
    return b


def script_list(names):
    b = b"\0" * 8 + u32(len(names))
    for i, name in enumerate(names, 1):
        b += u32(i) + u32(len(name)) + name + b"\0" * 16 + s32(10 * i)
    return b


def variable_defs(defs):
    b = b"\0" * 8 + u16(len(defs))
    for scope, attr, script, number, vtype, sizes, init in defs:
        b += u8(scope) + u8(attr) + u16(script) + u16(number) + u8(vtype) + u8(len(sizes))
        for s in sizes:
            b += s32(s)
        if vtype == 1: b += s64(init)
        elif vtype == 2: b += f64(init)
        else: b += u16(len(init)) + init
    return b


def label_table(labels):
    recs = sorted(((murmur2(n), n, i) for n, i in labels))
    index = []
    for top in range(256):
        first = next((k for k, r in enumerate(recs) if (r[0] >> 24) >= top), len(recs))
        index.append(first)
    b = b"\0" * 8 + u32(len(recs)) + b"".join(u32(x) for x in index)
    for h, name, instr in recs:
        b += u8(len(name)) + name + u32(h) + u32(instr) + u16(1) + u8(0) + u8(0)
    return b


def project_config(w, h, thread, caption):
    b = b"\0" * 16 + s32(w) + s32(h) + u32(1)
    b += bytes([1, 2, 0, 0, 0, 0, 0, 0]) + bytes([2, 1, 0, 0])
    b += s32(thread) + b"".join(s32(1 if i == 5 else 0) for i in range(7))
    b = b.ljust(76, b"\0")
    return b + u16(len(caption)) + caption


TABLES = {
    # selector byte: 0 messages, 1 commands, 2 variable size, 3 script list, 4 variable
    # definitions, 5 labels, 6 project configuration
    "messages": (0, message_table([(123456, b"project %s %d"), (42, b"%-8.3f|%5x|%c|%%|%lld")])),
    "commands": (1, command_table([(b"", []), (b"END", [(b"relaunch", 0, 3)]),
                                   (b"TEXT", [(b"text", 1, 0), (b"raw", 2, 0), (b"x", 0, 26)])])),
    "varsize": (2, b"\0" * 4 + u32(555) + u32(1200) + u32(3)),
    "scripts": (3, script_list([b"main.zvs", b"sub\\other.zvs"])),
    "variables": (4, variable_defs([
        (1, 5, 0, 1000, 1, [2, 3], 7),
        (1, 0, 0, 1001, 3, [], t_text(b"hi") + t_int(3) + op("s") + op("+")),
        (3, 0, 0, 1002, 2, [4], 0.5),
        (2, 0, 1, 1003, 1, [], -1),
    ])),
    "labels": (5, label_table([(b"SYSTEM_START", 0), (b"A", 3), (b"loop", 7), (b"\x82\xa0", 9)])),
    "config": (6, project_config(800, 600, 1, b"Demo")),
    "config-desktop": (6, project_config(0, 0, 0, b"")),
}


# ---- script bodies --------------------------------------------------------------------------

def record(arg_id, kind, oper, length, offset):
    return bytes([arg_id, 0, kind, oper]) + u32(length) + u32(offset)


def body_sections():
    """Instructions, argument records, data and lines of a three-instruction body."""
    label = t_text(b"A")
    number = t_int(640) + t_int(2) + op("*")
    text = t_text(b"hello") + t_var(1001) + op("s") + op("+")
    data = label + number + text
    instr = bytes([42, 1, 0, 0]) + bytes([43, 2, 0, 0]) + bytes([5, 2, 0, 0])
    args = record(0, 1, 0, len(label), 0)
    args += record(0, 3, 0, len(label), 0) + record(1, 1, 1, len(number), len(label))
    args += record(0, 1, 0, len(number), len(label)) + record(1, 3, 0, len(text), len(label) + len(number))
    lines = u32(1) + u32(2) + u32(5)
    return instr, args, data, lines


def body_file(instr, args, data, lines, key):
    count = len(instr) // 4
    head = b"ZVBIN1\0\0" + u32(count) + u32(len(instr)) + u32(len(args)) + u32(len(data)) + u32(len(lines)) + u32(0)
    out = head
    for sec in (instr, args, data, lines):
        out += bytes(c ^ key[j % 4] for j, c in enumerate(sec))
    return out


def clear_input(instr, args, data, lines):
    return bytes([len(instr) // 4]) + u16(len(args)) + u16(len(data)) + instr + args + data + lines


# ---- packs --------------------------------------------------------------------------------

def pack_constants():
    """The name scramble byte and the length permutation, read from formats/pack_format.h."""
    with open(os.path.join(ROOT, "tools", "common", "pack_format.h"), encoding="utf-8") as f:
        text = f.read()
    scramble = int(re.search(r"PACK_NAME_SCRAMBLE\s*=\s*(0x[0-9A-Fa-f]+)", text).group(1), 16)
    block = re.search(r"PACK_LENGTH_EXCHANGES\[\]\[2\]\s*=\s*\{(.*?)\};", text, re.S).group(1)
    q = list(range(256))
    for a, b in re.findall(r"\{\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*\}", block):
        a, b = int(a, 16), int(b, 16)
        q[a], q[b] = q[b], q[a]
    return scramble, q


def crc16(block):
    return zlib.crc32(block) & 0xFFFF


def repair_record(data):
    blocks = (len(data) + 1023) // 1024
    parity = bytearray(1024)
    crcs = b""
    for j in range(blocks):
        part = data[j * 1024:(j + 1) * 1024]
        crcs += u16(crc16(part))
        for k, c in enumerate(part):
            parity[k] ^= c
    return u32(1024) + u32(blocks) + crcs + bytes(parity)


def pack_file(entries, version=234):
    """entries: (name, plain bytes, compress, repair)."""
    scramble, q = pack_constants()
    qinv = [0] * 256
    for i, v in enumerate(q):
        qinv[v] = i
    index_size = sum(len(n) + 27 for n, _, _, _ in entries)
    at = 32 + index_size
    index, data = b"", b""
    for name, plain, compress, repair in entries:
        stored = zlib.compress(plain, 9) if compress else plain
        rec = repair_record(stored) if repair else u32(0)
        index += u32(murmur2(name)) + u8(255 - qinv[len(name)])
        index += bytes((~c ^ scramble) & 0xFF for c in name)
        kind = {b".png": 2, b".ogg": 6, b".wav": 5, b".bmp": 1}.get(name[-4:], 0)
        index += u8(kind) + u8(1 if compress else 0) + u32(len(plain)) + u32(len(stored))
        index += struct.pack("<Q", at) + u32(murmur2(stored))
        data += stored + rec
        at += len(stored) + len(rec)
    return b"ZPF\0" + s32(version) + u32(len(entries)) + u32(index_size) + bytes(16) + index + data


# ---- pictures ----------------------------------------------------------------------------------

def bmp(width, height, bits, top_down=False, rle=False):
    """A BMP file with a 40-byte header: 24 or 32 bits, or 4 / 8 bits with a palette (RLE8 when rle)."""
    palette = b""
    if bits <= 8:
        palette = b"".join(bytes([i * 16 & 0xFF, i * 32 & 0xFF, i * 64 & 0xFF, 0]) for i in range(1 << bits))
    rows = []
    for y in range(height):
        if bits == 24:
            row = b"".join(bytes([x * 20 & 0xFF, y * 30 & 0xFF, (x + y) * 9 & 0xFF]) for x in range(width))
        elif bits == 32:
            row = b"".join(bytes([x * 20 & 0xFF, y * 30 & 0xFF, 90, (x * 40 + y) & 0xFF]) for x in range(width))
        elif bits == 8:
            row = bytes((x + y) & 0xFF for x in range(width))
        else:
            row = bytes(((x % 16) << 4 | (x + 1) % 16) for x in range((width + 1) // 2))
        rows.append(row + bytes(-len(row) % 4))
    if rle:
        body = b"".join(bytes([width, y & 0xFF]) + b"\0\0" for y in range(height)) + b"\0\1"
    else:
        body = b"".join(rows)
    compression = 1 if rle else 0
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, compression,
                       len(body), 2835, 2835, len(palette) // 4, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + u32(offset + len(body)) + u32(0) + u32(offset) + info + palette + body


def gif_lzw(pixels, min_size):
    """LZW data that clears the table before it grows, so every code has min_size + 1 bits."""
    clear, end, width = 1 << min_size, (1 << min_size) + 1, min_size + 1
    codes, run = [clear], 0
    for p in pixels:
        if run == (1 << min_size) - 2:
            codes.append(clear)
            run = 0
        codes.append(p)
        run += 1
    codes.append(end)
    bits = acc = 0
    out = bytearray()
    for c in codes:
        acc |= c << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + bytes(out[i:i + 255]) for i in range(0, len(out), 255))
    return bytes([min_size]) + blocks + b"\0"


def gif(width, height, interlaced=False, transparent=False):
    palette = b"".join(bytes([i * 60, 255 - i * 60, i * 30]) for i in range(4))
    head = b"GIF89a" + u16(width) + u16(height) + bytes([0x81, 0, 0]) + palette
    control = b""
    if transparent:
        control = b"\x21\xF9\x04\x01\x00\x00\x02\x00"  # colour 2 is transparent
    image = b"\x2C" + u16(1) + u16(1) + u16(width - 1) + u16(height - 1) + bytes([0x40 if interlaced else 0])
    pixels = [(x + y) % 4 for y in range(height - 1) for x in range(width - 1)]
    return head + control + image + gif_lzw(pixels, 2) + b"\x3B"


def png(width, height):
    raw = b"".join(b"\0" + b"".join(bytes([x * 30 & 0xFF, y * 40 & 0xFF, 128, 255 - x]) for x in range(width))
                   for y in range(height))
    def chunk(kind, data):
        return u32be(len(data)) + kind + data + u32be(zlib.crc32(kind + data))
    ihdr = u32be(width) + u32be(height) + bytes([8, 6, 0, 0, 0])
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def u32be(v): return struct.pack(">I", v & 0xFFFFFFFF)


def jpeg_seeds(tmp):
    """Baseline, progressive and grey JPEGs through cjpeg, when it is installed."""
    if not shutil.which("cjpeg"):
        print("cjpeg not found: no JPEG seeds")
        return {}
    ppm = os.path.join(tmp, "in.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n12 10\n255\n" + bytes((i * 7) & 0xFF for i in range(12 * 10 * 3)))
    out = {}
    for name, flags in {"baseline": [], "progressive": ["-progressive"], "grey": ["-grayscale"],
                        "restart": ["-restart", "1"], "optimised": ["-optimize"]}.items():
        out[name] = subprocess.run(["cjpeg", "-quality", "80", *flags, ppm], check=True, capture_output=True).stdout
    return out


def zcg_seeds(tmp):
    """One .zcg per storage method through the project's zvzcg, when a build has it."""
    tool = next((p for p in (os.path.join(ROOT, "build", d, "zvzcg") for d in ("release", "ci", "dev"))
                 if os.access(p, os.X_OK)), None)
    if tool is None:
        print("zvzcg not built: no .zcg seeds")
        return {}
    src = os.path.join(tmp, "in.png")
    with open(src, "wb") as f:
        f.write(png(9, 7))
    out = {}
    for method in ("raw", "zlib", "snappy", "webp"):
        dst = os.path.join(tmp, method + ".zcg")
        subprocess.run([tool, "encode", src, dst, "--method", method], check=True, capture_output=True)
        with open(dst, "rb") as f:
            out[method] = f.read()
    return out


def anim_seeds(tmp):
    """Animation files through the project's zvanim, when a build has it: frames with and without
    alpha, of two sizes."""
    tool = next((p for p in (os.path.join(ROOT, "build", d, "zvanim") for d in ("release", "ci", "dev"))
                 if os.access(p, os.X_OK)), None)
    if tool is None:
        print("zvanim not built: no animation seeds")
        return {}
    frames = os.path.join(tmp, "frames")
    os.makedirs(frames, exist_ok=True)
    for i, (w, h) in enumerate(((9, 7), (6, 5))):
        with open(os.path.join(frames, f"f{i}.png"), "wb") as f:
            f.write(png(w, h))
    out = {}
    for name, flags in {"alpha": ["--alpha"], "opaque": ["--no-alpha"]}.items():
        dst = os.path.join(tmp, name + ".zva")
        subprocess.run([tool, "--quality", "50", "--frame-ms", "80", *flags, frames, dst], check=True,
                       capture_output=True)
        with open(dst, "rb") as f:
            out[name] = f.read()
    return out


def layerop_seeds():
    """Programs of picture commands: picture sizes, then commands (a selector byte and its values)."""
    def command(layers, a, b, extras, *rest):
        return bytes([1, layers, a, b, extras, *rest])
    sizes = bytes([8, 6, 0, 12, 9, 1, 0, 6, 6, 3, 3, 1])
    return {
        "blur-into-destination": sizes + command(0x18, 60, 61, 0x00, 23),
        "resample-sizes": sizes + command(0x18, 60, 61, 0x10, 4, 3, 1, 1),
        "rotate": sizes + command(0x00, 20, 0, 0x00, 5, 1),
        "merge-at-offset": sizes + command(0x18, 0, 0, 0x03, 4, 250, 10),
        "crossfade": sizes + command(0x98, 2, 18, 0x00, 12, 1),
        "text-then-copy": sizes + bytes([0, 0xC0, 4, 24]) + command(0x18, 4, 0, 0xC0, 5, 0x82, 0xA0, 0x41, 0x81, 0x88, 40, 1, 42, 1),
        "margins": sizes + command(0x08, 0, 0, 0x0F, 250, 10, 6, 250, 17),
        "swap-and-canvas": sizes + command(0x38, 0, 0, 0x00, 43) + command(0x03, 0, 0, 0x00, 42),
    }


def layer_program(*steps):
    return b"".join(bytes(step) for step in steps)


def layer_seeds():
    # Steps as the layer target reads them: an operation byte, then its operands (see fuzz_layers.cpp).
    picture_a = [0, 1, 0, 3, 3, 3] + [0x40, 0x80, 0xC0, 0xFF] * 4 + [1]   # "a", 4 x 4, alpha
    picture_b = [0, 1, 1, 2, 5, 5] + [0xFF] * 36 + [0]                     # "b", 6 x 6
    canvas_g = [1, 1, 6, 2, 15, 15]                                          # "W" canvas 16 x 16
    compose = [8]
    props_a = [2, 1, 0, 0, 0, 200, 3, 1, 0x40, 64]                           # opacity, blend, tone, saturation
    mask_a = [3, 1, 0, 0, 0, 1, 1, 140, 200]                                 # "a" masked by "b"
    move_b = [4, 1, 1, 0, 0, 7, 9]
    return {
        "pictures": layer_program(picture_a, picture_b, compose, move_b, compose),
        "mask-and-tone": layer_program(picture_a, picture_b, mask_a, props_a, compose, compose),
        "canvas": layer_program(canvas_g, picture_a, [7, 1, 6, 1], compose),
    }


def pack_seeds():
    text = b"".join(b"line %d of the story\n" % i for i in range(200))
    picture = bytes((i * 37 + 11) & 0xFF for i in range(2500))
    plain = pack_file([(b"zvbin\\zvcfg.zbn", b"config", False, False), (b"bg\\sky.png", picture, False, True),
                       (b"text\\story.txt", text, True, True), (b"empty.txt", b"", False, False)])
    damaged = bytearray(plain)
    damaged[plain.find(picture) + 100] ^= 0x5A  # one byte of the picture: repairable
    return {
        "folder": b"\0" + plain,
        "appended": b"\1" + plain,
        "damaged": b"\0" + bytes(damaged),
        "old-version": b"\0" + pack_file([(b"a.txt", b"a", False, False)], 233),
        "empty": b"\0" + pack_file([]),
    }


def main():
    key = script_key()
    out = {"fuzz_tables": {}, "fuzz_body": {}, "fuzz_evaluator": {}, "fuzz_pack_index": pack_seeds()}
    for name, (sel, data) in TABLES.items():
        out["fuzz_tables"][name] = bytes([sel]) + data
    instr, args, data, lines = body_sections()
    out["fuzz_body"]["stored"] = b"\0" + body_file(instr, args, data, lines, key)
    out["fuzz_body"]["stored-empty"] = b"\0" + body_file(b"", b"", b"", b"", key)
    out["fuzz_body"]["clear"] = b"\1" + clear_input(instr, args, data, lines)
    out["fuzz_body"]["clear-call"] = b"\3" + clear_input(instr, args, data, lines)
    out["fuzz_body"]["clear-goto"] = b"\1" + clear_input(bytes([42, 1, 0, 0]), record(0, 1, 0, 6, 0), t_text(b"A"), u32(1))
    out["fuzz_evaluator"] = dict(EXPRESSIONS)
    out["fuzz_bmp"] = {"rgb24": bmp(5, 3, 24), "rgb24-top-down": bmp(4, 2, 24, top_down=True),
                       "rgba32": bmp(3, 3, 32), "palette8": bmp(6, 2, 8), "palette4": bmp(7, 3, 4),
                       "rle8": bmp(4, 3, 8, rle=True)}
    out["fuzz_gif"] = {"plain": gif(6, 5), "interlaced": gif(5, 9, interlaced=True),
                       "transparent": gif(4, 4, transparent=True)}
    out["fuzz_layers"] = layer_seeds()
    with tempfile.TemporaryDirectory() as tmp:
        out["fuzz_jpeg"] = jpeg_seeds(tmp)
        out["fuzz_zcg"] = zcg_seeds(tmp)
        out["fuzz_anim"] = anim_seeds(tmp)
    out["fuzz_layerop"] = layerop_seeds()
    for target, seeds in out.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        print(f"{target}: {len(seeds)} seeds in {os.path.relpath(folder, ROOT)}")


if __name__ == "__main__":
    main()
