vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float reach = length((uv - 0.5) * vec2(ratio, 1.0)) / (0.5 * length(vec2(ratio, 1.0)));
    vec3 dipColour = tint * mix(1.15, 0.75, clamp(reach, 0.0, 1.0));
    dipColour += (hash(uv * vec2(1920.0, 1080.0)) - 0.5) * 0.02;
    float cover = pow(smoothstep(0.0, 1.0, b), 0.8);
    vec3 picture = p < 0.5 ? F((uv - 0.5) / (1.0 + 0.06 * 2.0 * p) + 0.5).rgb
                           : T((uv - 0.5) / (1.0 + 0.06 * (2.0 - 2.0 * p)) + 0.5).rgb;
    return vec4(mix(picture, dipColour, cover), 1.0);
}
