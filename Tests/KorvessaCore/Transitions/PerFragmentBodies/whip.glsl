// The two pictures side by side, outgoing first, seen through a window moved right by e.
vec3 strip(vec2 uv, float e) {
    float x = uv.x + e;
    return x < 1.0 ? F(vec2(x, uv.y)).rgb : T(vec2(x - 1.0, uv.y)).rgb;
}

vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float e = easeIO(p);
    float width = 0.22 * b;
    float jitter = width > 0.0 ? 0.002 : 0.0;
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 16; i++) {
        float o = (float(i) / 15.0 - 0.5) * width + (hash(uv + float(i)) - 0.5) * 2.0 * jitter;
        sum += strip(vec2(uv.x + o, uv.y), e);
    }
    return vec4(sum / 16.0 * (1.0 + 0.10 * b), 1.0);
}
