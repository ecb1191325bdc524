// The RTCP feedback we build, read back by Wireshark's dissector from a capture of plain UDP
// packets.

#include "GuestLink/RtpReorder.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace korvessa {
namespace {

// Each payload goes from the builders through writeCapture, which wraps it in hand-made headers,
// and then through dissect, which runs tshark and returns one text row per packet. The test
// compares those rows with literal tables, so an independent parser judges the bytes. Row order is
// payload order, and the columns follow the field list given to dissect. The port links the two
// helpers: it is written into the UDP headers and named in the decode rule that makes tshark read
// the payload as RTCP.
constexpr std::uint16_t kPort = 5005;

// Writes the low `bytes` bytes of the value, at most 4 because of the shift. Big-endian 5005
// (0x138D) in two bytes gives 0x13, 0x8D. The capture's own fields use little-endian, the packet
// headers network order.
void put(std::ofstream& out, std::uint32_t value, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        out.put(static_cast<char>(value >> shift));
    }
}

// A capture of raw IPv4 packets (link type 101), one UDP datagram per payload.
void writeCapture(const std::filesystem::path& path, const std::vector<std::vector<std::uint8_t>>& payloads) {
    std::ofstream out(path, std::ios::binary);
    // The reader learns the byte order of the file and record headers from this magic number, so
    // they must all be written the same way round.
    put(out, 0xA1B2C3D4, 4, false);
    put(out, 2, 2, false);
    put(out, 4, 2, false);
    put(out, 0, 4, false);
    put(out, 0, 4, false);
    put(out, 65535, 4, false);
    put(out, 101, 4, false);
    std::uint32_t second = 1;
    for (const auto& payload : payloads) {
        // IPv4 header, UDP header and payload. It is OR-ed into the low 16 bits of the first
        // header word, so it must stay below 65536: a 16-byte NACK gives 44, hence 0x4500002C.
        const auto total = static_cast<std::uint32_t>(20 + 8 + payload.size());
        put(out, second++, 4, false);
        put(out, 0, 4, false);
        put(out, total, 4, false);
        put(out, total, 4, false);
        // IPv4 header: 10.77.0.2 -> 10.77.0.1, UDP, checksum left 0 (not checked by default).
        for (std::uint32_t word : {0x45000000u | total, 0u, 0x40110000u, 0x0A4D0002u, 0x0A4D0001u})
            put(out, word, 4, true);
        put(out, kPort, 2, true);
        put(out, kPort, 2, true);
        put(out, static_cast<std::uint32_t>(8 + payload.size()), 2, true);
        // A zero UDP checksum over IPv4 means that none was computed.
        put(out, 0, 2, true);
        out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    }
}

// One line per packet, the fields separated by "|".
std::vector<std::string> dissect(const std::filesystem::path& capture, const std::vector<std::string>& fields) {
    // An absent field still leaves its separator, so columns keep their positions, and a repeated
    // field is joined with commas in one column.
    std::string command = "tshark -n -r '" + capture.string() + "' -d udp.port==" + std::to_string(kPort)
        + ",rtcp -T fields -E separator='|' -E occurrence=a -E aggregator=,";
    for (const auto& field : fields)
        command += " -e " + field;
    command += " 2>/dev/null";
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A failed start gives no rows, which the caller's row count check catches.
    if (!pipe)
        return lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    ::pclose(pipe);
    return lines;
}

TEST(RtcpWire, NacksAndBitrateEstimatesReadBackAsSent) {
    if (!test::haveProgram("tshark"))
        GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    const auto dir = test::makeTempDir("rtcp");
    const auto capture = dir / "feedback.pcap";

    // tshark lists every number an entry names (counting on past 65535), then each BLP.
    struct NackCase {
        std::vector<std::uint16_t> missing;
        std::string lost;
        const char* blps;
    };
    std::vector<std::uint16_t> sixtyFour;
    std::string sixtyFourLost;
    for (std::uint16_t n = 1; n <= 64; ++n) {
        sixtyFour.push_back(n);
        sixtyFourLost += (n > 1 ? "," : "") + std::to_string(n);
    }
    // An entry covers its first number and the 16 after it. From 5, 7 sets bit 1 and 21 sets bit
    // 15, giving 0x8002, while 22 is 17 away and opens a new entry. The 64 numbers split at 1, 18,
    // 35 and 52.
    const NackCase nacks[] = {
        {{11}, "11", "0x0000"},
        {{65535, 0, 1, 16}, "65535,65536,65537,16", "0x0003,0x0000"},
        {{100, 117, 118}, "100,117,118", "0x0000,0x0001"},
        {{5, 7, 21, 22}, "5,7,21,22", "0x8002,0x0000"},
        {sixtyFour, sixtyFourLost, "0xffff,0xffff,0xffff,0x0fff"},
    };
    struct RembCase {
        std::uint32_t bps;
        std::uint32_t exponent;
        std::uint32_t mantissa;
    };
    // The mantissa has 18 bits, so 262143 is the last rate with exponent 0. 2500000 needs exponent
    // 4, since 2500000 / 8 = 312500 is still too large and 2500000 / 16 = 156250 fits.
    const RembCase rembs[] = {{0, 0, 0}, {262143, 0, 262143}, {262144, 1, 131072}, {2500000, 4, 156250},
                              {4294967295u, 14, 262143}};

    std::vector<std::vector<std::uint8_t>> payloads;
    for (const auto& c : nacks)
        payloads.push_back(BuildGenericNack(0xCAFEBABE, c.missing));
    for (const auto& c : rembs)
        payloads.push_back(BuildRemb(0x01020304, c.bps));
    writeCapture(capture, payloads);

    const auto lines = dissect(capture, {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.senderssrc", "rtcp.mediassrc",
                                         "rtcp.rtpfb.nack_pid", "rtcp.rtpfb.nack_blp", "rtcp.length_check",
                                         "rtcp.psfb.remb.identifier", "rtcp.psfb.remb.fci.number_ssrcs",
                                         "rtcp.psfb.remb.fci.br_exp", "rtcp.psfb.remb.fci.br_mantissa",
                                         "rtcp.psfb.remb.fci.ssrc"});
    // Fatal on mismatch, because the loops below index the rows by payload position.
    ASSERT_EQ(lines.size(), payloads.size());
    for (std::size_t i = 0; i < std::size(nacks); ++i) {
        EXPECT_EQ(lines[i], std::string("205|1|0x00000001|0xcafebabe|") + nacks[i].lost + "|" + nacks[i].blps
                      + "|1|||||")
            << "NACK " << i;
    }
    for (std::size_t i = 0; i < std::size(rembs); ++i) {
        const auto& c = rembs[i];
        // REMB rows follow all the NACK rows, hence the offset. The media SSRC column is zero
        // here, and the SSRC passed in appears in the last column.
        EXPECT_EQ(lines[std::size(nacks) + i], "206||0x00000001|0x00000000|||1|REMB|1|" + std::to_string(c.exponent)
                                                   + "|" + std::to_string(c.mantissa) + "|0x01020304")
            << "REMB of " << c.bps;
        // Dropped low bits may only lower the estimate: 262143 << 14 is 4294950912, just under
        // 4294967295.
        EXPECT_LE(std::uint64_t(c.mantissa) << c.exponent, c.bps);
    }
}

} // namespace
} // namespace korvessa
