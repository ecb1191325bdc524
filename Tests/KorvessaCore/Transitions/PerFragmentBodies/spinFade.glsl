vec2 spun(vec2 uv, float angle, float zoom) {
    vec2 d = (uv - 0.5) * vec2(ratio, 1.0);
    float s = sin(angle);
    float c = cos(angle);
    d = mat2(c, s, -s, c) * d / zoom;
    return d / vec2(ratio, 1.0) + 0.5;
}

vec4 transition(vec2 uv) {
    float e = easeIO(p);
    vec4 a = F(spun(uv, 0.9 * e, 1.0 + 0.7 * e));
    vec4 c = T(spun(uv, -0.9 * (1.0 - e), 1.7 - 0.7 * e));
    return vec4(mix(a, c, smoothstep(0.25, 0.75, p)).rgb, 1.0);
}
