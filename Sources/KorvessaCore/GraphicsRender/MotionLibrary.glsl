// Motion backgrounds: the parameter block, the shared noise and colour helpers, and the
// fragment stage drawing one of thirteen presets (straight colour, alpha = opacity).

layout(std140, binding = 0) uniform MotionParams {
    vec4 c1;
    vec4 c2;
    vec4 c3;
    float time;
    float intensity;
    float opacity;
    float aspect;
    int preset;
    float pulse;
    int pad1;
    int pad2;
} m;

float m_hash(vec2 p) {
    vec2 q = fract(p * vec2(123.34, 456.21));
    q += dot(q, q + 45.32);
    return fract(q.x * q.y);
}

vec2 m_hash2(vec2 p) {
    float n = m_hash(p);
    return vec2(n, m_hash(p + n + 17.0));
}

float m_noise(vec2 p) {
    vec2 i = floor(p), f = fract(p);
    float a = m_hash(i), b = m_hash(i + vec2(1, 0)), c = m_hash(i + vec2(0, 1)), d = m_hash(i + vec2(1, 1));
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float m_fbm(vec2 p) {
    float v = 0.0, a = 0.5;
    for (int i = 0; i < 4; ++i) {
        v += a * m_noise(p);
        p = p * 2.03 + vec2(1.7, 9.2);
        a *= 0.5;
    }
    return v;
}

vec3 m_base(vec2 uv, vec3 c1, vec3 c2, float angle) {
    vec2 dir = vec2(cos(angle), sin(angle));
    float g = clamp(dot(uv - 0.5, dir) + 0.5, 0.0, 1.0);
    return mix(c1, c2, smoothstep(0.0, 1.0, g));
}

float m_disc(vec2 p, vec2 c, float r, float soft) { return 1.0 - smoothstep(r - soft, r, length(p - c)); }

// Truncating remainder and rounding halves away from zero, as the presets are written.
vec2 m_fmod(vec2 x, vec2 y) { return x - y * trunc(x / y); }
vec2 m_round(vec2 x) { return sign(x) * floor(abs(x) + 0.5); }

vec3 preset0(vec2 uv, vec2 p, float k, float t, vec3 c1, vec3 c2) {
    vec3 col = m_base(uv, c1, c2, 1.92 + 0.14 * k * sin(0.03 * t));
    return col + (c2 - c1) * 0.12 * k * (m_fbm(1.1 * p + vec2(0.015 * t, 0.01 * t)) - 0.5);
}

vec3 preset1(vec2 uv, vec2 p, float k, float t, vec3 c1, vec3 c2) {
    float n = m_fbm(1.4 * p + vec2(0.03 * t, 0.02 * t));
    vec3 col = m_base(uv, c1, c2, 1.9 + 0.15 * sin(0.05 * t));
    return mix(col, 1.15 * c2, n * 0.35 * (0.4 + k));
}

vec3 preset2(vec2 uv, vec2 p, float A, float t) {
    vec3 col = m_base(uv, vec3(0.02, 0.03, 0.08), vec3(0.23, 0.13, 0.38), 1.6);
    col += vec3(0.91, 0.77, 0.54) * 0.18 * m_disc(p, vec2(0.5 * A, -0.1), 0.75, 0.6);
    for (int i = 0; i < 3; ++i) {
        float L = float(i);
        vec2 q = p * (18.0 + 14.0 * L) + vec2(0.0, t * (0.25 + 0.2 * L));
        vec2 cell = floor(q), f = fract(q) - 0.5;
        float star = m_hash(cell + 7.0 + 31.0 * L);
        if (star > 0.72) {
            vec2 h = m_hash2(cell + 31.0 * L) - 0.5;
            float twinkle = 0.6 + 0.4 * sin(t * (0.8 + 2.0 * star) + 40.0 * star);
            float s = smoothstep(0.08, 0.0, length(f - 0.7 * h));
            col += vec3(1.0) * s * twinkle * (1.0 - 0.25 * L);
        }
    }
    return col;
}

vec3 preset3(vec2 uv, vec2 p, float A, float t) {
    vec3 dark = vec3(0.02, 0.027, 0.047), amber = vec3(0.77, 0.47, 0.16);
    vec3 col = m_base(uv, dark, mix(dark, amber, 0.25), 1.57);
    float breathe = 0.75 + 0.25 * sin(0.25 * t);
    col += amber * 0.55 * breathe * m_disc(p, vec2(0.5 * A, -0.05), 0.65, 0.55);
    return col + vec3(0.9, 0.6, 0.3) * 0.08 * m_fbm(2.0 * p + 0.03 * t);
}

vec3 preset4(vec2 uv, vec2 p, float t) {
    vec3 col = m_base(uv, vec3(0.73, 0.77, 0.84), vec3(0.56, 0.61, 0.70), 0.78 + 0.07 * sin(0.02 * t));
    return col + 0.05 * (m_fbm(1.2 * p + vec2(0.02 * t, 0.0)) - 0.5);
}

vec3 preset5(vec2 uv, vec2 p, float k, float t, vec3 c1, vec3 c2) {
    vec3 col = 0.75 * m_base(uv, c1, c2, 1.9);
    for (int l = 0; l < 3; ++l) {
        float L = float(l);
        vec2 q = p * (2.6 + 1.6 * L) + vec2(0.02 * t * (L + 1.0), 0.035 * t * (L + 1.0));
        vec2 cell = floor(q), f = fract(q);
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                vec2 nb = vec2(float(i), float(j));
                vec2 id = cell + nb;
                float r = m_hash(id + 13.0 * L);
                if (r < 0.45) continue;
                vec2 c = nb + m_hash2(id + 5.0 * L);
                float size = (0.18 + 0.22 * m_hash(id + 3.0)) * (1.0 - 0.2 * L);
                float d = length(f - c);
                float disc = 1.0 - smoothstep(0.82 * size, size, d);
                float rim = smoothstep(0.6 * size, 0.95 * size, d) * disc;
                float pulse = 0.65 + 0.35 * sin(0.3 * t + 30.0 * r);
                vec3 tint = mix(1.6 * c2, vec3(1.0, 0.85, 0.6), m_hash(id + 9.0));
                col += tint * (0.10 * disc + 0.08 * rim) * pulse * (0.6 + 0.4 * k);
            }
    }
    return col;
}

