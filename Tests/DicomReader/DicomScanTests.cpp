// Folder scans of series made with dump2dcm: selection, grouping, order, naming, locations.

#include "DicomReader/DicomFixtures.hpp"
#include "DicomReader/FileStructure.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace korvessa::test;
using namespace korvessa::test::dicom;

namespace {

class DicomScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "dcmtk or GDCM tools missing";
        root = makeTempDir("scan");
    }

    // A 4 x 2 slice of a series at height z.
    static DicomFile slice(const std::string& uid, double z, int instance)
    {
        DicomFile f = DicomFile::grey(4, 2);
        if (!uid.empty())
            f.series(uid);
        else
            f.remove("(0020,000e)");
        f.text("(0020,0013)", "IS", std::to_string(instance))
            .text("(0020,0032)", "DS", "-10\\20\\" + std::to_string(z))
            .text("(0020,0037)", "DS", "1\\0\\0\\0\\1\\0")
            .pixels16(ramp(8, uint16_t(instance * 100), 1));
        return f;
    }

    fs::path root;
};

TEST_F(DicomScan, GroupsOrdersAndNamesSeries)
{
    fs::create_directories(root / "CT_HEAD");
    // Instance numbers run against the positions: position wins.
    ASSERT_TRUE(slice("1.2.3", 5, 1).text("(0018,0088)", "DS", "9").write(root / "CT_HEAD" / "IM0003"));
    ASSERT_TRUE(slice("1.2.3", -2.5, 3).write(root / "CT_HEAD" / "IM0001"));
    ASSERT_TRUE(slice("1.2.3", 1.25, 2).write(root / "CT_HEAD" / "IM0002.dcm"));
    // Skipped by name even though they are DICOM.
    for (const char* name : {"notes.txt", ".hidden", "DICOMDIR", "name."})
        fs::copy_file(root / "CT_HEAD" / "IM0001", root / "CT_HEAD" / name);

    fs::create_directories(root / "sizes");
    ASSERT_TRUE(DicomFile::grey(4, 4).series("7.7").text("(0008,103e)", "LO", "big").pixels16(ramp(16, 0, 1))
                    .write(root / "sizes" / "a.dcm"));
    ASSERT_TRUE(DicomFile::grey(2, 2).series("7.7").text("(0008,103e)", "LO", "small").pixels16(ramp(4, 0, 1))
                    .write(root / "sizes" / "b.dcm"));

    fs::create_directories(root / "nouid1");
    fs::create_directories(root / "nouid2");
    ASSERT_TRUE(slice("", 0, 1).write(root / "nouid1" / "x.dcm"));
    ASSERT_TRUE(slice("", 1, 2).write(root / "nouid1" / "z.dcm"));
    ASSERT_TRUE(slice("", 0, 1).write(root / "nouid2" / "y.dcm"));

    fs::create_directories(root / "multi");
    ASSERT_TRUE(DicomFile::grey(2, 2).series("9.9").text("(0008,0060)", "CS", "XA").frames(5)
                    .pixels16(ramp(20, 0, 3)).write(root / "multi" / "knee.dcm"));

    auto study = scan(root);
    ASSERT_TRUE(study);
    ASSERT_EQ(kvdicom_study_series_count(study.get()), 6);

    struct Expected {
        std::string uid, modality, description;
        int32_t frames, columns, rows, files;
    };
    // Largest first; equal counts keep the key order (UID or folder, then size).
    const std::vector<Expected> expected = {
        {"9.9", "XA", "knee", 5, 2, 2, 1},
        {"1.2.3", "CT", "CT_HEAD", 3, 4, 2, 3},
        {"", "CT", "nouid1", 2, 4, 2, 2},
        {"", "CT", "y", 1, 4, 2, 1},
        {"7.7", "CT", "small", 1, 2, 2, 1},
        {"7.7", "CT", "big", 1, 4, 4, 1},
    };
    for (int32_t i = 0; i < 6; ++i) {
        const auto e = entryOf(study.get(), i);
        SCOPED_TRACE(i);
        EXPECT_EQ(e.uid, expected[i].uid);
        EXPECT_EQ(e.modality, expected[i].modality);
        EXPECT_EQ(e.description, expected[i].description);
        EXPECT_EQ(e.frames, expected[i].frames);
        EXPECT_EQ(e.columns, expected[i].columns);
        EXPECT_EQ(e.rows, expected[i].rows);
        EXPECT_EQ(e.files, expected[i].files);
    }

    // The CT series plays bottom to top, each frame knows its height, and the slice spacing
    // comes from the positions, not from Spacing Between Slices.
    auto series = open(study.get(), 1);
    ASSERT_TRUE(series);
    const auto info = infoOf(series.get());
    EXPECT_EQ(info.frames, 3);
    EXPECT_DOUBLE_EQ(info.slice_spacing, 3.75);
    const double heights[] = {-2.5, 1.25, 5};
    const int instances[] = {3, 2, 1};
    for (int32_t f = 0; f < 3; ++f) {
        double location = 0;
        ASSERT_EQ(kvdicom_frame_location(series.get(), f, &location), 1);
        EXPECT_DOUBLE_EQ(location, heights[f]);
        EXPECT_EQ(readGrey(series.get(), f), ramp(8, uint16_t(instances[f] * 100), 1));
    }
    double untouched = 42;
    EXPECT_EQ(kvdicom_frame_location(series.get(), 3, &untouched), 0);
    EXPECT_EQ(kvdicom_frame_location(series.get(), -1, &untouched), 0);
    EXPECT_EQ(untouched, 42);

    // A multi-frame file has no location; a single-file series neither.
    auto multi = open(study.get(), 0);
    ASSERT_TRUE(multi);
    EXPECT_EQ(kvdicom_frame_location(multi.get(), 0, &untouched), 0);
    const auto all = ramp(20, 0, 3);
    EXPECT_EQ(readGrey(multi.get(), 4), std::vector<uint16_t>(all.begin() + 16, all.end()));

    // Entries outside the list come back zeroed.
    for (int32_t outside : {6, -1}) {
        const auto e = entryOf(study.get(), outside);
        EXPECT_EQ(e.frames, 0);
        EXPECT_EQ(e.uid[0], '\0');
    }
}

