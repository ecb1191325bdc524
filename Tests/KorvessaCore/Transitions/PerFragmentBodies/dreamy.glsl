vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float e = easeIO(p);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 5; i++) {
        float dy = (float(i) - 2.0) * 0.004 * b;
        vec2 a = vec2(uv.x, uv.y + 0.06 * e * cos(10.0 * (e + uv.x)) + dy);
        vec2 c = vec2(uv.x, uv.y + 0.06 * (1.0 - e) * cos(10.0 * ((1.0 - e) + uv.x) + 3.14) + dy);
        sum += mix(F(a).rgb, T(c).rgb, e);
    }
    return vec4(sum / 5.0 + 0.08 * b * vec3(1.0, 0.9, 1.0), 1.0);
}
