// The settings file against jq and a fresh profile: what leaves the studio, how secrets travel,
// and that a file which fails any check changes nothing.

#include "Korvessa/Settings/SettingsBackup.hpp"
#include "Korvessa/Settings/MapSecretStore.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/People/PeopleModel.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace korvessa {
namespace {

using nlohmann::json;
namespace B = SettingsBackup;

// One profile: its two settings domains and its keychain.
struct Profile {
    std::filesystem::path folder = test::makeTempDir("profile");
    UserDefaults standard {folder / "defaults.json", ""};
    UserDefaults camera {folder / "camera.json", "camera"};
    std::map<std::string, std::string> keychain;
    test::MapSecretStore keychainStore {keychain};
    const B::SecretStore& store() const { return keychainStore; }
};

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// jq's answer to a filter over a file; skipped when jq is missing.
std::string jq(const std::string& filter, const std::filesystem::path& file) {
    std::vector<std::string> args = {"jq", "-c", filter, file.string()};
    auto result = ChildProcess::run(args);
    return result ? result->out : std::string();
}

void fill(Profile& p) {
    p.standard.set("korvessa.record.codec", "hevc");
    p.standard.set("korvessa.replay.seconds", 60.0);
    p.standard.set("korvessa.stream.server", "rtmp://127.0.0.1/live");
    p.standard.set("dudud.favorites", json::array({"https://example.org"}));
    p.standard.set("korvessa.blob", json {{"data", "AAEC"}});
    p.standard.set("korvessa.when", json {{"date", 1700000000.5}});
    p.standard.set("other.app.key", "not ours");
    p.standard.set("AppleLanguages", json::array({"en"}));
    p.camera.set("korvessa.output.size", "1280x720");
    p.camera.set("korvessa.output.fps", 25);
    p.keychain["korvessa.stream.key"] = "live_secret_main";
    p.keychain["korvessa.dual.stream.key"] = "live_secret_vertical";
    p.keychain["korvessa.stream.extra"] = R"([{"on":true,"service":"local","server":"rtmp://h/live","key":"extra_secret"}])";
}

TEST(SettingsBackupFile, ExportedFileHoldsOnlyProgramKeysAndNoSecretInTheClear) {
    if (!test::haveProgram("jq")) GTEST_SKIP() << "jq missing";
    Profile p;
    fill(p);
    const auto file = p.folder / B::fileName;
    ASSERT_TRUE(B::write(file, B::snapshot(p.standard, &p.camera, std::nullopt, p.store())));

    EXPECT_EQ(jq("keys", file), R"(["camera","kind","standard","version"])" "\n");
    EXPECT_EQ(jq(".kind, .version", file), "\"korvessa-settings\"\n1\n");
    // Every key of both objects is program-owned.
    const std::string foreign =
        jq(R"([.standard, .camera | keys[] | select((startswith("korvessa.") or . == "dudud.favorites") | not)])", file);
    EXPECT_EQ(foreign, "[]\n");
    EXPECT_EQ(jq(".camera", file), R"({"korvessa.output.fps":25,"korvessa.output.size":"1280x720"})" "\n");
    // Written sorted: jq's sorted form is the file itself.
    std::vector<std::string> sortArgs = {"jq", "-c", "-S", "tostream", file.string()};
    auto sorted = ChildProcess::run(sortArgs);
    ASSERT_TRUE(sorted);
    EXPECT_EQ(jq("tostream", file), sorted->out);
    const std::string text = slurp(file);
    for (const char* secret : {"live_secret_main", "live_secret_vertical", "extra_secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SettingsBackupFile, SealedSecretsRestoreIntoAFreshProfileOnlyWithThePassphrase) {
    Profile p;
    fill(p);
    const auto file = p.folder / B::fileName;
    ASSERT_TRUE(B::write(file, B::snapshot(p.standard, &p.camera, std::string("correct horse"), p.store())));
    const std::string text = slurp(file);
    EXPECT_EQ(text.find("live_secret_main"), std::string::npos);
    EXPECT_NE(text.find(B::secretsKey), std::string::npos);

    // A wrong passphrase, or none, changes nothing at all.
    Profile fresh;
    fresh.standard.set("korvessa.record.codec", "h264");
    for (const std::optional<std::string>& typed : {std::optional<std::string>("wrong"), std::optional<std::string>()}) {
        auto restore = B::read(file, [&] { return typed; });
        ASSERT_FALSE(restore);
        EXPECT_EQ(restore.error().code, typed ? "backup.passphrase" : "backup.cancelled");
    }
    EXPECT_EQ(fresh.standard.string("korvessa.record.codec"), "h264");

    auto restore = B::read(file, [] { return std::optional<std::string>("correct horse"); });
    ASSERT_TRUE(restore) << restore.error().code;
    B::apply(*restore, fresh.standard, &fresh.camera, fresh.store());
    EXPECT_EQ(fresh.keychain, p.keychain);
    EXPECT_EQ(fresh.standard.string("korvessa.record.codec"), "hevc");
    EXPECT_EQ(fresh.camera.string("korvessa.output.size"), "1280x720");
    EXPECT_FALSE(fresh.standard.contains(B::secretsKey));
    // One-member "data" and "date" objects come back as they were.
    EXPECT_EQ(fresh.standard.object("korvessa.blob"), json({{"data", "AAEC"}}));
    EXPECT_EQ(fresh.standard.object("korvessa.when"), json({{"date", 1700000000.5}}));

    // A changed seal is told apart from a wrong passphrase: each refusal says its own reason.
    const auto refusal = [&](const std::function<void(json&)>& change, const std::string& typed) {
        json changed = json::parse(text);
        change(changed["standard"][B::secretsKey]);
        auto refused = B::check(changed, [&] { return std::optional<std::string>(typed); });
        return refused ? std::string("accepted") : refused.error().code;
    };
    const auto flip = [](json& sealed, const char* member) {
        std::string bytes = sealed[member];
        bytes[0] = bytes[0] == 'A' ? 'B' : 'A';
        sealed[member] = bytes;
    };
    EXPECT_EQ(refusal([&](json& sealed) { flip(sealed, "sealed"); }, "correct horse"), "backup.tampered");
    EXPECT_EQ(refusal([&](json& sealed) { flip(sealed, "tag"); }, "correct horse"), "backup.tampered");
    EXPECT_EQ(refusal([&](json& sealed) { flip(sealed, "sealed"); }, "wrong"), "backup.passphrase");
    EXPECT_EQ(refusal([](json&) {}, "wrong"), "backup.passphrase");
    // A file of before the passphrase check cannot tell the two apart.
    EXPECT_EQ(refusal([&](json& sealed) { sealed.erase("check"); flip(sealed, "sealed"); }, "correct horse"), "backup.passphrase");
    // A cost beyond the bounds is refused before any work, with its own reason, not the
    // export's "could not be encrypted".
    EXPECT_EQ(refusal([](json& sealed) { sealed["kdf"]["N"] = 1u << 20; sealed["kdf"]["r"] = 16u; }, "correct horse"), "backup.cost");
    EXPECT_EQ(refusal([](json& sealed) { sealed["kdf"]["N"] = 1u << 22; }, "correct horse"), "backup.cost");
    for (const char* code : {"backup.tampered", "backup.cost", "backup.decrypt", "backup.passphrase"})
        EXPECT_NE(L10n::errorText(code), L10n::errorText("backup.crypto")) << code;
}

// A file names its own scrypt cost. What the studio writes is far inside the bounds (256 MiB,
// 2^21 block steps); past them a file is refused before any key is made, whichever factor
// grows, and at them the key is made (here not the file's, so the passphrase check fails).
TEST(SettingsBackupFile, AScryptCostPastWhatTheStudioWritesIsRefusedBeforeAnyWork) {
    const auto sealed = B::seal({{"korvessa.stream.key", "live_secret"}}, "correct horse");
    ASSERT_TRUE(sealed);
    EXPECT_EQ((*sealed)["kdf"]["N"], 1u << 15);
    struct Case {
        std::uint64_t n, r, p;
        const char* code;
    };
    const Case cases[] = {
        {1u << 19, 16, 4, "backup.cost"},          // a gigabyte, the 346-byte file's ask
        {1u << 18, 8, 1, "backup.cost"},           // just past 256 MiB
        {1u << 15, 8, 9, "backup.cost"},           // little memory, long time
        {2, 1ull << 40, 1, "backup.cost"},         // factors whose product would overflow
        {1u << 10, 8, 1ull << 62, "backup.cost"},
        {1u << 17, 8, 2, "backup.passphrase"},     // the slowest allowed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.r) + " " + std::to_string(c.p));
        json file = {{"kind", B::kind}, {"standard", {{B::secretsKey, *sealed}}}};
        file["standard"][B::secretsKey]["kdf"]["N"] = c.n;
        file["standard"][B::secretsKey]["kdf"]["r"] = c.r;
        file["standard"][B::secretsKey]["kdf"]["p"] = c.p;
        const auto started = std::chrono::steady_clock::now();
        const auto opened = B::check(file, [] { return std::optional<std::string>("correct horse"); });
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, c.code);
        if (std::string_view(c.code) == "backup.cost") {
            EXPECT_LT(took, std::chrono::milliseconds(500));
        }
    }
    EXPECT_NE(L10n::errorText("backup.cost"), L10n::errorText("backup.passphrase"));
}

TEST(SettingsBackupFile, ImportChecksEverythingBeforeAnythingChanges) {
    const auto noPassphrase = [] { return std::optional<std::string>(); };
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // none: accepted
    };
    const std::vector<Case> cases = {
        {"array", "[1,2]", "backup.notSettings"},
        {"other kind", R"({"kind":"other","standard":{}})", "backup.notSettings"},
        {"kind not text", R"({"kind":1})", "backup.notSettings"},
        {"not JSON", "{\"kind\": ", "backup.unreadable"},
        {"too large", std::string(B::maxFileBytes + 10, ' '), "backup.tooLarge"},
        {"any version", R"({"kind":"korvessa-settings","version":7})", nullptr},
    };
    for (const Case& c : cases) {
        Profile p;
        const auto file = p.folder / "in.json";
        std::ofstream(file) << c.text;
        auto restore = B::read(file, noPassphrase);
        if (c.error) {
            ASSERT_FALSE(restore) << c.name;
            EXPECT_EQ(restore.error().code, c.error) << c.name;
        } else {
            EXPECT_TRUE(restore) << c.name;
        }
    }
}

TEST(SettingsBackupFile, ReplacingADomainKeepsForeignKeysAndDropsWrongKinds) {
    Profile p;
    fill(p);
    const json file = {
        {"kind", "korvessa-settings"},
        {"standard",
         {{"korvessa.record.audio", "yes"},          // a Boolean setting given as text
          {"korvessa.replay.seconds", true},          // a number given as a Boolean
          {"korvessa.record.folder", "relative/dir"}, // not a whole path
          {"korvessa.record.quality", "low"},
          {"korvessa.unknown.list", json::array({1, nullptr, 2})},
          {"korvessa.stream.key", "from_file_in_clear"},
          {"foreign.key", "never written"},
          {"korvessa.gone", nullptr}}},
    };
    auto restore = B::check(file, [] { return std::optional<std::string>(); });
    ASSERT_TRUE(restore);
    EXPECT_EQ(std::set<std::string>(restore->dropped.begin(), restore->dropped.end()),
              (std::set<std::string> {"korvessa.record.audio", "korvessa.replay.seconds", "korvessa.record.folder"}));
    B::apply(*restore, p.standard, &p.camera, p.store());
    const json after = p.standard.dictionaryRepresentation();
    EXPECT_EQ(after.value("korvessa.record.quality", ""), "low");
    EXPECT_EQ(after["korvessa.unknown.list"], json::array({1, 2}));
    // Program keys the file lacks are gone; other programs' keys stay; nothing foreign comes in.
    EXPECT_FALSE(after.contains("korvessa.record.codec"));
    EXPECT_FALSE(after.contains("korvessa.gone"));
    EXPECT_FALSE(after.contains("dudud.favorites"));
    EXPECT_EQ(after.value("other.app.key", ""), "not ours");
    EXPECT_FALSE(after.contains("foreign.key"));
    // A secret in the clear goes to the keychain, never into the settings.
    EXPECT_FALSE(after.contains("korvessa.stream.key"));
    EXPECT_EQ(p.keychain["korvessa.stream.key"], "from_file_in_clear");
    EXPECT_EQ(p.keychain["korvessa.dual.stream.key"], "live_secret_vertical");
    // No "camera" member: the camera domain is left as it was.
    EXPECT_EQ(p.camera.string("korvessa.output.size"), "1280x720");
}

// A key left out of one domain for its kind keeps that domain's value only: the other domain,
// whose object lacks the key, loses it as any key the file lacks.
TEST(SettingsBackupFile, AKeyLeftOutOfOneDomainIsStillReplacedInTheOther) {
    const struct {
        const char* name;
        json standard, camera;
        std::optional<bool> standardAudio, cameraAudio;
    } cases[] = {
        {"wrong in the standard object", {{"korvessa.record.audio", "yes"}}, json::object(), true, std::nullopt},
        {"wrong in the camera object", json::object(), {{"korvessa.record.audio", "yes"}}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        Profile p;
        p.standard.set("korvessa.record.audio", true);
        p.camera.set("korvessa.record.audio", false);
        const json file = {{"kind", "korvessa-settings"}, {"standard", c.standard}, {"camera", c.camera}};
        auto restore = B::check(file, [] { return std::optional<std::string>(); });
        ASSERT_TRUE(restore) << c.name;
        EXPECT_EQ(restore->dropped, std::vector<std::string> {"korvessa.record.audio"}) << c.name;
        B::apply(*restore, p.standard, &p.camera, p.store());
        const auto read = [](const UserDefaults& d) {
            const json all = d.dictionaryRepresentation();
            return all.contains("korvessa.record.audio") ? std::optional<bool>(all["korvessa.record.audio"].get<bool>()) : std::nullopt;
        };
        EXPECT_EQ(read(p.standard), c.standardAudio) << c.name;
        EXPECT_EQ(read(p.camera), c.cameraAudio) << c.name;
    }
}

TEST(SettingsBackupFile, AValueALaunchWouldNotReadIsLeftOutAndTheCurrentOneKept) {
    Profile p;
    const std::string scenes = ContainerSets::encodeList({ContainerSet {"set1", "Studio", {}}, ContainerSet {"set2", "Talk", {}}});
    ASSERT_EQ(ContainerSets::decodeList(scenes).size(), 2u);
    const std::string people = R"([{"id":"A","name":"Ada"}])";
    ASSERT_TRUE(PeopleCodec::readDocument(people).isClean());
    p.standard.set(ContainerSets::setsKey, scenes);
    p.standard.set(PeopleStore::documentKey, people);
    p.standard.set("korvessa.mix.mic.vol", 0.8);
    p.standard.set("korvessa.mix.mic.mute", false);
    p.standard.set("korvessa.teleprompter.mirror", true);
    const json current = p.standard.dictionaryRepresentation();
    const json file = {
        {"kind", "korvessa-settings"},
        {"standard",
         {{ContainerSets::setsKey, 5},                          // a scene list of 5
          {PeopleStore::documentKey, "[{\"id\":\"B\",\"na"},   // people as broken text
          {"korvessa.mix.mic.vol", json {{"level", 1}}},        // a fader as an object
          {"korvessa.mix.mic.mute", true},                      // read, and taken
          {"korvessa.teleprompter.mirror", "yes"},              // not the kind the studio keeps
          {"korvessa.record.quality", "low"}}},
    };
    auto restore = B::check(file, [] { return std::optional<std::string>(); }, {current, std::nullopt});
    ASSERT_TRUE(restore);
    EXPECT_EQ(std::set<std::string>(restore->dropped.begin(), restore->dropped.end()),
              (std::set<std::string> {ContainerSets::setsKey, PeopleStore::documentKey, "korvessa.mix.mic.vol",
                                      "korvessa.teleprompter.mirror"}));
    B::apply(*restore, p.standard, &p.camera, p.store());
    // What was left out keeps what the studio had; the next launch reads it whole.
    EXPECT_EQ(p.standard.string(ContainerSets::setsKey), scenes);
    EXPECT_EQ(ContainerSets::decodeList(*p.standard.string(ContainerSets::setsKey)).size(), 2u);
    EXPECT_EQ(p.standard.string(PeopleStore::documentKey), people);
    EXPECT_DOUBLE_EQ(p.standard.doubleValue("korvessa.mix.mic.vol"), 0.8);
    EXPECT_EQ(p.standard.object("korvessa.teleprompter.mirror"), json(true));
    EXPECT_TRUE(p.standard.boolValue("korvessa.mix.mic.mute"));
    EXPECT_EQ(p.standard.string("korvessa.record.quality"), "low");
    // A damaged graphics document or an empty scene list are refused the same way.
    for (const auto& [key, value] : {std::pair<std::string, json> {"korvessa.graphics.v1", "{\"sets\": 3"},
                                     std::pair<std::string, json> {ContainerSets::setsKey, ""}}) {
        const json one = {{"kind", "korvessa-settings"}, {"standard", {{key, value}}}};
        auto checked = B::check(one, [] { return std::optional<std::string>(); });
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->dropped, std::vector<std::string> {key}) << key;
    }
}

} // namespace
} // namespace korvessa
