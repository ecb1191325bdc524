#include "Platform/FileSaver.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/SaveTrouble.hpp"

#include <utility>

namespace korvessa {

FileSaver::FileSaver(std::string label, std::string document)
    : document_(std::move(document)), queue_(std::make_unique<DispatchQueue>(std::move(label), QoS::utility)) {}

FileSaver::~FileSaver() {
    flush();
    queue_.reset();
}

void FileSaver::write(const std::filesystem::path& file, std::string text) {
    bool first;
    {
        std::lock_guard hold(lock_);
        first = waiting_.empty();
        waiting_[file] = std::move(text);
    }
    // One drain at a time takes everything waiting; a later write finds the list empty again.
    if (first) queue_->async([this] { drain(); });
}

void FileSaver::flush() {
    queue_->sync([] {});
}

void FileSaver::drain() {
    std::map<std::filesystem::path, std::string> taken;
    {
        std::lock_guard hold(lock_);
        taken.swap(waiting_);
    }
    for (const auto& [file, text] : taken) SaveTrouble::write(document_, file, text);
}

} // namespace korvessa
