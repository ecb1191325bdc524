vec4 transition(vec2 uv) {
    vec2 grid = vec2(max(floor(ratio * 9.0 + 0.5), 1.0), 9.0);
    vec2 cell = floor(uv * grid);
    vec2 f = fract(uv * grid) - 0.5;
    float t = easeIO(clamp((1.9 * p - 0.75 * hash(cell)) / 0.28, 0.0, 1.0));
    float reach = max(abs(f.x), abs(f.y));
    float open = reach < 0.5 * t ? 1.0 : 0.0;
    vec3 col = mix(F(uv).rgb, T(uv).rgb, open);
    float rim = exp(-pow((reach - 0.5 * t) / 0.03, 2.0)) * 4.0 * t * (1.0 - t);
    return vec4(col + vec3(0.18 * rim), 1.0);
}
