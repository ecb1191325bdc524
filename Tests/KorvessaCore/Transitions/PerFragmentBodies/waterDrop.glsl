vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    vec2 d = uv - 0.5;
    float dist = length(d);
    float front = 1.25 * p;
    float wave = 0.0;
    if (dist < front) wave = sin(34.0 * dist - 26.0 * p) * 0.02 * (1.0 - 0.6 * p) * min(1.0, 4.0 * b);
    vec2 q = uv + (dist > 1e-4 ? d / dist : vec2(0.0)) * wave;
    vec3 col = mix(F(q).rgb, T(q).rgb, smoothstep(0.15, 0.95, p));
    col += vec3(0.06) * max(wave, 0.0) / 0.02;
    return vec4(col, 1.0);
}
