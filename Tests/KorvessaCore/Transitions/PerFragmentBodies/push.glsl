vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float e = easeIO(p);
    float seam = 1.0 - e;
    if (uv.x < seam) {
        vec3 c = F(vec2(uv.x + e, uv.y)).rgb;
        c *= 1.0 - 0.45 * b * (1.0 - smoothstep(0.0, 0.18, seam - uv.x));
        c *= 1.0 - 0.18 * e;
        return vec4(c, 1.0);
    }
    vec3 c = T(vec2(uv.x - seam, uv.y)).rgb;
    // The seam's shade goes with the motion, so the last frame is the scene itself.
    c *= 1.0 - 0.25 * min(1.0, 4.0 * b) * (1.0 - smoothstep(0.0, 0.02, uv.x - seam));
    return vec4(c, 1.0);
}
