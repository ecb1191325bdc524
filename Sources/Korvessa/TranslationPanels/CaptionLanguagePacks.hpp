#pragma once
// The small panel that makes a missing translation pair usable: it installs the pair's package
// through PackageKit (which asks the user's authorization itself) while showing a spinner, then
// reports back. One panel is open at a time. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace korvessa {

class PackageKit;

class CaptionLanguagePacks {
public:
    // The package that carries a pair, none when no package does.
    using PackageOf = std::function<std::optional<std::string>(const std::string& from, const std::string& to)>;

    // `packages`: PackageKit on the system bus when null; `packageOf`: the distribution's
    // Apertium pairs when empty.
    explicit CaptionLanguagePacks(std::shared_ptr<const PackageKit> packages = nullptr, PackageOf packageOf = {});
    ~CaptionLanguagePacks();
    CaptionLanguagePacks(const CaptionLanguagePacks&) = delete;
    CaptionLanguagePacks& operator=(const CaptionLanguagePacks&) = delete;

    // Whether some package carries the pair at all; answers at once.
    bool packaged(const std::string& from, const std::string& to) const;
    // Asks PackageKit, off the main thread, whether the pair's package exists and is not
    // installed yet; `answer` runs on the main thread.
    void checkInstallable(const std::string& from, const std::string& to, std::function<void(bool)> answer) const;

    // Opens the panel for the pair, closing one that is open. `done` runs on the main thread
    // once the install has ended, whether it succeeded or not; the pair is looked for afresh
    // before it runs.
    void download(const std::string& from, const std::string& to, std::function<void()> done);

    // The panel now open, if any.
    QWidget* panel() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace korvessa
