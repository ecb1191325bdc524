/*
 * Writes the link's reports and wishes as delimited text and reads such text back. Builders put
 * numbers in fixed positions and the parsers read them by the same positions, so both sides must
 * change together. Reading rests on two helpers: field cuts out one section without copying it,
 * and scan converts as many leading numbers as it can. Where trailing integers are missing, the
 * parsers fall back on defaults set beforehand. No state is kept between calls.
 */
#include "GuestLink/LinkDisplay.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace korvessa {

namespace {

constexpr std::string_view kProgramPrefix = "__prog__";
constexpr std::string_view kReturnPrefix = "__ret__";

std::string withoutSeparators(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != kDisplaySeparator)
            out.push_back(c);
    return out;
}

// Numbers read the way scanf reads "%d,%d,..." (or with 'f' for %lf, 'u' for %llu): each
// conversion skips white space, literal commas must match exactly, and reading stops at the
// first mismatch. Returns how many conversions succeeded. Integers out of range are clamped.
struct Scanned {
    long long i = 0;
    unsigned long long u = 0;
    double f = 0;
};

int scan(std::string_view text, std::string_view kinds, Scanned* out) {
    // The strto functions need a terminating null, which a view cut out of a longer display does
    // not have; without the copy they could read on past its end.
    const std::string copy(text);
    const char* p = copy.c_str();
    int count = 0;
    for (std::size_t index = 0; index < kinds.size(); ++index) {
        if (index > 0) {
            // The comma must touch the number before it: "5 ,6" gives one number, "5, 6" gives
            // two.
            if (*p != ',')
                break;
            ++p;
        }
        char* end = nullptr;
        errno = 0;
        switch (kinds[index]) {
        case 'd': {
            const long long value = std::strtoll(p, &end, 10);
            // Clamped here so that scanInts can narrow it to int: 99999999999 becomes 2147483647.
            out[index].i = std::clamp<long long>(value, INT_MIN, INT_MAX);
            break;
        }
        case 'u':
            out[index].u = std::strtoull(p, &end, 10);
            break;
        default:
            out[index].f = std::strtod(p, &end);
            break;
        }
        // Nothing was converted, so counting stops: "12,,3" returns 1. The slot holds 0 by now,
        // but callers go by the count.
        if (end == p)
            break;
        p = end;
        ++count;
    }
    return count;
}

// n must be at most 6, the size of the scratch array. Only the numbers read are written, so the
// defaults a caller put in values survive for the rest.
int scanInts(std::string_view text, int* values, int n) {
    Scanned scanned[6];
    const int read = scan(text, std::string_view("dddddd").substr(0, static_cast<std::size_t>(n)), scanned);
    for (int i = 0; i < read; ++i)
        values[i] = static_cast<int>(scanned[i].i);
    return read;
}

int switchValue(int value) { return value > 0 ? 1 : value == 0 ? 0 : -1; }

void appendNumbers(std::string& out, std::initializer_list<int> numbers) {
    bool first = true;
    for (int number : numbers) {
        if (!first)
            out.push_back(',');
        out += std::to_string(number);
        first = false;
    }
}

// The text between the index-th separator and the next one (index 0: before the first).
std::string_view field(std::string_view display, int index, bool toEnd = false) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        const auto next = display.find(kDisplaySeparator, start);
        // Too few separators give the same empty view as an empty field, so callers cannot tell
        // the two apart.
        if (next == std::string_view::npos)
            return {};
        start = next + 1;
    }
    if (toEnd)
        return display.substr(start);
    const auto end = display.find(kDisplaySeparator, start);
    return display.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

} // namespace

std::string GuestDisplay(std::string_view name, std::string_view tag, std::string_view formats,
                         std::string_view net, std::string_view monitor, std::string_view key) {
    std::string cleanName = withoutSeparators(name);
    std::string out = cleanName.empty() ? std::string("Guest") : cleanName;
    out.push_back(kDisplaySeparator);
    out += withoutSeparators(tag);
    out.push_back(kDisplaySeparator);
    out += withoutSeparators(formats);
    // Position is all that identifies a field, so a later one forces empty ones before it: with
    // only key "7", the formats are followed by three separators and 7, which SplitDisplay finds
    // as its sixth field.
    if (!net.empty() || !monitor.empty() || !key.empty()) {
        out.push_back(kDisplaySeparator);
        out += withoutSeparators(net);
    }
    if (!monitor.empty() || !key.empty()) {
        out.push_back(kDisplaySeparator);
        out += withoutSeparators(monitor);
    }
    if (!key.empty()) {
        out.push_back(kDisplaySeparator);
        out += withoutSeparators(key);
    }
    return out;
}

