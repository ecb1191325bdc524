// The stream against a private nginx with the RTMP module: start, the status line beside a
// recording, the summary at the end, and the failures that must leave nothing running.

#include "OutputsTestSupport.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/Controllers/StreamKeys.hpp"
#include "Support/NginxRtmp.hpp"
#include "ViewFakes.hpp"

#include <QLineEdit>

namespace korvessa {
namespace {

using namespace test;

class StreamingSession : public OutputBench {
protected:
    void SetUp() override {
        OutputBench::SetUp();
        std::string why;
        nginx = NginxRtmp::start({}, &why);
        if (!nginx) GTEST_SKIP() << why;
        server = new QLineEdit;
        key = new QLineEdit;
        outputSettings->serverFn = [this] { return std::optional<std::string>(server->text().toStdString()); };
        outputSettings->keyFn = [this] { return std::optional<std::string>(key->text().toStdString()); };
        outputs->attachView(view);
        server->setText(QString::fromStdString("rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live"));
        UserDefaults::standard().set("korvessa.stream.service", "local");
    }
    void TearDown() override {
        OutputBench::TearDown();
        delete server;
        delete key;
    }
    std::unique_ptr<NginxRtmp> nginx;
    QLineEdit* server = nullptr;
    QLineEdit* key = nullptr;
    std::shared_ptr<RecordingTransportView> view = std::make_shared<RecordingTransportView>();
    // The stream button takes a press unless a connection is being made.
    bool streamPressable() const { return view->connecting.empty() || !view->connecting.back(); }
};

TEST_F(StreamingSession, GoesLiveBesideARecordingAndEndsWithASummary) {
    key->setText("show");
    outputs->beginRecording();
    ASSERT_EQ(phase, RecordPhase::recording);
    const std::string movie = outputs->recordFileName();

    outputs->beginStream();
    EXPECT_TRUE(streaming);
    EXPECT_EQ(lastStatus(), "Connecting…");
    EXPECT_FALSE(streamPressable());
    EXPECT_EQ(view->live, std::vector<bool> {true});
    // What was streamed to is what the settings show; the key is a secret of the keychain.
    EXPECT_EQ(StreamKeys::read(StreamKeys::mainKey), "show");
    EXPECT_FALSE(UserDefaults::standard().contains(StreamKeys::mainKey));
    EXPECT_EQ(UserDefaults::standard().string("korvessa.stream.server"), server->text().toStdString());
    // The page holds its fields still while the stream runs.
    ASSERT_FALSE(outputSettings->liveNotices.empty());
    EXPECT_TRUE(outputSettings->liveNotices.back());

    for (int i = 0; i < 60 && !outputs->streamMeterRunning(); ++i) {
        feed(1);
        DispatchQueue::main().drain();
    }
    ASSERT_TRUE(outputs->streamMeterRunning()) << lastStatus();
    EXPECT_EQ(lastStatus(), "Recording " + movie + " · Streaming to Local");
    feed(30);

    outputs->stopStream();
    EXPECT_FALSE(streaming);
    EXPECT_TRUE(streamPressable());
    EXPECT_EQ(view->live, (std::vector<bool> {true, false}));
    EXPECT_FALSE(outputSettings->liveNotices.back());
    // The recording still runs, so its part stays in the status line, after the stream's summary.
    EXPECT_EQ(lastStatus().rfind("Stream ended · 00:00:0", 0), 0u) << lastStatus();
    EXPECT_TRUE(QString::fromStdString(lastStatus()).endsWith(" · Recording " + QString::fromStdString(movie))) << lastStatus();
    outputs->stopRecording();
    ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::idle; }));

    const auto flv = nginx->recording("show");
    ASSERT_TRUE(settleUntil([&] { return std::filesystem::exists(flv) && std::filesystem::file_size(flv) > 1000; }, 10s));
    const auto info = probe(flv);
    ASSERT_TRUE(info.contains("streams")) << info.dump();
    bool video = false;
    for (const auto& s : info["streams"])
        if (s.value("codec_type", "") == "video") {
            video = true;
            EXPECT_EQ(s["width"], 160);
            EXPECT_EQ(s["height"], 90);
        }
    EXPECT_TRUE(video);
}

