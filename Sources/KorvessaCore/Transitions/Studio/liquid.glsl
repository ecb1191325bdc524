// The ragged edge's noise, the same at every moment.
float transitionField(vec2 uv) { return fbm(uv * 7.0); }

vec4 transition(vec2 uv) {
    float b = arc;
    vec2 d = (uv - 0.5) * vec2(ratio, 1.0);
    float r = length(d);
    float front = eased * (0.5 * length(vec2(ratio, 1.0)) + 0.15) * 1.12 - 0.05;
    float x = r - front;
    float band = exp(-(x * 5.5) * (x * 5.5));
    // The ripple settles with the motion, so the ends show the pictures undisturbed; its swell is
    // sin(p * PI + 0.2), from the sine and cosine of p * PI.
    float swell = dot(korvessa_course.xy, vec2(cos(0.2), sin(0.2)));
    float ripple = sin(46.0 * x) * 0.035 * swell * band * min(1.0, 4.0 * b);
    vec2 along = r > 1e-4 ? d / r : vec2(0.0);
    vec2 offset = along * ripple / vec2(ratio, 1.0);
    vec3 a = F(uv + offset * 1.6).rgb;
    vec3 c = T(uv - offset * 0.8).rgb;
    float edge = front + (field() - 0.5) * 0.04;
    float inside = 1.0 - smoothstep(edge - 0.008, edge + 0.008, r);
    vec3 col = mix(a, c, inside) + vec3(0.75, 0.88, 1.0) * 0.10 * band * b;
    return vec4(col, 1.0);
}