// The order matches the "ffuud" that ReadDisplayNet scans. The frame rate is written with one
// decimal but read as an integer, so 29.9 arrives as 29.
std::string NetReport(double uploadBps, double downloadBps, std::uint64_t uploadBytes,
                      std::uint64_t downloadBytes, double programFps) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%.0f,%.0f,%llu,%llu,%.1f", uploadBps, downloadBps,
                  static_cast<unsigned long long>(uploadBytes), static_cast<unsigned long long>(downloadBytes),
                  programFps);
    return buffer;
}

std::string SpeedTestReport(double uploadBps, double downloadBps) {
    const auto whole = [](double bps) -> long long {
        // The negated test also turns NaN into 0.
        if (!(bps > 0))
            return 0;
        // Converting a double beyond the range of long long is undefined, so larger values,
        // infinity included, stop at 9e18.
        return bps >= 9.0e18 ? 9000000000000000000LL : static_cast<long long>(bps);
    };
    // The two zeros fill the places of the byte counts: ReadDisplayNet needs four numbers, and
    // without a fifth it leaves the frame rate alone.
    return std::to_string(whole(uploadBps)) + "," + std::to_string(whole(downloadBps)) + ",0,0";
}

std::string ProgramDisplay(int edge, int fps, int shortEdge, int orientation) {
    std::string out(kProgramPrefix);
    // shortEdge alone does not open the section: the text is then the bare prefix, which
    // IsProgramDisplay accepts without changing its outputs. An orientation without a short edge
    // puts 0 in its place, as in 1920,30,0,2.
    if (edge > 0 || fps > 0 || orientation > 0) {
        out.push_back(kDisplaySeparator);
        appendNumbers(out, {edge, fps});
        if (shortEdge > 0 || orientation > 0)
            appendNumbers(out += ',', {shortEdge});
        if (orientation > 0)
            appendNumbers(out += ',', {orientation});
    }
    return out;
}

std::string ReturnDisplay(std::string_view feedIdentifier, int edge, int fps, int shortEdge,
                          const EncoderWish& encoder, const MonitorWish& monitor, const QualityWish& quality,
                          bool waitingForSlot) {
    // Sections are positional: a later one brings every one before it, at its "no wish" values.
    const bool hasQuality = quality.edge > 0 || quality.kbps > 0 || waitingForSlot;
    // Each flag takes in the flag of the section after it, which keeps the sections free of gaps.
    // With waitingForSlot alone, the feed is followed by 0,0,0 then 0,0,0,0,0,0 then -1,-1,0,0
    // then 0,0,0,0 then 1. A revision on its own opens no section, nor does quality.fps.
    const bool hasMonitor = monitor.mic >= 0 || monitor.spk >= 0 || monitor.key > 0 || hasQuality;
    const bool hasEncoder = encoder.kbps > 0 || encoder.mode > 0 || encoder.keyFrame > 0 || encoder.peak > 0
        || encoder.priority > 0 || encoder.profile > 0 || hasMonitor;
    const bool hasCamera = edge > 0 || fps > 0 || hasEncoder;

    std::string out(kReturnPrefix);
    out += feedIdentifier;
    if (hasCamera) {
        out.push_back(kDisplaySeparator);
        appendNumbers(out, {edge, fps});
        if (shortEdge > 0 || hasEncoder)
            appendNumbers(out += ',', {shortEdge});
    }
    if (hasEncoder) {
        out.push_back(kDisplaySeparator);
        appendNumbers(out, {encoder.kbps, encoder.mode, encoder.keyFrame, encoder.peak, encoder.priority,
                            encoder.profile});
    }
    if (hasMonitor) {
        out.push_back(kDisplaySeparator);
        appendNumbers(out, {monitor.mic, monitor.spk, monitor.revision, monitor.key});
    }
    if (hasQuality) {
        out.push_back(kDisplaySeparator);
        appendNumbers(out, {quality.edge, quality.fps, quality.kbps, quality.revision});
    }
    if (waitingForSlot) {
        out.push_back(kDisplaySeparator);
        appendNumbers(out, {1});
    }
    return out;
}

void SplitDisplay(std::string_view display, std::string& name, std::string& tag, std::string* formats,
                  std::string* net, std::string* monitor, std::string* key) {
    // The outputs are written while display is still being read, so display must not be a view
    // into one of them.
    name = std::string(field(display, 0));
    tag = std::string(field(display, 1));
    if (formats)
        *formats = std::string(field(display, 2));
    if (net)
        *net = std::string(field(display, 3));
    if (monitor)
        *monitor = std::string(field(display, 4));
    if (key)
        *key = std::string(field(display, 5, true));
}

int ReadDisplayKey(std::string_view key) {
    int value = 0;
    return scanInts(key, &value, 1) == 1 ? value : 0;
}

bool ReadDisplayMonitor(std::string_view monitor, int& mic, int& speakers) {
    int values[2] = {-1, -1};
    // One number is enough: "1" gives microphone 1 and speakers -1.
    if (scanInts(monitor, values, 2) < 1)
        return false;
    mic = switchValue(values[0]);
    speakers = switchValue(values[1]);
    return true;
}

