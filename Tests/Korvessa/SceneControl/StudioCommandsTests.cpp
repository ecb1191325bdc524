// The phone remote's 29 commands as they arrive in JSON, the Stream Deck's scene and toggle
// commands, the state snapshot the phone reads (its keys in the phone's order), and the
// "not available" answer of a part of the studio not in this build.

#include "SceneControlFixture.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/ChildProcess.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace korvessa::test {
namespace {

class CommandsTest : public SceneControlTest {
protected:
    void SetUp() override {
        SceneControlTest::SetUp();
        stored({{"a", "Intro", {sceneBox("a1", {StageFill::camera("cam1")})}}, {"b", "", {sceneBox("b1", {})}}}, "a");
        addLayer("a", "L1");
        install();
    }
    // Every concern the commands reach, as fakes (again after a restart).
    void install() {
        outputs = std::make_shared<FakeOutputs>(calls);
        guests = std::make_shared<FakeGuests>(calls);
        mixer = std::make_shared<FakeMixer>();
        previews = std::make_shared<FakePreviews>();
        program->providers().outputs = outputs;
        program->providers().guests = guests;
        CommandProviders& own = commands->providers();
        own.mixer = mixer;
        own.slides = std::make_shared<FakeSlides>(calls);
        own.pads = std::make_shared<FakePads>(calls);
        own.window = std::make_shared<FakeWindow>(calls);
        own.previews = previews;
    }
    // The command as the phone sends it, through its JSON form.
    RemoteReply send(const std::string& json) {
        const auto command = RemoteCommand::fromJSON(nlohmann::json::parse(json));
        EXPECT_TRUE(command) << json;
        if (!command) return {};
        return commands->handleRemote(*command);
    }

