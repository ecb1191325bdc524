// Main-thread milliseconds per live preview pulse: ten scenes of four cards, each card a live
// 1280×720 camera whose picture is new at every pulse (the worst case), the board visible in a
// window, pulses 33 ms apart; then the same board hidden. Prints the mean and the worst pulse
// against the 33 ms interval, and the whole process's processor time beside the main thread's.
// Run with QT_QPA_PLATFORM=offscreen or on an X display.

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <QApplication>
#include <QMenu>
#include <QScrollArea>
#include <QTest>

#include "Korvessa/Board/BoardPictures.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/PixelBuffer.hpp"

using namespace korvessa;

namespace {

PixelBuffer frame720(int shade) {
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(shade % 256, 80, 160));
    return pixelBufferFromImage(image);
}

struct Result {
    double mean = 0, median = 0, worst = 0;
    // Visible columns are served on every second pulse: the median of those pulses alone.
    double servedMedian = 0;
    // The main thread's own processor time per pulse: what the pulse costs apart from waiting
    // for a busy machine.
    double cpuMedian = 0;
    // Every thread's, the picture worker's included, per pulse on average.
    double processMean = 0;
};

double threadMs(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
    timespec t {};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

Result run(ContainerBoard& board, std::vector<std::shared_ptr<LatestPicture>>& cameras, int pulses) {
    using Clock = std::chrono::steady_clock;
    // Fresh pixels for every pulse, made before the clock runs (capture does this off the main thread).
    std::vector<std::vector<PixelBuffer>> frames(pulses);
    for (int p = 0; p < pulses; ++p)
        for (std::size_t c = 0; c < cameras.size(); ++c) frames[p].push_back(frame720(p * 7 + int(c) * 40));
    Result result;
    std::vector<double> times, served, cpu;
    const double processStart = threadMs(CLOCK_PROCESS_CPUTIME_ID);
    for (int p = 0; p < pulses; ++p) {
        for (std::size_t c = 0; c < cameras.size(); ++c) cameras[c]->publish(frames[p][c], p + 1.0);
        const auto start = Clock::now();
        const double cpuStart = threadMs();
        board.pulsePreviews();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();  // the repaints the pulse asked for
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        cpu.push_back(threadMs() - cpuStart);
        // The pulse's own interval: the previews' worker scales meanwhile, as in the studio.
        while (Clock::now() - start < std::chrono::microseconds(33333)) {
            DispatchQueue::main().drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        result.mean += ms / pulses;
        result.worst = std::max(result.worst, ms);
        times.push_back(ms);
        if (board.pulseTick() % 2 == 0) served.push_back(ms);
        // At the pulse's own interval, as its timer runs it, so work it hands on can finish.
        std::this_thread::sleep_until(start + std::chrono::microseconds(33333));
    }
    result.processMean = (threadMs(CLOCK_PROCESS_CPUTIME_ID) - processStart) / pulses;
    result.median = medianOf(times);
    result.servedMedian = medianOf(served);
    result.cpuMedian = medianOf(cpu);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    DispatchQueue::bindMainThread();
    auto sources = std::make_shared<PictureSources>();
    std::vector<std::shared_ptr<LatestPicture>> cameras;
    for (int c = 1; c <= 4; ++c) {
        cameras.push_back(std::make_shared<LatestPicture>());
        sources->add(StageFill::camera("cam" + std::to_string(c)).token(), cameras.back());
    }
    QWidget window;
    window.resize(300, 1000);
    auto* board = new ContainerBoard(&window);
    board->setGeometry(0, 0, 300, 1000);
    board->setStyle(ContainerBoard::Style::sidebar);
    BoardPictures pictures(sources);
    // The time the pulse spends taking and scaling the sources' pictures, apart from drawing.
    double pictureMs = 0;
    // Only the previews are answered; the rest as the board's defaults.
    struct Previews final : ContainerBoard::Questions {
        BoardPictures& pictures;
        double& pictureMs;
        Previews(BoardPictures& p, double& ms) : pictures(p), pictureMs(ms) {}
        std::optional<SourcePicture> sourcePreview(const StageFill& f) const override {
            const auto start = std::chrono::steady_clock::now();
            auto picture = pictures(f);
            pictureMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            return picture;
        }
    };
    const Previews previews(pictures, pictureMs);
    board->questions = &previews;
    std::vector<ContainerSet> sets;
    for (int s = 0; s < 10; ++s) {
        ContainerSet set {"set" + std::to_string(s), "", {}};
        for (int c = 0; c < 4; ++c) {
            ShowContainer box;
            box.id = "b" + std::to_string(c);
            box.setRect({(c % 2) * 0.5, (c / 2) * 0.5, 0.5, 0.5});
            box.fills = {StageFill::camera("cam" + std::to_string(c + 1))};
            set.containers.push_back(box);
        }
        sets.push_back(set);
    }
    board->setActiveSetID("set0");
    board->setSets(sets);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    int visibleColumns = 0;
    const QRect visible(board->strip()->mapFrom(board->scrollArea()->viewport(), QPoint(0, 0)), board->scrollArea()->viewport()->size());
    for (const auto& [id, column] : board->columns()) visibleColumns += column->geometry().intersects(visible);
    const int pulses = 120;
    const Result shown = run(*board, cameras, pulses);
    const double shownPictureMs = pictureMs / pulses;
    board->hide();
    const Result hidden = run(*board, cameras, pulses);
    std::printf("scenes 10, cards per scene 4, 1280x720 sources 4, columns on screen %d\n", visibleColumns);
    std::printf("visible board: %.2f ms per pulse median, %.2f ms mean, %.2f ms worst (interval 33.3 ms); serving pulses %.2f ms median\n",
                shown.median, shown.mean, shown.worst, shown.servedMedian);
    std::printf("               %.2f ms median of the main thread's processor time\n", shown.cpuMedian);
    std::printf("               of which %.2f ms per pulse on average take the sources' pictures (scaled on a worker)\n",
                shownPictureMs);
    std::printf("               %.2f ms per pulse on average of the whole process's processor time\n", shown.processMean);
    std::printf("hidden board:  %.3f ms per pulse median, %.3f ms mean, %.3f ms worst; pulse running: %s\n", hidden.median,
                hidden.mean, hidden.worst, board->pulseRunning() ? "yes" : "no");
    return 0;
}
