vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float x = 1.5 * p - 0.25;
    // Columns sag as they melt.
    float drip = (0.4 + 0.6 * noise(vec2(uv.x * 24.0, 0.5))) * 0.08 * b;
    vec3 a = F(vec2(uv.x, uv.y + drip)).rgb;
    float level = pow(lum(a), 0.6) * 0.6 + fbm(uv * 4.0) * 0.35 * 1.2 + (1.0 - uv.y) * 0.15;
    float m = smoothstep(level - 0.1, level + 0.1, x);
    if (p >= 1.0) m = 1.0;
    vec3 col = mix(a, T(uv).rgb, m);
    vec3 glow = mix(vec3(1.0, 0.55, 0.15), tint, 0.35);
    col += glow * 0.22 * exp(-pow((x - level) / 0.06, 2.0)) * b;
    return vec4(col, 1.0);
}
