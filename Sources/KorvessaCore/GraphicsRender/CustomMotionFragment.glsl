#version 450 core
// A user background in the motion renderer; the library, the user's file and its wrapper follow.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 fragColor;

vec4 korvessa_custom_fragment(vec2 inUV, vec2 fragPos);

void main() { fragColor = korvessa_custom_fragment(v_uv, gl_FragCoord.xy); }
