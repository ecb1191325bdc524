#include "KorvessaCore/Transitions/ShowTransitionShader.hpp"

#include <algorithm>

#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/Transitions/TransitionWrapperSource.hpp"

namespace korvessa::ShowTransitionShader {

std::string source(std::string_view body) {
    std::string text = "#version 450 core\n";
    // A plain text search, so a mention in a comment counts too; the define must precede the
    // wrapper to affect it.
    if (body.find(GPUCanvas::transitionFieldFunction) != std::string_view::npos) text += "#define KORVESSA_HAS_FIELD\n";
    text += transitionWrapperSource;
    text += "\n#line 1\n";
    text += body;
    text += "\n";
    return text;
}

std::string compilerLines(std::string_view log, std::string_view body) {
    // Every line of the body, and the one after its end, belongs to the author.
    const int lines = static_cast<int>(std::count(body.begin(), body.end(), '\n')) + 2;
    // A two-line body without a final newline gives lines = 1 + 2 = 3, so 4 is passed.
    return userErrorLines(log, lines + 1, "vec4 transition(vec2 uv)");
}

} // namespace korvessa::ShowTransitionShader
