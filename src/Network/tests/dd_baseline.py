#!/usr/bin/env python3
"""Static double-difference baseline of two GPS RINEX 2 files on broadcast
orbits, written apart from the engine as a reference for its RTK tests.

    dd_baseline.py NAV BASE_OBS ROVER_OBS

One frequency at a time (L1, then L2): float least squares with one
ambiguity per satellite arc against the satellite seen longest, ambiguities
rounded, then the fixed solution. The base sits at its header position; the
rover's offset from its own header position is printed per frequency as
"<freq> fixed: length <mm> east <mm> north <mm> up <mm> rms <m> frac <cycles>"
(frac: the largest distance of a float ambiguity from its integer)."""
import gzip, math, sys

C = 299792458.0
F1, F2 = 1575.42e6, 1227.60e6
L1, L2 = C / F1, C / F2
GM = 3.986005e14
OMGE = 7.2921151467e-5


def fnum(s):
    s = s.strip().replace('D', 'E').replace('d', 'E')
    return float(s) if s else 0.0


def read_nav(path):
    eph = {}
    with open_text(path) as f:
        lines = f.readlines()
    i = 0
    while 'END OF HEADER' not in lines[i]:
        i += 1
    i += 1
    while i + 7 < len(lines):
        rec = lines[i:i + 8]
        i += 8
        prn = int(rec[0][0:2])
        vals = [fnum(rec[0][22 + 19 * k:41 + 19 * k]) for k in range(3)]
        for ln in rec[1:]:
            for k in range(4):
                vals.append(fnum(ln[3 + 19 * k:22 + 19 * k]))
        e = dict(af0=vals[0], af1=vals[1], af2=vals[2], iode=vals[3], crs=vals[4], dn=vals[5], m0=vals[6],
                 cuc=vals[7], e=vals[8], cus=vals[9], sqa=vals[10], toe=vals[11], cic=vals[12], om0=vals[13],
                 cis=vals[14], i0=vals[15], crc=vals[16], w=vals[17], omd=vals[18], idot=vals[19],
                 week=vals[21], health=vals[24], tgd=vals[25])
        # toc seconds of week
        yy, mo, dd, hh, mi = [int(x) for x in rec[0][3:17].split()]
        ss = float(rec[0][17:22])
        e['toc'] = sow(2000 + yy if yy < 80 else 1900 + yy, mo, dd, hh, mi, ss)
        eph.setdefault(prn, []).append(e)
    return eph


def sow(y, mo, d, h, mi, s):
    # days since GPS epoch 1980-01-06
    import datetime
    dt = datetime.datetime(y, mo, d) - datetime.datetime(1980, 1, 6)
    days = dt.days
    return (days % 7) * 86400 + h * 3600 + mi * 60 + s


def pick(ephs, t):
    best = None
    for e in ephs:
        if e['health'] != 0:
            continue
        dtt = abs(t - e['toe'])
        if dtt <= 7200 and (best is None or dtt < abs(t - best['toe'])):
            best = e
    return best


def satpos(e, t):
    A = e['sqa'] ** 2
    n = math.sqrt(GM / A ** 3) + e['dn']
    tk = t - e['toe']
    M = e['m0'] + n * tk
    E = M
    for _ in range(30):
        E = M + e['e'] * math.sin(E)
    v = math.atan2(math.sqrt(1 - e['e'] ** 2) * math.sin(E), math.cos(E) - e['e'])
    u = v + e['w']
    du = e['cus'] * math.sin(2 * u) + e['cuc'] * math.cos(2 * u)
    dr = e['crs'] * math.sin(2 * u) + e['crc'] * math.cos(2 * u)
    di = e['cis'] * math.sin(2 * u) + e['cic'] * math.cos(2 * u)
    u += du
    r = A * (1 - e['e'] * math.cos(E)) + dr
    i = e['i0'] + e['idot'] * tk + di
    x, y = r * math.cos(u), r * math.sin(u)
    O = e['om0'] + (e['omd'] - OMGE) * tk - OMGE * e['toe']
    X = x * math.cos(O) - y * math.cos(i) * math.sin(O)
    Y = x * math.sin(O) + y * math.cos(i) * math.cos(O)
    Z = y * math.sin(i)
    dts = e['af0'] + e['af1'] * (t - e['toc']) + e['af2'] * (t - e['toc']) ** 2
    # relativity
    dts += -2 * math.sqrt(GM) / C ** 2 * e['e'] * e['sqa'] * math.sin(E)
    return (X, Y, Z), dts


