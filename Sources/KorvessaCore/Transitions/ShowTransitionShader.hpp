#pragma once
// A transition body (GLSL defining `vec4 transition(vec2 uv)`) made into the compositor's
// fragment program, and the compiler's messages taken back to the body's own lines.

#include <string>
#include <string_view>

namespace korvessa::ShowTransitionShader {

// The complete fragment stage: the canvas's transition wrapper, then the body from line 1.
std::string source(std::string_view body);
// The author's text for a compile log of `source(body)`: error lines as "line L:C: ...",
// at most 12, or the log's first 12 lines when no error names a line of the body.
std::string compilerLines(std::string_view log, std::string_view body);

} // namespace korvessa::ShowTransitionShader
