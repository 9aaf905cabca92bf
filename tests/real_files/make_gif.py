"""Writes a 40 x 30 grey GIF whose image has the LZW minimum code size given
(sys.argv[1]) into sys.argv[2]: a clear code, then each pixel as a literal
code, with a clear code again before the table would widen the codes; no
writer at hand makes such a file, which GIF allows for code sizes up to 11."""
import struct
import sys

size, out = int(sys.argv[1]), sys.argv[2]
width, height = 40, 30
pixels = [(x * 7 + y * 13) % 256 for y in range(height) for x in range(width)]
clear, end = 1 << size, (1 << size) + 1
bits = count = 0
data = bytearray()


def emit(code):
    global bits, count
    bits |= code << count
    count += size + 1
    while count >= 8:
        data.append(bits & 255)
        bits >>= 8
        count -= 8


emit(clear)
for i, pixel in enumerate(pixels):
    if i and i % ((1 << size) - 2) == 0:
        emit(clear)
    emit(pixel)
emit(end)
if count:
    data.append(bits & 255)
palette = b"".join(bytes([i, i, i]) for i in range(256))
gif = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + palette
gif += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([size])
for i in range(0, len(data), 255):
    gif += bytes([len(data[i : i + 255])]) + data[i : i + 255]
open(out, "wb").write(gif + b"\0;")
