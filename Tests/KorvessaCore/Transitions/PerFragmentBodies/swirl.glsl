vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    vec2 d = (uv - 0.5) * vec2(ratio, 1.0);
    float angle = b * (1.0 - smoothstep(0.0, 0.95, length(d))) * 6.0;
    float s = sin(angle);
    float c = cos(angle);
    vec2 q = mat2(c, s, -s, c) * d / vec2(ratio, 1.0) + 0.5;
    vec3 col = mix(F(q).rgb, T(q).rgb, smoothstep(0.3, 0.7, p));
    return vec4(col * (1.0 + 0.08 * b), 1.0);
}
