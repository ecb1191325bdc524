// The names in the recordings folder and in the replay buffer's folder, as the program reads
// them from disk: the input lists entries (a kind byte, then a name, zero-separated) made in a
// private folder; the last entry is the new name a user types.
//   recordings: the folder's movies listed and ordered, a rename that must stay in the folder,
//               a move to the trash that must refuse anything not directly inside it
//   replay: the segments named in the folder put in order, and a save's movie name reserved
//           in a folder that already holds such names

#include "Korvessa/Recordings/RecordingsFolder.hpp"
#include "KorvessaCore/Recording/ReplayJoin.hpp"

#include "FuzzFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <QString>

#include <set>

using namespace korvessa;
namespace fs = std::filesystem;

namespace {

fs::path root, folder;

struct Entry {
    std::uint8_t kind;
    std::string name;
};

std::vector<Entry> entries(const std::uint8_t* data, std::size_t size)
{
    std::vector<Entry> out;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start < input.size() && out.size() < 24) {
        const auto end = std::min(input.find('\0', start), input.size());
        const auto piece = input.substr(start, end - start);
        if (!piece.empty())
            out.push_back({std::uint8_t(piece[0]), std::string(piece.substr(1))});
        start = end + 1;
    }
    return out;
}

// Makes the entry under its name (when the file system takes it): a file of some size and date,
// a folder, a link, or a link to a file outside.
void make(const Entry& entry)
{
    if (entry.name.empty() || entry.name.find('/') != std::string::npos || entry.name == "." || entry.name == "..")
        return;
    const auto path = folder / entry.name;
    switch (entry.kind % 4) {
    case 0:
    case 1: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        (void)::ftruncate(fd, off_t(entry.kind) * 1000);
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(entry.kind) * 86400 * 97, 0}};
        ::futimens(fd, times);
        ::close(fd);
        break;
    }
    case 2:
        ::mkdir(path.c_str(), 0700);
        break;
    case 3:
        (void)::symlink((root / "outside.mov").c_str(), path.c_str());
        break;
    }
}

void recordings(const std::vector<Entry>& list)
{
    const auto found = RecordingsFolder::scan(folder);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& file = found[i];
        FUZZ_CHECK(file.url.parent_path() == folder && file.url.filename() == file.name);
        FUZZ_CHECK(!file.name.empty() && file.name[0] != '.');
        struct stat st {};
        FUZZ_CHECK(::lstat(file.url.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        (void)RecordingsFolder::stampedDate(file.url.stem().string());
        (void)RecordingsFolder::thumbnailKey(file);
        if (i > 0 && found[i - 1].date == file.date) {
            const QString a = QString::fromStdString(found[i - 1].name), b = QString::fromStdString(file.name);
            FUZZ_CHECK(RecordingsFolder::compareNames(a, b) >= 0);
            FUZZ_CHECK(RecordingsFolder::compareNames(a, b) == -RecordingsFolder::compareNames(b, a));
        }
    }
    if (found.empty() || list.empty())
        return;
    // The name the user typed, for the first movie: it stays in the folder or is refused.
    const QString stem = QString::fromStdString(list.back().name);
    if (const auto target = RecordingsFolder::rename(found.front().url, stem)) {
        FUZZ_CHECK(target->parent_path() == folder);
        FUZZ_CHECK(fs::exists(fs::symlink_status(*target)));
    }
    // Anything not directly inside the folder is refused; the link's target stays where it is.
    for (const auto& outside : {root / "outside.mov", folder / ".." / "outside.mov", folder / "sub" / ".." / "x.mov"})
        FUZZ_CHECK(!RecordingsFolder::moveToTrash(folder, outside));
    FUZZ_CHECK(fs::exists(root / "outside.mov"));
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_symlink())
            FUZZ_CHECK(!RecordingsFolder::moveToTrash(folder, entry.path()));
    }
    FUZZ_CHECK(fs::exists(root / "outside.mov"));
}

void replay()
{
    std::vector<fs::path> a, b;
    for (const auto& entry : fs::directory_iterator(folder))
        (a.size() <= b.size() ? a : b).push_back(entry.path());
    const auto ordered = ReplayJoin::segmentOrder(a, b);
    FUZZ_CHECK(ordered.size() <= a.size() + b.size());
    std::set<fs::path> once(ordered.begin(), ordered.end());
    FUZZ_CHECK(once.size() == ordered.size());
    // A save into the folder never replaces what is there.
    const auto before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    const auto outcome = ReplayJoin::join({}, 30, folder, time_t(1700000000));
    FUZZ_CHECK(!outcome.file && std::distance(fs::directory_iterator(folder), fs::directory_iterator()) == before);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    root = fuzz::privateFolder("recordings");
    folder = root / "Movies";
    // The trash lives beside, in the same file system.
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    av_log_set_level(AV_LOG_QUIET);
    if (fuzz::seedFolder()) {
        // Names the program makes: recordings, their second takes, replays and segments.
        using namespace std::string_literals;
        fuzz::writeSeed("program-names", "",
                        "\x01Korvessa 2026-12-17 05-40-00.mov\0\x02Korvessa 2026-12-17 05-40-00 2.mov\0"
                        "\x05Korvessa Replay 2026-12-17 05-41-09.mov\0\x00notes.txt\0\x06.hidden.mov\0"
                        "\x02Interview"s);
        fuzz::writeSeed("segments", "", "\x01part-1.mov\0\x01part-2.mov\0\x01part-10.mov\0\x02part-3.mov\0\x03link.mov\0\x01take two"s);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::emptyFolder(root);
    fs::create_directories(folder);
    {
        const int fd = ::open((root / "outside.mov").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ::close(fd);
    }
    const auto list = entries(data, size);
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        make(list[i]);
    recordings(list);
    replay();
    return 0;
}
