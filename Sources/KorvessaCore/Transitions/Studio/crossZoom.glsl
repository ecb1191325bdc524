// The canvas hands this body the two pictures already mixed, at smoothstep(0.25, 0.75, p) of the
// incoming one (ShowTransitionPipelines::premix): each step of the streak reads that mix once.
vec4 transition(vec2 uv) {
    float b = arc;
    float strength = 0.55 * b;
    vec2 toCentre = vec2(0.5) - uv;
    // Steps a pixel and a half apart along the streak, and 28 at most: 28 reads of every pixel
    // cost a frame twice its time. At full size (a picture's pixel to each one drawn) a corner's
    // streak grows to 48 pixels before the canvas draws the body smaller, and at that spacing the
    // long ones still cost a frame several times over: past their first 6 pixels they step 7
    // apart, where the blur is too soft for the wider steps to show.
    vec2 size = vec2(textureSize(korvessa_from, 0));
    float streak = length(toCentre * strength * size);
    bool fullSize = abs(dFdx(uv.x)) * size.x < 1.5;
    float stepCount = fullSize && streak > 6.0 ? 4.0 + (streak - 6.0) / 7.0 : streak / 1.5;
    int steps = int(clamp(ceil(stepCount), 1.0, 28.0));
    // One loop for every pixel, a short streak's single step included: a software rasteriser
    // runs both sides of a branch, so an early return for those would cost every pixel a read.
    vec2 at = vec2(uv.x, 1.0 - uv.y);
    vec2 along = vec2(toCentre.x, -toCentre.y) * strength;
    float gap = 1.0 / float(steps);
    float k = hash(uv * 91.7) * gap;
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int i = 0; i < steps; i++) {
        // Never nothing: a lone step next to its pixel still shows that pixel.
        float w = max(4.0 * (k - k * k), 1e-6);
        sum += textureLod(korvessa_from, at + along * k, 0.0).rgb * w;
        weights += w;
        k += gap;
    }
    return vec4(sum / weights * (1.0 + 0.15 * b), 1.0);
}
