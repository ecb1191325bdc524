// The C boundary as the player binds it: structure layouts, presets, null handles and the
// quick DICOM test used by the media library.

#include "DicomReader/kvdicom.h"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>

namespace {

TEST(DicomInterface, StructuresHaveThePlayersLayout)
{
    EXPECT_EQ(sizeof(kvdicom_series_entry), 232u);
    EXPECT_EQ(alignof(kvdicom_series_entry), 4u);
    const std::pair<std::size_t, std::size_t> entry[] = {
        {offsetof(kvdicom_series_entry, uid), 0},       {offsetof(kvdicom_series_entry, modality), 72},
        {offsetof(kvdicom_series_entry, description), 88}, {offsetof(kvdicom_series_entry, frames), 216},
        {offsetof(kvdicom_series_entry, columns), 220}, {offsetof(kvdicom_series_entry, rows), 224},
        {offsetof(kvdicom_series_entry, files), 228},
    };
    for (const auto& [actual, expected] : entry)
        EXPECT_EQ(actual, expected);

    EXPECT_EQ(sizeof(kvdicom_series_info), 296u);
    EXPECT_EQ(alignof(kvdicom_series_info), 8u);
    const std::pair<std::size_t, std::size_t> info[] = {
        {offsetof(kvdicom_series_info, frames), 0},          {offsetof(kvdicom_series_info, columns), 4},
        {offsetof(kvdicom_series_info, rows), 8},            {offsetof(kvdicom_series_info, colour), 12},
        {offsetof(kvdicom_series_info, stored_mask), 16},    {offsetof(kvdicom_series_info, sign_bit), 20},
        {offsetof(kvdicom_series_info, slope), 24},          {offsetof(kvdicom_series_info, intercept), 32},
        {offsetof(kvdicom_series_info, has_window), 40},     {offsetof(kvdicom_series_info, reserved0), 44},
        {offsetof(kvdicom_series_info, window_center), 48},  {offsetof(kvdicom_series_info, window_width), 56},
        {offsetof(kvdicom_series_info, auto_center), 64},    {offsetof(kvdicom_series_info, auto_width), 72},
        {offsetof(kvdicom_series_info, min_value), 80},      {offsetof(kvdicom_series_info, max_value), 88},
        {offsetof(kvdicom_series_info, inverted), 96},       {offsetof(kvdicom_series_info, reserved1), 100},
        {offsetof(kvdicom_series_info, frame_rate), 104},    {offsetof(kvdicom_series_info, modality), 112},
        {offsetof(kvdicom_series_info, description), 128},   {offsetof(kvdicom_series_info, spacing_kind), 256},
        {offsetof(kvdicom_series_info, reserved2), 260},     {offsetof(kvdicom_series_info, row_spacing), 264},
        {offsetof(kvdicom_series_info, column_spacing), 272}, {offsetof(kvdicom_series_info, slice_thickness), 280},
        {offsetof(kvdicom_series_info, slice_spacing), 288},
    };
    for (const auto& [actual, expected] : info)
        EXPECT_EQ(actual, expected);
}

TEST(DicomInterface, PresetsAreTheFixedTable)
{
    const struct {
        const char* name;
        double center, width;
    } expected[] = {{"Brain", 40, 80},        {"Subdural", 75, 215}, {"Stroke", 40, 40}, {"Soft tissue", 40, 400},
                    {"Mediastinum", 50, 350}, {"Lung", -600, 1500},  {"Liver", 60, 150}, {"Bone", 400, 1800}};
    int32_t index = 0;
    const char* name = nullptr;
    double center = 0, width = 0;
    while (kvdicom_preset(index, &name, &center, &width)) {
        ASSERT_LT(index, 8);
        EXPECT_STREQ(name, expected[index].name);
        EXPECT_EQ(center, expected[index].center);
        EXPECT_EQ(width, expected[index].width);
        ++index;
    }
    EXPECT_EQ(index, 8);

    for (int32_t outside : {8, -1, INT32_MIN}) {
        name = "unchanged";
        center = width = 7;
        EXPECT_EQ(kvdicom_preset(outside, &name, &center, &width), 0);
        EXPECT_STREQ(name, "unchanged");
        EXPECT_EQ(center, 7);
        EXPECT_EQ(width, 7);
    }
    EXPECT_EQ(kvdicom_preset(5, nullptr, nullptr, nullptr), 1);
}

TEST(DicomInterface, NullHandlesAndOutputsAreHarmless)
{
    EXPECT_EQ(kvdicom_scan(nullptr), nullptr);
    EXPECT_EQ(kvdicom_scan(""), nullptr);
    int32_t unreadable = -1;
    EXPECT_EQ(kvdicom_scan_counted(nullptr, &unreadable), nullptr);
    EXPECT_EQ(unreadable, 0);
    EXPECT_EQ(kvdicom_scan_counted("", nullptr), nullptr);
    EXPECT_EQ(kvdicom_study_series_count(nullptr), 0);
    kvdicom_study_free(nullptr);
    kvdicom_close(nullptr);

    kvdicom_series_entry entry;
    std::memset(&entry, 0xAB, sizeof entry);
    kvdicom_study_series(nullptr, 0, &entry);
    for (std::size_t i = 0; i < sizeof entry; ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(&entry)[i], 0) << i;
    kvdicom_study_series(nullptr, 0, nullptr);

    char error[8];
    std::strcpy(error, "seven");
    EXPECT_EQ(kvdicom_open(nullptr, 0, error, 5), nullptr);
    EXPECT_STREQ(error, "No p") << "cut to the buffer less one byte";
    EXPECT_EQ(kvdicom_open(nullptr, 0, nullptr, 0), nullptr);

    kvdicom_series_info info;
    std::memset(&info, 0xCD, sizeof info);
    kvdicom_info_get(nullptr, &info);
    for (std::size_t i = 0; i < sizeof info; ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(&info)[i], 0) << i;
    kvdicom_info_get(nullptr, nullptr);

    uint8_t frame[4];
    EXPECT_EQ(kvdicom_read_frame(nullptr, 0, frame, sizeof frame), 0u);
    double location = 3;
    EXPECT_EQ(kvdicom_frame_location(nullptr, 0, &location), 0);
    EXPECT_EQ(location, 3);
    char text[4] = "abc";
    EXPECT_EQ(kvdicom_dump(nullptr, 0, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
}

TEST(DicomInterface, LooksLikeDicomByMarkerOrName)
{
    const auto dir = korvessa::test::makeTempDir("looks");
    auto write = [&](const char* name, std::size_t size, bool marker) {
        std::string bytes(size, '\0');
        if (marker && size >= 132)
            bytes.replace(128, 4, "DICM");
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    const struct {
        std::string path;
        int32_t expected;
    } cases[] = {
        {write("marked.bin", 200, true), 1},
        {write("exactly132", 132, true), 1},
        {write("unmarked.bin", 200, false), 0},
        {write("short.bin", 100, false), 0},
        {write("short.DCM", 10, false), 1},
        {write("named.dicom", 0, false), 1},
        {write("named.Dic", 0, false), 1},
        {write("named.ima", 200, false), 0},
        {(dir / "missing.dcm").string(), 0},
        {dir.string(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvdicom_looks_like_dicom(c.path.c_str()), c.expected) << c.path;
    std::filesystem::create_directory(dir / "folder.dcm");
    EXPECT_EQ(kvdicom_looks_like_dicom((dir / "folder.dcm").c_str()), 0);
    EXPECT_EQ(kvdicom_looks_like_dicom(nullptr), 0);
}

} // namespace

namespace {

bool mapsHold(const char* name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

// GDCM's libraries and dictionaries belong in the worker alone: the studio's memory holds none.
TEST(DicomInterface, TheReadingProcessNeverLoadsGdcm)
{
    EXPECT_FALSE(mapsHold("libgdcm"));
    const auto folder = korvessa::test::makeTempDir("no-gdcm");
    std::ofstream(folder / "not.dcm") << "not a DICOM file";
    kvdicom_study* study = kvdicom_scan(folder.c_str());
    kvdicom_study_free(study);
    EXPECT_FALSE(mapsHold("libgdcm"));
}

} // namespace
