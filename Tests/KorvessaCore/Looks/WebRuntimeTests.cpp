// Our interpreter of the person model against the model package's own web runtime, run in
// headless Chromium on the same photo.
#include "KorvessaCore/Looks/PersonSegmenter.hpp"
#include "KorvessaCore/Looks/StudioVision.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Paths.hpp"
#include "Support/LoopbackPorts.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <QByteArray>
#include <QImage>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <thread>

using namespace korvessa;

namespace {

// The runtime's mask is drawn into a 256 x 256 canvas, the red byte of a pixel is taken as its
// mask value, and the 65536 bytes go into the document as base64. The closing '.' is not a base64
// character, so the test can find the end of the data by it.
const char* kPage = R"(<!doctype html><html><body>
<script src="pkg/selfie_segmentation.js"></script>
<img id="img" src="photo.jpg">
<pre id="out"></pre>
<script>
const seg = new SelfieSegmentation({locateFile: f => 'pkg/' + f});
seg.setOptions({modelSelection: 0, selfieMode: false});
seg.onResults(r => {
  const c = document.createElement('canvas'); c.width = 256; c.height = 256;
  const g = c.getContext('2d');
  g.drawImage(r.segmentationMask, 0, 0, 256, 256);
  const d = g.getImageData(0, 0, 256, 256).data;
  let s = '';
  for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i]);
  document.getElementById('out').textContent = 'MASK' + '=' + btoa(s) + '.';
});
window.onload = async () => { await seg.initialize(); await seg.send({image: document.getElementById('img')}); };
</script></body></html>)";


} // namespace

TEST(PersonModel, MatchesThePackagesWebRuntime) {
    const auto model = StudioVision::installedPersonModel();
    const std::filesystem::path photo = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
    if (model.empty() || !std::filesystem::exists(photo) || !test::haveProgram("chromium") || !test::haveProgram("python3"))
        GTEST_SKIP() << "model, photo, chromium or python3 missing";
    const auto folder = test::makeTempDir("webmask");
    // Links the model's whole folder as pkg, since the page loads the script and, through
    // locateFile, whatever the runtime asks for from there.
    std::filesystem::create_directory_symlink(model.parent_path(), folder / "pkg");
    std::filesystem::copy_file(photo, folder / "photo.jpg");
    ASSERT_TRUE(Paths::writeFileAtomically(folder / "page.html", kPage));

    const int port = test::freeLoopbackPort();
    ChildProcess::Options server;
    server.arguments = {"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"};
    server.workingDirectory = folder;
    server.pipeStdout = server.pipeStderr = false;
    auto httpStarted = ChildProcess::spawn(server);
    ASSERT_TRUE(httpStarted) << httpStarted.error().detail;
    auto http = std::move(*httpStarted);
    (void)test::eventually([&] { return test::listensOn(http->pid(), port) || !http->isRunning(); }, std::chrono::seconds(30));
    // The wait above also ends when the server exits, and its answer is dropped, so listening is
    // checked again here. Asking by process id keeps another program's listener on that port from
    // counting.
    ASSERT_TRUE(test::listensOn(http->pid(), port)) << "the page server did not listen";
    // --dump-dom prints the document after the scripts have run, which is how the mask gets out of
    // the browser. The virtual time budget is in milliseconds of the page's own clock; the 170
    // seconds bound the real wait.
    const auto browser = ChildProcess::run(
        {"chromium", "--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
         "--user-data-dir=" + (folder / "profile").string(), "--virtual-time-budget=60000", "--dump-dom",
         "http://127.0.0.1:" + std::to_string(port) + "/page.html"},
        {}, std::chrono::seconds(170));
    http->stop();
    ASSERT_TRUE(browser);
    // The page's own script holds "'MASK' + '='", so only the result reads "MASK=".
    const auto start = browser->out.find("MASK=");
    ASSERT_NE(start, std::string::npos) << browser->err.substr(0, 2000);
    const auto end = browser->out.find('.', start);
    ASSERT_NE(end, std::string::npos);
    // The 5 skips "MASK=": with start 100 and end 1000, the 895 characters from 105 on are
    // decoded.
    const QByteArray web = QByteArray::fromBase64(QByteArray::fromStdString(browser->out.substr(start + 5, end - start - 5)));
    ASSERT_EQ(web.size(), 256 * 256);

    auto segmenter = PersonSegmenter::load(model);
    ASSERT_TRUE(segmenter);
    // ARGB32 lies in memory as blue, green, red, alpha on a little-endian machine, which is the
    // buffer's bgra order. Rows are copied one by one because the two may pad them differently.
    QImage image = QImage(QString::fromStdString(photo.string())).convertToFormat(QImage::Format_ARGB32);
    PixelBuffer picture = PixelBuffer::create(image.width(), image.height(), PixelFormat::bgra);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(picture.plane(0).data() + y * picture.bytesPerRow(0), image.constScanLine(y), image.width() * 4);
    const auto ours = (*segmenter)->mask(picture);
    ASSERT_TRUE(ours);
    double sum = 0;
    int agree = 0, person = 0;
    for (int i = 0; i < 256 * 256; ++i) {
        // QByteArray holds plain char, which may be signed: without the cast a mask value of 200
        // could read as -56.
        const int theirs = static_cast<std::uint8_t>(web[i]);
        sum += std::abs(theirs - ours->bytes[i]);
        // Counts the pixels that both masks put on the same side of 128: 130 against 120 disagrees
        // here, though it adds only 10 to the sum.
        agree += (theirs >= 128) == (ours->bytes[i] >= 128);
        person += theirs >= 128;
    }
    const double meanDifference = sum / (256 * 256), agreement = agree / 65536.0;
    std::printf("mean |difference| %.2f of 255, same side of one half: %.2f %%, person %.1f %%\n", meanDifference,
                agreement * 100, person / 655.36);
    // Two empty masks would agree perfectly, so more than 3276 pixels, a twentieth, must be
    // person.
    EXPECT_GT(person, 65536 / 20);  // the runtime did find a person
    // Measured here: 18 of 255 on average and 94 % of the pixels on the same side of one half;
    // the web runtime's mask is harder-edged (its GPU path), the person's outline is the same.
    EXPECT_LT(meanDifference, 25.0);
    EXPECT_GT(agreement, 0.90);
}
