vec4 transition(vec2 uv) {
    float n = fbm(uv * vec2(ratio, 1.0) * 3.6) * 0.85 + 0.08;
    float d = n - (1.35 * p - 0.18);  // above 0: not burnt yet
    vec3 a = F(uv).rgb * (1.0 - 0.85 * (1.0 - smoothstep(0.0, 0.12, d)));
    vec3 col = d > 0.0 ? a : T(uv).rgb;
    float g = exp(-pow((d - 0.035) / 0.05, 2.0)) * 1.4;
    vec3 fire = mix(vec3(1.0, 0.25, 0.05), vec3(1.0, 0.85, 0.3), clamp(g / 1.4, 0.0, 1.0));
    fire = mix(fire, tint * 1.3, 0.12);
    return vec4(col + fire * g, 1.0);
}
