vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    vec2 q = uv;
    if (b > 0.02) {
        float n = mix(900.0, 9.0, pow(b, 0.55));
        vec2 cells = vec2(n, max(n / ratio, 1.0));
        q = (floor(uv * cells) + 0.5) / cells;
    }
    return vec4(mix(F(q).rgb, T(q).rgb, smoothstep(0.46, 0.54, p)), 1.0);
}
