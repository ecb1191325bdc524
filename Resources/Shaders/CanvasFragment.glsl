// The entry points of the canvas's fragment stages; the program is built with one of these
// names defined after the library.

#if defined(KORVESSA_OPAQUE_FRAGMENT)
// An opaque picture at full opacity replaces what lies under it (drawn with blending off): the
// same colour as the normal blend gives, without the blend.
void main() { fragColor = korvessa_store(korvessa_sample()); }
#elif defined(KORVESSA_PREMUL_FRAGMENT)
// Premultiplied colour: the base program's for the normal blend (one minus source alpha, the same
// as a straight colour's blend without its division, so llvmpipe draws it on its fast path) and
// the one for the screen, add and multiply blends.
void main() { fragColor = korvessa_store(korvessa_sample() * u_alpha); }
#elif defined(KORVESSA_MASKED_FRAGMENT)
void main() {
    vec4 c = korvessa_straight(korvessa_sample());
    fragColor = korvessa_store(vec4(c.rgb, c.a * korvessa_coverage(gl_FragCoord.xy) * u_alpha));
}
#elif defined(KORVESSA_MASKED_PREMUL_FRAGMENT)
void main() { fragColor = korvessa_store(korvessa_sample() * (korvessa_coverage(gl_FragCoord.xy) * u_alpha)); }
#elif defined(KORVESSA_NV12_FRAGMENT)
void main() { fragColor = korvessa_store(vec4(korvessa_yuv(v_uv), u_alpha)); }
#elif defined(KORVESSA_NV12_MASKED_FRAGMENT)
void main() { fragColor = korvessa_store(vec4(korvessa_yuv(v_uv), korvessa_coverage(gl_FragCoord.xy) * u_alpha)); }
#elif defined(KORVESSA_GLASS_FRAGMENT)
// The blurred backdrop, cut to a rounded box; its own alpha is ignored.
void main() {
    vec4 c = korvessa_straight(texture(u_texture, v_uv));
    float d = korvessa_round_box(gl_FragCoord.xy - u_origin - u_size * 0.5, u_size * 0.5, u_radius);
    fragColor = korvessa_store(vec4(c.rgb, clamp(0.5 - d, 0.0, 1.0) * u_alpha));
}
#elif defined(KORVESSA_BORDER_FRAGMENT)
void main() { fragColor = korvessa_store(korvessa_border()); }
#elif defined(KORVESSA_BLUR_FRAGMENT)
void main() { fragColor = korvessa_store(korvessa_blur()); }
#elif defined(KORVESSA_DOWNSAMPLE_FRAGMENT)
void main() { fragColor = korvessa_store(korvessa_downsample()); }
#elif defined(KORVESSA_MOTION_FRAGMENT)
vec4 korvessa_motion_fragment(vec2 inUV, vec2 fragPos);
void main() { fragColor = korvessa_store(korvessa_motion_fragment(v_uv, gl_FragCoord.xy)); }
#elif defined(KORVESSA_CUSTOM_MOTION_FRAGMENT)
vec4 korvessa_custom_fragment(vec2 uv, vec2 fragPos);
void main() { fragColor = korvessa_store(korvessa_custom_fragment(v_uv, gl_FragCoord.xy)); }
#endif