vec3 preset6(vec2 uv, vec2 p, float A, float k, float t, vec3 c1, vec3 c2) {
    vec3 col = m_base(uv, 0.7 * c1, 0.8 * c2, 1.2);
    vec2 d = p - vec2(0.15 * A, 1.25);
    float ang = atan(d.x, -d.y);
    float rays = pow(0.5 + 0.5 * sin(9.0 * ang + 0.12 * t), 6.0) + 0.7 * pow(0.5 + 0.5 * sin(15.0 * ang - 0.08 * t + 1.3), 8.0) +
                 0.5 * pow(0.5 + 0.5 * sin(5.0 * ang + 0.05 * t + 2.1), 4.0);
    float fall = exp(-0.9 * length(d));
    float haze = m_fbm(2.0 * p + vec2(0.0, 0.03 * t));
    return col + mix(1.4 * c2, vec3(1.0, 0.95, 0.85), 0.5) * rays * fall * (0.22 + 0.18 * k) * (0.6 + 0.6 * haze);
}

vec3 preset7(vec2 uv, float k, float t, vec3 c1, vec3 c2) {
    vec3 col = 0.85 * m_base(uv, c1, 0.8 * c2, 2.2);
    for (int n = 0; n < 7; ++n) {
        float i = float(n);
        float y = 0.2 + 0.1 * i + 0.07 * sin(uv.x * (2.0 + 0.4 * i) + t * (0.12 + 0.02 * i) + 1.7 * i) +
                  0.04 * (m_noise(vec2(1.5 * uv.x + 0.05 * t, 3.1 * i)) - 0.5);
        float w = 0.0025 + 0.0015 * sin(2.3 * i);
        float dist = abs(uv.y - y);
        float line = 0.25 * smoothstep(6.0 * w, 0.0, dist) + 0.6 * smoothstep(w, 0.0, dist);
        float travel = 0.5 + 0.5 * sin(6.0 * uv.x - t * (0.4 + 0.05 * i) + i);
        col += mix(1.8 * c2, vec3(0.8, 0.95, 1.0), 0.35) * line * (0.35 + 0.65 * travel) * (0.5 + 0.5 * k);
    }
    return col;
}

