vec4 transition(vec2 uv) {
    float slat = floor(uv.x * 9.0);
    float f = fract(uv.x * 9.0);
    float t = easeIO(clamp((p - 0.35 * slat / 9.0) / 0.65, 0.0, 1.0));
    vec3 col = f < t ? T(uv).rgb : F(uv).rgb * (1.0 - 0.3 * t);
    col += vec3(0.12) * exp(-pow((f - t) / 0.04, 2.0)) * 4.0 * t * (1.0 - t);
    return vec4(col, 1.0);
}
