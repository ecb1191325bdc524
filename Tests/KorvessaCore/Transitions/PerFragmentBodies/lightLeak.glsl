vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    vec3 base = mix(F(uv).rgb, T(uv).rgb, smoothstep(0.38, 0.62, p));
    vec2 q = uv * vec2(ratio, 1.0);
    vec2 c1 = vec2(mix(-0.3, 0.9, p) * ratio, 0.7);
    vec2 c2 = vec2(mix(1.2, 0.2, p) * ratio, 0.25);
    float l1 = exp(-dot(q - c1, q - c1) * 2.5);
    float l2 = exp(-dot(q - c2, q - c2) * 3.5);
    float streak = 0.6 + 0.8 * fbm(vec2(q.x * 1.5 + p * 2.0, q.y * 8.0));
    float amount = clamp((l1 + l2) * streak * b * 1.1, 0.0, 1.0);
    vec3 warm = mix(vec3(1.0, 0.45, 0.1), vec3(1.0, 0.95, 0.7), clamp(l1 + l2, 0.0, 1.0));
    warm = mix(warm, tint * 1.4, 0.18);
    vec3 light = clamp(warm * amount, 0.0, 1.0);
    vec3 col = 1.0 - (1.0 - base) * (1.0 - light);
    return vec4(col + vec3(pow(b, 6.0) * 0.16), 1.0);
}
