// Author: gre
// License: MIT

// The published drawing as a mask: it shows the pictures' plain mix at each pixel's own place, so
// the canvas draws the outgoing picture over the incoming one through it (one read a pixel).

const vec2 direction = vec2(1.0, -1.0);
const float smoothness = 0.5;

const vec2 center = vec2(0.5, 0.5);

float transitionMask(vec2 uv) {
  vec2 v = normalize(direction);
  v /= abs(v.x)+abs(v.y);
  float d = v.x * center.x + v.y * center.y;
  return
    (1.0-step(progress, 0.0)) * // there is something wrong with our formula that makes m not equals 0.0 with progress is 0.0
    (1.0 - smoothstep(-smoothness, 0.0, v.x * uv.x + v.y * uv.y - (d-0.5+progress*(1.+smoothness))));
}

vec4 transition (vec2 uv) {
  return mix(getFromColor(uv), getToColor(uv), transitionMask(uv));
}
