vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float b2 = b * b;
    float frame = floor(p * 24.0);
    float row = floor(uv.y * 180.0);
    vec2 q = uv;
    q.x += (hash(vec2(row, frame)) - 0.5) * 2.0 * 0.025 * b2;
    q.y += 0.12 * b2 * sin(40.0 * p);
    vec3 col = p < 0.5 ? F(q).rgb : T(q).rgb;
    float snow = hash(floor(uv * vec2(1280.0, 720.0)) + floor(p * 60.0) * 17.0);
    col = mix(col, vec3(snow), 0.6 * smoothstep(0.25, 0.55, b));
    float scan = 0.88 + 0.12 * sin(uv.y * 360.0 * PI);
    col *= mix(1.0, scan, 0.6 * b);
    float bandY = fract(p * 3.0);
    col += vec3(0.12 * b) * exp(-pow((uv.y - bandY) / 0.05, 2.0));
    return vec4(col, 1.0);
}