    std::vector<std::string> calls;
    std::shared_ptr<FakeOutputs> outputs;
    std::shared_ptr<FakeGuests> guests;
    std::shared_ptr<FakeMixer> mixer;
    std::shared_ptr<FakePreviews> previews;
};

TEST_F(CommandsTest, EveryRemoteOperationAnswersWithItsReplyOrItsFailureText) {
    struct Case {
        std::string json;
        std::optional<std::string> failure;  // the key whose text the reply carries
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {R"({"id":"1","op":"scene.go","scene":"gone"})", "remote.noScene", {}},
        {R"({"id":"1","op":"scene.go"})", "remote.noScene", {}},
        {R"({"id":"1","op":"scene.rename","scene":"gone","name":"X"})", "remote.noScene", {}},
        {R"({"id":"1","op":"scene.duplicate","scene":"gone"})", "remote.noScene", {}},
        {R"({"id":"1","op":"scene.delete","scene":"gone"})", "remote.noScene", {}},
        {R"({"id":"1","op":"scene.move","scene":"a"})", "remote.noScene", {}},
        {R"({"id":"1","op":"pause"})", "remote.notRecording", {}},
        {R"({"id":"1","op":"layer","layer":"nope"})", "remote.noLayer", {}},
        {R"({"id":"1","op":"layer"})", "remote.noLayer", {}},
        {R"({"id":"1","op":"mute","bus":"nope"})", "remote.noBus", {}},
        {R"({"id":"1","op":"volume"})", "remote.noBus", {}},
        {R"({"id":"1","op":"guest.stage","guest":"guest9"})", "remote.noGuest", {}},
        {R"({"id":"1","op":"guest.mute","guest":"guest9"})", "remote.noGuest", {}},
        {R"({"id":"1","op":"guest.mic","guest":"guest9","on":true})", "remote.noGuest", {}},
        {R"({"id":"1","op":"guest.speakers"})", "remote.noGuest", {}},
        {R"({"id":"1","op":"sfx.play","pad":"nope"})", "remote.noPad", {}},
        {R"({"id":"1","op":"sfx.play"})", "remote.noPad", {}},
        {R"({"id":"1","op":"sfx.stop","pad":"nope"})", "remote.noPad", {}},
        {R"({"id":"1","op":"record"})", std::nullopt, {"beginRecording"}},
        {R"({"id":"1","op":"stream"})", std::nullopt, {"beginStream"}},
        {R"({"id":"1","op":"slide.next"})", std::nullopt, {"slide1"}},
        {R"({"id":"1","op":"slide.prev"})", std::nullopt, {"slide-1"}},
        {R"({"id":"1","op":"preview"})", std::nullopt, {}},
        {R"({"id":"1","op":"watch"})", std::nullopt, {}},
        {R"({"id":"1","op":"thumbs"})", std::nullopt, {}},
        {R"({"id":"1","op":"app.front"})", std::nullopt, {"front"}},
        {R"({"id":"1","op":"app.minimize"})", std::nullopt, {"minimize"}},
        {R"({"id":"1","op":"guest.room"})", std::nullopt, {"room closed"}},
        {R"({"id":"1","op":"guest.room","on":true})", std::nullopt, {"room open"}},
        {R"({"id":"1","op":"guest.mute","guest":"guest2"})", std::nullopt, {"guest2 muted"}},
        {R"({"id":"1","op":"guest.mic","guest":"guest2","on":false})", std::nullopt, {"guest2 mic off"}},
        {R"({"id":"1","op":"guest.speakers","guest":"guest2","on":true})", std::nullopt, {"guest2 spk on"}},
        {R"({"id":"1","op":"sfx.play","pad":"p1"})", std::nullopt, {"play p1"}},
        {R"({"id":"1","op":"sfx.play","pad":"p1","on":false})", std::nullopt, {}},
        {R"({"id":"1","op":"sfx.play","pad":"p2","on":false})", std::nullopt, {"stop p2"}},
        {R"({"id":"1","op":"sfx.stop","pad":"p2"})", std::nullopt, {"stop p2"}},
        {R"({"id":"1","op":"sfx.stop"})", std::nullopt, {"stop all"}},
        {R"({"id":"1","op":"stinger"})", std::nullopt, {}},
    };
    std::set<std::string> covered;
    for (const Case& c : cases) {
        calls.clear();
        outputs->phase = RecordPhase::idle;
        outputs->live = false;
        const auto before = state->containerSets;
        const RemoteReply reply = send(c.json);
        covered.insert(nlohmann::json::parse(c.json)["op"].get<std::string>());
        EXPECT_EQ(reply.id, "1");
        EXPECT_EQ(reply.ok, !c.failure) << c.json;
        EXPECT_EQ(reply.error, c.failure ? std::optional<std::string>(L10n::t(*c.failure)) : std::nullopt) << c.json;
        EXPECT_EQ(calls, c.calls) << c.json;
        if (c.failure) {
            EXPECT_EQ(state->containerSets, before) << "a failed command changes nothing: " << c.json;
        }
        const auto wire = reply.toJSON();
        EXPECT_EQ(wire.contains("error"), c.failure.has_value());
    }
    // "scene.add", "overlays" and "pointer" have no failure and are in the tests below.
    EXPECT_EQ(covered.size() + 3, static_cast<std::size_t>(RemoteOps::count));
    // Commands that cannot be read are not run and get no answer.
    for (const char* unreadable : {R"({"id":"1","op":"scene.explode"})", R"({"id":"1","op":"scene.go","scene":5})",
                                   R"({"op":"record"})", R"({"id":null,"op":"record"})", R"({"id":7,"op":"record"})",
                                   R"({"id":"1","op":"scene.move","scene":"a","index":18446744073709551615})"})
        EXPECT_FALSE(RemoteCommand::fromJSON(nlohmann::json::parse(unreadable))) << unreadable;
}

TEST_F(CommandsTest, SceneCommandsChangeScenesAsTheWindowDoes) {
    EXPECT_TRUE(send(R"({"id":"1","op":"scene.go","scene":"b"})").ok);
    EXPECT_EQ(state->activeSetID, "b");
    EXPECT_EQ(statuses.back(), L10n::t("scenes.numbered", 2));
    EXPECT_TRUE(send(R"({"id":"2","op":"scene.go","scene":"b"})").ok);
    EXPECT_EQ(statuses.back(), L10n::t("scenes.numbered", 2)) << "the active scene still shows its title";

    EXPECT_TRUE(send(R"({"id":"3","op":"scene.rename","scene":"a"})").ok);
    EXPECT_EQ(stored("a").title, "") << "no name makes the scene unnamed";
    EXPECT_TRUE(send(R"({"id":"4","op":"scene.add","name":"Talk"})").ok);
    EXPECT_EQ(state->containerSets.back().title, "Talk");
    EXPECT_EQ(state->activeSetID, state->containerSets.back().id);
    EXPECT_TRUE(send(R"({"id":"5","op":"scene.move","scene":"a","index":5})").ok);
    EXPECT_EQ(state->containerSets.back().id, "a");
    // An index past what 32 bits hold still moves the scene to that end.
    EXPECT_TRUE(send(R"({"id":"5","op":"scene.move","scene":"a","index":-5000000000})").ok);
    EXPECT_EQ(state->containerSets.front().id, "a");
    EXPECT_TRUE(send(R"({"id":"5","op":"scene.move","scene":"a","index":5000000000})").ok);
    EXPECT_EQ(state->containerSets.back().id, "a");
    EXPECT_TRUE(send(R"({"id":"6","op":"scene.duplicate","scene":"b"})").ok);
    EXPECT_EQ(state->containerSets[1].id, state->activeSetID);
    EXPECT_EQ(state->containerSets.size(), 4u);
    for (const std::string id : {"a", "b"}) EXPECT_TRUE(send(R"({"id":"7","op":"scene.delete","scene":")" + id + "\"}").ok);
    const std::string last = state->containerSets.front().id;
    state->editContainerSets([](std::vector<ContainerSet>& sets) { sets.erase(sets.begin() + 1, sets.end()); });
    const RemoteReply keep = send(R"({"id":"8","op":"scene.delete","scene":")" + last + "\"}");
    EXPECT_EQ(keep.error, L10n::t("scenes.delete.keep"));
}

