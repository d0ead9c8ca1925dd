#!/bin/sh
# Builds examples/sung-phrase.wav, the short sung test phrase that the README
# demo runs through the offline renderer.
#
# Debian packages needed: python3 (standard library only: math, random, array,
# wave), sox, plus coreutils (mktemp, rm) and a POSIX sh.
#
# What it makes: a small source-filter singing voice that sings
# "she sells sweet seashells" on five held notes (A3 C#4 E4 F#4 E4). The vowels
# are a band-limited glottal pulse train through five cascaded formant
# resonators, with light delayed vibrato; the consonants are shaped noise
# bursts ("sh", "s", "t") so there are plenty of sibilants for the de-esser.
# Everything is computed from fixed numbers and a fixed noise seed, and sox
# runs without dither, so every run writes the same file.
#
# Usage: examples/make-example.sh [output.wav]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/sung-phrase.wav"}
tmp=$(mktemp /tmp/kestrune-example.XXXXXX)
trap 'rm -f "$tmp"' EXIT
trap 'exit 1' INT TERM

# Use the distribution interpreter, not whatever python3 happens to be first
# on PATH, so the result does not depend on a local toolchain.
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3

"$PY" - "$tmp" <<'EOF'
import array, math, random, sys, wave

SR = 44100
BLOCK = 32                      # control-rate block (samples)
TWO_PI = 2.0 * math.pi

# ---------------------------------------------------------------- phonemes
# Formants (Hz) and bandwidths for a light, fairly high voice.
# name: (F1, F2, F3, F4, F5), (B1..B5), voicing, s-noise, sh-noise, t-noise
V = 1.0
PH = {
    'ee':  ((310, 2750, 3300, 4200, 4950), (50, 110, 160, 220, 260), V,    0,    0,    0),
    'eh':  ((600, 2200, 2900, 4100, 4950), (70, 100, 150, 220, 260), V,    0,    0,    0),
    'l':   ((380,  950, 2700, 4100, 4950), (70, 120, 180, 240, 280), 0.55, 0,    0,    0),
    'w':   ((330,  750, 2300, 4000, 4950), (60, 100, 160, 240, 280), 0.5,  0,    0,    0),
    'z':   ((300, 1700, 2700, 4000, 4950), (80, 150, 200, 250, 300), 0.18, 0.75, 0,    0),
    's':   ((300, 1700, 2700, 4000, 4950), (80, 150, 200, 250, 300), 0,    1.0,  0,    0),
    'sh':  ((300, 1900, 2600, 4000, 4950), (80, 150, 200, 250, 300), 0,    0,    1.0,  0),
    'tcl': ((300, 1800, 2700, 4000, 4950), (80, 150, 200, 250, 300), 0,    0,    0,    0),
    't':   ((300, 1800, 2700, 4000, 4950), (80, 150, 200, 250, 300), 0,    0,    0,    1.0),
    '_':   ((500, 1500, 2500, 3500, 4950), (80, 150, 200, 250, 300), 0,    0,    0,    0),
}

# Melody: A3, C#4, E4, F#4, E4 (equal temperament, A4 = 440 Hz).
def note(semitones_from_a4):
    return 440.0 * 2.0 ** (semitones_from_a4 / 12.0)
A3, CS4, E4, FS4 = note(-12), note(-8), note(-5), note(-3)

# (phoneme, seconds, note frequency or None[, voice level])
# The level evens out the vowels: a closed "ee" comes out of the resonators
# quieter than an open "eh" unless a harmonic sits right on its F1.
SCORE = [
    ('_',   0.08, None),
    ('sh',  0.15, A3),  ('ee', 0.50, A3, 2.0),                       # she
    ('s',   0.13, CS4), ('eh', 0.46, CS4), ('l', 0.07, CS4),    # sells
    ('z',   0.05, CS4),
    ('s',   0.12, E4),  ('w',  0.06, E4),  ('ee', 0.50, E4),    # sweet
    ('tcl', 0.04, E4),  ('t',  0.03, E4),
    ('s',   0.13, FS4), ('ee', 0.48, FS4, 1.8),                     # sea-
    ('sh',  0.15, E4),  ('eh', 0.58, E4, 1.1),  ('l', 0.09, E4),     # -shells
    ('z',   0.17, E4),
    ('_',   0.12, None),
]

total = sum(item[1] for item in SCORE)
nblocks = int(math.ceil(total * SR / BLOCK))
n = nblocks * BLOCK
bt = [(b + 0.5) * BLOCK / SR for b in range(nblocks)]   # block centre times

# ------------------------------------------------ control tracks per block
seg_of_block = []
edges, t = [], 0.0
for item in SCORE:
    ph, d, f = item[:3]
    level = item[3] if len(item) > 3 else 1.0
    edges.append((t, t + d, ph, f, level))
    t += d
si = 0
for tb in bt:
    while si < len(edges) - 1 and tb >= edges[si][1]:
        si += 1
    seg_of_block.append(si)

