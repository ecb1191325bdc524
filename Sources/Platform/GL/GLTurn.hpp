#pragma once
// The process's turn at OpenGL: every stretch of OpenGL calls, on any context and thread, holds
// it. Mesa's software renderer (llvmpipe, 22.3 on Debian 12) checks whether a texture is still in
// use by walking every context's pending work, without that context's lock, whenever any context
// binds, reads, writes or copies a texture; a second thread changing its own pending work meanwhile
// crashes the process. Waits for the renderer (fences, a reader's hand-back) are made outside the
// turn with Release. Reentrant on one thread.

#include <cstdint>

namespace korvessa {

class GLTurn {
public:
    GLTurn();
    ~GLTurn();
    GLTurn(const GLTurn&) = delete;
    GLTurn& operator=(const GLTurn&) = delete;

    // Gives the turn up for a wait (all of the thread's holds) and takes it again after.
    class Release {
    public:
        Release();
        ~Release();
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;

    private:
        int depth_;
    };

    // Whether the calling thread holds the turn.
    static bool held();
    // Notes an OpenGL stretch reached without the turn (a fault); counted for the tests.
    static void expectHeld();
    static std::uint64_t strays();
};

} // namespace korvessa
