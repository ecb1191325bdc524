const float PI = 3.14159265359;
vec2 mirror(vec2 u) { return 1.0 - abs(1.0 - mod(u, 2.0)); }
vec4 F(vec2 u) { return getFromColor(mirror(u)); }
vec4 T(vec2 u) { return getToColor(mirror(u)); }
// Arithmetic only: a sine costs a software rasteriser a long polynomial per fragment.
float hash(vec2 s) {
    vec3 q = fract(vec3(s.xyx) * 0.1031 + seed * 0.1357);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}
float noise(vec2 s) {
    vec2 i = floor(s);
    vec2 f = fract(s);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), f.x),
               mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), f.x), f.y);
}
float fbm(vec2 s) {
    float v = 0.0;
    float a = 0.5;
    for (int i = 0; i < 4; i++) {
        v += a * noise(s);
        s *= 2.03;
        a *= 0.5;
    }
    return v;
}
float lum(vec3 x) { return dot(x, vec3(0.299, 0.587, 0.114)); }
float easeIO(float x) { return x < 0.5 ? 4.0 * x * x * x : 1.0 - pow(2.0 - 2.0 * x, 3.0) / 2.0; }
float easeOut(float x) { return 1.0 - pow(1.0 - x, 3.0); }
