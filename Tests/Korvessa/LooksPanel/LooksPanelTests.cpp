// The camera looks in the studio: frames from a camera through the installed look service, and
// the look panel.
#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/CameraLookService.hpp"
#include "Korvessa/LooksPanel/CameraLooksService.hpp"
#include "Korvessa/LooksPanel/CellLookPanel.hpp"
#include "KorvessaCore/Looks/CameraLooks.hpp"
#include "KorvessaCore/Looks/StudioVision.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include "../Capture/CaptureTestSupport.hpp"
#include "../Capture/FakeCameraBackend.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QRadioButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QScreen>
#include <QSlider>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

PixelBuffer fromImage(QImage image) {
    image = image.convertToFormat(QImage::Format_ARGB32);
    PixelBuffer buffer = PixelBuffer::create(image.width(), image.height(), PixelFormat::bgra);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(buffer.plane(0).data() + y * buffer.bytesPerRow(0), image.constScanLine(y), image.width() * 4);
    return buffer;
}

const std::uint8_t* pixel(const PixelBuffer& buffer, int x, int y) {
    return buffer.plane(0).data() + y * buffer.bytesPerRow(0) + 4 * x;
}

} // namespace

// A camera's frames pass the installed look service on their way out: chroma, remove and blur.
TEST(LooksInStudio, CameraFramesCarryTheSlotsLook) {
    test::application();
    installCameraLooks();
    ASSERT_TRUE(CameraLookService::installed());
    auto backend = std::make_shared<test::FakeCameraBackend>();
    backend->setDevices({test::fakeDevice("usb-1", "USB Webcam", true, {{640, 480}}, MediaSubtype::yuyv)});
    CameraController camera("cam1", backend);
    std::mutex mutex;
    PixelBuffer last;
    const Connection frames = camera.onBuffer.connect([&](const PixelBuffer& buffer, double) {
        std::lock_guard lock(mutex);
        last = buffer;
    });
    camera.use("usb-1", 640, 480);
    camera.arm();
    camera.setNeeded(true);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return camera.usesFrameDisplay() && backend->lastSession(); }, 3s));
    auto session = backend->lastSession();
    auto deliver = [&](const PixelBuffer& frame) {
        session->push({frame, MediaTime::fromSeconds(1)});
        camera.waitForFrameQueue();
        std::lock_guard lock(mutex);
        return last;
    };

    // Green screen with a red card: the screen goes transparent, the card stays.
    QImage screen(640, 480, QImage::Format_ARGB32);
    screen.fill(QColor(0, 255, 0));
    for (int y = 200; y < 280; ++y)
        for (int x = 280; x < 360; ++x) screen.setPixelColor(x, y, QColor(200, 40, 40));
    CameraLook chroma;
    chroma.backdrop = CameraBackdrop::chroma;
    CameraLooks::shared().set(chroma, "cam1");
    const PixelBuffer keyed = deliver(fromImage(screen));
    ASSERT_EQ(keyed.format(), PixelFormat::bgra);
    EXPECT_EQ(pixel(keyed, 10, 10)[3], 0);
    EXPECT_EQ(pixel(keyed, 320, 240)[3], 255);

    // A person photo: removal clears what is around the person once the model has answered.
    const QImage photo("/usr/share/doc/opencv-doc/examples/data/messi5.jpg");
    if (photo.isNull()) GTEST_SKIP() << "opencv-doc is not installed";
    const PixelBuffer person = fromImage(photo.scaled(640, 480));
    CameraLook remove;
    remove.backdrop = CameraBackdrop::remove;
    CameraLooks::shared().set(remove, "cam1");
    PixelBuffer removed;
    (void)test::eventually([&] {
        removed = deliver(person);
        return pixel(removed, 5, 5)[3] == 0;
    }, 20s, test::Waiting {50ms});
    EXPECT_EQ(pixel(removed, 5, 5)[3], 0);
    const auto faces = StudioVision::make()->faces(person, false);
    ASSERT_FALSE(faces.empty());
    int best = 0;  // some detected face lies in the person; background players may be found too
    for (const auto& face : faces)
        best = std::max<int>(best, pixel(removed, static_cast<int>((face.x + face.width / 2) * 640),
                                         static_cast<int>((face.y + face.height / 2) * 480))[3]);
    EXPECT_GT(best, 200);

    CameraLook blur;
    blur.backdrop = CameraBackdrop::blur;
    blur.blur = 1;
    CameraLooks::shared().set(blur, "cam1");
    const PixelBuffer blurred = deliver(person);
    EXPECT_EQ(pixel(blurred, 5, 5)[3], 255);
    // The background is smoothed: neighbouring pixels differ less than in the photo.
    auto roughness = [](const PixelBuffer& b) {
        long sum = 0;
        for (int y = 300; y < 470; ++y)
            for (int x = 5; x < 120; ++x) sum += std::abs(pixel(b, x, y)[1] - pixel(b, x + 1, y)[1]);
        return sum;
    };
    EXPECT_LT(roughness(blurred) * 2, roughness(person));
    CameraLooks::shared().set(CameraLook {}, "cam1");
    const PixelBuffer plain = deliver(person);
    EXPECT_EQ(plain.plane(0).data(), person.plane(0).data());
}

