#include "Platform/GL/GLTurn.hpp"

#include <atomic>
#include <mutex>

namespace korvessa {

namespace {

std::mutex& turn() {
    static std::mutex* lock = new std::mutex();  // threads may still draw while statics go
    return *lock;
}

thread_local int depth = 0;
std::atomic<std::uint64_t> strayCount {0};

} // namespace

GLTurn::GLTurn() {
    if (depth++ == 0) turn().lock();
}

GLTurn::~GLTurn() {
    if (--depth == 0) turn().unlock();
}

GLTurn::Release::Release() : depth_(depth) {
    if (depth_ > 0) turn().unlock();
    depth = 0;
}

GLTurn::Release::~Release() {
    if (depth_ > 0) turn().lock();
    depth = depth_;
}

bool GLTurn::held() { return depth > 0; }

void GLTurn::expectHeld() {
    if (depth == 0) strayCount.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t GLTurn::strays() { return strayCount.load(std::memory_order_relaxed); }

} // namespace korvessa