vec3 preset8(vec2 uv, vec2 p, float A, float t, vec3 c1, vec3 c2) {
    vec3 col = m_base(uv, c1, c2, 1.8);
    col += 0.25 * c2 * m_disc(p, vec2(0.7 * A, 0.85), 0.7, 0.7);
    for (int l = 0; l < 3; ++l) {
        float L = float(l);
        vec2 q = p * (9.0 + 8.0 * L) + vec2(t * (0.05 + 0.03 * L), t * (0.08 + 0.04 * L));
        vec2 cell = floor(q), f = fract(q);
        if (!(m_hash(cell + L) > 0.55)) continue;
        vec2 h = m_hash2(cell + 19.0 * L);
        vec2 c = 0.2 + 0.6 * h + 0.15 * vec2(sin(0.4 * t + 20.0 * h.x), cos(0.3 * t + 20.0 * h.y));
        float r = 0.035 + 0.04 * m_hash(cell + 4.0);
        float mote = smoothstep(r, 0.0, length(f - c));
        float twinkle = 0.5 + 0.5 * sin(t * (0.6 + h.y) + 50.0 * h.x);
        col += vec3(1.0, 0.95, 0.85) * mote * twinkle * 0.35 * (1.0 - 0.25 * L);
    }
    return col;
}

vec3 preset9(vec2 uv, float k, float t, vec3 c1, vec3 c2) {
    vec3 col = m_base(uv, 0.6 * c1, c1, 1.57);
    vec3 green = vec3(0.2, 0.95, 0.7);
    for (int n = 0; n < 3; ++n) {
        float i = float(n);
        float y = 0.55 + 0.09 * i + 0.1 * sin(uv.x * (1.6 + 0.5 * i) + t * (0.08 + 0.03 * i) + 2.0 * i) +
                  0.08 * (m_fbm(vec2(2.0 * uv.x + 0.04 * t, i)) - 0.5);
        float spread = (uv.y - y) / (0.07 + 0.03 * i);
        float band = exp(-spread * spread);
        float streak = 0.7 + 0.3 * sin(23.0 * uv.x + 0.07 * t + 4.0 * i) * sin(9.0 * uv.x - 0.05 * t + i);
        float above = smoothstep(y - 0.12, y + 0.15, uv.y);
        vec3 tint = mix(green, 1.4 * c2, 0.5 * i);
        col += tint * band * streak * (0.35 + 0.25 * k) * (0.5 + 0.5 * above);
    }
    return col;
}

vec3 preset10(vec2 uv, vec2 p, float k, float t, vec3 c1, vec3 c2) {
    vec3 col = 0.9 * m_base(uv, c1, 0.7 * c2, 2.0);
    vec2 q = 9.0 * p + 20.0;
    vec2 r = vec2(1.0, 1.7320508);
    vec2 h = 0.5 * r;
    vec2 a = m_fmod(q, r) - h;
    vec2 b = m_fmod(q - h, r) - h;
    vec2 g = dot(a, a) < dot(b, b) ? a : b;
    vec2 id = q - g;
    vec2 ag = abs(g);
    float edge = 0.5 - max(dot(ag, r / length(r)), ag.x);
    float lineMask = smoothstep(0.06, 0.0, edge);
    float pulse = pow(0.5 + 0.5 * sin(0.5 * t + 6.2831 * m_hash(m_round(4.0 * id))), 4.0);
    float wave = 0.5 + 0.5 * sin(0.3 * id.x - 0.4 * t + 0.2 * id.y);
    col += 1.6 * c2 * lineMask * (0.12 + 0.3 * wave * k);
    return col + 0.9 * c2 * (1.0 - lineMask) * pulse * 0.12 * (0.4 + 0.6 * k) * smoothstep(0.0, 0.2, edge);
}