TEST_F(DicomScan, LongTextsAreCutToTheirFields)
{
    // Longer than the standard allows: hostile or broken writers do it.
    const std::string uid = std::string(64, '1') + ".2.3.4.5.6.7.8";
    const std::string description(130, 'd');
    ASSERT_TRUE(DicomFile::grey(2, 2).text("(0020,000e)", "LT", uid).text("(0008,103e)", "LT", description)
                    .pixels16(ramp(4, 0, 1)).write(root / "long.dcm"));
    auto study = scan(root / "long.dcm");
    ASSERT_TRUE(study);
    const auto e = entryOf(study.get(), 0);
    EXPECT_EQ(std::string(e.uid), uid.substr(0, 71));
    EXPECT_EQ(std::string(e.description), description.substr(0, 127));
    auto series = open(study.get());
    ASSERT_TRUE(series);
    EXPECT_EQ(std::string(infoOf(series.get()).description), description.substr(0, 127));
}

TEST_F(DicomScan, SingleFileIsScannedWhateverItsName)
{
    ASSERT_TRUE(slice("5.5", 0, 1).write(root / "export.bin"));
    auto study = scan(root / "export.bin");
    ASSERT_TRUE(study);
    EXPECT_STREQ(entryOf(study.get(), 0).description, "export");
    // The same name is skipped by a folder scan.
    EXPECT_FALSE(scan(root));
}

TEST_F(DicomScan, FrameCountsFromTheHeader)
{
    const struct {
        const char* frames;
        int32_t counted;
    } cases[] = {{nullptr, 1}, {"0", 1}, {"1", 1}, {"2", 2}};
    int n = 0;
    for (const auto& c : cases) {
        const fs::path dir = root / std::to_string(n++);
        fs::create_directories(dir);
        DicomFile f = DicomFile::grey(2, 1).pixels16(ramp(2 * std::max(c.counted, 1), 0, 1));
        if (c.frames)
            f.text("(0028,0008)", "IS", c.frames);
        ASSERT_TRUE(f.write(dir / "f.dcm"));
        auto study = scan(dir);
        ASSERT_TRUE(study);
        EXPECT_EQ(entryOf(study.get(), 0).frames, c.counted) << (c.frames ? c.frames : "none");
    }
}

