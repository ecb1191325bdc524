// Pairing, sealed frames and the stored key.
#include <gtest/gtest.h>

#include "KorvessaCore/Remote/RemoteHub.hpp"
#include "KorvessaCore/Remote/RemoteSeal.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"

#include <openssl/evp.h>

#include <functional>

using namespace korvessa;

namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;  // ms since 1970

// A key of one repeated byte makes rooms and frames repeatable, and two pairings differ as soon as
// their fill does.
RemotePairing pairingOf(std::uint8_t fill, std::string studio = "Studio A") {
    RemotePairing p;
    p.key.fill(fill);
    p.studio = std::move(studio);
    return p;
}

// Seals `plain` as is under the pairing's seal key, nonce `nonce`.
std::string sealPlain(const RemotePairing& pairing, const std::string& plain, std::uint8_t nonceFill = 7) {
    // Frames are sealed under a key derived from the pairing key, not under that key itself.
    // Because the plaintext is taken whole, this helper can make authentic frames without a proper
    // kind and stamp.
    const auto key = RemoteKeys::derive(pairing.key, RemoteKeys::sealLabel);
    // Nonce, ciphertext and tag in that order: 12 bytes, the length of the plaintext, and 16. An
    // empty plaintext therefore makes a frame of 28 bytes.
    std::string frame(12 + plain.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(frame.data());
    std::fill(out, out + 12, nonceFill);
    auto* context = EVP_CIPHER_CTX_new();
    int length = 0;
    // The nonce is read from the front of the frame, so it has to be filled in before this call.
    // Twelve bytes is the length GCM expects by default.
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), out);
    EVP_EncryptUpdate(context, out + 12, &length, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    // Adds no bytes in GCM mode but completes the tag, which can only be fetched afterwards.
    EVP_EncryptFinal_ex(context, out + 12 + length, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out + 12 + plain.size());
    EVP_CIPHER_CTX_free(context);
    return frame;
}

// The nine bytes every plaintext begins with: the kind, then the milliseconds, high byte first.
// The shift works on the unsigned value, so a negative time is well defined too.
std::string stamp(std::uint8_t kind, std::int64_t ms) {
    std::string plain(1, static_cast<char>(kind));
    for (int shift = 56; shift >= 0; shift -= 8) plain += static_cast<char>((static_cast<std::uint64_t>(ms) >> shift) & 0xff);
    return plain;
}

} // namespace

TEST(RemotePairing, RoomLinkAndRelayAddress) {
    // A fixed key gives a fixed room, run after run.
    const auto a = pairingOf(1), b = pairingOf(2);
    // The room depends on the key alone, so renaming the studio does not move it. It is 16 bytes
    // written as 32 hex digits.
    EXPECT_EQ(a.room(), pairingOf(1, "other").room());
    EXPECT_NE(a.room(), b.room());
    EXPECT_EQ(a.room().size(), 32u);
    EXPECT_EQ(a.room().find_first_not_of("0123456789abcdef"), std::string::npos);
    // Different labels give different keys from the same secret. The room is spelled out in the
    // relay address, so it must not be made from the key that seals the frames.
    EXPECT_NE(RemoteKeys::derive(a.key, RemoteKeys::roomLabel), RemoteKeys::derive(a.key, RemoteKeys::sealLabel));
    // Known answer, computed independently (python3 cryptography's HKDF):
    // HKDF(sha256, ikm=32×0x01, salt=None, info="korvessa-room-v1")[:16]
    EXPECT_EQ(a.room(), "ab9b2bf7e589005d02bb1f4398a6abc6");

    // In ordinary base64 a run of 0xfb bytes is "+/v7" over and over, so this key does contain the
    // characters the link must not have. With a key of 0x01 bytes the check below would pass even
    // with the wrong alphabet.
    auto named = pairingOf(0xfb, "Ana & Bo Studio é");
    const auto link = named.link("remote.example.org");
    const std::string prefix = "https://remote.example.org/?r=7#v=1&k=";
    ASSERT_TRUE(link.starts_with(prefix)) << link;
    const auto key = link.substr(prefix.size(), link.find("&n=") - prefix.size());
    // 32 bytes are 44 base64 characters with one "=" at the end, and 43 without it.
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(key.find_first_of("=+/"), std::string::npos) << key;
    // An "&" left as it is would end the name early. The é is two bytes in UTF-8, and each is
    // escaped by itself.
    EXPECT_EQ(link.substr(link.find("&n=")), "&n=Ana%20%26%20Bo%20Studio%20%C3%A9");

    EXPECT_EQ(a.relayURL("relay.example.org:8443", "host"), "wss://relay.example.org:8443/v1/room/" + a.room() + "?role=host");
    // Each of these would change what the address means: no host, a path and query of its own, a
    // space, or a user name before the real host.
    for (const char* bad : {"", "evil.org/x?y=", "a b", "host@x"}) EXPECT_EQ(a.relayURL(bad, "host"), std::nullopt) << bad;
}

