#include "Platform/PackageKit.hpp"

#include "Platform/SystemLog.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace korvessa {

namespace {

constexpr const char* service = "org.freedesktop.PackageKit";
constexpr const char* transactionInterface = "org.freedesktop.PackageKit.Transaction";

// PackageKit's enumerations, as its D-Bus interface numbers them.
constexpr std::uint32_t infoInstalled = 1;
constexpr std::uint32_t exitSuccess = 1;
constexpr std::uint64_t filterNone = std::uint64_t(1) << 1;
constexpr std::uint64_t onlyTrusted = std::uint64_t(1) << 1;

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;

struct ErrorHolder {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~ErrorHolder() { sd_bus_error_free(&error); }
    std::string text(int r) const {
        return error.message ? std::string(error.message) : std::string("error ") + std::to_string(-r);
    }
};

Error unreachable(const std::string& detail) { return Error {"packagekit.unreachable", detail}; }
Error failed(const std::string& detail) { return Error {"packagekit.failed", detail}; }

Expected<Bus> connect(const std::string& address) {
    sd_bus* raw = nullptr;
    int r = 0;
    if (address.empty()) {
        r = sd_bus_open_system(&raw);
    } else if ((r = sd_bus_new(&raw)) >= 0) {
        if ((r = sd_bus_set_address(raw, address.c_str())) >= 0 && (r = sd_bus_set_bus_client(raw, 1)) >= 0)
            r = sd_bus_start(raw);
        if (r < 0) {
            sd_bus_unref(raw);
            raw = nullptr;
        }
    }
    if (r < 0) return unreachable("bus: error " + std::to_string(-r));
    return Bus(raw);
}

// What one transaction said before it finished.
struct Outcome {
    std::vector<PackageKit::Package> packages;
    std::optional<std::uint32_t> exit;
    std::string errorDetail;
};

int onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& outcome = *static_cast<Outcome*>(data);
    const char* member = sd_bus_message_get_member(message);
    if (!member) return 0;
    const std::string name(member);
    if (name == "Package") {
        std::uint32_t info = 0;
        const char* id = nullptr;
        const char* summary = nullptr;
        if (sd_bus_message_read(message, "uss", &info, &id, &summary) < 0 || !id) return 0;
        const std::string packageId(id);
        outcome.packages.push_back({packageId, packageId.substr(0, packageId.find(';')), info == infoInstalled});
    } else if (name == "ErrorCode") {
        std::uint32_t code = 0;
        const char* details = nullptr;
        if (sd_bus_message_read(message, "us", &code, &details) >= 0)
            outcome.errorDetail = "code " + std::to_string(code) + ": " + (details ? details : "");
    } else if (name == "Finished") {
        std::uint32_t exit = 0, runtime = 0;
        if (sd_bus_message_read(message, "uu", &exit, &runtime) >= 0) outcome.exit = exit;
    }
    return 0;
}

// Makes a transaction, runs `start` on it, and waits for its Finished signal.
template <typename Start>
Expected<Outcome> transact(const std::string& address, std::chrono::milliseconds timeout, const std::vector<std::string>& hints,
                           Start start) {
    auto bus = connect(address);
    if (!bus) return bus.error();
    ErrorHolder error;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus->get(), service, "/org/freedesktop/PackageKit", "org.freedesktop.PackageKit",
                               "CreateTransaction", &error.error, &reply, "");
    if (r < 0) return unreachable("CreateTransaction: " + error.text(r));
    const char* pathText = nullptr;
    r = sd_bus_message_read(reply, "o", &pathText);
    const std::string path = r >= 0 && pathText ? pathText : "";
    sd_bus_message_unref(reply);
    if (path.empty()) return unreachable("CreateTransaction: no transaction");

    Outcome outcome;
    sd_bus_slot* rawSlot = nullptr;
    // The transaction's path is its own, so its signals are told apart by path alone.
    r = sd_bus_match_signal(bus->get(), &rawSlot, nullptr, path.c_str(), transactionInterface, nullptr, onSignal, &outcome);
    if (r < 0) return unreachable("match: error " + std::to_string(-r));
    Slot slot(rawSlot);

    if (!hints.empty()) {
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(bus->get(), &call, service, path.c_str(), transactionInterface, "SetHints") >= 0) {
            std::vector<const char*> raw;
            for (const auto& hint : hints) raw.push_back(hint.c_str());
            raw.push_back(nullptr);
            if (sd_bus_message_append_strv(call, const_cast<char**>(raw.data())) >= 0) {
                ErrorHolder hintError;
                sd_bus_call(bus->get(), call, 0, &hintError.error, nullptr);  // hints are advice only
            }
            sd_bus_message_unref(call);
        }
    }

    ErrorHolder startError;
    r = start(bus->get(), path, &startError.error);
    if (r < 0) return failed(startError.text(r));

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!outcome.exit) {
        r = sd_bus_process(bus->get(), nullptr);
        if (r < 0) return unreachable("process: error " + std::to_string(-r));
        if (r > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return failed("no answer in time");
        r = sd_bus_wait(bus->get(), static_cast<std::uint64_t>(left.count()));
        if (r < 0) return unreachable("wait: error " + std::to_string(-r));
    }
    return outcome;
}

int appendStrings(sd_bus_message* call, const std::vector<std::string>& values) {
    std::vector<const char*> raw;
    for (const auto& value : values) raw.push_back(value.c_str());
    raw.push_back(nullptr);
    return sd_bus_message_append_strv(call, const_cast<char**>(raw.data()));
}

int callWith(sd_bus* bus, const std::string& path, const char* method, std::uint64_t flags,
             const std::vector<std::string>& values, sd_bus_error* error) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, service, path.c_str(), transactionInterface, method);
    if (r >= 0) r = sd_bus_message_append(call, "t", flags);
    if (r >= 0) r = appendStrings(call, values);
    if (r >= 0) r = sd_bus_call(bus, call, 0, error, nullptr);
    sd_bus_message_unref(call);
    return r;
}

} // namespace

PackageKit::PackageKit(std::string busAddress) : busAddress_(std::move(busAddress)) {}

Expected<std::vector<PackageKit::Package>> PackageKit::resolve(const std::vector<std::string>& names,
                                                              std::chrono::milliseconds timeout) const {
    if (names.empty()) return std::vector<Package> {};
    auto outcome = transact(busAddress_, timeout, {}, [&](sd_bus* bus, const std::string& path, sd_bus_error* error) {
        return callWith(bus, path, "Resolve", filterNone, names, error);
    });
    if (!outcome) return outcome.error();
    if (*outcome->exit != exitSuccess) return failed("Resolve: " + outcome->errorDetail);
    return std::move(outcome->packages);
}

Expected<void> PackageKit::install(const std::vector<std::string>& ids, std::chrono::milliseconds timeout) const {
    if (ids.empty()) return {};
    // Interactive: polkit may ask the user for their password.
    auto outcome = transact(busAddress_, timeout, {"interactive=true"},
                            [&](sd_bus* bus, const std::string& path, sd_bus_error* error) {
                                return callWith(bus, path, "InstallPackages", onlyTrusted, ids, error);
                            });
    if (!outcome) return outcome.error();
    if (*outcome->exit != exitSuccess) {
        SystemLog::info("package install refused: " + outcome->errorDetail);
        return failed("InstallPackages: exit " + std::to_string(*outcome->exit) + " " + outcome->errorDetail);
    }
    return {};
}

} // namespace korvessa
