// Header texts, names and file order: the pure helpers under the scan and the decoder.

#include "DicomReader/StudyScan.hpp"
#include "DicomReader/TextValues.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cmath>
#include <limits>

using namespace korvessa::dicomreader;

TEST(DicomText, TrimsOnlySpacesAndStopsAtNul)
{
    EXPECT_EQ(trimmed(std::string_view("  CT \0junk", 10)), "CT");
    EXPECT_EQ(trimmed("\tA "), "\tA");
    EXPECT_EQ(trimmed("    "), "");
    EXPECT_EQ(trimmed(static_cast<const char*>(nullptr)), "");
}

TEST(DicomText, ReadsDecimalNumbersOnly)
{
    EXPECT_EQ(numbers("1.5\\x\\2"), (std::vector<double>{1.5, 2}));
    EXPECT_EQ(numbers(" -3e2\\+4\\.5"), (std::vector<double>{-300, 4, 0.5}));
    // No infinities, NaN or hexadecimal sneak in through the C library's parser.
    EXPECT_EQ(numbers("nan\\inf\\0x10\\1e999"), (std::vector<double>{0}));
    EXPECT_DOUBLE_EQ(firstNumber("3.2\\4", -1), 3.2);
    EXPECT_DOUBLE_EQ(firstNumber("", -1), -1);
    EXPECT_DOUBLE_EQ(firstNumber("abc", -1), -1);
    EXPECT_DOUBLE_EQ(firstNumber("1e-999", -1), 0);
}

