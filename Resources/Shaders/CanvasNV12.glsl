// BT.709 limited-range NV12. One invocation per 4 x 2 block of luma samples, so that every
// write is a whole word of the output buffer; chroma is the 2x2 average of the same samples.
// The buffer holds the luma rows, then the chroma rows, each `u_rowBytes` long.
layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0) uniform sampler2D u_source;
layout(std430, binding = 0) writeonly buffer Planes { uint words[]; };

uniform ivec2 u_size;        // luma width and height, both even
uniform int u_rowBytes;
uniform int u_chromaOffset;  // bytes

uint korvessa_byte(float v) { return uint(clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

void main() {
    ivec2 block = ivec2(gl_GlobalInvocationID.xy);
    int x0 = block.x * 4, y0 = block.y * 2;
    if (x0 >= u_size.x || y0 >= u_size.y) return;
    vec2 texel = 1.0 / vec2(u_size);
    const vec3 luma = vec3(0.2126, 0.7152, 0.0722);
    vec3 rgb[8];
    for (int r = 0; r < 2; ++r) {
        uint word = 0u;
        for (int i = 0; i < 4; ++i) {
            vec3 c = textureLod(u_source, (vec2(x0 + i, y0 + r) + 0.5) * texel, 0.0).rgb;
            rgb[r * 4 + i] = c;
            word |= korvessa_byte(dot(c, luma) * 219.0 / 255.0 + 16.0 / 255.0) << (8 * i);
        }
        words[((y0 + r) * u_rowBytes + x0) / 4] = word;
    }
    uint chroma = 0u;
    for (int j = 0; j < 2; ++j) {
        vec3 avg = (rgb[2 * j] + rgb[2 * j + 1] + rgb[4 + 2 * j] + rgb[5 + 2 * j]) * 0.25;
        float cb = dot(avg, vec3(-0.114572, -0.385428, 0.5));
        float cr = dot(avg, vec3(0.5, -0.454153, -0.045847));
        chroma |= korvessa_byte(cb * 224.0 / 255.0 + 128.0 / 255.0) << (16 * j);
        chroma |= korvessa_byte(cr * 224.0 / 255.0 + 128.0 / 255.0) << (16 * j + 8);
    }
    words[(u_chromaOffset + (y0 / 2) * u_rowBytes + x0) / 4] = chroma;
}
