// A QR widget read back by zbarimg.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "Platform/ChildProcess.hpp"

using namespace korvessa;

TEST(QRWidget, ZbarReadsThePayload) {
    static int argc = 1;
    static char name[] = "qr-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    ShowGraphic qr = ShowGraphic::make("q", ShowGraphicKind::widget, ShowWidgetKind::qr, "fallback title");
    qr.url = "https://example.org/korvessa?show=42&lang=ar";
    const QImage code = ShowGraphicRaster::widget(qr, QSize(260, 260));
    // The widget is transparent around the code; put it on white as a viewer would see it.
    QImage page(300, 300, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter(&page).drawImage(20, 20, code);
    QTemporaryDir dir;
    const QString path = dir.filePath("qr.png");
    ASSERT_TRUE(page.save(path));
    auto result = ChildProcess::run({"zbarimg", "--raw", "-q", path.toStdString()}, {}, std::chrono::seconds(30));
    if (!result) GTEST_SKIP() << "zbarimg is not installed (zbar-tools)";
    EXPECT_EQ(result->status, 0) << result->err;
    EXPECT_EQ(result->out, qr.url + "\n");

    qr.url.clear();  // the title when there is no address
    QImage titled(300, 300, QImage::Format_RGB32);
    titled.fill(Qt::white);
    QPainter(&titled).drawImage(20, 20, ShowGraphicRaster::widget(qr, QSize(260, 260)));
    ASSERT_TRUE(titled.save(path));
    result = ChildProcess::run({"zbarimg", "--raw", "-q", path.toStdString()}, {}, std::chrono::seconds(30));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, "fallback title\n");
}