namespace {

struct PanelRig {
    std::filesystem::path folder = test::makeTempDir("panel");
    UserDefaults defaults {folder / "d.json", ""};
    std::unique_ptr<CameraLooks> store;
    std::unique_ptr<CellLookPanel> panel;
    PanelRig() {
        test::application();
        CameraLooks::Options options;
        options.defaults = &defaults;
        store = std::make_unique<CameraLooks>(options);
        panel = std::make_unique<CellLookPanel>(*store);
    }
    void drain() { DispatchQueue::main().drain(); }
};

} // namespace

TEST(CellLookPanel, SectionsAndRowsFollowTheTargetAndTheLook) {
    PanelRig rig;
    rig.panel->show(std::string("cam1"), "Camera 1", CellFrame {}, QRect(100, 100, 50, 20));
    EXPECT_FALSE(rig.panel->lookSection()->isHidden());
    EXPECT_TRUE(rig.panel->frameSection()->isHidden());
    EXPECT_TRUE(rig.panel->blurRow()->isHidden());
    rig.panel->backdropGroup()->button(1)->click();
    EXPECT_FALSE(rig.panel->blurRow()->isHidden());
    EXPECT_EQ(rig.store->look("cam1").backdrop, CameraBackdrop::blur);
    rig.panel->backdropGroup()->button(3)->click();
    EXPECT_TRUE(rig.panel->blurRow()->isHidden());
    EXPECT_FALSE(rig.panel->chromaRows()->isHidden());
    rig.panel->autoFrameBox()->click();
    EXPECT_FALSE(rig.panel->zoomRow()->isHidden());

    std::vector<std::pair<double, bool>> frames;
    rig.panel->show(std::nullopt, "Screen", CellFrame {3, "FF0000", 0.2}, {},
                    [&](const CellFrame& frame, bool finished) { frames.emplace_back(frame.border, finished); });
    EXPECT_TRUE(rig.panel->lookSection()->isHidden());
    EXPECT_FALSE(rig.panel->frameSection()->isHidden());
    rig.panel->slider("border")->setValue(7);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().first, 7);
    EXPECT_EQ(CellLookPanel::hex(QColor(255, 128, 0)), "FF8000");
}

TEST(CellLookPanel, NeutralLooksAreNotStoredAndOthersEditsShow) {
    PanelRig rig;
    rig.panel->show(std::string("cam1"), "Camera 1", CellFrame {}, {});
    QSlider* smooth = rig.panel->slider("smooth");
    smooth->setValue(500);
    EXPECT_NEAR(rig.store->look("cam1").smooth, 0.5, 1e-9);
    smooth->setValue(5);  // 0.005: the whole look is neutral again
    EXPECT_TRUE(rig.store->look("cam1").isNeutral());
    rig.drain();
    EXPECT_EQ(smooth->value(), 0);

    CameraLook elsewhere;
    elsewhere.teeth = 0.8;
    rig.store->set(elsewhere, "cam1");
    rig.drain();
    EXPECT_EQ(rig.panel->slider("teeth")->value(), 800);
}

TEST(CellLookPanel, PresetsSavedLooksAndReset) {
    PanelRig rig;
    rig.panel->show(std::string("cam1"), "Camera 1", CellFrame {2, "00FF00", 0}, {}, [](const CellFrame&, bool) {});
    QComboBox* menu = rig.panel->presetsMenu();
    rig.panel->pickPreset(menu->findData("preset:mono"));
    EXPECT_EQ(rig.store->look("cam1").saturation, 0);
    EXPECT_EQ(menu->findData("clear"), -1);
    struct Answer final : CellLookPanel::Naming {
        std::optional<QString> name = QString(" Office ");
        std::optional<QString> lookName() override { return name; }
    } answer;
    std::optional<QString>& name = answer.name;
    rig.panel->setNaming(&answer);
    rig.panel->pickPreset(menu->findData("save"));
    rig.panel->pickPreset(menu->findData("preset:vivid"));
    name = QString("Office");
    rig.panel->pickPreset(menu->findData("save"));
    auto saved = rig.store->savedLooks();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "Office");
    EXPECT_EQ(saved[0].look.saturation, 1.3);
    EXPECT_NE(menu->findData("clear"), -1);

    CameraLook portrait = rig.store->look("cam1");
    portrait.portraitEnabled = true;
    portrait.portraitPath = "/p.png";
    rig.store->set(portrait, "cam1");
    rig.drain();
    rig.panel->resetLook();
    EXPECT_TRUE(rig.store->look("cam1").isNeutral());
    EXPECT_EQ(rig.panel->cellFrame().border, 2);
    rig.panel->pickPreset(menu->findData("saved:0"));
    EXPECT_EQ(rig.store->look("cam1").saturation, 1.3);
    rig.panel->pickPreset(menu->findData("clear"));
    EXPECT_TRUE(rig.store->savedLooks().empty());
}

