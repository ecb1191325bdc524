// The canvas hands this body the two pictures already mixed, at smoothstep(0.25, 0.75, p) of the
// incoming one (ShowTransitionPipelines::premix): each step of the streak reads that mix once.
vec4 transition(vec2 uv) {
    float b = arc;
    float strength = 0.55 * b;
    vec2 toCentre = vec2(0.5) - uv;
    float jitter = hash(uv * 91.7);
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int i = 0; i < 28; i++) {
        float k = (float(i) + jitter) / 28.0;
        float w = 4.0 * (k - k * k);
        vec2 q = uv + toCentre * k * strength;
        sum += getFromColor(q).rgb * w;
        weights += w;
    }
    return vec4(sum / max(weights, 1e-4) * (1.0 + 0.15 * b), 1.0);
}
