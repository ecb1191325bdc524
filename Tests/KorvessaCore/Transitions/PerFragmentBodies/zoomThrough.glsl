vec2 zoomed(vec2 uv, float z) { return (uv - 0.5) / z + 0.5; }

vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float e = easeIO(p);
    float zoomFrom = 1.0 + 2.4 * e * e;
    float zoomTo = mix(1.7, 1.0, easeOut(p));
    float m = smoothstep(0.38, 0.68, p);
    float strength = 0.35 * b * 0.3;
    float jitter = hash(uv * 57.3);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 18; i++) {
        float k = (float(i) + jitter) / 18.0;
        vec2 q = uv + (vec2(0.5) - uv) * k * strength;
        sum += mix(F(zoomed(q, zoomFrom)).rgb, T(zoomed(q, zoomTo)).rgb, m);
    }
    return vec4(sum / 18.0 * (1.0 + 0.12 * b), 1.0);
}
