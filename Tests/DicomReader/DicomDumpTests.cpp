// Header listings: GDCM's full printer output, the copy contract, and the plain listing used
// when the printer fails.

#include "DicomReader/DicomFixtures.hpp"
#include "DicomReader/HeaderDump.hpp"

#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <gdcmReader.h>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace korvessa::test;
using namespace korvessa::test::dicom;

namespace {

class DicomDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "dcmtk or GDCM tools missing";
        root = makeTempDir("dump");
    }
    fs::path root;
};

std::string dumpText(const kvdicom_series* series, int32_t frame)
{
    const std::size_t length = kvdicom_dump(series, frame, nullptr, 0);
    std::string text(length + 1, '\0');
    EXPECT_EQ(kvdicom_dump(series, frame, text.data(), text.size()), length);
    text.resize(length);
    return text;
}

TEST_F(DicomDump, ListsWhatGdcmdumpPrints)
{
    fs::create_directories(root / "two");
    ASSERT_TRUE(DicomFile::grey(4, 2).text("(0020,0013)", "IS", "1").text("(0008,103e)", "LO", "first")
                    .pixels16(ramp(8, 0, 1)).write(root / "two" / "a"));
    ASSERT_TRUE(DicomFile::grey(4, 2).text("(0020,0013)", "IS", "2").text("(0008,103e)", "LO", "second")
                    .pixels16(ramp(8, 0, 1)).write(root / "two" / "b", Syntax::JpegLs));
    auto study = scan(root / "two");
    auto series = open(study.get());
    ASSERT_TRUE(series);
    for (const auto& [frame, file] : {std::pair{0, "a"}, std::pair{1, "b"}}) {
        const auto peer = korvessa::ChildProcess::run({"gdcmdump", (root / "two" / file).string()});
        ASSERT_TRUE(peer && peer->status == 0);
        EXPECT_EQ(dumpText(series.get(), frame), peer->out) << file;
    }
    EXPECT_NE(dumpText(series.get(), 1).find("second"), std::string::npos);

    // The copy is cut to the buffer; the result is always the full length.
    const std::string full = dumpText(series.get(), 0);
    ASSERT_GT(full.size(), 100u);
    char one[1] = {'x'};
    EXPECT_EQ(kvdicom_dump(series.get(), 0, one, 1), full.size());
    EXPECT_EQ(one[0], '\0');
    std::string exact(full.size(), 'x');
    EXPECT_EQ(kvdicom_dump(series.get(), 0, exact.data(), exact.size()), full.size());
    EXPECT_EQ(exact.substr(0, full.size() - 1), full.substr(0, full.size() - 1));
    EXPECT_EQ(exact.back(), '\0');

    char text[8] = "abc";
    EXPECT_EQ(kvdicom_dump(series.get(), 2, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(kvdicom_dump(series.get(), -1, text, sizeof text), 0u);

    // Once the file's header is gone, there is no listing for its frames.
    fs::resize_file(root / "two" / "a", 100);
    EXPECT_EQ(kvdicom_dump(series.get(), 0, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
}

TEST_F(DicomDump, PlainListingFormat)
{
    const std::string printable256(256, 'p');
    const std::string printable257(257, 'q');
    DicomFile file = DicomFile::grey(1, 1);
    file.text("(0008,103e)", "LO", "Head routine")
        .text("(0010,0030)", "DA", "")
        .text("(0028,1050)", "DS", "40\\400")
        .text("(0008,0080)", "LO", "QQQQ") // turned into spaces below: the tools trim them
        .text("(0029,0010)", "LO", "TESTS")
        .text("(0029,1011)", "LT", printable256)
        .text("(0029,1012)", "LT", printable257)
        .text("(0029,1013)", "LT", "tab\there")
        .setLines("(0040,0275)", "(0040,0275) SQ (Sequence with undefined length #=1)\n"
                                 "(fffe,e000) na (Item with undefined length #=1)\n"
                                 "(0040,0007) LO [step]\n"
                                 "(fffe,e00d) na (ItemDelimitationItem)\n"
                                 "(fffe,e0dd) na (SequenceDelimitationItem)")
        .pixels16({7});
    ASSERT_TRUE(file.write(root / "plain.dcm"));
    {
        std::fstream f(root / "plain.dcm", std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto at = bytes.find("QQQQ");
        ASSERT_NE(at, std::string::npos);
        f.seekp(std::streamoff(at));
        f.write("    ", 4);
    }

    gdcm::Reader reader;
    reader.SetFileName((root / "plain.dcm").c_str());
    ASSERT_TRUE(reader.Read());
    const std::string listing = korvessa::dicomreader::plainListing(reader.GetFile().GetDataSet());

    const std::string header = "# Plain listing (the file has a structure the full printer cannot read)\n";
    ASSERT_EQ(header.size(), 72u);
    EXPECT_EQ(listing.substr(0, header.size()), header);
    for (const std::string& line : std::vector<std::string>{
             "(0008,0060) CS [CT]\n",
             "(0008,103e) LO [Head routine]\n",
             "(0010,0030) DA (empty)\n",
             "(0028,0010) US <2 bytes>\n",
             "(0028,1050) DS [40\\400]\n",
             "(0008,0080) LO []\n",
             "(0029,1011) LT [" + printable256 + "]\n",
             "(0029,1012) LT <258 bytes>\n",
             "(0029,1013) LT <8 bytes>\n",
             "(0040,0275) SQ <sequence>\n",
         })
        EXPECT_NE(listing.find("\n" + line), std::string::npos) << line;
    EXPECT_EQ(listing.find("(7fe0,0010)"), std::string::npos);
    // Tag order.
    EXPECT_LT(listing.find("(0008,0060)"), listing.find("(0008,103e)"));
    EXPECT_LT(listing.find("(0029,1013)"), listing.find("(0040,0275)"));
}

} // namespace
