/*
 * Builds small DICOM series on disk with the dcmtk tools and opens players on them for the
 * viewer's tests. A player is asked for by series name; the series is written on first use and
 * shared by later tests in the process, so tests must leave its files unchanged. Opened players
 * are remembered weakly, and a listener settles those still alive when a test ends. The same tools
 * also supply reference pictures to compare renders with.
 */
#include "DicomSeriesMaker.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace korvessa::test::dicom {

namespace fs = std::filesystem;

bool makeSeries(const fs::path& folder, const SeriesSpec& spec) {
    fs::create_directories(folder);
    const int count = spec.columns * spec.rows;
    for (int n = 0; n < spec.frames; ++n) {
        DicomFile file = DicomFile::grey(spec.columns, spec.rows, 16, spec.bitsStored);
        // Instance UIDs and numbers count from 1 while n counts from 0: frame 0 becomes uid.1 with
        // instance number 1.
        file.series(spec.uid)
            .text("(0008,0018)", "UI", spec.uid + "." + std::to_string(n + 1))
            .text("(0020,0013)", "IS", std::to_string(n + 1));
        // Pixel representation 1 marks the stored words as two's complement.
        if (spec.signedSamples) file.set("(0028,0103)", "US", "1");
        // 12 stored bits give 0x0FFF. The shift is done in 32 bits, so 16 stored bits still give
        // 0xFFFF.
        const std::uint16_t mask = static_cast<std::uint16_t>((1u << spec.bitsStored) - 1);
        file.pixels16(spec.pixels ? spec.pixels(n, count) : ramp(static_cast<std::size_t>(count), static_cast<std::uint16_t>(n * 7), 3, mask));
        // Starting at 1000 keeps the names equally long, so sorting by name gives frame order.
        const fs::path path = folder / ("f" + std::to_string(1000 + n) + ".dcm");
        if (!file.write(path)) return false;
        if (!spec.modify.empty()) {
            // -nb stops dcmodify from leaving a backup beside each file, which would put extra
            // files in the series folder.
            std::vector<std::string> args {"dcmodify", "-nb", "-q"};
            for (const auto& m : spec.modify) {
                args.push_back("-i");
                args.push_back(m);
            }
            args.push_back(path.string());
            if (!runTool(args)) return false;
        }
    }
    return true;
}

// Returns an empty picture when the tool fails or its output is not as expected. The .pgm stays
// next to the source file.
Pgm dcmj2pnm(const fs::path& file, double center, double width) {
    Pgm pgm;
    const fs::path out = file.string() + ".pgm";
    std::ostringstream c, w;
    c << center;
    w << width;
    if (!runTool({"dcmj2pnm", "-q", "+Ww", c.str(), w.str(), "+op", file.string(), out.string()})) return pgm;
    std::ifstream in(out, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> pgm.width >> pgm.height >> max;
    // Exactly one whitespace byte separates the header from the samples; left unread, it would
    // shift the whole picture by one pixel.
    in.get();
    // P5 with maximum 255 means binary samples of one byte, which the read below relies on. A file
    // that could not be opened or parsed ends here too, with max still 0.
    if (magic != "P5" || max != 255) {
        ADD_FAILURE() << "unexpected dcmj2pnm output " << magic << " " << max;
        return pgm;
    }
    pgm.grey.resize(static_cast<std::size_t>(pgm.width) * static_cast<std::size_t>(pgm.height));
    in.read(reinterpret_cast<char*>(pgm.grey.data()), static_cast<std::streamsize>(pgm.grey.size()));
    return pgm;
}

} // namespace korvessa::test::dicom

#include "DicomReader/kvdicom.h"
#include "Platform/DispatchQueue.hpp"

#include <map>
#include <mutex>

namespace korvessa::test::dicom {

namespace {
std::vector<std::uint16_t> flat(int frame, int count) { return std::vector<std::uint16_t>(static_cast<std::size_t>(count), static_cast<std::uint16_t>(1000 + frame * 10)); }
// A 64-wide ramp moved 8 columns on per frame: neighbouring frames always differ plainly.
std::vector<std::uint16_t> movingRamp(int frame, int count) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(count));
    // Values stay within 12 bits, the largest being 63 * 64 = 4032. Pixel 0 holds 0 in frame 0 and
    // 512 in frame 1; the pattern repeats after 8 frames.
    for (int i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(((i % 64 + frame * 8) % 64) * 64);
    return out;
}
} // namespace

