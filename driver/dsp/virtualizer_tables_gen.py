#!/usr/bin/env python3
"""Generates virtualizer_tables.cpp: the per-rate coefficient records of the headphone
virtualizer. Standard library only; run it by hand, the build never does:

    python3 driver/dsp/virtualizer_tables_gen.py > driver/dsp/virtualizer_tables.cpp

Fixed values (line delays, memory lengths, high-pass sections, tap counts, the 48 kHz
three-tap filters and line 1's 48 kHz weights) are data. Everything else is designed here:

Ear filters: a rigid spherical head of radius 8.75 cm in free field, sound speed 343 m/s.
  * Each ear's response is the one-pole/one-zero head-shadow filter
        H(s) = (beta + alpha(theta) s) / (beta + s),  beta = 2 c / a,
        alpha(theta) = (1 + amin/2) + (1 - amin/2) cos(theta / 150 deg * 180 deg), amin = 0.1,
    with theta the angle between the source and the ear's axis, delayed by the per-ear
    arrival time (-a/c) cos(theta) for theta < 90 deg and (a/c)(theta - 90 deg) beyond (the
    spherical-head time difference: a/c (phi + sin phi) between the ears).
  * Sampled band-limited: the direct part alpha * delta(t - T) by linear interpolation, the
    decaying part by its exact integral over each sample period (so the DC gain is kept).
  * Speaker directions: centre 0 deg, front +-30 deg, side +-90 deg, surround +-135 deg.
  * Each pair is aligned so that the near ear starts at tap 0. The interaural delay is
    limited to what the filter length can hold with kTail of decay behind the far ear's
    onset; the fronts keep most of theirs, the sides and surrounds are shortened (their
    level difference from the head shadow then carries most of the direction).
  * Each ear's response is faded over its last taps with a half Hann window; what the
    window and the shortened decay take from its DC gain (1 in the model) is spread evenly
    over the taps from its onset on, so that low frequencies reach both ears alike.
  * sum = near + far, difference = near - far (the right ear subtracts the difference
    outputs), scaled by one gain for all filters and rates.
  * The gain: the centre at 1 kHz, 48 kHz, through its ear filter, the (0.5, 1, 0.5)
    smoothing and its three-tap filter, reaches kCentreLevel (x 2 virtualizer gain = -3 dB,
    the downmix's centre weight).
  * Then a level per direction (DIRECTION_LEVELS), so that switching the virtualizer on
    keeps the loudness: pink noise from one speaker of that direction is as loud
    (ITU-R BS.1770) through the virtualizer as through the downmix, with the three-tap
    filters and the room as they are. The sides cannot get there (their three-tap filter
    alone is about 1.5 dB louder than their downmix) and take the surrounds' level.
    bench/virtualizer_loudness.sh measures both, per speaker and per layout.

Three-tap filters at other rates: the real 3-tap filter whose complex response best fits
(least squares) the 48 kHz filter's response from 0 Hz to 0.45 x min(rate, 48000).

Interpolation weights of the lines: a binomial kernel over the line's taps ((1,1)/2,
(1,2,1)/4, (1,3,3,1)/8), so the effective delay sits mid-way, scaled to the line's loop gain.
The loop gains are those of one decay time over the 48 kHz line lengths; the decay time is
set by line 1's quoted gain (2 x 0.38037), which gives about 0.76, 0.67, 0.70 and 0.62. The
same gains are used at every rate.
"""

import cmath
import math

SPEED_OF_SOUND = 343.0
HEAD_RADIUS = 0.0875
ALPHA_MIN = 0.1
THETA_MIN_DEG = 150.0
TAIL_SECONDS = 0.08e-3
FADE_SECONDS = 0.05e-3
CENTRE_LEVEL = 0.5 * 0.70710678

DIRECTIONS = {"centre": 0.0, "front": 30.0, "side": 90.0, "surround": 135.0}
DIRECTION_LEVELS = {"centre": 0.72, "front": 0.52, "side": 0.37, "surround": 0.37}

# rate, rate code, memory length, line delays, weight count, high-pass c0..c4, tap counts
RATES = [
    (48000, 0, 3588, [599, 871, 778, 1032], 2,
     [0.49066, -0.98126, 0.49066, 0.98102, -0.4816], [16, 16, 16, 20, 20, 18, 18]),
    (44100, 1, 3307, [550, 800, 715, 948], 2,
     [0.48984, -0.97961, 0.48984, 0.97925, -0.47998], [15, 15, 15, 19, 19, 17, 17]),
    (32000, 2, 2408, [399, 580, 518, 687], 3,
     [0.48602, -0.97189, 0.48602, 0.97128, -0.47263], [10, 10, 10, 13, 13, 12, 12]),
    (96000, 16, 7155, [1199, 1743, 1557, 2064], 4,
     [0.49532, -0.99062, 0.49532, 0.99054, -0.49069], [34, 34, 34, 42, 42, 38, 38]),
    (88200, 17, 6595, [1102, 1602, 1430, 1897], 4,
     [0.4949, -0.98979, 0.4949, 0.98972, -0.4899], [32, 32, 32, 40, 40, 36, 36]),
]

