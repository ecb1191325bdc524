#pragma once
// What the studio leaves in the private runtime folder when it is killed (the Stream Deck
// handshake with its port and token, the single-instance lock and the show-request socket) is
// removed at once by a small process that outlives it: it waits for the studio's end of a pipe
// to close, which happens however the studio ends. That process is a program of its own
// (korvessa-runtime-janitor, beside the studio), so that it carries none of the studio's
// libraries; the studio's own executable still does the same when started with the argument.

#include <filesystem>
#include <span>
#include <string>

namespace korvessa::RuntimeJanitor {

inline constexpr const char* argument = "--runtime-janitor";
inline constexpr const char* programName = "korvessa-runtime-janitor";

// The files the janitor removes after its studio.
struct Files {
    std::filesystem::path handshake;
    std::filesystem::path lock;
    std::filesystem::path socket;
};

// The studio's side: starts the janitor for this process (once; main thread). Never waited for.
void start();

// The janitor's side: the process's whole life. Returns its exit status. The files come from
// the arguments ("--files <handshake> <lock> <socket>"), else from `defaults`; with neither,
// the janitor has nothing to do and returns 2.
int run(std::span<const std::string> arguments, const Files* defaults);
// The studio executable's janitor: the files the studio itself names.
int run(std::span<const std::string> arguments);

// What the janitor does once studio `pid` is gone: removes the handshake that names it, and
// the lock it held (taken first, so that a studio started since keeps its own) with its socket.
void cleanUpAfter(int pid, const Files& files);
void cleanUpAfter(int pid);

} // namespace korvessa::RuntimeJanitor