def open_text(path):
    return gzip.open(path, 'rt') if path.endswith('.gz') else open(path)


def header_xyz(path):
    with open_text(path) as f:
        for line in f:
            if 'APPROX POSITION XYZ' in line:
                return tuple(float(v) for v in line[:42].split())
            if 'END OF HEADER' in line:
                break
    sys.exit('no APPROX POSITION XYZ in %s' % path)


def read_obs(path):
    epochs = []
    with open_text(path) as f:
        lines = f.readlines()
    i = 0
    types = []
    while 'END OF HEADER' not in lines[i]:
        if '# / TYPES OF OBSERV' in lines[i]:
            types = lines[i][6:60].split()
        i += 1
    i += 1
    nt = len(types)
    while i < len(lines):
        h = lines[i]
        if len(h.strip()) == 0:
            i += 1
            continue
        yy, mo, dd, hh, mi = [int(x) for x in h[1:15].split()]
        ss = float(h[15:26])
        flag = int(h[28])
        ns = int(h[29:32])
        sats = []
        hl = h
        k = 0
        while len(sats) < ns:
            s = hl[32 + 3 * k:35 + 3 * k]
            sats.append(s)
            k += 1
            if k == 12 and len(sats) < ns:
                i += 1
                hl = lines[i]
                k = 0
        i += 1
        t = sow(2000 + yy, mo, dd, hh, mi, ss)
        obs = {}
        nl = (nt + 4) // 5
        for s in sats:
            vals = {}
            txt = ''
            for q in range(nl):
                txt += lines[i].rstrip('\n').ljust(80)
                i += 1
            for q, ty in enumerate(types):
                fld = txt[16 * q:16 * q + 14]
                lli = txt[16 * q + 14:16 * q + 15]
                vals[ty] = (float(fld) if fld.strip() else None, lli.strip())
            if s[0] in 'G ':
                obs[int(s[1:])] = vals
        if flag <= 1:
            epochs.append((t, obs))
    return epochs


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def norm(a):
    return math.sqrt(a[0] ** 2 + a[1] ** 2 + a[2] ** 2)


def geo(eph, prn, trx, rpos, prange):
    """range from receiver at true receive time trx; returns (rho, unit vector, satclk)."""
    e = pick(eph[prn], trx)
    if e is None:
        return None
    tau = prange / C
    for _ in range(3):
        sp, dts = satpos(e, trx - tau)
        th = OMGE * tau
        x = sp[0] * math.cos(th) + sp[1] * math.sin(th)
        y = -sp[0] * math.sin(th) + sp[1] * math.cos(th)
        sp = (x, y, sp[2])
        rho = norm(sub(sp, rpos))
        tau = rho / C
    u = tuple(c / rho for c in sub(sp, rpos))
    return rho, u, dts, sp


def elev(sp, r):
    lat = math.atan2(r[2], math.hypot(r[0], r[1]))
    lon = math.atan2(r[1], r[0])
    d = sub(sp, r)
    up = (math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon), math.sin(lat))
    return math.asin(sum(d[k] * up[k] for k in range(3)) / norm(d))


def solve(A, b):
    n = len(b)
    M = [row[:] + [b[i]] for i, row in enumerate(A)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(M[r][c]))
        M[c], M[p] = M[p], M[c]
        for r in range(n):
            if r != c:
                f = M[r][c] / M[c][c]
                for k in range(c, n + 1):
                    M[r][k] -= f * M[c][k]
    return [M[i][n] / M[i][i] for i in range(n)]


