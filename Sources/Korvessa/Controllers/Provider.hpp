#pragma once
// The base of the studio's provider interfaces. A concern whose subsystem is not in this build
// keeps a stand-in: neutral answers and `available()` false, so the launch can name it once.

#include <memory>

namespace korvessa {

class ProgramProvider {
public:
    virtual ~ProgramProvider() = default;
    // False for the stand-in of a concern that is not in this build.
    virtual bool available() const { return true; }
};

// The stand-in of a concern not in this build.
template <typename Provider>
std::shared_ptr<Provider> missingProvider() {
    struct Missing final : Provider {
        bool available() const override { return false; }
    };
    return std::make_shared<Missing>();
}

} // namespace korvessa
