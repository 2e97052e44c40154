#!/usr/bin/env python3
"""The bilinear resize of the image store, written down once more from its formula, to check the
C++ one against: sx = target width / (source width - 1), fx = x / sx, ix = trunc(fx), weights
wx1 = fx - ix, wx0 = 1 - wx1 (the same in y), each channel the sum over i, j of wx_i * wy_j * the
source pixel (ix + i, iy + j), rounded half to even.

Usage: bilinear_resize.py SOURCE_WIDTH SOURCE_HEIGHT TARGET_WIDTH TARGET_HEIGHT R,G,B,A ...
(the source pixels row by row). Prints the target pixels, one "R,G,B,A" line each, row by row."""
import math
import sys


def main():
    sw, sh, tw, th = (int(a) for a in sys.argv[1:5])
    pixels = [tuple(int(c) for c in p.split(",")) for p in sys.argv[5:]]
    assert len(pixels) == sw * sh and sw >= 2 and sh >= 2
    sx = tw / (sw - 1)
    sy = th / (sh - 1)
    for y in range(th):
        fy = y / sy
        iy = math.trunc(fy)
        wy = (1 - (fy - iy), fy - iy)
        for x in range(tw):
            fx = x / sx
            ix = math.trunc(fx)
            wx = (1 - (fx - ix), fx - ix)
            sums = [0.0, 0.0, 0.0, 0.0]
            for i in range(2):
                for j in range(2):
                    p = pixels[(iy + j) * sw + ix + i]
                    weight = wx[i] * wy[j]
                    for c in range(4):
                        sums[c] += weight * p[c]
            print(",".join(str(min(max(round(s), 0), 255)) for s in sums))


main()
