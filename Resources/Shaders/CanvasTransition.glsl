// The scene transition mix: the outgoing picture and the incoming one, both top row first, and
// a transition body defining `vec4 transition(vec2 uv)` that follows (texture coordinates with
// the origin at the bottom left, as transition shaders are written). The result is opaque.
// The body reads progress, p, ratio, seed and tint; they are plain globals so that a body may
// shadow any of them with a local or a parameter of its own.

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 fragColor;

layout(binding = 0) uniform sampler2D korvessa_from;
layout(binding = 1) uniform sampler2D korvessa_to;

// TransitionParams.
uniform vec4 korvessa_color;
uniform float korvessa_progress;
uniform float korvessa_aspect;
uniform float korvessa_seed;
// Values of the progress alone, worked out once a frame on the processor rather than in every
// fragment: sin(pi p), cos(pi p), the ease in and out of p and the ease out of p; then the cosine
// and sine of a quarter turn eased in and out.
uniform vec4 korvessa_course;
uniform vec2 korvessa_turn;

// Set from the uniforms where they are declared, so that a body's own global initialisers
// (written for uniforms, as published transitions are) already see them.
float progress = clamp(korvessa_progress, 0.0, 1.0);
float p = progress;
float ratio = max(korvessa_aspect, 0.1);
float seed = korvessa_seed;
vec3 tint = korvessa_color.rgb;

vec4 getFromColor(vec2 uv) { return texture(korvessa_from, vec2(uv.x, 1.0 - uv.y)); }
vec4 getToColor(vec2 uv) { return texture(korvessa_to, vec2(uv.x, 1.0 - uv.y)); }

vec4 transition(vec2 uv);

#if defined(KORVESSA_HAS_FIELD)
// For a body that also defines `float transitionField(vec2 uv)`: a value in [0, 1] of the place
// alone (and the seed), the same at every moment of the course, such as a ragged edge's noise.
// field() is its value at this fragment's own place: drawn once a transition into a picture of
// the size the body is drawn at and read back as one texel, or worked out here where there is
// none.
float transitionField(vec2 uv);
#if defined(KORVESSA_FIELD_READ)
layout(binding = 2) uniform sampler2D korvessa_field;
float field() { return texelFetch(korvessa_field, ivec2(v_uv * vec2(textureSize(korvessa_field, 0))), 0).r; }
#else
float field() { return transitionField(vec2(v_uv.x, 1.0 - v_uv.y)); }
#endif
#endif

#if defined(KORVESSA_FACES)
// One flat face of a style that has them (its picture bound as the outgoing one): the picture
// where the face lands, one read a pixel. Its place in the picture comes in perspective from the
// corners, where working out the face's mapping in each fragment would cost a third more.
uniform float korvessa_shade;
uniform vec2 korvessa_frame;
uniform float korvessa_vignette;

void main() {
    vec2 st = v_uv;
    // The drawn quad is a little larger than the face: its pixels are those inside the picture.
    if (any(lessThan(st, vec2(0.0))) || any(greaterThan(st, vec2(1.0)))) discard;
    vec3 c = texture(korvessa_from, st).rgb * korvessa_shade;
    c *= 1.0 - korvessa_vignette * smoothstep(0.3, 0.8, length(gl_FragCoord.xy / korvessa_frame - 0.5));
    fragColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
#elif defined(KORVESSA_OVERLAY)
// For a body that shows the two pictures' plain mix at each pixel's own place, its
// `float transitionMask(vec2 uv)`: the weight of the incoming picture there. The outgoing picture
// is drawn over the incoming one, already in the frame, with the rest as its opacity, in
// premultiplied colour (the base program's blend).
float transitionMask(vec2 uv);

void main() {
    vec2 uv = vec2(v_uv.x, 1.0 - v_uv.y);
    float opacity = 1.0 - clamp(transitionMask(uv), 0.0, 1.0);
    // The held picture has the frame's size: each fragment loads its own texel, where a filtered
    // read would blend four.
    fragColor = vec4(clamp(texelFetch(korvessa_from, ivec2(gl_FragCoord.xy), 0).rgb, 0.0, 1.0) * opacity, opacity);
}
#elif defined(KORVESSA_FIELD) && defined(KORVESSA_HAS_FIELD)
void main() {
    fragColor = vec4(clamp(transitionField(vec2(v_uv.x, 1.0 - v_uv.y)), 0.0, 1.0), 0.0, 0.0, 1.0);
}
#else
void main() {
    vec4 c = transition(vec2(v_uv.x, 1.0 - v_uv.y));
    fragColor = vec4(clamp(c.rgb, 0.0, 1.0), 1.0);
}
#endif