TEST_F(CommandsTest, TogglesFollowTheirFlagOrFlipWithoutOne) {
    outputs->phase = RecordPhase::recording;
    EXPECT_TRUE(send(R"({"id":"1","op":"pause"})").ok);
    EXPECT_TRUE(send(R"({"id":"1","op":"pause"})").ok);
    EXPECT_EQ(calls, (std::vector<std::string> {"beginPause", "beginResume"}));

    EXPECT_TRUE(send(R"({"id":"1","op":"overlays"})").ok);
    EXPECT_TRUE(store->overlaysHidden());
    EXPECT_TRUE(send(R"({"id":"1","op":"overlays","on":true})").ok);
    EXPECT_FALSE(store->overlaysHidden());

    EXPECT_TRUE(send(R"({"id":"1","op":"layer","layer":"L1"})").ok);
    EXPECT_FALSE(store->graphics("a").overlays.front().visible);
    EXPECT_TRUE(send(R"({"id":"1","op":"layer","layer":"L1","on":true})").ok);
    EXPECT_TRUE(store->graphics("a").overlays.front().visible);

    EXPECT_TRUE(send(R"({"id":"1","op":"mute","bus":"desktop"})").ok);
    EXPECT_TRUE(mixer->buses["desktop"].muted) << "a bus without stored controls mutes";
    for (const auto& [value, expected] : std::vector<std::pair<std::string, float>> {{"3.5", 2.0f}, {"-1", 0.0f}, {"0.5", 0.5f}}) {
        EXPECT_TRUE(send(R"({"id":"1","op":"volume","bus":"mic","value":)" + value + "}").ok);
        EXPECT_EQ(mixer->buses["mic"].volume, expected) << value;
    }
    EXPECT_TRUE(send(R"({"id":"1","op":"volume","bus":"mic"})").ok);
    EXPECT_EQ(mixer->buses["mic"].volume, 0.5f);
    EXPECT_TRUE(mixer->buses["desktop"].muted);

    const bool pointer = state->pointerOn;
    EXPECT_TRUE(send(R"({"id":"1","op":"pointer"})").ok);
    EXPECT_EQ(state->pointerOn, !pointer);
    EXPECT_EQ(UserDefaults::standard().boolValue("korvessa.pointer", pointer), !pointer);
}

