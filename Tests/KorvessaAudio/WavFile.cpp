#include "KorvessaAudio/WavFile.hpp"

#include "Platform/Paths.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace korvessa::test {

namespace {

void put16(std::string& out, std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); }
void put32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
std::uint32_t get32(const std::string& in, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, in.data() + at, 4);
    return v;
}
std::uint16_t get16(const std::string& in, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, in.data() + at, 2);
    return v;
}

} // namespace

bool writeFloatWav(const std::filesystem::path& path, std::span<const float> samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size_bytes());
    std::string out = "RIFF";
    put32(out, 4 + 8 + 16 + 8 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 3);  // IEEE float
    put16(out, 2);
    put32(out, 48000);
    put32(out, 48000 * 8);
    put16(out, 8);
    put16(out, 32);
    out += "data";
    put32(out, dataBytes);
    out.append(reinterpret_cast<const char*>(samples.data()), dataBytes);
    return Paths::writeFileAtomically(path, out);
}

std::optional<std::vector<float>> readFloatWav(const std::filesystem::path& path) {
    std::string in;
    if (!Paths::readFile(path, in) || in.size() < 12 || in.compare(0, 4, "RIFF") != 0 || in.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    bool isFloat = false;
    for (std::size_t at = 12; at + 8 <= in.size();) {
        const std::string id = in.substr(at, 4);
        std::uint64_t size = get32(in, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && body + 16 <= in.size()) {
            const std::uint16_t format = get16(in, body);
            const std::uint16_t bits = get16(in, body + 14);
            // WAVE_FORMAT_EXTENSIBLE carries the format in its sub-format GUID.
            const std::uint16_t sub = format == 0xFFFE && body + 26 <= in.size() ? get16(in, body + 24) : format;
            isFloat = sub == 3 && bits == 32;
        } else if (id == "data") {
            if (!isFloat) return std::nullopt;
            // A writer stopped early may leave the size unset: take what is there.
            if (size == 0 || size == 0xFFFFFFFFu || body + size > in.size()) size = in.size() - body;
            std::vector<float> samples(size / sizeof(float));
            std::memcpy(samples.data(), in.data() + body, samples.size() * sizeof(float));
            return samples;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

} // namespace korvessa::test
