#include "KorvessaCamera/FrameBus.hpp"

#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <limits>

namespace korvessa::FrameBus {

namespace {

struct ChannelInfo {
    std::string_view raw, name, device, source, sink;
};

constexpr ChannelInfo kChannels[] = {
    {"main", "Korvessa Virtual Camera", "8F3E2A10-6C4B-4E1A-9D27-0A5B1C8E4F21",
     "2B7C9D11-1A44-4F80-B6E2-77C0A91D5E33", "6D1E4B7A-3C2F-4A91-8E55-1F0B9C7D2A64"},
    {"vertical", "Korvessa Vertical Camera", "C41D7E52-9B08-4F63-A2D1-5E7B3A90F816",
     "9A5F2C84-7D13-4B66-8E0A-3C71D2B94E05", "E3B80D19-5A47-4C2E-9F61-B7A2C4D08F35"},
};

const ChannelInfo& info(Channel channel) { return kChannels[channel == Channel::main ? 0 : 1]; }

constexpr Preset kPresets[] = {
    {"1280\u00D7720 (16:9)", 1280, 720},   {"1920\u00D71080 (16:9)", 1920, 1080},
    {"2560\u00D71440 (16:9)", 2560, 1440}, {"3840\u00D72160 (16:9)", 3840, 2160},
    {"1440\u00D71080 (4:3)", 1440, 1080},  {"1920\u00D71440 (4:3)", 1920, 1440},
    {"2880\u00D72160 (4:3)", 2880, 2160},  {"1080\u00D71920 (9:16)", 1080, 1920},
    {"720\u00D71280 (9:16)", 720, 1280},   {"1080\u00D71350 (4:5)", 1080, 1350},
    {"1080\u00D71080 (1:1)", 1080, 1080},
};

constexpr int kRates[] = {60, 50, 30, 25, 24};
constexpr Size kVerticalSizes[] = {{1080, 1920}, {720, 1280}, {540, 960}};
constexpr Size kDefaultSize {1920, 1080};

// A decimal integer with an optional sign and nothing else.
std::optional<long long> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value > (std::numeric_limits<long long>::max() - 9) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void writeU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::shared_ptr<UserDefaults> settings() { return UserDefaults::suite(settingsSuite); }

} // namespace

std::string_view rawValue(Channel channel) { return info(channel).raw; }

std::optional<Channel> fromRawValue(std::string_view raw) {
    for (Channel c : allChannels)
        if (info(c).raw == raw) return c;
    return std::nullopt;
}

std::string_view deviceName(Channel channel) { return info(channel).name; }
std::string_view deviceID(Channel channel) { return info(channel).device; }
std::string_view sourceStreamID(Channel channel) { return info(channel).source; }
std::string_view sinkStreamID(Channel channel) { return info(channel).sink; }
std::string sinkStreamName(Channel channel) { return std::string(deviceName(channel)) + " Input"; }

std::span<const Preset> presets() { return kPresets; }
std::span<const int> rates() { return kRates; }
std::span<const Size> verticalSizes() { return kVerticalSizes; }

Size parseSavedSize(std::optional<std::string_view> text) {
    std::string_view rest = text.value_or("1920x1080");
    std::vector<std::string_view> pieces;
    while (!rest.empty()) {
        const auto x = rest.find('x');
        std::string_view piece = rest.substr(0, x);
        if (!piece.empty()) pieces.push_back(piece);
        if (x == std::string_view::npos) break;
        rest.remove_prefix(x + 1);
    }
    if (pieces.size() != 2) return kDefaultSize;
    const auto width = parseInteger(pieces[0]);
    const auto height = parseInteger(pieces[1]);
    if (!width || !height) return kDefaultSize;
    if (*width < 320 || *height < 240) return kDefaultSize;
    return {static_cast<int>(std::min<long long>(*width, busMaxWidth)),
            static_cast<int>(std::min<long long>(*height, busMaxHeight))};
}

Size savedSize() {
    auto suite = settings();
    suite->reloadIfChanged();
    const auto text = suite->string(outputSizeKey);
    return parseSavedSize(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

int savedFPS() {
    auto suite = settings();
    suite->reloadIfChanged();
    const auto fps = suite->integer(outputFPSKey, 0);
    for (int rate : kRates)
        if (rate == fps) return rate;
    return 30;
}

void store(int width, int height, int fps) {
    auto suite = settings();
    suite->set(outputSizeKey, std::to_string(width) + "x" + std::to_string(height));
    suite->set(outputFPSKey, fps);
    suite->synchronize();  // the camera service reads the file, not our memory
}

std::vector<Size> sizes(Channel channel, Size saved) {
    if (channel == Channel::vertical) return {std::begin(kVerticalSizes), std::end(kVerticalSizes)};
    std::vector<Size> result {saved};
    const bool portrait = saved.width < saved.height;
    for (const Preset& p : kPresets) {
        const Size size {p.width, p.height};
        if ((size.width < size.height) == portrait && size != saved) result.push_back(size);
    }
    return result;
}

Header decodeHeader(std::span<const std::uint8_t, busHeaderSize> bytes) {
    const std::uint8_t* p = bytes.data();
    Header h;
    h.magic = readU32(p);
    h.width = readU32(p + 4);
    h.height = readU32(p + 8);
    h.fps = readU32(p + 12);
    h.sequence = std::uint64_t{readU32(p + 16)} | std::uint64_t{readU32(p + 20)} << 32;
    h.reserved = readU32(p + 24);
    return h;
}

void encodeHeader(const Header& header, std::span<std::uint8_t, busHeaderSize> bytes) {
    std::uint8_t* p = bytes.data();
    writeU32(p, header.magic);
    writeU32(p + 4, header.width);
    writeU32(p + 8, header.height);
    writeU32(p + 12, header.fps);
    writeU32(p + 16, static_cast<std::uint32_t>(header.sequence));
    writeU32(p + 20, static_cast<std::uint32_t>(header.sequence >> 32));
    writeU32(p + 24, header.reserved);
}

bool isValidHeader(const Header& header) {
    if (header.magic != busMagic || header.width == 0 || header.height == 0) return false;
    // Two 32-bit sides multiply without overflow in 64 bits; times four might not.
    const std::uint64_t pixels = std::uint64_t{header.width} * std::uint64_t{header.height};
    return pixels <= (busCapacity - busHeaderSize) / 4;
}

std::filesystem::path busFilePath() { return Paths::runtimeFilePath(busFileName); }

} // namespace korvessa::FrameBus
