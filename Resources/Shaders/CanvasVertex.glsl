// The program canvas's one vertex stage: six vertices of two triangles, passed as uniforms
// (position in normalized device coordinates, texture coordinate with the origin at the top
// left), so a draw never waits for a buffer upload.
uniform vec4 u_vertices[6];
layout(location = 0) out vec2 v_uv;

void main() {
    vec4 v = u_vertices[gl_VertexID];
    gl_Position = vec4(v.xy, 0.0, 1.0);
    v_uv = v.zw;
}
