#version 450 core
// The built-in motion backgrounds; the library text follows this header.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 fragColor;

vec4 korvessa_motion_fragment(vec2 inUV, vec2 fragPos);

void main() { fragColor = korvessa_motion_fragment(v_uv, gl_FragCoord.xy); }
