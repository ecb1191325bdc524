vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float e = easeIO(p);
    float angle = e * PI;
    float h = ratio * 0.5;
    float focal = 2.0;
    vec3 origin = vec3(0.0, 0.0, -focal - 0.5 * b);
    vec3 dir = normalize(vec3((uv.x * 2.0 - 1.0) * h, uv.y - 0.5, focal));
    float c = cos(-angle);
    float s = sin(-angle);
    vec3 o = vec3(origin.x * c + origin.z * s, origin.y, -origin.x * s + origin.z * c);
    vec3 d = vec3(dir.x * c + dir.z * s, dir.y, -dir.x * s + dir.z * c);
    vec3 col = mix(vec3(0.05, 0.06, 0.09), vec3(0.15, 0.17, 0.23), uv.y);
    if (abs(d.z) > 1e-5) {
        float t = -o.z / d.z;
        vec3 q = o + t * d;
        if (t > 0.0 && abs(q.x) <= h && abs(q.y) <= 0.5) {
            float u = (q.x + h) / ratio;
            float shade = 0.55 + 0.45 * abs(cos(angle));
            if (b == 0.0) shade = 1.0;
            col = (cos(angle) >= 0.0 ? F(vec2(u, q.y + 0.5)).rgb : T(vec2(1.0 - u, q.y + 0.5)).rgb) * shade;
        }
    }
    return vec4(col, 1.0);
}
