vec3 turnY(vec3 v, float a) {
    float c = cos(a);
    float s = sin(a);
    return vec3(v.x * c + v.z * s, v.y, -v.x * s + v.z * c);
}

vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float e = easeIO(p);
    float angle = e * PI * 0.5;
    float h = ratio * 0.5;
    float focal = ratio;
    // At rest the front face fills the frame exactly; the camera backs off mid-turn.
    vec3 origin = vec3(0.0, 0.0, -focal - 0.55 * b * ratio / 2.0);
    vec3 dir = normalize(vec3((uv.x * 2.0 - 1.0) * h, uv.y - 0.5, focal));
    vec3 centre = vec3(0.0, 0.0, h);
    vec3 o = turnY(origin - centre, -angle);
    vec3 d = turnY(dir, -angle);
    vec3 col = vec3(0.0);
    float best = 1e9;
    if (abs(d.z) > 1e-5) {  // the outgoing face, z = -h
        float t = (-h - o.z) / d.z;
        vec3 q = o + t * d;
        if (t > 0.0 && abs(q.x) <= h && abs(q.y) <= 0.5 && cos(angle) > 0.0) {
            best = t;
            col = F(vec2((q.x + h) / ratio, q.y + 0.5)).rgb * (0.45 + 0.55 * cos(angle));
        }
    }
    if (abs(d.x) > 1e-5) {  // the incoming face, x = +h
        float t = (h - o.x) / d.x;
        vec3 q = o + t * d;
        if (t > 0.0 && t < best && abs(q.z) <= h && abs(q.y) <= 0.5 && sin(angle) > 0.0)
            col = T(vec2((q.z + h) / ratio, q.y + 0.5)).rgb * (0.45 + 0.55 * sin(angle));
    }
    col *= 1.0 - 0.25 * b * smoothstep(0.3, 0.8, length(uv - 0.5));
    return vec4(col, 1.0);
}