TEST(DicomText, IntegersAreCutTowardZeroIntoThirtyTwoBits)
{
    EXPECT_EQ(leadingInt32("24"), 24);
    EXPECT_EQ(leadingInt32("-7.9"), -7);
    EXPECT_EQ(leadingInt32("1e12"), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(leadingInt32("-1e12"), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(leadingInt32("x"), 0);
}

TEST(DicomText, DecimalPointDoesNotFollowTheLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "tr_TR.UTF-8", "de_DE.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            switched = true;
            break;
        }
    const auto values = numbers("0.5\\2.25");
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(values, (std::vector<double>{0.5, 2.25}));
}

TEST(DicomText, FixedFieldsAreCutAndZeroFilled)
{
    char field[8];
    std::memset(field, 'x', sizeof field);
    copyField(field, sizeof field, "1.2.3.4.5.6.7.8");
    EXPECT_STREQ(field, "1.2.3.4");
    copyField(field, sizeof field, "CT");
    EXPECT_STREQ(field, "CT");
    for (std::size_t i = 2; i < sizeof field; ++i)
        EXPECT_EQ(field[i], '\0') << i;
}

TEST(DicomScanNames, FolderScanTakesDicomLikeNamesOnly)
{
    const struct {
        const char* name;
        bool taken;
    } cases[] = {
        {"IM0001", true},    {"IM0002.dcm", true},  {"scan.001", true},  {"slice.IMA", true},
        {"x.DICOM", true},   {"a.12", true},        {"dicomdir", true},  {"notes.txt", false},
        {"image.jpg", false}, {"name.", false},     {".hidden", false},  {"DICOMDIR", false},
        {"VERSION", false},  {"LOCKFILE", false},   {"scan.1a", false},  {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isCandidateName(c.name), c.taken) << c.name;
}

namespace {

ScannedFile slice(const char* path, std::array<double, 3> position, std::array<double, 6> orientation,
                  bool geometry = true, std::optional<double> instance = std::nullopt)
{
    ScannedFile f;
    f.path = path;
    f.position = position;
    f.orientation = orientation;
    f.hasGeometry = geometry;
    f.hasInstance = instance.has_value();
    f.instance = instance.value_or(0);
    return f;
}

std::vector<std::string> pathsOf(const std::vector<ScannedFile>& files)
{
    std::vector<std::string> paths;
    for (const auto& f : files)
        paths.push_back(f.path);
    return paths;
}

constexpr std::array<double, 6> kAxial{1, 0, 0, 0, 1, 0};
constexpr std::array<double, 6> kFlat{1, 0, 0, 1, 0, 0};

} // namespace

TEST(DicomSeriesOrder, PositionsAlongTheNormalComeFirst)
{
    std::vector<ScannedFile> files = {slice("c", {0, 0, 5}, kAxial, true, 1), slice("a", {0, 0, -2.5}, kAxial, true, 3),
                                      slice("b", {3, 4, 0}, kAxial, true, 2)};
    orderSeriesFiles(files);
    EXPECT_EQ(pathsOf(files), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_DOUBLE_EQ(files[0].location, -2.5);
    EXPECT_DOUBLE_EQ(files[2].location, 5);
    EXPECT_TRUE(files[1].hasLocation);

    // A sagittal series: normal along x; the location is the distance along it.
    std::vector<ScannedFile> sagittal = {slice("p", {7, 0, 0}, {0, 1, 0, 0, 0, -1}), slice("q", {-1, 9, 9}, {0, 1, 0, 0, 0, -1})};
    orderSeriesFiles(sagittal);
    EXPECT_EQ(pathsOf(sagittal), (std::vector<std::string>{"p", "q"}));
    EXPECT_DOUBLE_EQ(sagittal[0].location, -7);
}

TEST(DicomSeriesOrder, FallsBackToInstanceThenPath)
{
    const struct {
        const char* what;
        std::vector<ScannedFile> files;
        std::vector<std::string> order;
    } cases[] = {
        {"zero normal uses instance numbers",
         {slice("b", {0, 0, 1}, kFlat, true, 2), slice("a", {0, 0, 2}, kFlat, true, 1)},
         {"a", "b"}},
        {"zero normal, one file without instance, uses paths",
         {slice("b", {0, 0, 1}, kFlat, true, 1), slice("a", {0, 0, 2}, kFlat, true)},
         {"a", "b"}},
        {"one file without orientation uses instance numbers",
         {slice("x", {0, 0, 1}, kAxial, true, 5), slice("y", {0, 0, 2}, kAxial, false, 4)},
         {"y", "x"}},
        {"equal keys keep listing order",
         {slice("z", {}, kAxial, false, 1), slice("m", {}, kAxial, false, 1), slice("a", {}, kAxial, false, 0)},
         {"a", "z", "m"}},
        {"path order is bytewise, prefix first",
         {slice("ab", {}, kAxial, false), slice("a", {}, kAxial, false), slice("B", {}, kAxial, false)},
         {"B", "a", "ab"}},
    };
    for (auto c : cases) {
        orderSeriesFiles(c.files);
        EXPECT_EQ(pathsOf(c.files), c.order) << c.what;
        EXPECT_FALSE(c.files[0].hasLocation) << c.what;
    }
}

TEST(DicomSeriesOrder, NanPositionsNeitherCrashNorScramble)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<ScannedFile> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(slice(std::to_string(100 + i).c_str(), {0, 0, i % 3 == 0 ? nan : double(40 - i)}, kAxial));
    orderSeriesFiles(files);
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (std::isnan(files[i - 1].location)) {
            EXPECT_TRUE(std::isnan(files[i].location)) << "NaN locations sort last";
        } else if (!std::isnan(files[i].location)) {
            EXPECT_LT(files[i - 1].location, files[i].location);
        }
    }
}

TEST(DicomSeriesOrder, SingleFileKeepsNoLocation)
{
    std::vector<ScannedFile> files = {slice("only", {0, 0, 4}, kAxial)};
    orderSeriesFiles(files);
    EXPECT_FALSE(files[0].hasLocation);
}

TEST(DicomStudyBuild, ScannerTextsBecomeFilesAndSeries)
{
    auto values = [](const char* uid, const char* instance, const char* frames, const char* modality) {
        ScanValues v;
        v[kScanSeriesUid] = uid;
        v[kScanInstanceNumber] = instance;
        v[kScanRows] = "2";
        v[kScanColumns] = "3 ";
        v[kScanNumberOfFrames] = frames;
        v[kScanModality] = modality;
        return v;
    };
    const std::vector<std::string> paths = {"/s/b", "/s/a", "/s/c", "/t/unread", "/t/knee.dcm"};
    const std::vector<std::optional<ScanValues>> scanned = {
        values("1.2 ", "abc", "0", " CT  "),     // instance present, value 0
        values("1.2", "-1", "", "CT"),           // sorts before it
        values("1.2", "5", "24", "CT"),
        std::nullopt,                           // not read as DICOM
        values("", "", "1\\2", "XA"),
    };
    auto study = buildStudy(paths, scanned);
    ASSERT_TRUE(study);
    ASSERT_EQ(study->series.size(), 2u);
    const auto& ct = study->series[0];
    EXPECT_EQ(ct.uid, "1.2");
    EXPECT_EQ(ct.modality, "CT");
    EXPECT_EQ(ct.description, "s");
    EXPECT_EQ(ct.frames, 26);
    ASSERT_EQ(ct.files.size(), 3u);
    EXPECT_EQ(ct.files[0].path, "/s/a");
    EXPECT_EQ(ct.files[1].path, "/s/b");
    EXPECT_TRUE(ct.files[1].hasInstance);
    EXPECT_EQ(ct.files[2].frames, 24);
    EXPECT_EQ(ct.columns, 3);
    const auto& xa = study->series[1];
    EXPECT_EQ(xa.uid, "");
    EXPECT_EQ(xa.description, "knee");
    EXPECT_EQ(xa.frames, 1);

    // Nothing with a usable size: no study.
    auto zero = values("9", "1", "1", "CT");
    zero[kScanRows] = "0";
    EXPECT_FALSE(buildStudy({"/z"}, {zero}));
}
