#include "Platform/FileURL.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvessa {
namespace {

TEST(FileURL, EncodesPathsAsPeersReadThem) {
    const struct {
        const char* path;
        const char* address;
    } cases[] = {
        {"/plain/a.png", "file:///plain/a.png"},
        {"/a b/ü#?.wav", "file:///a%20b/%C3%BC%23%3F.wav"},
        {"/home/a b/ç#1.png", "file:///home/a%20b/%C3%A7%231.png"},
        // A percent sign must never survive as an escape of its own.
        {"/x/100%/y%41", "file:///x/100%25/y%2541"},
        // Path characters RFC 3986 allows stay as they are.
        {"/k/it's (1)+[2]=&;,@:~!$*", "file:///k/it's%20(1)+%5B2%5D=&;,@:~!$*"},
        {"/t/tab\there\nnew", "file:///t/tab%09here%0Anew"},
        {"/q/\"<>\\^`{|}", "file:///q/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        // Dots and doubled slashes are normalised before encoding.
        {"/a/./b/../c//d.mov", "file:///a/c/d.mov"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileURL::encode(c.path), c.address) << c.path;
}

TEST(FileURL, RelativePathsAreTakenAgainstTheWorkingFolder) {
    const auto expected = FileURL::encode(std::filesystem::current_path() / "clip.mov");
    EXPECT_EQ(FileURL::encode("clip.mov"), expected);
    EXPECT_EQ(expected.rfind("file:///", 0), 0u);
}

} // namespace
} // namespace korvessa
