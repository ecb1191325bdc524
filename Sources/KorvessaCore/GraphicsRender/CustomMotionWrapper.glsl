// Wraps a user background's `vec3 korvessa_custom(...)`: the voice swell, the dither and the
// opacity, as the built-in presets get them (no vignette). Compiled after the user's file.
vec4 korvessa_custom_fragment(vec2 inUV, vec2 fragPos) {
    vec2 uv = vec2(inUV.x, 1.0 - inUV.y);
    vec3 col = korvessa_custom(uv, m.time, max(m.aspect, 0.1), m.c1.rgb, m.c2.rgb, m.c3.rgb,
                               clamp(m.intensity, 0.0, 1.0), clamp(m.pulse, 0.0, 1.0));
    float swell = clamp(m.pulse, 0.0, 1.0);
    col = col * (1.0 + 0.18 * swell) + mix(m.c2.rgb, m.c3.rgb, 0.5) * 0.08 * swell * smoothstep(0.9, 0.0, uv.y);
    col += (m_hash(fragPos + fract(m.time) * 61.0) - 0.5) / 255.0;
    return vec4(clamp(col, 0.0, 1.0), clamp(m.opacity, 0.0, 1.0));
}