def run(nav, eb, er, bpos, rpos0, freq):
    lam = L1 if freq == 'L1' else L2
    times = sorted(set(eb) & set(er))
    # receiver clock per epoch from code
    def rxclk(obs, pos, t):
        res = []
        for prn, v in obs.items():
            p = v.get('P1', (None,))[0] or v.get('C1', (None,))[0]
            if p is None or prn not in nav:
                continue
            g = geo(nav, prn, t, pos, p)
            if g is None:
                continue
            res.append(p - g[0] + C * g[2])
        res.sort()
        return res[len(res) // 2] / C if res else None

    # collect per epoch single differences and geometry
    data = []
    for t in times:
        ob, orv = eb[t], er[t]
        cb = rxclk(ob, bpos, t)
        cr = rxclk(orv, rpos0, t)
        if cb is None or cr is None:
            continue
        row = {}
        for prn in set(ob) & set(orv):
            vb, vr = ob[prn], orv[prn]
            if vb[freq][0] is None or vr[freq][0] is None or vb['C1'][0] is None:
                continue
            gb = geo(nav, prn, t - cb, bpos, vb['C1'][0])
            gr = geo(nav, prn, t - cr, rpos0, vr['C1'][0])
            if gb is None or gr is None:
                continue
            if elev(gb[3], bpos) < math.radians(15):
                continue
            slip = bool(vb[freq][1] and int(vb[freq][1]) & 1) or bool(vr[freq][1] and int(vr[freq][1]) & 1)
            # phase single difference in metres, rover minus base; modelled range at rover position rpos0
            sd = lam * (vr[freq][0] - vb[freq][0]) - (gr[0] - gb[0])
            row[prn] = (sd, gr[1], slip, elev(gb[3], bpos))
        data.append((t, row))
    # reference satellite: one visible in the most epochs with highest mean elevation
    cnt = {}
    for t, row in data:
        for prn, v in row.items():
            cnt.setdefault(prn, [0, 0.0])
            cnt[prn][0] += 1
            cnt[prn][1] += v[3]
    ref = max(cnt, key=lambda p: (cnt[p][0], cnt[p][1]))
    # arcs: new ambiguity at a slip flag or a gap
    arcs = {}
    arc_of = {}
    last = {}
    nid = 0
    obsl = []
    for t, row in data:
        if ref not in row:
            continue
        sr, ur, slr, _ = row[ref]
        for prn, (sd, u, sl, el) in row.items():
            if prn == ref:
                continue
            key = prn
            if key not in last or t - last[key] > 1.5 or sl or slr:
                arc_of[key] = nid
                arcs[nid] = prn
                nid += 1
            last[key] = t
            dd = sd - sr
            # d(dd)/d(rover) = -(u - ur)
            h = tuple(-(u[k] - ur[k]) for k in range(3))
            obsl.append((h, arc_of[key], dd, t))
    n = 3 + nid
    def lsq(fixed=None):
        N = [[0.0] * n for _ in range(n)]
        b = [0.0] * n
        for h, a, dd, t in obsl:
            row = [0.0] * n
            row[0:3] = h
            y = dd
            if fixed is None:
                row[3 + a] = lam
            else:
                y = dd - lam * fixed[a]
            for i2 in range(n):
                if row[i2] == 0.0:
                    continue
                b[i2] += row[i2] * y
                for j in range(n):
                    N[i2][j] += row[i2] * row[j]
        if fixed is not None:
            return solve([r[:3] for r in N[:3]], b[:3])
        return solve(N, b)
    fl = lsq()[3:]
    fix = [round(v) for v in fl]
    frac = max(abs(v - round(v)) for v in fl)
    xf = lsq(fix)
    r = tuple(rpos0[k] + xf[k] for k in range(3))
    dlen = norm(sub(r, bpos)) - norm(sub(rpos0, bpos))
    lat = math.atan2(bpos[2], math.hypot(bpos[0], bpos[1]))
    lon = math.atan2(bpos[1], bpos[0])
    d = xf
    e = -math.sin(lon) * d[0] + math.cos(lon) * d[1]
    nn = -math.sin(lat) * math.cos(lon) * d[0] - math.sin(lat) * math.sin(lon) * d[1] + math.cos(lat) * d[2]
    u = math.cos(lat) * math.cos(lon) * d[0] + math.cos(lat) * math.sin(lon) * d[1] + math.sin(lat) * d[2]
    ss = 0
    for h, a, dd, t in obsl:
        res = dd - lam * fix[a] - sum(h[k] * xf[k] for k in range(3))
        ss += res * res
    print('%s fixed: length %.1f east %.1f north %.1f up %.1f rms %.4f frac %.3f' %
          (freq, 1000 * dlen, 1000 * e, 1000 * nn, 1000 * u, math.sqrt(ss / len(obsl)), frac))


def main():
    if len(sys.argv) != 4:
        sys.exit('usage: dd_baseline.py NAV BASE_OBS ROVER_OBS')
    nav = read_nav(sys.argv[1])
    bpos, rpos0 = header_xyz(sys.argv[2]), header_xyz(sys.argv[3])
    eb, er = dict(read_obs(sys.argv[2])), dict(read_obs(sys.argv[3]))
    for freq in ('L1', 'L2'):
        run(nav, eb, er, bpos, rpos0, freq)


if __name__ == "__main__":
    main()
