// Shared declarations and functions of the program canvas's fragment stages.
//
// Every canvas target holds its picture top row first with the bytes of each pixel in B, G, R,
// A order, so a readback is a plain copy: gl_FragCoord therefore has its origin at the top-left
// corner of the picture. Four-channel textures and targets are in the BGRA format, so reads and
// stores see plain RGBA; every fragment stage still stores its colour with korvessa_store, the
// one place that would change with the layout. Four-channel textures carry premultiplied colour.

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 fragColor;

layout(binding = 0) uniform sampler2D u_texture;
layout(binding = 1) uniform sampler2D u_second;  // NV12 chroma plane

uniform float u_alpha;          // the caller's opacity factor
uniform int u_fetch;            // 1: the texture maps 1:1 onto the target
uniform ivec2 u_fetchOffset;    // texel = fragment position + offset

// Mask and glass shape (pixels, top-left origin).
uniform vec2 u_origin;
uniform vec2 u_size;
uniform float u_radius;
uniform int u_shape;
uniform vec4 u_feather;         // left, right, top, bottom

vec4 korvessa_store(vec4 c) { return c; }

// llvmpipe runs both sides of a branch, so a program built with KORVESSA_SAMPLED only samples.
vec4 korvessa_sample() {
#if defined(KORVESSA_SAMPLED)
    return texture(u_texture, v_uv);
#else
    if (u_fetch != 0) return texelFetch(u_texture, ivec2(gl_FragCoord.xy) + u_fetchOffset, 0);
    return texture(u_texture, v_uv);
#endif
}

vec4 korvessa_straight(vec4 c) {
    if (c.a > 0.0) c.rgb = clamp(c.rgb / c.a, 0.0, 1.0);
    return c;
}