// The name question asks in the studio's words, in the chosen language: its message, the
// example name in the field, and Save and Cancel.
TEST(CellLookPanel, TheNameQuestionSpeaksTheStudiosLanguage) {
    PanelRig rig;
    AppLanguage::setCurrent(AppLanguage::de);
    rig.panel->show(std::string("cam1"), "Camera 1", CellFrame {}, {}, {});
    QStringList seen;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll.stop();
        seen << dialog->labelText() << dialog->okButtonText() << dialog->cancelButtonText();
        if (auto* field = dialog->findChild<QLineEdit*>()) {
            seen << field->placeholderText();
            field->setText("  Studio ");
        }
        dialog->accept();
    });
    poll.start();
    QComboBox* menu = rig.panel->presetsMenu();
    rig.panel->pickPreset(menu->findData("save"));
    AppLanguage::setCurrent(AppLanguage::en);
    const QStringList wanted {QString::fromStdString(L10n::text(AppLanguage::de, "look.save")),
                              QString::fromStdString(L10n::text(AppLanguage::de, "look.saveConfirm")),
                              QString::fromStdString(L10n::text(AppLanguage::de, "look.cancel")),
                              QString::fromStdString(L10n::text(AppLanguage::de, "look.saveName"))};
    EXPECT_EQ(seen.join("|").toStdString(), wanted.join("|").toStdString());
    const auto saved = rig.store->savedLooks();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "Studio");
}

// Opened from a cell low on the screen, the panel moves up until it ends 40 points above the
// screen's bottom edge; higher up it stays top-aligned with the cell, 12 points to its right.
TEST(CellLookPanel, OpensBesideTheCellAndStaysAboveTheScreensBottom) {
    PanelRig rig;
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();
    const QRect high(area.left() + 100, area.top() + 100, 50, 20);
    rig.panel->show(std::nullopt, "Screen", CellFrame {}, high, [](const CellFrame&, bool) {});
    EXPECT_EQ(rig.panel->frameGeometry().topLeft(), QPoint(high.right() + 1 + 12, high.top()));
    rig.panel->hide();
    const QRect low(area.left() + 100, area.bottom() - 30, 50, 20);
    rig.panel->show(std::nullopt, "Screen", CellFrame {}, low, [](const CellFrame&, bool) {});
    EXPECT_LT(rig.panel->height(), area.height() - 40);
    EXPECT_EQ(rig.panel->frameGeometry().bottom(), area.bottom() - 40) << rig.panel->frameGeometry().y();
}

// Every label and choice of the panel shows whole in every language: a long row title wraps
// within its column, and the four backgrounds take two lines when one is too narrow for them.
TEST(CellLookPanel, EveryTextShowsWholeInEveryLanguage) {
    for (AppLanguage language : AppLanguage::allCases()) {
        AppLanguage::setCurrent(language);
        PanelRig rig;
        CameraLook look;
        look.backdrop = CameraBackdrop::chroma;
        look.autoFrame = true;
        rig.store->set(look, "cam1");
        rig.panel->show(std::string("cam1"), "Camera 1", CellFrame {}, QRect(10, 10, 10, 10), [](const CellFrame&, bool) {});
        QApplication::processEvents();  // the layouts settle as they do on screen
        const QRect panel = rig.panel->rect();
        for (const QLabel* label : rig.panel->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(rig.panel.get()) || label->text().isEmpty()) continue;
            const QString text = label->text();
            const int room = label->contentsRect().width();
            if (label->wordWrap()) {
                for (const QString& word : text.split(' ', Qt::SkipEmptyParts))
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(word), room) << language.rawValue() << ": " << text.toStdString();
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << language.rawValue() << ": " << text.toStdString();
            } else {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(text), room) << language.rawValue() << ": " << text.toStdString();
            }
        }
        for (const QAbstractButton* button : rig.panel->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(rig.panel.get()) || button->text().isEmpty()) continue;
            EXPECT_GE(button->width(), button->sizeHint().width()) << language.rawValue() << ": " << button->text().toStdString();
            const QRect inPanel(button->mapTo(rig.panel.get(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(panel.contains(inPanel)) << language.rawValue() << ": " << button->text().toStdString();
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
}