# centre, front, side, surround at 48 kHz (current, previous, the one before)
THREE_TAP_48K = [
    [0.2784, 0.0083, -0.1473],
    [0.4125, -0.019, -0.1278],
    [0.5019, -0.0056, -0.0502],
    [0.4282, -0.0499, -0.0261],
]

LINE1_WEIGHT_48K = 0.38037
DELAYS_48K = RATES[0][3]


def f32(x):
    import struct
    return struct.unpack("f", struct.pack("f", x))[0]


# ---------------------------------------------------------------- head model

def shadow_alpha(theta_deg):
    return (1 + ALPHA_MIN / 2) + (1 - ALPHA_MIN / 2) * math.cos(
        math.radians(theta_deg / THETA_MIN_DEG * 180.0))


def arrival_time(theta_deg):
    a_over_c = HEAD_RADIUS / SPEED_OF_SOUND
    if theta_deg < 90.0:
        return -a_over_c * math.cos(math.radians(theta_deg))
    return a_over_c * math.radians(theta_deg - 90.0)


def ear_angles(azimuth_deg):
    """Incidence angles (near ear, far ear) for a source at azimuth (0 front, + left)."""
    def wrap(x):
        x = abs(x) % 360.0
        return 360.0 - x if x > 180.0 else x
    return wrap(azimuth_deg - 90.0), wrap(azimuth_deg + 90.0)


def ear_response(theta_deg, onset_samples, rate, taps):
    alpha = shadow_alpha(theta_deg)
    beta = 2.0 * SPEED_OF_SOUND / HEAD_RADIUS
    h = [0.0] * taps
    whole = math.floor(onset_samples)
    frac = onset_samples - whole
    if whole < taps:
        h[whole] += alpha * (1.0 - frac)
    if whole + 1 < taps:
        h[whole + 1] += alpha * frac
    t_on = onset_samples / rate
    for n in range(taps):
        t0 = max((n - 0.5) / rate, t_on)
        t1 = (n + 0.5) / rate
        if t1 > t0:
            h[n] += (1.0 - alpha) * (math.exp(-beta * (t0 - t_on)) - math.exp(-beta * (t1 - t_on)))
    return h


def ear_filter(theta_deg, onset_samples, rate, taps):
    """One ear's response, faded and with the DC gain of 1 the model has restored."""
    h = fade(ear_response(theta_deg, onset_samples, rate, taps), rate)
    first = math.floor(onset_samples)
    deficit = (1.0 - sum(h)) / (taps - first)
    return [x + (deficit if n >= first else 0.0) for n, x in enumerate(h)]


def pair_filters(azimuth_deg, rate, taps):
    near, far = ear_angles(azimuth_deg)
    itd = arrival_time(far) - arrival_time(near)
    max_itd = (taps - 1) / rate - TAIL_SECONDS
    itd = min(itd, max(max_itd, 0.0))
    h_near = ear_filter(near, 0.0, rate, taps)
    h_far = ear_filter(far, itd * rate, rate, taps)
    return h_near, h_far, itd


def fade(h, rate):
    n = max(1, round(FADE_SECONDS * rate))
    out = list(h)
    for i in range(n):
        # last tap gets the smallest weight
        w = 0.5 * (1 + math.cos(math.pi * (i + 1) / (n + 1)))
        out[len(h) - n + i] *= w
    return out


def response(h, freq, rate):
    w = 2 * math.pi * freq / rate
    return sum(c * cmath.exp(-1j * w * k) for k, c in enumerate(h))


# ---------------------------------------------------------------- three-tap fits

def solve3(a, y):
    m = [row[:] + [y[i]] for i, row in enumerate(a)]
    for col in range(3):
        piv = max(range(col, 3), key=lambda r: abs(m[r][col]))
        m[col], m[piv] = m[piv], m[col]
        for r in range(3):
            if r != col:
                f = m[r][col] / m[col][col]
                for c in range(4):
                    m[r][c] -= f * m[col][c]
    return [m[i][3] / m[i][i] for i in range(3)]


def fit_three_tap(h48, rate):
    top = 0.45 * min(rate, 48000)
    freqs = [top * i / 400 for i in range(401)]
    a = [[0.0] * 3 for _ in range(3)]
    y = [0.0] * 3
    for f in freqs:
        target = response(h48, f, 48000)
        w = 2 * math.pi * f / rate
        basis = [cmath.exp(-1j * w * k) for k in range(3)]
        for t in range(3):
            for u in range(3):
                a[t][u] += (basis[t].conjugate() * basis[u]).real
            y[t] += (basis[t].conjugate() * target).real
    return solve3(a, y)


# ---------------------------------------------------------------- lines