def track(fn):
    return [fn(edges[s]) for s in seg_of_block]

def smooth(x, seconds, passes=2):
    """Zero-phase moving average: turns steps into smooth ramps."""
    w = max(1, int(round(seconds * SR / BLOCK)))
    h = w // 2
    for _ in range(passes):
        c = [0.0]
        for v in x:
            c.append(c[-1] + v)
        m = len(x)
        y = []
        for i in range(m):
            a, b = max(0, i - h), min(m, i - h + w)
            y.append((c[b] - c[a]) / (b - a))
        x = y
    return x

formant = [smooth(track(lambda e, k=k: PH[e[2]][0][k]), 0.045) for k in range(5)]
bandw = [smooth(track(lambda e, k=k: PH[e[2]][1][k]), 0.045) for k in range(5)]
voice_amp = smooth(track(lambda e: PH[e[2]][2] * e[4]), 0.030)
s_amp = smooth(track(lambda e: PH[e[2]][3]), 0.022)
sh_amp = smooth(track(lambda e: PH[e[2]][4]), 0.026)
t_amp = smooth(track(lambda e: PH[e[2]][5]), 0.008, passes=1)

# Pitch: each note starts a little flat, settles within ~60 ms, holds
# steady, then gets a light vibrato (about +-12 cents, 5.3 Hz) after 250 ms.
f0 = []
onset, was_voiced = 0.0, False
for b, s in enumerate(seg_of_block):
    fnote = edges[s][3] or A3
    voiced = PH[edges[s][2]][2] > 0
    if voiced and not was_voiced:           # a new sung note begins
        onset = bt[b]
    was_voiced = voiced
    tt = bt[b] - onset if voiced else 0.0
    scoop = 1.0 - 0.025 * math.exp(-tt / 0.03)
    depth = 0.007 * min(1.0, max(0.0, (tt - 0.25) / 0.15))
    vib = 1.0 + depth * math.sin(TWO_PI * 5.3 * max(0.0, tt - 0.25))
    f0.append(fnote * scoop * vib)
note_of_block = [edges[s][3] or A3 for s in seg_of_block]

# ------------------------------------------------------- glottal wavetables
# One period of the derivative of a Rosenberg glottal flow pulse, turned into
# a band-limited table per note (harmonics kept below ~17 kHz) so the pulse
# train does not alias.
NT = 2048
OPEN, CLOSE = 0.42, 0.17          # opening / closing fractions of the period
NF = 4096
flow = []
for i in range(NF):
    p = i / NF
    if p < OPEN:
        g = 0.5 * (1.0 - math.cos(math.pi * p / OPEN))
    elif p < OPEN + CLOSE:
        g = math.cos(0.5 * math.pi * (p - OPEN) / CLOSE)
    else:
        g = 0.0
    flow.append(g)
KMAX = int(17000 / (A3 * 0.97))
coef = []
for k in range(1, KMAX + 1):
    re = im = 0.0
    for i in range(0, NF, 2):           # every other sample is plenty here
        ph = TWO_PI * k * i / NF
        re += flow[i] * math.cos(ph)
        im += flow[i] * math.sin(ph)
    # differentiate (lip radiation): multiply by j*k
    coef.append((-k * im, k * re))
tables = {}
for fn in sorted(set(note_of_block)):
    kmax = min(KMAX, int(17000 / (fn * 1.04)))
    tab = []
    for i in range(NT):
        ph = TWO_PI * i / NT
        v = 0.0
        for k in range(1, kmax + 1):
            a, b = coef[k - 1]
            v += a * math.cos(k * ph) + b * math.sin(k * ph)
        tab.append(v)
    peak = max(abs(v) for v in tab)
    tables[fn] = [v / peak for v in tab] + [tab[0] / peak]

# ------------------------------------------------------------ noise shapers
def bandpass(fc, q):
    w = TWO_PI * fc / SR
    al = math.sin(w) / (2 * q)
    a0 = 1 + al
    return (al / a0, 0.0, -al / a0, -2 * math.cos(w) / a0, (1 - al) / a0)

