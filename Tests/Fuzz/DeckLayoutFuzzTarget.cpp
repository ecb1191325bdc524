// A presentation laid out the way the studio shows it: the package is opened (the reader's
// bounds on slides, text and slide bytes apply there), then every slide is rendered at
// thumbnail size. Each slide must be laid out within a time bound and the whole run within a
// memory bound: a small file that holds a thread for minutes or fills the memory is a fault
// even when it never crashes.

#include "Sorrelin/Core/DeckLimits.hpp"
#include "Sorrelin/Core/PPTXDocument.hpp"
#include "Sorrelin/Rendering/SlideRenderer.hpp"

#include "FuzzFolder.hpp"

#include <QGuiApplication>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

using namespace sorrelin;

namespace {

// One slide at thumbnail size; far more than any readable slide needs, under ASan.
constexpr auto kSlideBound = std::chrono::seconds(3);
// Growth of the resident set over one input.
constexpr long kGrowthBoundKB = 512 * 1024;

long residentKB()
{
    rusage use {};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("kv-deck-layout-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    const long before = residentKB();
    if (auto document = PPTXDocument::open(QStringLiteral("/proc/self/fd/%1").arg(fd))) {
        auto count = (*document)->getSlideCount();
        FUZZ_CHECK(!count || *count <= DeckLimits::kMaxSlides);
        RenderingContext context;
        context.size = QSizeF(160, 90);
        context.scale = 1.0;
        context.quality = RenderingQuality::high;
        context.options.imageLoadingTimeout = 1;
        for (std::int64_t position = 1; count && position <= *count; ++position) {
            const auto started = std::chrono::steady_clock::now();
            auto slide = (*document)->getSlide(position);
            if (slide && *slide) {
                SlideRenderer renderer(context, nullptr, *document);
                (void)renderer.render(**slide, (*document)->archive());
            }
            FUZZ_CHECK(std::chrono::steady_clock::now() - started < kSlideBound);
        }
    }
    close(fd);
    FUZZ_CHECK(residentKB() - before < kGrowthBoundKB);
    return 0;
}

// Fontconfig keeps its pattern cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