def loop_gains():
    t1 = (DELAYS_48K[0] + 0.5) / 48000
    g1 = 2 * LINE1_WEIGHT_48K
    decay = -3.0 * t1 / math.log10(g1)  # seconds to fall by 60 dB
    return [10 ** (-3.0 * ((d + 0.5) / 48000) / decay) for d in DELAYS_48K], decay


def binomial(n):
    row = [1.0]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0.0] + row, row + [0.0])]
    s = sum(row)
    return [r / s for r in row]


# ---------------------------------------------------------------- gain

def centre_gain():
    """Scale for all ear filters from the centre's 1 kHz level at 48 kHz."""
    rate = 48000
    taps = RATES[0][6][0]
    ear, _, _ = pair_filters(0.0, rate, taps)
    f = 1000.0
    smooth = response([0.5, 1.0, 0.5], f, rate)
    ear_part = response(ear, f, rate) * smooth
    three = response(THREE_TAP_48K[0], f, rate)
    # |k * ear_part + three| = CENTRE_LEVEL, solved for k > 0
    a = abs(ear_part) ** 2
    b = 2 * (ear_part * three.conjugate()).real
    c = abs(three) ** 2 - CENTRE_LEVEL ** 2
    return (-b + math.sqrt(b * b - 4 * a * c)) / (2 * a)


# ---------------------------------------------------------------- output

def fmt(x):
    s = "%.9g" % f32(x)
    if "e" not in s and "." not in s:
        s += ".0"
    return s + "f"


def main():
    gains, decay = loop_gains()
    k = centre_gain()
    names = ["centre", "front sum", "front difference", "side sum", "side difference",
             "surround sum", "surround difference"]
    out = []
    out.append("// Generated by virtualizer_tables_gen.py; do not edit. Regenerate with")
    out.append("//   python3 driver/dsp/virtualizer_tables_gen.py > driver/dsp/virtualizer_tables.cpp")
    out.append("// Ear filters: spherical head (radius %.2f cm, head-shadow one-pole/one-zero per ear,"
               % (HEAD_RADIUS * 100))
    out.append("// spherical-head arrival times), speakers at centre 0, front +-30, side +-90 and")
    out.append("// surround +-135 degrees, sum = near + far, difference = near - far, gain %.6f" % k)
    out.append("// times the levels %s." % ", ".join(
        "%s %.2f" % (d, DIRECTION_LEVELS[d]) for d in ("centre", "front", "side", "surround")))
    out.append("// Line weights: binomial kernels times loop gains %s (decay %.3f s)."
               % (", ".join("%.5f" % g for g in gains), decay))
    out.append("// Three-tap filters away from 48 kHz: least-squares fits of the 48 kHz ones.")
    out.append("#include \"driver/dsp/virtualizer_tables.h\"")
    out.append("")
    out.append("namespace quillon::virtualizer {")
    out.append("")
    out.append("const RateTable kRateTables[kRateTableCount] = {")
    for rate, code, mem, delays, nw, hp, taps in RATES:
        out.append("    {")
        out.append("        %d, %d, %d," % (rate, code, mem))
        out.append("        {")
        kernel = binomial(nw)
        for li, d in enumerate(delays):
            if rate == 48000 and li == 0:
                ws = [LINE1_WEIGHT_48K] * 2
            else:
                ws = [gains[li] * c for c in kernel]
            out.append("            {%d, %d, {%s}}," % (d, nw, ", ".join(fmt(w) for w in ws)))
        out.append("        },")
        out.append("        {%s}," % ", ".join(fmt(c) for c in hp))
        out.append("        {%s}," % ", ".join(str(t) for t in taps))
        filters = []
        hc, _, _ = pair_filters(0.0, rate, taps[0])
        filters.append([DIRECTION_LEVELS["centre"] * k * x for x in hc])
        itds = []
        for idx, direction in ((1, "front"), (3, "side"), (5, "surround")):
            near, far, itd = pair_filters(DIRECTIONS[direction], rate, taps[idx])
            itds.append(itd)
            g = DIRECTION_LEVELS[direction] * k
            filters.append([g * (a + b) for a, b in zip(near, far)])
            filters.append([g * (a - b) for a, b in zip(near, far)])
        out.append("        {  // interaural delays (us): front %.0f, side %.0f, surround %.0f"
                   % tuple(x * 1e6 for x in itds))
        for name, h in zip(names, filters):
            out.append("            {%s},  // %s" % (", ".join(fmt(x) for x in h), name))
        out.append("        },")
        if rate == 48000:
            three = THREE_TAP_48K
        else:
            three = [fit_three_tap(h, rate) for h in THREE_TAP_48K]
        row = ", ".join("{%s}" % ", ".join(fmt(x) for x in t) for t in three)
        out.append("        {{%s}, {%s}}," % (row, row))
        out.append("    },")
    out.append("};")
    out.append("")
    out.append("}  // namespace quillon::virtualizer")
    print("\n".join(out))


if __name__ == "__main__":
    main()
