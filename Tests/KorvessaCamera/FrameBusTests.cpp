#include "KorvessaCamera/FrameBus.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace korvessa;
using FrameBus::Channel;
using FrameBus::Size;

TEST(FrameBus, ChannelsHaveTheirFixedNamesAndIdentifiers) {
    EXPECT_EQ(FrameBus::deviceName(Channel::main), "Korvessa Virtual Camera");
    EXPECT_EQ(FrameBus::deviceName(Channel::vertical), "Korvessa Vertical Camera");
    EXPECT_EQ(FrameBus::deviceID(Channel::main), "8F3E2A10-6C4B-4E1A-9D27-0A5B1C8E4F21");
    EXPECT_EQ(FrameBus::sourceStreamID(Channel::main), "2B7C9D11-1A44-4F80-B6E2-77C0A91D5E33");
    EXPECT_EQ(FrameBus::sinkStreamID(Channel::main), "6D1E4B7A-3C2F-4A91-8E55-1F0B9C7D2A64");
    EXPECT_EQ(FrameBus::deviceID(Channel::vertical), "C41D7E52-9B08-4F63-A2D1-5E7B3A90F816");
    EXPECT_EQ(FrameBus::sourceStreamID(Channel::vertical), "9A5F2C84-7D13-4B66-8E0A-3C71D2B94E05");
    EXPECT_EQ(FrameBus::sinkStreamID(Channel::vertical), "E3B80D19-5A47-4C2E-9F61-B7A2C4D08F35");
    EXPECT_EQ(FrameBus::sinkStreamName(Channel::vertical), "Korvessa Vertical Camera Input");
    EXPECT_EQ(FrameBus::fromRawValue("vertical"), Channel::vertical);
    EXPECT_EQ(FrameBus::rawValue(Channel::main), "main");
    EXPECT_FALSE(FrameBus::fromRawValue("Main"));
}

TEST(FrameBus, PresetsAndRatesAreTheMenuLists) {
    ASSERT_EQ(FrameBus::presets().size(), 11u);
    EXPECT_EQ(FrameBus::presets()[1].label, "1920\u00D71080 (16:9)");
    EXPECT_EQ(FrameBus::presets()[10].width, 1080);
    EXPECT_EQ(FrameBus::presets()[9].height, 1350);
    EXPECT_EQ(std::vector<int>(FrameBus::rates().begin(), FrameBus::rates().end()), (std::vector<int> {60, 50, 30, 25, 24}));
    EXPECT_EQ(FrameBus::busCapacity, 33177632u);
}

TEST(FrameBus, ParsesTheSavedSize) {
    struct Case {
        std::optional<std::string_view> text;
        Size expected;
    };
    const Case cases[] = {
        {std::nullopt, {1920, 1080}}, {"1280x720", {1280, 720}},   {"4000x3000", {3840, 2160}},
        {"300x200", {1920, 1080}},    {"320x240", {320, 240}},     {"1920xx1080", {1920, 1080}},
        {"1920", {1920, 1080}},       {"1920x1080x30", {1920, 1080}}, {"abcx1080", {1920, 1080}},
        {" 1920x1080", {1920, 1080}}, {"+1280x+720", {1280, 720}},  {"-1280x720", {1920, 1080}},
        {"x1600x900x", {1600, 900}},  {"99999999999999999999x720", {1920, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.value_or("<none>")));
        EXPECT_EQ(FrameBus::parseSavedSize(c.text), c.expected);
    }
}

TEST(FrameBus, ReadsWhatAnotherProcessSavedInTheSharedSuite) {
    EXPECT_EQ(FrameBus::savedSize(), (Size {1920, 1080}));
    EXPECT_EQ(FrameBus::savedFPS(), 30);
    // Another process replaces the suite file: the next read sees it.
    const auto file = UserDefaults::fileForSuite(FrameBus::settingsSuite);
    ASSERT_TRUE(Paths::writeFileAtomically(file, R"({"korvessa.output.size":"1080x1920","korvessa.output.fps":48})"));
    EXPECT_EQ(FrameBus::savedSize(), (Size {1080, 1920}));
    EXPECT_EQ(FrameBus::savedFPS(), 30);  // 48 is not an offered rate
    FrameBus::store(1280, 720, 24);
    std::string text;
    ASSERT_TRUE(Paths::readFile(file, text));
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json.at("korvessa.output.size"), "1280x720");
    EXPECT_EQ(json.at("korvessa.output.fps"), 24);
    EXPECT_EQ(FrameBus::savedFPS(), 24);
}

TEST(FrameBus, OfferedSizesFollowTheSavedOrientation) {
    EXPECT_EQ(FrameBus::sizes(Channel::main, {1920, 1080}),
              (std::vector<Size> {{1920, 1080}, {1280, 720}, {2560, 1440}, {3840, 2160}, {1440, 1080}, {1920, 1440},
                                  {2880, 2160}, {1080, 1080}}));
    EXPECT_EQ(FrameBus::sizes(Channel::main, {1080, 1920}), (std::vector<Size> {{1080, 1920}, {720, 1280}, {1080, 1350}}));
    const auto odd = FrameBus::sizes(Channel::main, {1600, 900});
    ASSERT_EQ(odd.size(), 9u);
    EXPECT_EQ(odd[0], (Size {1600, 900}));
    EXPECT_EQ(FrameBus::sizes(Channel::vertical, {1280, 720}), (std::vector<Size> {{1080, 1920}, {720, 1280}, {540, 960}}));
}

TEST(FrameBus, HeaderIsLittleEndianAndChecked) {
    FrameBus::Header h;
    h.magic = FrameBus::busMagic;
    h.width = 1920;
    h.height = 1080;
    h.fps = 30;
    h.sequence = 0x0102030405060708ull;
    std::uint8_t bytes[FrameBus::busHeaderSize] {};
    FrameBus::encodeHeader(h, bytes);
    EXPECT_EQ(std::memcmp(bytes, "GTVK", 4), 0);
    EXPECT_EQ(bytes[16], 0x08);
    EXPECT_EQ(bytes[23], 0x01);
    EXPECT_EQ(FrameBus::decodeHeader(bytes), h);
    EXPECT_TRUE(FrameBus::isValidHeader(h));

    struct Case {
        std::uint32_t magic, width, height;
        bool valid;
    };
    const Case cases[] = {
        {FrameBus::busMagic, 3840, 2160, true},  {FrameBus::busMagic, 1, 1, true},
        {FrameBus::busMagic, 0, 1080, false},    {FrameBus::busMagic, 4000, 3000, false},
        {FrameBus::busMagic, 0xFFFFFFFF, 0xFFFFFFFF, false}, {FrameBus::busMagic, 2160, 3840, true},
        {FrameBus::busMagic, 8294400, 1, true},  {0x4B565448, 1920, 1080, false},
    };
    for (const auto& c : cases) {
        FrameBus::Header x;
        x.magic = c.magic;
        x.width = c.width;
        x.height = c.height;
        EXPECT_EQ(FrameBus::isValidHeader(x), c.valid) << c.width << "x" << c.height;
    }
}
