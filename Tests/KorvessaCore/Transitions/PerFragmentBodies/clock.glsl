vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    vec2 d = (uv - 0.5) * vec2(ratio, 1.0);
    float turn = atan(d.x, d.y) / (2.0 * PI);  // 0 at twelve o'clock, growing clockwise
    if (turn < 0.0) turn += 1.0;
    const float soft = 0.012;
    float hand = p * (1.0 + 2.0 * soft) - soft;  // the soft edge is fully out at 0 and 1
    float m = 1.0 - smoothstep(hand - soft, hand + soft, turn);
    vec3 a = F((uv - 0.5) / (1.0 - 0.03 * p) + 0.5).rgb;
    vec3 c = T((uv - 0.5) / mix(1.06, 1.0, p) + 0.5).rgb;
    float angle = hand * 2.0 * PI;
    vec2 dir = vec2(sin(angle), cos(angle));
    float along = dot(d, dir);
    float across = abs(d.x * dir.y - d.y * dir.x);
    float line = along > 0.0 ? exp(-pow(across / 0.008, 2.0)) * 0.55 * b : 0.0;
    return vec4(mix(a, c, m) + mix(vec3(1.0), tint, 0.4) * line, 1.0);
}