TEST_F(CommandsTest, GuestOnStageJoinsTheSelectedBoxOrLeavesEveryBox) {
    program->selectedContainerID = "a1";
    EXPECT_TRUE(send(R"({"id":"1","op":"guest.stage","guest":"guest2"})").ok);
    EXPECT_EQ(program->containers()[0].fills.back(), StageFill::guest("guest2"));
    statuses.clear();
    const auto before = program->containers();
    EXPECT_TRUE(send(R"({"id":"1","op":"guest.stage","guest":"guest2","on":true})").ok);
    EXPECT_EQ(program->containers(), before);
    EXPECT_TRUE(statuses.empty()) << "already on stage: no change, no status";
    EXPECT_TRUE(send(R"({"id":"1","op":"guest.stage","guest":"guest2","on":false})").ok);
    EXPECT_EQ(program->containers()[0].fills, std::vector<StageFill> {StageFill::camera("cam1")});
}

TEST_F(CommandsTest, StreamDeckFindsScenesByNumberAndName) {
    struct Case {
        std::string body;
        std::optional<std::string> active;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {R"({"op":"scene","number":2})", "b", std::nullopt},
        {R"({"op":"scene","number":1})", "a", std::nullopt},
        {R"({"op":"scene","index":2})", "b", std::nullopt},
        {R"({"op":"scene","number":0})", "a", std::nullopt},
        {R"({"op":"scene","number":5})", std::nullopt, "No scene 5"},
        {R"({"op":"scene","number":5,"name":" Outro "})", std::nullopt, "No scene Outro"},
        {R"({"op":"scene","number":7,"name":"iNTRO"})", "a", std::nullopt},
    };
    for (const Case& c : cases) {
        state->activeSetID == "a" ? scenes->useContainerSet("b") : scenes->useContainerSet("a");
        const std::string before = state->activeSetID;
        const auto command = StreamDeckCommand::fromJSON(nlohmann::json::parse(c.body));
        ASSERT_TRUE(command) << c.body;
        const StreamDeckReply reply = commands->handleStreamDeck(*command);
        EXPECT_EQ(reply.ok, !c.message) << c.body;
        EXPECT_EQ(reply.message, c.message) << c.body;
        EXPECT_EQ(state->activeSetID, c.active.value_or(before)) << c.body;
    }
    const auto overlays = *StreamDeckCommand::fromJSON(nlohmann::json::parse(R"({"op":"overlay"})"));
    commands->handleStreamDeck(overlays);
    EXPECT_EQ(statuses.back(), "Overlays hidden.");
    commands->handleStreamDeck(overlays);
    EXPECT_EQ(statuses.back(), "Overlays shown.");
    const auto pause = *StreamDeckCommand::fromJSON(nlohmann::json::parse(R"({"op":"pause"})"));
    EXPECT_EQ(commands->handleStreamDeck(pause), (StreamDeckReply {false, "Not recording", {}}));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(StreamDeckCommand::fromJSON(nlohmann::json::parse(R"({"op":"slide_prev"})"))->kind, StreamDeckCommand::Kind::slidePrev);

    const StreamDeckState deck = commands->streamDeckState();
    ASSERT_EQ(deck.scenes.size(), 2u);
    EXPECT_EQ(deck.scenes[0], (StreamDeckState::Scene {"Intro", state->activeSetID == "a"}));
    EXPECT_EQ(deck.slide, 1);
}

// The phone names a text layer by its first line, whatever ends that line (a paragraph or line
// separator, a carriage return), as the editor's layers list does.
TEST_F(CommandsTest, ThePhoneNamesATextLayerByItsFirstLineAsTheLayersListDoes) {
    const std::vector<std::string> texts {"Opening\u2028Second", "\r\n\r\nClosing\r\nMore", "Top\u2029Bottom", "Left\rRight"};
    store->update("a", true, false, [&](ShowSetGraphics& set) {
        set.overlays.clear();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ShowGraphic text;
            text.id = "T" + std::to_string(i);
            text.kind = ShowGraphicKind::text;
            text.title = texts[i];
            text.z = static_cast<std::int64_t>(10 - i);
            set.overlays.push_back(text);
        }
    });
    std::vector<std::string> titles;
    for (const auto& layer : commands->remoteState().layers) titles.push_back(layer.title);
    EXPECT_EQ(titles, (std::vector<std::string> {"Opening", "Closing", "Top", "Left"}));
}