vec3 preset11(vec2 p, float A, float t, vec3 c1, vec3 c2) {
    vec3 c3 = m.c3.rgb;
    vec3 c4 = 1.1 * mix(c1, c3, 0.5);
    float s = 0.06 * t;
    vec2 w = p + 0.22 * vec2(m_fbm(0.9 * p + vec2(s, 0.0)) - 0.5, m_fbm(0.9 * p + vec2(5.2, -s)) - 0.5);
    vec2 pa = vec2(A * (0.22 + 0.12 * sin(1.30 * s)), 0.28 + 0.18 * cos(1.10 * s));
    vec2 pb = vec2(A * (0.78 + 0.10 * cos(0.90 * s)), 0.30 + 0.20 * sin(1.40 * s + 1.0));
    vec2 pc = vec2(A * (0.70 + 0.14 * sin(1.20 * s + 2.0)), 0.78 + 0.12 * cos(0.80 * s));
    vec2 pd = vec2(A * (0.25 + 0.12 * cos(1.05 * s + 3.0)), 0.75 + 0.15 * sin(1.25 * s));
    float wa = 1.0 / pow(dot(w - pa, w - pa) + 0.04, 1.6);
    float wb = 1.0 / pow(dot(w - pb, w - pb) + 0.04, 1.6);
    float wc = 1.0 / pow(dot(w - pc, w - pc) + 0.04, 1.6);
    float wd = 1.0 / pow(dot(w - pd, w - pd) + 0.04, 1.6);
    vec3 col = (c1 * wa + c2 * wb + c3 * wc + c4 * wd) / (wa + wb + wc + wd);
    return col + 0.04 * (m_fbm(3.0 * p + s) - 0.5);
}

vec3 preset12(vec2 p, float A, float k, float t) {
    vec2 ctr = p - vec2(0.5 * A, 0.5);
    vec3 col = vec3(0.006, 0.007, 0.016) + vec3(0.012, 0.016, 0.035) * m_fbm(2.0 * ctr + 7.0);
    vec2 sq = 70.0 * (p + 3.0);
    vec2 sc = floor(sq);
    vec2 sd = fract(sq) - (0.2 + 0.6 * m_hash2(sc));
    float sb = m_hash(sc + 2.0);
    col += mix(vec3(1.0, 0.85, 0.7), vec3(0.75, 0.82, 1.0), m_hash(sc + 6.0)) * step(0.55, m_hash(sc)) * sb * sb * sb *
           exp(-2200.0 * dot(sd, sd)) * 0.6;
    float speed = 0.006 + 0.03 * k;
    for (int n = 0; n < 6; ++n) {
        float i = float(n);
        float travel = i / 6.0 + t * speed;
        float z = fract(travel), cycle = floor(travel);
        float depth = mix(1.0, 0.07, z * z);
        float fade = smoothstep(0.0, 0.3, z) * smoothstep(1.0, 0.72, z);
        vec2 w = ctr * depth * 6.0 + vec2(3.7 * i, 1.9 * i);
        vec2 cell = floor(w), f = fract(w);
        vec2 seed = cell + 17.3 * i + 31.7 * cycle;
        float pick = m_hash(seed);
        if (pick < 0.3) continue;
        vec2 h = m_hash2(seed + 4.1);
        vec2 v = f - (0.3 + 0.4 * h);
        if (pick > 0.94) {
            vec2 a = abs(v);
            float star = exp(-9000.0 * dot(v, v)) + 0.5 * (exp(-900.0 * a.y) * exp(-22.0 * a.x) + exp(-900.0 * a.x) * exp(-22.0 * a.y));
            col += mix(vec3(1.0, 0.92, 0.8), vec3(0.8, 0.88, 1.0), h.x) * star * fade * 0.9;
            continue;
        }
        float r = 0.035 + 0.13 * m_hash(seed + 9.3) * m_hash(seed + 1.7);
        float ang = 6.2831 * h.y + 0.004 * t * (h.x - 0.5);
        vec2 rv = vec2(cos(ang) * v.x - sin(ang) * v.y, sin(ang) * v.x + cos(ang) * v.y);
        rv.y = rv.y / (0.25 + 0.75 * m_hash(seed + 5.5));
        float rr = length(rv) / r;
        if (rr > 4.0) continue;
        float type = m_hash(seed + 12.9);
        float core = exp(-6.0 * rr * rr);
        float glow;
        vec3 tint;
        if (type < 0.5) {
            float arms = pow(0.5 + 0.5 * sin(2.0 * atan(rv.y, rv.x) - 5.0 * log(rr + 0.08)), 2.0);
            glow = exp(-1.5 * rr) * (0.3 + 0.8 * arms * smoothstep(0.1, 0.5, rr));
            tint = mix(vec3(0.55, 0.7, 1.0), vec3(0.95, 0.85, 1.0), m_hash(seed + 3.3));
        } else if (type < 0.82) {
            glow = exp(-1.4 * rr * rr);
            tint = mix(vec3(1.0, 0.78, 0.5), vec3(1.0, 0.9, 0.7), m_hash(seed + 3.3));
        } else {
            glow = exp(-2.0 * rr * rr);
            tint = vec3(0.95, 0.45, 0.3);
        }
        float bright = 0.35 + 0.65 * m_hash(seed + 8.8);
        vec2 rim = vec2(min(f.x, 1.0 - f.x), min(f.y, 1.0 - f.y));
        float edge = smoothstep(0.0, 0.15, min(rim.x, rim.y));
        col += (tint * glow * 0.75 + vec3(1.0, 0.93, 0.8) * core * 0.9) * bright * fade * edge;
    }
    return col;
}

