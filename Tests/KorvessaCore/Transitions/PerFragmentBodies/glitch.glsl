vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float g = pow(b, 1.2);
    float frame = floor(p * 14.0);
    float row = floor(uv.y * 30.0);
    float shift = 0.0;
    if (hash(vec2(row, frame)) > 0.72) shift = (hash(vec2(row + 7.0, frame)) - 0.5) * 0.2 * g;
    vec2 block = floor(uv * vec2(6.0, 10.0));
    if (hash(block + frame * 3.1) > 0.96) shift += 0.05 * g * sign(hash(block + 1.7) - 0.5);
    float switchAt = 0.5 + (hash(vec2(row, 1.3)) - 0.5) * 0.35;
    vec2 q = vec2(uv.x + shift, uv.y);
    float split = b > 0.0 ? 0.010 * g + 0.002 : 0.0;
    vec2 s = vec2(split, 0.0);
    vec3 col = p > switchAt ? vec3(T(q + s).r, T(q).g, T(q - s).b) : vec3(F(q + s).r, F(q).g, F(q - s).b);
    col *= 1.0 - 0.10 * g * step(0.5, fract(uv.y * 240.0));
    col += (hash(uv * vec2(1280.0, 720.0) + frame) - 0.5) * 0.03 * g;
    return vec4(col, 1.0);
}