// The recording stops while the stream goes on: the line says the movie was saved, and that
// the stream is still live.
TEST_F(StreamingSession, ARecordingStoppedWhileStreamingStillSaysItWasSaved) {
    key->setText("show");
    outputs->beginRecording();
    ASSERT_EQ(phase, RecordPhase::recording);
    const std::string movie = outputs->recordFileName();
    outputs->beginStream();
    for (int i = 0; i < 60 && !outputs->streamMeterRunning(); ++i) {
        feed(1);
        DispatchQueue::main().drain();
    }
    ASSERT_TRUE(outputs->streamMeterRunning()) << lastStatus();
    feed(20);
    outputs->stopRecording();
    ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::idle && !saving; }));
    EXPECT_EQ(lastStatus().rfind("Saved " + movie + " · 00:00:0", 0), 0u) << lastStatus();
    EXPECT_TRUE(QString::fromStdString(lastStatus()).endsWith(" · Streaming to Local")) << lastStatus();
    outputs->stopStream();
}

TEST_F(StreamingSession, NoServerConnectsNothingAnEmptyKeyPublishesAndTheEndShowsTheSummary) {
    // Without a server nothing connects: the settings open where the server goes.
    int settingsOpened = 0;
    outputSettings->openStreamFn = [&] { ++settingsOpened; };
    const QString address = server->text();
    server->setText(" \t");
    key->setText("show");
    outputs->beginStream();
    EXPECT_FALSE(streaming);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(lastStatus(), "Type the stream server first.");
    EXPECT_FALSE(outputs->mixTapInstalled());

    // An empty key publishes under the stream name "korvessa".
    server->setText(address);
    key->setText("");
    outputs->beginStream();
    EXPECT_EQ(settingsOpened, 1);
    for (int i = 0; i < 60 && !outputs->streamMeterRunning(); ++i) {
        feed(1);
        DispatchQueue::main().drain();
    }
    ASSERT_TRUE(outputs->streamMeterRunning());
    EXPECT_EQ(lastStatus(), "Streaming to Local");
    feed(20);
    outputs->stopStream();
    EXPECT_EQ(lastStatus().rfind("Stream ended · 00:00:0", 0), 0u) << lastStatus();
    EXPECT_NE(lastStatus().find(" sent · "), std::string::npos);
    EXPECT_NE(lastStatus().find(" frames"), std::string::npos);
    EXPECT_FALSE(outputs->streamMeterRunning());
    EXPECT_FALSE(outputs->mixTapInstalled());
    outputs->endStream(std::nullopt);  // a repeated end does nothing
    EXPECT_EQ(lastStatus().rfind("Stream ended", 0), 0u);
    EXPECT_TRUE(settleUntil([&] { return std::filesystem::exists(nginx->recording("korvessa")); }, 10s));
}

TEST_F(StreamingSession, StartFailuresLeaveTheStreamOff) {
    struct Case {
        std::string server;
        std::string message;
    } cases[] = {
        {"justaword", "The stream server address is not valid."},
        {"rtmp://", "The stream server address is not valid."},
    };
    key->setText("show");
    for (const auto& c : cases) {
        server->setText(QString::fromStdString(c.server));
        outputs->beginStream();
        EXPECT_FALSE(streaming) << c.server;
        EXPECT_TRUE(streamPressable()) << c.server;
        EXPECT_EQ(lastStatus(), c.message) << c.server;
        EXPECT_FALSE(outputs->mixTapInstalled());
    }

    // A server that is not there fails before going live: the stream ends with its reason.
    server->setText(QString::fromStdString("rtmp://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/live"));
    outputs->beginStream();
    EXPECT_TRUE(streaming);
    ASSERT_TRUE(settleUntil([this] { return !streaming; }, 20s));
    EXPECT_TRUE(streamPressable());
    EXPECT_NE(lastStatus(), "Connecting…");
    EXPECT_FALSE(outputs->streamMeterRunning());
}

} // namespace
} // namespace korvessa