TEST_F(CommandsTest, RemoteStateCarriesItsKeysInThePhonesOrder) {
    state->setOutput(1920, 1080, state->outputFPS);
    ShowContainer placed = sceneBox("t", {StageFill::screen("scr1")});
    placed.x = 0.1;
    placed.y = 0.2;
    placed.w = 0.3;
    placed.h = 0.4;
    program->containers() = {placed};
    store->update("a", true, false, [](ShowSetGraphics& set) {
        ShowGraphic widget;
        widget.id = "W";
        widget.kind = ShowGraphicKind::widget;
        widget.widget = ShowWidgetKind::clock;
        widget.name = "   ";
        widget.z = 5;
        ShowGraphic text;
        text.id = "T";
        text.kind = ShowGraphicKind::text;
        text.title = "\n \nThird line\nFourth";
        text.z = 9;
        set.overlays.push_back(widget);
        set.overlays.push_back(text);
    });
    mixer->withSource = {KorvessaAudioBus::camera2};
    guests->live = {"guest3", "guest"};

    const RemoteState snapshot = commands->remoteState();
    EXPECT_NEAR(snapshot.aspect, 1920.0 / 1080.0, 1e-12);
    ASSERT_EQ(snapshot.scenes.size(), 2u);
    ASSERT_EQ(snapshot.scenes[0].tiles.size(), 1u);
    const RemoteTile& tile = snapshot.scenes[0].tiles[0];
    EXPECT_NEAR(tile.x, 0.1, 1e-9);
    EXPECT_NEAR(tile.y, 0.4, 1e-9);
    EXPECT_NEAR(tile.w, 0.3, 1e-9);
    EXPECT_NEAR(tile.h, 0.4, 1e-9);
    EXPECT_EQ(tile.kind, "screen");
    std::vector<std::string> layerTitles;
    for (const auto& layer : snapshot.layers) layerTitles.push_back(layer.title);
    EXPECT_EQ(layerTitles, (std::vector<std::string> {"Third line", L10n::t("widget.clock"), L10n::t("widget.lowerThird")}));
    std::vector<std::string> busIDs;
    for (const auto& bus : snapshot.buses) busIDs.push_back(bus.id);
    EXPECT_EQ(busIDs, (std::vector<std::string> {"mic", "desktop", "media", "web", "conference", "office", "game", "effects", "call",
                                                 "camera2", "guest1", "guest3"}));
    ASSERT_EQ(snapshot.guests.size(), 1u);
    EXPECT_FALSE(snapshot.guests[0].micOn.has_value());
    EXPECT_EQ(snapshot.videoCodecs, std::vector<std::string> {"h264"});
    EXPECT_EQ(snapshot.unavailable, std::vector<std::string> {"phone"}) << "no phone remote in this build";

    // The order a JSON reader sees, read by Python as the phone's tests do.
    const auto file = makeTempDir("state") / "state.json";
    std::ofstream(file) << snapshot.toJSON().dump();
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "print(','.join(d.keys()))\n"
        "print(','.join(d['scenes'][0].keys()))\n"
        "print(','.join(d['scenes'][0]['tiles'][0].keys()))\n"
        "print(','.join(d['layers'][0].keys()))\n"
        "print(','.join(d['buses'][0].keys()))\n"
        "print(','.join(d['guests'][0].keys()))\n";
    auto python = ChildProcess::run({"/usr/bin/python3", "-c", script, file.string()});
    ASSERT_TRUE(python);
    EXPECT_EQ(python->out,
              "studio,aspect,dual,verticalAspect,dualRecording,scenes,recording,paused,recordSeconds,countdown,streaming,"
              "streamSeconds,slide,slides,overlaysHidden,pointer,layers,buses,guestRoom,guestLink,guests,sfx,videoCodecs,unavailable\n"
              "id,name,active,tiles,vtiles\n"
              "x,y,w,h,kind,title\n"
              "id,title,visible,kind\n"
              "id,title,muted,volume\n"
              "id,name,live,muted,onAir\n");
}

