vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float e = easeIO(p);
    float open = 0.52 * e;
    if (uv.x < 0.5 - open) {
        vec3 c = F(vec2(uv.x + open, uv.y)).rgb;
        c *= 1.0 - 0.35 * b * (1.0 - smoothstep(0.0, 0.08, 0.5 - open - uv.x));
        return vec4(c, 1.0);
    }
    if (uv.x > 0.5 + open) {
        vec3 c = F(vec2(uv.x - open, uv.y)).rgb;
        c *= 1.0 - 0.35 * b * (1.0 - smoothstep(0.0, 0.08, uv.x - 0.5 - open));
        return vec4(c, 1.0);
    }
    vec3 c = T((uv - 0.5) / mix(0.86, 1.0, e) + 0.5).rgb * mix(0.55, 1.0, e);
    float nearDoor = min(uv.x - (0.5 - open), (0.5 + open) - uv.x);
    c *= 1.0 - 0.3 * b * (1.0 - smoothstep(0.0, 0.06, nearDoor));
    return vec4(c, 1.0);
}