float korvessa_round_box(vec2 p, vec2 halfSize, float r) {
    vec2 q = abs(p) - (halfSize - r);
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

// Signed distance to the mask shape, negative inside.
float korvessa_mask(vec2 position) {
    vec2 p = position - u_origin - u_size * 0.5;
    vec2 hs = max(u_size * 0.5, vec2(1.0));
    float s = min(hs.x, hs.y);
    if (u_shape == 1) {
        float k0 = length(p / hs);
        float k1 = length(p / (hs * hs));
        return k0 * (k0 - 1.0) / max(k1, 0.00001);
    }
    if (u_shape == 2) {
        vec2 q = abs(p);
        float t = clamp(((hs.x - 2.0 * q.x) * hs.x - (hs.y - 2.0 * q.y) * hs.y) / dot(hs, hs), -1.0, 1.0);
        return length(q - 0.5 * hs * vec2(1.0 - t, 1.0 + t)) * sign(q.x * hs.y + q.y * hs.x - hs.x * hs.y);
    }
    if (u_shape == 3) {
        vec2 q = abs(p) / hs;
        q = q * q;
        return (pow(q.x * q.x + q.y * q.y, 0.25) - 1.0) * s;
    }
    if (u_shape == 4) {
        vec3 k = vec3(-0.866025404, 0.5, 0.577350269);
        float r = 0.866025404 * s;
        vec2 q = abs(p);
        q -= 2.0 * min(dot(k.xy, q), 0.0) * k.xy;
        q -= vec2(clamp(q.x, -k.z * r, k.z * r), r);
        return length(q) * sign(q.y);
    }
    if (u_shape == 5) {
        float r = s / 0.975;
        vec2 k1 = vec2(0.809016994375, -0.587785252292);
        vec2 k2 = vec2(-k1.x, k1.y);
        vec2 q = vec2(abs(p.x), -p.y + 0.0955 * r);
        q -= 2.0 * max(dot(k1, q), 0.0) * k1;
        q -= 2.0 * max(dot(k2, q), 0.0) * k2;
        q.x = abs(q.x);
        q.y -= r;
        vec2 ba = 0.45 * vec2(-k1.y, k1.x) - vec2(0.0, 1.0);
        float t = clamp(dot(q, ba) / dot(ba, ba), 0.0, r);
        return length(q - ba * t) * sign(q.y * ba.x - q.x * ba.y);
    }
    if (u_shape == 6) {
        float u = 2.0 * s / 1.24;
        vec2 q = vec2(abs(p.x), -p.y) / u + vec2(0.0, 0.55);
        float d;
        if (q.x + q.y > 1.0) {
            d = length(q - vec2(0.25, 0.75)) - 0.353553391;
        } else {
            vec2 a = q - vec2(0.0, 1.0);
            vec2 b = q - 0.5 * max(q.x + q.y, 0.0);
            d = sqrt(min(dot(a, a), dot(b, b))) * sign(q.x - q.y);
        }
        return d * u;
    }
    return korvessa_round_box(p, u_size * 0.5, u_radius);
}

float korvessa_coverage(vec2 position) {
    float coverage = clamp(0.5 - korvessa_mask(position), 0.0, 1.0);
    if (u_feather.x + u_feather.y + u_feather.z + u_feather.w > 0.0) {
        if (u_feather.x > 0.5) coverage *= smoothstep(0.0, u_feather.x, position.x - u_origin.x);
        if (u_feather.y > 0.5) coverage *= smoothstep(0.0, u_feather.y, u_origin.x + u_size.x - position.x);
        if (u_feather.z > 0.5) coverage *= smoothstep(0.0, u_feather.z, position.y - u_origin.y);
        if (u_feather.w > 0.5) coverage *= smoothstep(0.0, u_feather.w, u_origin.y + u_size.y - position.y);
    }
    return coverage;
}

// BT.709 (or, for pictures made with it, BT.601) YCbCr of a two-plane picture to RGB.
uniform int u_fullRange;
uniform int u_matrix601;

vec3 korvessa_yuv(vec2 uv) {
    float y = texture(u_texture, uv).r;
    vec2 c = texture(u_second, uv).rg;
    if (u_fullRange != 0) {
        c -= 0.5;
    } else {
        y = (y - 16.0 / 255.0) * 255.0 / 219.0;
        c = (c - 128.0 / 255.0) * 255.0 / 224.0;
    }
    if (u_matrix601 != 0) return clamp(vec3(y + 1.402 * c.y, y - 0.344136 * c.x - 0.714136 * c.y, y + 1.772 * c.x), 0.0, 1.0);
    return clamp(vec3(y + 1.5748 * c.y, y - 0.1873 * c.x - 0.4681 * c.y, y + 1.8556 * c.x), 0.0, 1.0);
}

// Container frame parameters.
uniform float u_width;
uniform float u_glow;
uniform float u_speed;
uniform float u_time;
uniform float u_opacity;
uniform int u_style;
uniform vec4 u_color1;
uniform vec4 u_color2;

vec3 korvessa_frame_color(vec2 local) {
    float t = u_time * max(u_speed, 0.0) * 2.2;
    if (u_style == 2) {
        float u = (local.x + 0.6 * local.y) / max(u_size.x + 0.6 * u_size.y, 1.0);
        float k = 0.5 + 0.5 * sin((2.0 * u - t) * 6.2831853);
        return mix(u_color1.rgb, u_color2.rgb, k);
    }
    if (u_style == 3) {
        float n = sin(0.05 * local.x + 2.1 * t) + sin(0.038 * local.y - 1.7 * t) + sin(0.021 * (local.x + local.y) + 1.2 * t);
        float k = clamp(0.5 + 0.22 * n, 0.0, 1.0);
        float glint = pow(max(0.0, sin(0.11 * local.x + 0.07 * local.y + 3.1 * t)), 12.0);
        return mix(u_color1.rgb, u_color2.rgb, k) + 0.35 * glint;
    }
    return mix(u_color1.rgb, u_color2.rgb, 0.5);
}

vec4 korvessa_border() {
    vec2 local = gl_FragCoord.xy - u_origin;
    vec2 halfSize = max(u_size / 2.0, vec2(1.0));
    float r = clamp(u_radius, 0.0, min(halfSize.x, halfSize.y));
    float d = korvessa_round_box(local - halfSize, halfSize, r);
    float w = max(u_width, 0.5);
    float aa = max(0.75, w * 0.08);
    float inside = -d;
    float band = smoothstep(-aa, aa, inside) * (1.0 - smoothstep(w - aa, w + aa, inside));
    float halo = exp(-max(d, 0.0) / max(2.0 * w, 1.0)) + 0.5 * exp(-max(-d - w, 0.0) / max(3.0 * w, 1.0));
    float pulse = 0.7 + 0.3 * sin(u_time * u_speed * 6.2831853);
    vec3 colour;
    float alpha;
    if (u_style == 0) {
        colour = u_color1.rgb;
        alpha = band;
    } else if (u_style == 1) {
        colour = u_color1.rgb;
        alpha = max(band, halo * u_glow * pulse);
    } else {
        colour = korvessa_frame_color(local);
        float lit = 0.7 + 0.3 * sin((local.x + local.y) * 0.02 + u_time * u_speed * 6.2831853);
        alpha = max(band, halo * u_glow * 0.65 * lit);
    }
    return vec4(clamp(colour, 0.0, 1.0), clamp(alpha * u_opacity, 0.0, 1.0));
}

// One direction of a Gaussian blur with clamp-to-edge sampling; pairs of taps share one
// bilinear fetch.
uniform vec2 u_step;
uniform float u_sigma;

vec4 korvessa_blur() {
    float sigma = max(u_sigma, 1.0);
    int reach = int(ceil(sigma * 3.0));
    float centre = 1.0;
    vec4 sum = texture(u_texture, v_uv);
    float total = centre;
    for (int i = 1; i <= reach; i += 2) {
        float w1 = exp(-float(i * i) / (2.0 * sigma * sigma));
        float w2 = exp(-float((i + 1) * (i + 1)) / (2.0 * sigma * sigma));
        float w = w1 + w2;
        float offset = (float(i) * w1 + float(i + 1) * w2) / w;
        sum += (texture(u_texture, v_uv + u_step * offset) + texture(u_texture, v_uv - u_step * offset)) * w;
        total += 2.0 * w;
    }
    return sum / total;
}

// A box average of `u_factor` x `u_factor` texels around the fragment's place, taken as pairs of
// bilinear fetches, shrinking a picture before a wide blur.
uniform int u_factor;

vec4 korvessa_downsample() {
    int f = max(u_factor, 1);
    if (f == 1) return texture(u_texture, v_uv);
    vec4 sum = vec4(0.0);
    int n = 0;
    for (int j = 0; j < f / 2; ++j) {
        for (int i = 0; i < f / 2; ++i) {
            vec2 offset = vec2(float(1 + 2 * i - f / 2), float(1 + 2 * j - f / 2));
            sum += texture(u_texture, v_uv + offset * u_step);
            ++n;
        }
    }
    return sum / float(n);
}