// A part of the studio not in this build answers "not available": the command's reply carries the
// text and names the part, the status line shows the text, nothing runs, and the state names
// the parts whose fields read empty instead of reading 0 or "" in silence.
TEST_F(CommandsTest, PartsNotInTheBuildAnswerNotAvailable) {
    const auto text = [](const char* feature) { return L10n::t("status.notAvailable", L10n::t(feature)); };
    program->providers().guests = ProgramProviders::missing<ProgramGuests>();
    commands->providers().pads = missingProvider<CommandPads>();

    // The state as the phone reads it, through its JSON form.
    const nlohmann::json state = nlohmann::json::parse(commands->remoteState().toJSON().dump());
    EXPECT_EQ(state["unavailable"], (nlohmann::json {"phone", "guests", "pads"}));
    EXPECT_TRUE(state["guests"].empty());
    EXPECT_TRUE(state["sfx"].empty());
    EXPECT_EQ(state["guestRoom"], false);

    struct Case {
        std::string json;
        std::string concern;
        const char* feature;
    };
    const Case cases[] = {
        {R"({"id":"9","op":"guest.room","on":true})", "guests", "feature.guests"},
        {R"({"id":"9","op":"guest.stage","guest":"guest2"})", "guests", "feature.guests"},
        {R"({"id":"9","op":"guest.mute","guest":"guest2"})", "guests", "feature.guests"},
        {R"({"id":"9","op":"guest.mic","guest":"guest2","on":false})", "guests", "feature.guests"},
        {R"({"id":"9","op":"guest.speakers","guest":"guest2"})", "guests", "feature.guests"},
        {R"({"id":"9","op":"sfx.play","pad":"p1"})", "pads", "feature.soundboard"},
        {R"({"id":"9","op":"sfx.stop"})", "pads", "feature.soundboard"},
    };
    for (const Case& c : cases) {
        calls.clear();
        statuses.clear();
        const auto before = program->containers();
        const nlohmann::json reply = nlohmann::json::parse(send(c.json).toJSON().dump());
        EXPECT_EQ(reply, (nlohmann::json {{"id", "9"}, {"ok", false}, {"error", text(c.feature)}, {"unavailable", {c.concern}}}))
            << c.json;
        EXPECT_EQ(statuses, std::vector<std::string> {text(c.feature)}) << c.json;
        EXPECT_TRUE(calls.empty()) << c.json;
        EXPECT_EQ(program->containers(), before) << c.json;
    }

    // The other parts the commands need, each in turn a stand-in, on the remote and the Stream Deck.
    struct Part {
        std::function<void()> remove;
        std::string concern;
        const char* feature;
        std::vector<std::string> remote;
        std::optional<StreamDeckCommand::Kind> deck;
    };
    const Part parts[] = {
        {[&] { program->providers().outputs = ProgramProviders::missing<ProgramOutputs>(); }, "outputs", "feature.outputs",
         {R"({"id":"9","op":"record"})", R"({"id":"9","op":"pause"})", R"({"id":"9","op":"stream"})"}, StreamDeckCommand::Kind::record},
        {[&] { commands->providers().slides = missingProvider<CommandSlides>(); }, "slides", "feature.presentations",
         {R"({"id":"9","op":"slide.next"})"}, StreamDeckCommand::Kind::slidePrev},
        {[&] { commands->providers().mixer = missingProvider<CommandMixer>(); }, "mixer", "feature.mixer",
         {R"({"id":"9","op":"mute","bus":"desktop"})", R"({"id":"9","op":"volume","bus":"mic","value":0.5})"}, std::nullopt},
        {[&] { commands->providers().window = missingProvider<CommandWindow>(); }, "window", "feature.window",
         {R"({"id":"9","op":"app.front"})", R"({"id":"9","op":"app.minimize"})"}, std::nullopt},
    };
    for (const Part& part : parts) {
        install();
        part.remove();
        for (const std::string& json : part.remote) {
            calls.clear();
            statuses.clear();
            const RemoteReply reply = send(json);
            EXPECT_EQ(reply, (RemoteReply {"9", false, text(part.feature), {part.concern}})) << json;
            EXPECT_EQ(statuses, std::vector<std::string> {text(part.feature)}) << json;
            EXPECT_TRUE(calls.empty()) << json;
        }
        if (part.deck) {
            StreamDeckCommand command;
            command.kind = *part.deck;
            EXPECT_EQ(commands->handleStreamDeck(command), (StreamDeckReply {false, text(part.feature), {part.concern}})) << part.concern;
            EXPECT_EQ(commands->streamDeckState().unavailable, std::vector<std::string> {part.concern});
        }
        // The window has no field in the state.
        const std::vector<std::string> missing = commands->remoteState().unavailable;
        EXPECT_EQ(std::find(missing.begin(), missing.end(), part.concern) != missing.end(), part.concern != "window") << part.concern;
    }
}