bool ReadDisplayNet(std::string_view net, KVLinkNetwork& network, int* programFps) {
    Scanned values[5];
    const int read = scan(net, "ffuud", values);
    if (read < 4)
        return false;
    // Replaces the whole struct, so lossPercent and roundTripMs go back to -1; this text does not
    // carry them.
    network = KVLinkNetwork{values[0].f, values[1].f, values[2].u, values[3].u};
    if (read >= 5 && programFps)
        *programFps = static_cast<int>(values[4].i);
    return true;
}

bool IsProgramDisplay(std::string_view display, int& edge, int& fps, int& shortEdge, int& orientation) {
    if (!display.starts_with(kProgramPrefix))
        return false;
    // This length test has to come first: it keeps the index below inside the text.
    if (display.size() == kProgramPrefix.size())
        return true;
    if (display[kProgramPrefix.size()] != kDisplaySeparator)
        return false;
    int values[4] = {0, 0, 0, 0};
    // A single number sets all four outputs, the missing ones to 0: "1280" gives 0 for fps, short
    // edge and orientation. With no number the caller's values stay.
    if (scanInts(display.substr(kProgramPrefix.size() + 1), values, 4) > 0) {
        edge = values[0];
        fps = values[1];
        shortEdge = values[2];
        orientation = values[3];
    }
    return true;
}

bool IsReturnDisplay(std::string_view display, std::string_view ownFeedIdentifier, int& edge, int& fps,
                     int& shortEdge, EncoderWish& encoder, MonitorWish& monitor, QualityWish& quality,
                     bool* waitingForSlot) {
    const std::size_t prefixLength = kReturnPrefix.size() + ownFeedIdentifier.size();
    if (!display.starts_with(kReturnPrefix)
        || display.substr(kReturnPrefix.size(), ownFeedIdentifier.size()) != ownFeedIdentifier)
        return false;
    // The wishes restart at their defaults, so a section left out withdraws an earlier wish. edge,
    // fps and shortEdge are not reset and change only when the camera section holds a number.
    encoder = EncoderWish{};
    monitor = MonitorWish{};
    quality = QualityWish{};
    if (waitingForSlot)
        *waitingForSlot = false;
    if (display.size() == prefixLength)
        return true;
    // The identifier must end here: for feed 12, the text for feed 123 passes the prefix test and
    // is refused at this byte.
    if (display[prefixLength] != kDisplaySeparator)
        return false;
    // Counted from here, section 0 is the camera, 1 the encoder, 2 the monitor, 3 the quality and
    // 4 the waiting mark, in the order ReturnDisplay writes them.
    const std::string_view sections = display.substr(prefixLength + 1);

    int camera[3] = {0, 0, 0};
    if (scanInts(field(sections, 0), camera, 3) > 0) {
        edge = camera[0];
        fps = camera[1];
        shortEdge = camera[2];
    }

    if (const auto text = field(sections, 1); !text.empty()) {
        int v[6] = {0, 0, 0, 0, 0, 0};
        // The count is not needed: if nothing is read, the zeros lead to the same values as a
        // default EncoderWish.
        scanInts(text, v, 6);
        encoder.kbps = std::clamp(v[0], 0, 100000);
        encoder.mode = v[1] == 1 || v[1] == 2 ? v[1] : 0;
        encoder.keyFrame = std::clamp(v[2], 0, 10);
        // Zero and below mean no wish; other values are brought into 100..400, so 50 becomes 100
        // and 900 becomes 400.
        encoder.peak = v[3] <= 0 ? 0 : v[3] <= 100 ? 100 : v[3] >= 400 ? 400 : v[3];
        encoder.priority = v[4] == 1 || v[4] == 2 ? v[4] : 0;
        encoder.profile = v[5] == 1 || v[5] == 2 ? v[5] : 0;
    }
    if (const auto text = field(sections, 2); !text.empty()) {
        // The switches start at -1 because 0 would mean off: "1" alone turns the microphone on and
        // leaves the speakers without a wish.
        int v[4] = {-1, -1, 0, 0};
        if (scanInts(text, v, 4) > 0)
            monitor = MonitorWish{switchValue(v[0]), switchValue(v[1]), v[2], v[3]};
    }
    if (const auto text = field(sections, 3); !text.empty()) {
        int v[4] = {0, 0, 0, 0};
        // Limits are applied on reading, so 9000,240 is taken as 7680 and 120. The revision passes
        // unchanged.
        if (scanInts(text, v, 4) > 0)
            quality = QualityWish{std::clamp(v[0], 0, 7680), std::clamp(v[1], 0, 120), std::clamp(v[2], 0, 100000), v[3]};
    }
    if (const auto text = field(sections, 4); !text.empty() && waitingForSlot) {
        int v[1] = {0};
        if (scanInts(text, v, 1) > 0)
            *waitingForSlot = v[0] == 1;
    }
    return true;
}

} // namespace korvessa