TEST_F(DicomScan, NothingUsableGivesNoStudy)
{
    EXPECT_FALSE(scan(root)) << "empty folder";
    EXPECT_FALSE(scan(root / "missing"));
    std::ofstream(root / "IM0001") << "not a DICOM file at all";
    EXPECT_FALSE(scan(root));
    // Rows and Columns must be readable and positive.
    ASSERT_TRUE(DicomFile::grey(2, 2).set("(0028,0010)", "US", "0").pixels16(ramp(4, 0, 1)).write(root / "IM0002"));
    EXPECT_FALSE(scan(root));
}

TEST_F(DicomScan, LinkCyclesAndPipesDoNotHangOrDuplicate)
{
    fs::create_directories(root / "a" / "b");
    ASSERT_TRUE(slice("3.3", 0, 1).write(root / "a" / "b" / "IM1"));
    fs::create_directory_symlink("..", root / "a" / "b" / "up");
    fs::create_directory_symlink("../..", root / "a" / "b" / "top");
    ASSERT_EQ(::mkfifo((root / "a" / "IM2").c_str(), 0600), 0);
    auto study = scan(root);
    ASSERT_TRUE(study);
    EXPECT_EQ(kvdicom_study_series_count(study.get()), 1);
    EXPECT_EQ(entryOf(study.get(), 0).files, 1);
}

} // namespace

// Sequences of undefined length nested 5,000 deep took GDCM's scanner down with its stack. The
// reader walks the nesting itself first, bounded, and never hands such a file to GDCM: it is
// counted as unreadable, and the good file beside it is a series as before. Nesting up to the
// bound (a few levels deep, as dcmdump reads it) is read as ever.
TEST_F(DicomScan, FilesNestedPastTheBoundAreUnreadableAndNeverReachGdcm)
{
    using korvessa::dicomreader::fileStructure;
    using korvessa::dicomreader::kMaxSequenceDepth;
    using korvessa::dicomreader::Structure;
    writeNestedSequences(root / "shallow.dcm", 3);
    ASSERT_TRUE(runTool({"dcmdump", "-q", (root / "shallow.dcm").string()}));
    int32_t unreadable = -1;
    StudyPtr shallow(kvdicom_scan_counted((root / "shallow.dcm").c_str(), &unreadable));
    ASSERT_TRUE(shallow);
    EXPECT_EQ(unreadable, 0);
    auto series = open(shallow.get());
    ASSERT_TRUE(series);
    EXPECT_EQ(readGrey(series.get(), 0), ramp(8, 100, 1));

    const std::pair<int, Structure> depths[] = {
        {3, Structure::Sound}, {kMaxSequenceDepth, Structure::Sound}, {kMaxSequenceDepth + 1, Structure::Nested}, {5000, Structure::Nested}};
    for (const auto& [depth, structure] : depths) {
        const fs::path file = root / ("depth" + std::to_string(depth) + ".dcm");
        writeNestedSequences(file, depth);
        EXPECT_EQ(fileStructure(file.string()), structure) << depth;
    }

    fs::create_directories(root / "mixed");
    writeNestedSequences(root / "mixed" / "IM1", 5000);
    ASSERT_TRUE(slice("1.2.3", 0, 1).write(root / "mixed" / "IM2"));
    StudyPtr alone(kvdicom_scan_counted((root / "mixed" / "IM1").c_str(), &unreadable));
    EXPECT_FALSE(alone);
    EXPECT_EQ(unreadable, 1);
    StudyPtr mixed(kvdicom_scan_counted((root / "mixed").c_str(), &unreadable));
    ASSERT_TRUE(mixed);
    ASSERT_EQ(kvdicom_study_series_count(mixed.get()), 1);
    EXPECT_EQ(entryOf(mixed.get(), 0).files, 1);
    EXPECT_EQ(unreadable, 1);
    EXPECT_FALSE(scan(root / "mixed" / "IM1")) << "the plain scan finds nothing there either";
}
