// A shader file as the graphics editor imports it, and the compiler log it is checked by:
//   mode 0: the rest is the file: what the import takes must travel as JSON text to the
//           checker unchanged (a file that is not UTF-8 is refused, never passed on)
//   mode 1: the rest is a compiler log: taken back to the author's own lines
// The checker itself is a separate process with a deadline; its input is this text.

#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"

#include "FuzzFolder.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace korvessa;

namespace {

std::filesystem::path folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = fuzz::privateFolder("shader");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        const auto file = folder / "imported.glsl";
        if (FILE* out = std::fopen(file.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
        }
        if (auto source = ShowCustomShaderStore::readFile(file)) {
            FUZZ_CHECK(*source == text);
            FUZZ_CHECK(source->size() < ShowCustomShaderStore::kMaxBytes);
            // Strict: throws on text that is not UTF-8, as the checker's request once did.
            const nlohmann::json request {{"fragment", *source}};
            FUZZ_CHECK(nlohmann::json::parse(request.dump()) == request);
        }
    } else {
        for (const std::string& lines : {ShowCustomShaders::compilerLines(text),
                                         userErrorLines(text, 1 + int(text.size() % 64), "vec4 transition(vec2 uv)")})
            FUZZ_CHECK(std::count(lines.begin(), lines.end(), '\n') <= 16);
    }
    return 0;
}
