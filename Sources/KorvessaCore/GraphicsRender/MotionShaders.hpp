#pragma once
// The motion shader texts, embedded at build time.

#include <string>
#include <string_view>

#include "KorvessaCore/GraphicsRender/CustomMotionFragmentSource.hpp"
#include "KorvessaCore/GraphicsRender/CustomMotionWrapperSource.hpp"
#include "KorvessaCore/GraphicsRender/MotionFragmentSource.hpp"
#include "KorvessaCore/GraphicsRender/MotionLibrarySource.hpp"
#include "KorvessaCore/GraphicsRender/MotionVertexSource.hpp"

namespace korvessa {

// The first line of the wrapper that follows a user background: compiler lines from here on
// are the wrapper's, not the user's.
inline constexpr int kCustomWrapperLine = 100000;

// A user background's text followed by the korvessa_custom_fragment wrapper, line numbers of
// the user's file kept (the text that a prefix with the motion library goes before).
inline std::string customMotionBody(std::string_view user) {
    std::string text = "\n#line 1\n";
    text += user;
    text += "\n#line " + std::to_string(kCustomWrapperLine) + "\n";
    text += customMotionWrapperSource;
    return text;
}

// The whole fragment stage of a user background in the motion renderer.
inline std::string customMotionProgram(std::string_view user) {
    return std::string(customMotionFragmentSource) + std::string(motionLibrarySource) + customMotionBody(user);
}

} // namespace korvessa
