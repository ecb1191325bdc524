// The thumbnail and video bodies, byte for byte, and what their readers refuse.

#include "KorvessaCore/Remote/RemotePictures.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace korvessa;

namespace {

// Takes ints so that literals such as 0xFF need no cast where they are listed. The cast keeps the
// low eight bits, so the values have to lie in 0...255.
RemoteBytes bytes(std::initializer_list<int> values) {
    RemoteBytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
RemoteBytes text(const std::string& s) { return {s.begin(), s.end()}; }
RemoteBytes join(RemoteBytes a, const RemoteBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The length goes high byte first, so a head of 300 bytes starts with 1 and 44. Two bytes hold
// lengths up to 65535.
RemoteBytes lengthPrefixed(const std::string& head) {
    return join(bytes({int(head.size() >> 8), int(head.size() & 0xFF)}), text(head));
}

} // namespace

TEST(RemotePictureBodies, AThumbnailIsItsHeadLengthHeadAndJPEG) {
    const RemoteThumb thumb {"s1.v", {true, false, true}, bytes({0xFF, 0xD8, 0xFF, 0xD9})};
    const RemoteBytes body = thumb.body();
    // The keys stand in alphabetical order without spaces. The comparison is by bytes, so another
    // key order or a space would fail here although a JSON reader would take it.
    const std::string head = R"({"filled":[true,false,true],"scene":"s1.v"})";
    EXPECT_EQ(body, join(lengthPrefixed(head), bytes({0xFF, 0xD8, 0xFF, 0xD9})));
    EXPECT_EQ(RemoteThumb::fromBody(body), thumb);

    // A head longer than 255 bytes uses both length bytes.
    const RemoteThumb wide {std::string(300, 'x'), {}, {}};
    // With 300 letters the JSON head is 324 bytes, which is 0x0144: the first byte must be 1 and
    // the second 68. There is no JPEG, so the head is all of the body but its two length bytes.
    const RemoteBytes wideBody = wide.body();
    const std::size_t length = std::size_t(wideBody[0]) << 8 | wideBody[1];
    EXPECT_EQ(length, wideBody.size() - 2);
    EXPECT_EQ(wideBody[0], 1);
    EXPECT_EQ(RemoteThumb::fromBody(wideBody), wide);

    // A scene that is not UTF-8 cannot be written as JSON: no head, the picture still follows.
    const RemoteThumb broken {std::string("\xC3\x28"), {true}, bytes({7})};
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. The head length is then
    // zero, and a body like that is one the reader refuses, as "no head at all" shows in the next
    // test.
    EXPECT_EQ(broken.body(), bytes({0, 0, 7}));
}

TEST(RemotePictureBodies, ThumbnailReadersAcceptOrRefuse) {
    struct Case {
        const char* what;
        RemoteBytes body;
        std::optional<RemoteThumb> read;
    };
    // Each body breaks one rule of the reader, down to the last three, which are read. The third
    // claims 40 head bytes where only 25 follow, so the length has to be checked before the head
    // is cut out. A 1 is not taken for true.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"one byte", bytes({0}), std::nullopt},
        {"head length beyond the body", join(bytes({0, 40}), text(R"({"scene":"a","filled":[]})")), std::nullopt},
        {"head not JSON", join(lengthPrefixed("{scene"), bytes({1})), std::nullopt},
        {"no head at all", bytes({0, 0, 0xFF}), std::nullopt},
        {"head without filled", lengthPrefixed(R"({"scene":"a"})"), std::nullopt},
        {"head without scene", lengthPrefixed(R"({"filled":[true]})"), std::nullopt},
        {"scene not text", lengthPrefixed(R"({"scene":1,"filled":[]})"), std::nullopt},
        {"flag not a Bool", lengthPrefixed(R"({"scene":"a","filled":[1]})"), std::nullopt},
        {"head an array", lengthPrefixed(R"(["a",[]])"), std::nullopt},
        {"valid head, no JPEG", lengthPrefixed(R"({"scene":"a","filled":[false]})"), RemoteThumb {"a", {false}, {}}},
        {"keys in the other order", join(lengthPrefixed(R"({ "scene" : "b", "filled" : [true,true] })"), bytes({9, 8})),
         RemoteThumb {"b", {true, true}, bytes({9, 8})}},
        {"unknown keys are ignored", lengthPrefixed(R"({"scene":"c","filled":[],"rev":3})"), RemoteThumb {"c", {}, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoteThumb::fromBody(c.body), c.read) << c.what;
}

TEST(RemotePictureBodies, AVideoBodyIsFlagsNumberSizeAndPayload) {
    const RemoteBytes annexB = bytes({0, 0, 0, 1, 0x41, 0x9A});
    struct Case {
        RemoteVideo video;
        RemoteBytes head;
    };
    // The head is nine bytes: flags, four of sequence, two of width, two of height, each number
    // high byte first. Bit 0 is the keyframe and bit 1 vertical, so both make 0x03. A width of 384
    // is 0x0180, and the largest sequence fills its four bytes.
    const Case cases[] = {
        // The fifth landscape H.264 picture of a stream.
        {{false, false, 4, 384, 216, annexB}, bytes({0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x80, 0x00, 0xD8})},
        {{true, false, 0, 384, 216, annexB}, bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0xD8})},
        {{true, true, 0x01020304, 540, 960, annexB}, bytes({0x03, 0x01, 0x02, 0x03, 0x04, 0x02, 0x1C, 0x03, 0xC0})},
        {{false, true, 4294967295u, 216, 384, annexB}, bytes({0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xD8, 0x01, 0x80})},
    };
    for (const Case& c : cases) {
        const RemoteBytes body = c.video.body();
        EXPECT_EQ(body, join(c.head, annexB)) << c.video.sequence;
        EXPECT_EQ(RemoteVideo::fromBody(body), c.video) << c.video.sequence;
    }
}

TEST(RemotePictureBodies, VideoReadersAcceptOrRefuse) {
    EXPECT_EQ(RemoteVideo::fromBody({}), std::nullopt);
    EXPECT_EQ(RemoteVideo::fromBody(bytes({1, 0, 0, 0, 0, 1, 0x80, 0})), std::nullopt);  // 8 bytes
    // Nine bytes are the shortest body that is read: the head alone, with an empty payload.
    const auto nine = RemoteVideo::fromBody(bytes({1, 0, 0, 0, 7, 1, 0x80, 0, 0xD8}));
    ASSERT_TRUE(nine);
    EXPECT_EQ(*nine, (RemoteVideo {true, false, 7, 384, 216, {}}));
    // Bits other than the two flags are ignored.
    const auto all = RemoteVideo::fromBody(bytes({0xFF, 0, 0, 0, 0, 0, 1, 0, 1, 0xAB}));
    ASSERT_TRUE(all);
    // 0xFF has both known bits set along with six others, and the read must still succeed with the
    // two flags true.
    EXPECT_TRUE(all->keyframe);
    EXPECT_TRUE(all->vertical);
    EXPECT_EQ(all->payload, bytes({0xAB}));
}
