#pragma once
// Writes whole files (Paths::writeFileAtomically, which waits for the disk) on a queue of its
// own, so that a save asked for on the main thread never holds it: a burst of saves of one file
// writes only its newest text. What was handed over is written before the saver goes, and at
// the end of main (DispatchQueue::finishAll) for a saver that is never destroyed. A write that
// fails is told and tried again later through SaveTrouble, under the saver's document name.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace korvessa {

class DispatchQueue;

class FileSaver {
public:
    // `document` names what it saves to the user ("pads", "jingles").
    FileSaver(std::string label, std::string document);
    ~FileSaver();
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;

    // Any thread. The text replaces whatever of `file` is still waiting.
    void write(const std::filesystem::path& file, std::string text);
    // Waits until everything handed over so far is written (or failed). Not on the saver's queue.
    void flush();

private:
    void drain();

    std::string document_;
    std::mutex lock_;
    std::map<std::filesystem::path, std::string> waiting_;
    std::unique_ptr<DispatchQueue> queue_;
};

} // namespace korvessa
