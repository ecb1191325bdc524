// The ragged edge's noise, the same at every moment.
float transitionField(vec2 uv) { return fbm(uv * 7.0); }

// mirror() within a frame's width of the frame, for less: the ripple moves a place by at most 0.06.
vec3 nearF(vec2 u) { return getFromColor(1.0 - abs(1.0 - abs(u))).rgb; }
vec3 nearT(vec2 u) { return getToColor(1.0 - abs(1.0 - abs(u))).rgb; }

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
    vec3 glow = vec3(0.75, 0.88, 1.0) * 0.10 * band * b;
    // Drawn in two parts and the ring between them (GPUCanvas::transitionRing): more than 0.03
    // inside the front the edge, however ragged, shows the incoming picture alone; more than
    // 0.03 beyond it the outgoing one.
#if defined(KORVESSA_BAND_BELOW)
    if (r > front - 0.03) discard;
    return vec4(nearT(uv - offset * 0.8) + glow, 1.0);
#elif defined(KORVESSA_BAND_ABOVE)
    if (r < front + 0.03) discard;
    return vec4(nearF(uv + offset * 1.6) + glow, 1.0);
#else
    vec3 a = nearF(uv + offset * 1.6);
    vec3 c = nearT(uv - offset * 0.8);
    float edge = front + (field() - 0.5) * 0.04;
    float inside = 1.0 - smoothstep(edge - 0.008, edge + 0.008, r);
    return vec4(mix(a, c, inside) + glow, 1.0);
#endif
}
