// The scene transition mix: the outgoing picture and the incoming one, both top row first, and
// a transition function `vec4 transition(vec2 uv)` that follows (texture coordinates with the
// origin at the bottom left, as transition shaders are written). The result is opaque.

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 fragColor;

layout(binding = 0) uniform sampler2D korvessa_from;
layout(binding = 1) uniform sampler2D korvessa_to;

// TransitionParams.
uniform vec4 korvessa_color;
uniform float korvessa_progress;
uniform float korvessa_aspect;
uniform float korvessa_seed;

#define progress korvessa_progress
#define ratio korvessa_aspect

vec4 getFromColor(vec2 uv) { return texture(korvessa_from, vec2(uv.x, 1.0 - uv.y)); }
vec4 getToColor(vec2 uv) { return texture(korvessa_to, vec2(uv.x, 1.0 - uv.y)); }

vec4 transition(vec2 uv);

void main() {
    vec4 c = transition(vec2(v_uv.x, 1.0 - v_uv.y));
    fragColor = vec4(clamp(c.rgb, 0.0, 1.0), 1.0).bgra;
}
