#version 450 core
// The full-target quad of every motion draw: two triangles, texture origin at the top left.
layout(location = 0) out vec2 v_uv;

const vec2 positions[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(-1, 1), vec2(1, -1), vec2(1, 1), vec2(-1, 1));
const vec2 coords[6] = vec2[](vec2(0, 1), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(1, 0), vec2(0, 0));

void main() {
    gl_Position = vec4(positions[gl_VertexID], 0.0, 1.0);
    v_uv = coords[gl_VertexID];
}