vec4 korvessa_motion_fragment(vec2 inUV, vec2 fragPos) {
    vec2 uv = vec2(inUV.x, 1.0 - inUV.y);
    float A = max(m.aspect, 0.1);
    vec2 p = vec2(uv.x * A, uv.y);
    float k = clamp(m.intensity, 0.0, 1.0);
    float t = m.time * (0.25 + 0.75 * k);
    vec3 c1 = m.c1.rgb, c2 = m.c2.rgb;
    vec3 col;
#ifdef KORVESSA_MOTION_PRESET
    // A program of one preset: software renderers run every branch of a switch they cannot
    // decide while compiling, so the general program costs all presets at once.
    const int preset = KORVESSA_MOTION_PRESET;
#else
    int preset = m.preset;
#endif
    switch (preset) {
    case 1: col = preset1(uv, p, k, t, c1, c2); break;
    case 2: col = preset2(uv, p, A, t); break;
    case 3: col = preset3(uv, p, A, t); break;
    case 4: col = preset4(uv, p, t); break;
    case 5: col = preset5(uv, p, k, t, c1, c2); break;
    case 6: col = preset6(uv, p, A, k, t, c1, c2); break;
    case 7: col = preset7(uv, k, t, c1, c2); break;
    case 8: col = preset8(uv, p, A, t, c1, c2); break;
    case 9: col = preset9(uv, k, t, c1, c2); break;
    case 10: col = preset10(uv, p, k, t, c1, c2); break;
    case 11: col = preset11(p, A, t, c1, c2); break;
    case 12: col = preset12(p, A, k, t); break;
    default: col = preset0(uv, p, k, t, c1, c2); break;
    }
    if (preset >= 5) {
        vec2 v = uv - 0.5;
        col *= 1.0 - 0.56 * dot(v, v);
    }
    float swell = clamp(m.pulse, 0.0, 1.0);
    col = col * (1.0 + 0.18 * swell) + mix(c2, m.c3.rgb, 0.5) * 0.08 * swell * smoothstep(0.9, 0.0, uv.y);
    col += (m_hash(fragPos + fract(m.time) * 61.0) - 0.5) / 255.0;
    return vec4(clamp(col, 0.0, 1.0), clamp(m.opacity, 0.0, 1.0));
}