TEST(RemoteSeal, FramesOpenOnlyWhenAuthenticFreshAndNew) {
    const auto pairing = pairingOf(9);
    std::int64_t clock = kNow;
    // The start lies 100 s back, further than the 90 s window, so that the cases below meet the
    // window and not the rule about earlier runs. The clock is read through a reference, and
    // moving `clock` moves the seal's time.
    RemoteSeal seal(pairing, kNow - 100'000, [&] { return clock; });

    struct Case {
        const char* name;
        std::string frame;
        bool strict;
        std::optional<RemoteSealError> error;
        std::optional<RemoteKind> kind;
    };
    RemoteSeal other(pairingOf(10), 0, [&] { return clock; });
    std::string tampered = seal.sealRaw(2, kNow, R"({"id":"a","op":"record"})");
    // Byte 20 is past the 12 nonce bytes and so within the ciphertext. A single changed bit must
    // be enough.
    tampered[20] ^= 1;
    const std::string hello = stamp(1, kNow) + R"({"device":"phone"})";
    // All cases go through one seal that remembers nonces, which is why every hand-made frame has
    // a nonce fill of its own. The window is open at its ends: 89.9 s passes and 90 s does not,
    // ahead or behind. A stamp of eight 0xff bytes does not fit a signed number and counts as
    // stale.
    const Case cases[] = {
        {"27 bytes", std::string(27, 'x'), true, RemoteSealError::tooShort, {}},
        {"28 bytes authentic: empty plaintext", sealPlain(pairing, ""), true, RemoteSealError::malformed, {}},
        {"36 bytes authentic: 8-byte plaintext", sealPlain(pairing, stamp(1, kNow).substr(0, 8), 11), true, RemoteSealError::malformed, {}},
        {"37 bytes: still with an empty body", sealPlain(pairing, stamp(13, kNow), 12), true, std::nullopt, RemoteKind::still},
        {"tampered ciphertext", tampered, true, RemoteSealError::notAuthentic, {}},
        {"another pairing's key", other.sealRaw(1, kNow, "{}"), true, RemoteSealError::notAuthentic, {}},
        {"89.9 s behind", seal.sealRaw(1, kNow - 89'900, "{}"), true, std::nullopt, RemoteKind::hello},
        {"89.9 s ahead", seal.sealRaw(1, kNow + 89'900, "{}"), true, std::nullopt, RemoteKind::hello},
        {"90 s behind", seal.sealRaw(1, kNow - 90'000, "{}"), true, RemoteSealError::stale, {}},
        {"90 s ahead", seal.sealRaw(1, kNow + 90'000, "{}"), true, RemoteSealError::stale, {}},
        {"90 s away, not strict", seal.sealRaw(1, kNow - 90'000, "{}"), false, std::nullopt, RemoteKind::hello},
        {"a stamp beyond the signed range", sealPlain(pairing, std::string(1, '\1') + std::string(8, '\xff') + "{}", 13), true, RemoteSealError::stale, {}},
        {"kind 0", seal.sealRaw(0, kNow, "{}"), true, RemoteSealError::malformed, {}},
        {"kind 3", seal.sealRaw(3, kNow, "{}"), true, RemoteSealError::malformed, {}},
        {"kind 9", seal.sealRaw(9, kNow, "{}"), true, RemoteSealError::malformed, {}},
        {"kind 19", seal.sealRaw(19, kNow, "{}"), true, RemoteSealError::malformed, {}},
        {"kind 255", seal.sealRaw(255, kNow, "{}"), true, RemoteSealError::malformed, {}},
        {"command that is not JSON", seal.sealRaw(2, kNow, "{"), true, RemoteSealError::malformed, {}},
        {"command with an unknown op", seal.sealRaw(2, kNow, R"({"id":"x","op":"format.disk"})"), true, RemoteSealError::malformed, {}},
        {"hello without a device", seal.sealRaw(1, kNow, "{}"), true, std::nullopt, RemoteKind::hello},
        {"signal without a peer", seal.sealRaw(15, kNow, R"({"type":"offer"})"), true, RemoteSealError::malformed, {}},
        {"icons body as it is", seal.sealRaw(17, kNow, ""), true, std::nullopt, RemoteKind::icons},
        {"video body its reader refuses", seal.sealRaw(14, kNow, "x"), true, RemoteSealError::malformed, {}},
        {"HEVC video body its reader refuses", seal.sealRaw(18, kNow, "x"), true, RemoteSealError::malformed, {}},
        {"thumbnail body its reader refuses", seal.sealRaw(16, kNow, "x"), true, RemoteSealError::malformed, {}},
        {"a video body", seal.seal(RemoteMessage::ofVideo({true, false, 7, 320, 180, {0, 0, 0, 1, 0x65}}, true)).frame, true, std::nullopt, RemoteKind::videoHEVC},
        {"hello, sealed fresh", sealPlain(pairing, hello, 14), true, std::nullopt, RemoteKind::hello},
    };
    for (const auto& c : cases) {
        const auto opened = seal.open(c.frame, c.strict);
        EXPECT_EQ(opened.error, c.error) << c.name;
        if (c.kind) {
            // Stops here when no message came back, since the next line reads through it.
            ASSERT_TRUE(opened.message) << c.name;
            EXPECT_EQ(opened.message->kind, *c.kind) << c.name;
        }
    }

    // This run began 30 s ago: a frame of an earlier run is refused although it is fresh, since
    // the replay memory does not reach back that far.
    RemoteSeal started(pairing, kNow - 30'000, [&] { return clock; });
    // One millisecond before the start is refused and the start itself is accepted. Both frames
    // are only 30 s old, well inside the window, so it is the start that decides. `seal` can make
    // them because both seals share one pairing.
    EXPECT_EQ(started.open(seal.sealRaw(2, kNow - 30'001, R"({"id":"a","op":"record"})")).error, RemoteSealError::stale);
    EXPECT_EQ(started.open(seal.sealRaw(2, kNow - 30'000, R"({"id":"a","op":"record"})")).error, std::nullopt);

    // Replay: the second opening of the same frame is refused when strict, not otherwise. A frame
    // whose body is bad used its nonce up all the same.
    const auto command = seal.seal(RemoteMessage::ofCommand(*RemoteCommand::fromJSON({{"id", "c1"}, {"op", "scene.go"}, {"scene", "s2"}})));
    ASSERT_FALSE(command.error);
    // An opening that is not strict neither consults the replay memory nor adds to it: the strict
    // one that follows still counts as the first, and after that this form still opens the frame.
    EXPECT_EQ(seal.open(command.frame, false).error, std::nullopt);
    const auto first = seal.open(command.frame, true);
    ASSERT_TRUE(first.message && first.message->command);
    EXPECT_EQ(first.message->command->scene, "s2");
    EXPECT_EQ(seal.open(command.frame, true).error, RemoteSealError::replayed);
    EXPECT_EQ(seal.open(command.frame, false).error, std::nullopt);
    const auto bad = seal.sealRaw(2, kNow, "[");
    // The nonce is noted once the frame proves authentic, before its body is decoded. The second
    // try is therefore a replay and no longer malformed.
    EXPECT_EQ(seal.open(bad, true).error, RemoteSealError::malformed);
    EXPECT_EQ(seal.open(bad, true).error, RemoteSealError::replayed);

    // The hello's device comes back.
    const auto greeting = RemoteSeal(pairing, 0, [&] { return clock; }).open(seal.seal(RemoteMessage::hello("Pixel")).frame);
    ASSERT_TRUE(greeting.message);
    EXPECT_EQ(greeting.message->device, "Pixel");
}

// What the studio sends opens as the very values it sealed; a body of another shape is refused.
TEST(RemoteSeal, StatesRepliesAndMetersOpenAsTheValuesSealed) {
    std::int64_t clock = kNow;
    RemoteSeal seal(pairingOf(4), 0, [&] { return clock; });
    RemoteState state;
    state.studio = "Studio A";
    state.aspect = 1.5;
    state.dual = true;
    state.scenes = {{"s1", "Talk", true, {{0.1, 0.2, 0.3, 0.4, "camera", "Camera 1"}}, {{0, 0, 1, 1, "slide", "Slides"}}}};
    state.recording = true;
    state.recordSeconds = 12;
    state.countdown = 3;
    state.slide = 2;
    state.slides = 9;
    state.pointer = true;
    state.layers = {{"l1", "Title", false, "text"}};
    state.buses = {{"mic", "Microphone", true, 1.25}};
    state.guestRoom = true;
    state.guestLink = "https://join.example/x";
    state.guests = {{"guest1", "Ana", true, false, true, true, std::nullopt}};
    state.sfx = {{"p1", "Horn", "FF8800", "oneShot", true}};
    state.videoCodecs = {"hevc", "h264"};
    // Nearly everything here keeps its default, so empty lists and absent values have to survive
    // the trip as well as full ones.
    RemoteState empty;
    empty.unavailable = {"guests"};
    for (const RemoteState& sent : {state, empty}) {
        const auto opened = seal.open(seal.seal(RemoteMessage::ofState(sent)).frame);
        ASSERT_TRUE(opened.message && opened.message->state) << sent.studio;
        // Compared as whole values, so a field that is written but not read back, or the reverse,
        // fails here.
        EXPECT_EQ(*opened.message->state, sent) << sent.studio;
    }
    const RemoteReply reply {"c7", false, "No such scene.", {"slides"}};
    const auto replied = seal.open(seal.seal(RemoteMessage::ofReply(reply)).frame);
    ASSERT_TRUE(replied.message && replied.message->reply);
    EXPECT_EQ(*replied.message->reply, reply);
    const std::map<std::string, float> levels {{"mic", 0.123f}, {"desktop", 0}};
    const auto metered = seal.open(seal.seal(RemoteMessage::ofMeters(levels)).frame);
    ASSERT_TRUE(metered.message);
    EXPECT_EQ(metered.message->meters, levels);

    // Bodies of the studio's kinds that do not decode.
    auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
        // Starts from a fresh copy of the full state each time, so the edits do not add up and an
        // edited body differs from a valid one in a single place.
        nlohmann::json json = nlohmann::json::parse(state.toJSON().dump());
        edit(json);
        return json.dump();
    };
    // A null pointer, an unknown key, and a whole number written as 3.0 are all fine, and a reply
    // needs no error text. The table after this one holds the near misses, such as 1.5 for the
    // countdown.
    const std::pair<std::uint8_t, std::string> accepted[] = {
        {10, edited([](auto& j) { j["pointer"] = nullptr; })},
        {10, edited([](auto& j) { j["later"] = 1; })},
        {10, edited([](auto& j) { j["countdown"] = 3.0; })},
        {12, R"({"id":"a","ok":true})"},
    };
    for (const auto& [kind, body] : accepted)
        EXPECT_EQ(seal.open(seal.sealRaw(kind, clock, body)).error, std::nullopt) << int(kind) << " " << body;
    // A missing key or a wrong type refuses the whole body, however deep it sits: one tile without
    // its kind is enough, or one codec that is not text.
    const std::pair<std::uint8_t, std::string> refused[] = {
        {10, "{}"},
        {10, edited([](auto& j) { j.erase("slides"); })},
        {10, edited([](auto& j) { j["slides"] = "9"; })},
        {10, edited([](auto& j) { j["countdown"] = 1.5; })},
        {10, edited([](auto& j) { j["scenes"][0]["tiles"][0].erase("kind"); })},
        {10, edited([](auto& j) { j["guests"][0]["micOn"] = "yes"; })},
        {10, edited([](auto& j) { j["videoCodecs"] = {"h264", 7}; })},
        {10, "[]"},
        {12, R"({"ok":true})"},
        {12, R"({"id":"a","ok":"yes"})"},
        {12, R"({"id":"a","ok":false,"error":5})"},
        {11, R"({"mic":"loud"})"},
        {11, R"([0.5])"},
    };
    for (const auto& [kind, body] : refused)
        EXPECT_EQ(seal.open(seal.sealRaw(kind, clock, body)).error, RemoteSealError::malformed) << int(kind) << " " << body;
}

TEST(RemoteSeal, TheReplayMemoryPrunesOnlyAbove512Entries) {
    std::int64_t clock = kNow;
    RemoteSeal seal(pairingOf(3), 0, [&] { return clock; });
    for (int i = 0; i < 256; ++i) ASSERT_FALSE(seal.open(seal.sealRaw(1, clock, "{}")).error);
    // More than twice the 90 s window, so a replay of the first half would now be refused as stale
    // without any memory of it.
    clock += 200'000;  // the first half is now old enough to forget
    for (int i = 0; i < 256; ++i) ASSERT_FALSE(seal.open(seal.sealRaw(1, clock, "{}")).error);
    // The old half is still counted: entries are not dropped just because they have aged.
    EXPECT_EQ(seal.seenCount(), 512u);
    ASSERT_FALSE(seal.open(seal.sealRaw(1, clock, "{}")).error);
    EXPECT_EQ(seal.seenCount(), 513u);  // at 512 nothing is pruned
    ASSERT_FALSE(seal.open(seal.sealRaw(1, clock, "{}")).error);
    // This opening finds 513 entries, which is above 512. The 256 old ones go, 257 stay, and the
    // frame's own makes 258. The size is checked before the new entry is added, which is why the
    // opening before it pruned nothing.
    EXPECT_EQ(seal.seenCount(), 258u);  // the old half went, the young stays
}

TEST(RemoteHub, RelayNotes) {
    // A count must be a whole number, but 2.0 qualifies. Anything else, from another note type to
    // text that is not JSON, gives no count rather than zero, so it cannot pass for a note that
    // all phones have left.
    const std::pair<const char*, std::optional<int>> notes[] = {
        {R"({"t":"peers","n":2})", 2},
        {R"({"t":"peers","n":-3})", -3},  // counted as no phone
        {R"({"t":"peers","n":2.0})", 2},
        {R"({"t":"peers","n":2.5})", std::nullopt},
        {R"({"t":"peers","n":"2"})", std::nullopt},
        {R"({"t":"peers"})", std::nullopt},
        {R"({"t":"hello","n":1})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [text, count] : notes) EXPECT_EQ(RemoteHub::peersNote(text), count) << text;
}

TEST(RemoteKeyStore, TheKeyLivesInTheKeychainAndOnlyWhole) {
    RemoteKeyStore store;
    // The process id keeps two test runs at the same time from using one keychain item.
    store.keychainItem = "korvessa.remote.test." + std::to_string(::getpid());
    auto& defaults = UserDefaults::standard();
    struct Case {
        const char* name;
        std::optional<std::string> keychain, legacy;
        bool keepsStored;
    };
    const std::string whole(32, '\x5a');
    const Case cases[] = {
        {"32 bytes in the keychain", base64(whole), std::nullopt, true},
        {"31 bytes", base64(std::string(31, 'a')), std::nullopt, false},
        {"33 bytes", base64(std::string(33, 'a')), std::nullopt, false},
        {"not base64", std::string("%%%"), std::nullopt, false},
        {"a legacy 32-byte key moves over", std::nullopt, base64(whole), true},
        {"nothing", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Both places are emptied first, because `load` leaves a key in the keychain after every
        // case. Without this the last case would find the key of the one before.
        Keychain::remove(store.keychainItem);
        defaults.remove(store.legacyDefaultsKey);
        if (c.keychain) {
            ASSERT_TRUE(Keychain::write(store.keychainItem, *c.keychain));
        }
        if (c.legacy) defaults.set(store.legacyDefaultsKey, *c.legacy);
        const auto pairing = store.load("Studio");
        EXPECT_EQ(pairing.studio, "Studio");
        // A stored key is kept only when it decodes to exactly 32 bytes. Otherwise `load` makes a
        // new one, which must not equal `whole`, and a key that is too long is not cut to fit.
        EXPECT_EQ(std::string(pairing.key.begin(), pairing.key.end()) == whole, c.keepsStored) << c.name;
        // Whatever was loaded is what the keychain holds now, and the settings hold no key.
        EXPECT_EQ(Keychain::read(store.keychainItem), base64(std::string(pairing.key.begin(), pairing.key.end()))) << c.name;
        EXPECT_FALSE(defaults.contains(store.legacyDefaultsKey)) << c.name;
        // A second load gives the same pairing, so a newly made key is used again and does not
        // change from run to run.
        EXPECT_EQ(store.load("Studio"), pairing) << c.name;
    }
    // The last case leaves its key behind, and the item name is not used again once this process
    // ends.
    Keychain::remove(store.keychainItem);
}