def lowpass(fc, q=0.707):
    w = TWO_PI * fc / SR
    al = math.sin(w) / (2 * q)
    c = math.cos(w)
    a0 = 1 + al
    return ((1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0,
            -2 * c / a0, (1 - al) / a0)

def highpass(fc, q=0.707):
    w = TWO_PI * fc / SR
    al = math.sin(w) / (2 * q)
    c = math.cos(w)
    a0 = 1 + al
    return ((1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0,
            -2 * c / a0, (1 - al) / a0)

class Biquad:
    __slots__ = ('c', 'x1', 'x2', 'y1', 'y2')
    def __init__(self, c):
        self.c = c; self.x1 = self.x2 = self.y1 = self.y2 = 0.0
    def run(self, x):
        b0, b1, b2, a1, a2 = self.c
        y = b0 * x + b1 * self.x1 + b2 * self.x2 - a1 * self.y1 - a2 * self.y2
        self.x2, self.x1, self.y2, self.y1 = self.x1, x, self.y1, y
        return y

class Chain:
    __slots__ = ('f',)
    def __init__(self, *coefs):
        self.f = [Biquad(c) for c in coefs]
    def run(self, x):
        for f in self.f:
            x = f.run(x)
        return x

# "s": bright hiss, strongest around 6-9 kHz, fading out above ~12 kHz
s_f = Chain(highpass(4300, 0.9), bandpass(7400, 1.0), lowpass(11500, 0.9))
s_f2 = Chain(bandpass(10000, 2.0), lowpass(12500, 0.7))
# "sh": darker, main peak around 3.3 kHz, some energy up to ~7 kHz
sh_f = Chain(highpass(1900, 0.8), bandpass(3300, 1.6), lowpass(6500, 0.7))
sh_f2 = Chain(bandpass(5400, 1.6), lowpass(7500, 0.7))
# "t": short burst, broad but not full band
t_f = Chain(highpass(2200, 0.7), lowpass(9000, 0.7))
# brightness: a little of the raw source above the fifth formant, standing in
# for the higher resonances the five-pole cascade leaves out
air_f = Chain(highpass(4500, 0.6), highpass(4500, 0.6), lowpass(7000, 0.6),
               lowpass(9000, 0.6))
# breath noise mixed into the voice, follows the glottal opening
br_f = Biquad(highpass(1500, 0.7))

AIR = 0.6
rng = random.Random(20240613)
noise = rng.random

# ------------------------------------------------------------ synthesis loop
out = [0.0] * n
phase = 0.0
res = [[0.0, 0.0] for _ in range(5)]          # resonator states (y1, y2)
cur_tab = tables[note_of_block[0]]
for b in range(nblocks):
    # cascade formant resonator coefficients for this block
    rc = []
    for k in range(5):
        F, B = formant[k][b], bandw[k][b]
        r = math.exp(-math.pi * B / SR)
        c1 = 2 * r * math.cos(TWO_PI * F / SR)
        c2 = -r * r
        rc.append((1.0 - c1 - c2, c1, c2))
    (g1, p1, q1), (g2, p2, q2), (g3, p3, q3), (g4, p4, q4), (g5, p5, q5) = rc
    s1, s2, s3, s4, s5 = res
    va = voice_amp[b]
    sa, sha, ta = s_amp[b], sh_amp[b], t_amp[b]
    inc = f0[b] / SR
    tab = tables[note_of_block[b]]
    base = b * BLOCK
    for i in range(BLOCK):
        v = 0.0
        if va > 1e-4:
            x = phase * NT
            j = int(x)
            fr = x - j
            g = tab[j] + (tab[j + 1] - tab[j]) * fr
            # breathiness: a little noise during the open phase
            if phase < OPEN + CLOSE:
                g += 0.06 * br_f.run(noise() - 0.5)
            e = va * g
            y = g1 * e + p1 * s1[0] + q1 * s1[1]; s1[1] = s1[0]; s1[0] = y
            y = g2 * y + p2 * s2[0] + q2 * s2[1]; s2[1] = s2[0]; s2[0] = y
            y = g3 * y + p3 * s3[0] + q3 * s3[1]; s3[1] = s3[0]; s3[0] = y
            y = g4 * y + p4 * s4[0] + q4 * s4[1]; s4[1] = s4[0]; s4[0] = y
            y = g5 * y + p5 * s5[0] + q5 * s5[1]; s5[1] = s5[0]; s5[0] = y
            v = y + AIR * va * air_f.run(g)
        phase += inc
        if phase >= 1.0:
            phase -= 1.0
        if sa > 1e-4:
            w = noise() - 0.5
            z = s_f.run(w)
            v += sa * (1.5 * z + 1.0 * s_f2.run(w))
        if sha > 1e-4:
            w = noise() - 0.5
            z = sh_f.run(w)
            v += sha * (1.8 * z + 0.75 * sh_f2.run(w))
        if ta > 1e-4:
            v += ta * 1.5 * t_f.run(noise() - 0.5)
        out[base + i] = v

peak = max(abs(v) for v in out) or 1.0
scale = 0.5 * 2147483647 / peak
pcm = array.array('i', (int(round(v * scale)) for v in out))
if sys.byteorder == 'big':
    pcm.byteswap()
with wave.open(sys.argv[1], 'wb') as w:
    w.setnchannels(1)
    w.setsampwidth(4)
    w.setframerate(SR)
    w.writeframes(pcm.tobytes())
EOF

# Final format: 16-bit mono 44.1 kHz, rumble removed, peak at -3 dBFS.
# -D: no dither, so the output is bit-identical from run to run.
sox -D -V1 -t wav "$tmp" -t wav -e signed-integer -b 16 "$out" highpass 70 gain -n -3
echo "wrote $out"
