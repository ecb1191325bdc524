vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float e = easeIO(p);
    vec2 d = (uv - 0.5) * vec2(ratio, 1.0);
    float r = length(d);
    // The edge's softness sits inside the opening, so nothing opens at 0 and all is open at 1.
    float radius = e * (1.05 * 0.5 * length(vec2(ratio, 1.0)) + 0.012) - 0.006;
    float inside = 1.0 - smoothstep(radius - 0.006, radius + 0.006, r);
    vec3 a = F((uv - 0.5) / (1.0 - 0.05 * e) + 0.5).rgb * (1.0 - 0.3 * e);
    vec3 c = T((uv - 0.5) / mix(1.15, 1.0, e) + 0.5).rgb;
    float ring = exp(-pow((r - radius) / 0.018, 2.0)) * 0.9 * b;
    return vec4(mix(a, c, inside) + mix(vec3(1.0), tint, 0.5) * ring, 1.0);
}