// The returned reference stays valid while further series are added, since std::map does not move
// its entries. An unknown name gets the default spec: one 64 x 48 frame.
const std::filesystem::path& namedSeries(const std::string& name) {
    static std::map<std::string, std::filesystem::path> made;
    static const std::filesystem::path root = makeTempDir("dicom-series");
    auto found = made.find(name);
    if (found != made.end()) return found->second;
    const auto folder = root / name;
    SeriesSpec spec;
    // The map grows by one with each new name, so every series gets its own UID: the first ends in
    // 70, the third in 72.
    spec.uid = "1.2.826.0.1.3680043.2.1143.7" + std::to_string(made.size());
    if (name == "stack41") {
        spec.columns = spec.rows = 32;
        spec.frames = 41;
        spec.pixels = flat;
        spec.modify = {"(0008,0060)=MR"};
    } else if (name == "cine") {
        spec.columns = spec.rows = 32;
        spec.frames = 5;
        spec.modify = {"(0018,0040)=25"};
    } else if (name == "single") {
        spec.columns = spec.rows = 32;
    } else if (name == "ct") {
        spec.columns = spec.rows = 32;
        spec.frames = 3;
        // The escaped backslash puts a single one in the value, which is DICOM's separator between
        // the row and column spacing.
        spec.modify = {"(0008,0060)=CT", "(0028,1052)=-1024", "(0028,1053)=1", "(0028,0030)=0.5\\0.5"};
    } else if (name == "ctcine") {
        spec.columns = spec.rows = 64;
        spec.frames = 40;
        spec.pixels = movingRamp;
        spec.modify = {"(0008,0060)=CT", "(0028,1052)=-1024", "(0028,1053)=1", "(0028,0030)=0.5\\0.5", "(0018,0040)=6"};
    } else if (name == "saved0") {
        spec.columns = spec.rows = 32;
        spec.modify = {"(0028,1050)=40", "(0028,1051)=0"};
    } else if (name == "broken") {
        spec.columns = spec.rows = 32;
        spec.frames = 3;
        spec.pixels = flat;
        // Written here rather than at the end because the file must exist before it can be cut.
        makeSeries(folder, spec);
        // The middle file loses the end of its pixel data: listed, but it cannot be decoded.
        const auto middle = folder / "f1001.dcm";
        std::filesystem::resize_file(middle, std::filesystem::file_size(middle) - 600);
        // Returning now keeps the common makeSeries call below from writing the middle file whole
        // again.
        return made[name] = folder;
    }
    makeSeries(folder, spec);
    return made[name] = folder;
}

namespace {

// Weak pointers, so the list does not keep a player alive after its test has dropped it.
std::vector<std::weak_ptr<DicomPlayer>>& openedPlayers() {
    static std::vector<std::weak_ptr<DicomPlayer>> players;
    return players;
}

// A test's last change still renders on the player's queue when the test ends; the program must
// not exit under it (the painting would meet Qt torn down). Every test ends with its players idle.
struct SettleAtTestEnd : ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const auto& weak : openedPlayers())
            if (auto player = weak.lock()) settle(*player);
        openedPlayers().clear();
        // Runs even when no player is left, as a player already gone may have left work on the
        // main queue.
        DispatchQueue::main().drain();
    }
};

} // namespace

OpenedPlayer openPlayer(const std::string& name, const std::optional<std::string>& uid, int scale) {
    // The test's thread is the main thread, whichever queue first asks for the main queue.
    static const bool bound = (DispatchQueue::bindMainThread(), true);
    (void)bound;
    // The static makes this happen once per process, however many players are opened; gtest takes
    // ownership of the listener.
    static const bool settles = (::testing::UnitTest::GetInstance()->listeners().Append(new SettleAtTestEnd), true);
    (void)settles;
    auto ticker = std::make_unique<DrivenTicker>();
    // Taken before the move, which leaves `ticker` empty. Use it only together with a player that
    // opened, as the ticker belongs to whoever received it.
    DrivenTicker* raw = ticker.get();
    auto opened = DicomPlayer::open(namedSeries(name), uid, std::move(ticker), scale);
    // A failed open is reported here, yet the null player is still returned, so callers must check
    // it.
    if (!opened.player) ADD_FAILURE() << "could not open " << name << ": " << (opened.error ? opened.error->text() : "");
    else openedPlayers().push_back(opened.player);
    return {opened.player, raw};
}

void settle(DicomPlayer& player) {
    // The work queue goes first, because its results are delivered on the main queue. What runs
    // there may queue more rendering, so one pass is not enough; three cover short chains of this
    // kind.
    for (int round = 0; round < 3; ++round) {
        player.workQueue().sync([] {});
        DispatchQueue::main().drain();
    }
}

} // namespace korvessa::test::dicom