// The phone's scene thumbnails: one request per scene (the active one from its working copy),
// the vertical ones after them only beside a landscape output, and each source's picture taken
// at most once per batch, only for cameras, guests and what is on air unless every preview is live.
TEST_F(CommandsTest, SceneThumbnailsTakeEachPictureOnceAndOnlyWhereThePreviewIsLive) {
    state->setOutput(1920, 1080, state->outputFPS);
    stored({{"a", "Intro", {sceneBox("a1", {StageFill::camera("cam1")})}},
            {"b", "", {sceneBox("b1", {StageFill::slide(), StageFill::guest("guest2")})}}},
           "a");
    program->containers() = {sceneBox("a1", {StageFill::screen("scr1")})};
    program->syncAirFromLayout();
    install();
    std::map<std::string, int> taken;
    previews->take = [&](const StageFill& f) -> std::optional<SourcePicture> {
        ++taken[f.token()];
        return SourcePicture {std::make_shared<int>(1), {0, 0, 1, 1}, 16.0 / 9.0};
    };
    bool& dual = outputs->dual;

    const auto keys = [](const SceneThumbBatch& batch) {
        std::vector<std::string> out;
        for (const auto& request : batch.requests) out.push_back(request.scene);
        return out;
    };
    SceneThumbBatch batch = commands->remoteSceneThumbs();
    EXPECT_EQ(keys(batch), (std::vector<std::string> {"a", "b"}));
    ASSERT_EQ(batch.requests[0].boxes.size(), 1u);
    EXPECT_EQ(batch.requests[0].boxes[0].fills, std::vector<StageFill> {StageFill::screen("scr1")}) << "the working copy";
    EXPECT_NEAR(batch.requests[0].aspect, 1920.0 / 1080.0, 1e-12);
    EXPECT_EQ(batch.requests[0].canvas.width, 1920);

    struct Look {
        StageFill source;
        bool shown;
    };
    const Look looks[] = {{StageFill::camera("cam1"), true}, {StageFill::guest("guest2"), true}, {StageFill::screen("scr1"), true},
                          {StageFill::slide(), false},       {StageFill::camera("cam1"), true}, {StageFill::slide(), false}};
    for (const Look& look : looks) EXPECT_EQ(batch.lookup(look.source).has_value(), look.shown) << look.source.token();
    EXPECT_EQ(taken, (std::map<std::string, int> {{StageFill::camera("cam1").token(), 1},
                                                  {StageFill::guest("guest2").token(), 1},
                                                  {StageFill::screen("scr1").token(), 1}}))
        << "once per batch, the slide (off air) not at all";

    // A new batch takes the pictures again; with every preview live the slide too.
    UserDefaults::standard().set("korvessa.livePreviewOthers", true);
    batch = commands->remoteSceneThumbs();
    EXPECT_TRUE(batch.lookup(StageFill::slide()));
    EXPECT_TRUE(batch.lookup(StageFill::camera("cam1")));
    EXPECT_EQ(taken[StageFill::camera("cam1").token()], 2);
    UserDefaults::standard().remove("korvessa.livePreviewOthers");

    // The vertical program adds one request per scene, at 9:16, beside a landscape output only.
    dual = true;
    EXPECT_EQ(keys(commands->remoteSceneThumbs()), (std::vector<std::string> {"a", "b", "a.v", "b.v"}));
    const SceneThumbRequest vertical = commands->remoteSceneThumbs().requests[2];
    EXPECT_NEAR(vertical.aspect, 0.5625, 1e-12);
    EXPECT_LT(vertical.canvas.width, vertical.canvas.height);
    EXPECT_FALSE(vertical.boxes.empty());
    state->setOutput(1080, 1920, state->outputFPS);
    EXPECT_EQ(keys(commands->remoteSceneThumbs()), (std::vector<std::string> {"a", "b"})) << "a portrait output";
}

} // namespace
} // namespace korvessa::test
