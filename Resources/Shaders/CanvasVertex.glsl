// The program canvas's one vertex stage: six vertices of two triangles, passed as uniforms
// (position in normalized device coordinates, texture coordinate with the origin at the top
// left), so a draw never waits for a buffer upload.
uniform vec4 u_vertices[6];
// Each vertex's w, for a face seen in depth: its texture coordinate is then interpolated in
// perspective. Unset (0), a draw is flat.
uniform float u_depth[6];
layout(location = 0) out vec2 v_uv;

void main() {
    vec4 v = u_vertices[gl_VertexID];
    float w = u_depth[gl_VertexID] > 0.0 ? u_depth[gl_VertexID] : 1.0;
    gl_Position = vec4(v.xy * w, 0.0, w);
    v_uv = v.zw;
}
