#include "Support/LossyPath.hpp"

#include "Platform/ChildProcess.hpp"
#include "Support/IpCommand.hpp"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <algorithm>

namespace korvessa::test {

namespace {

int openTun(const char* name) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool enter(const std::string& name) {
    const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

LossyPath::LossyPath(Options options) : options_(std::move(options)) {
    static std::atomic<int> counter{0};
    namespace_ = "korvessa-far-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = "no pipe";
        return;
    }
    if (!ip({"netns", "add", namespace_}, error_)) {
        namespace_.clear();
        return;
    }
    // The devices and the listener are made on a thread of their own, which enters each
    // namespace in turn: the caller's namespace stays as it was.
    std::thread maker([this] {
        const std::string& g = options_.gatewayNamespace;
        if (!enter(g) || (near_ = openTun("kvlossy1")) < 0) {
            error_ = "could not make the gateway's TUN device";
            return;
        }
        gatewayNs_ = ::open(("/run/netns/" + g).c_str(), O_RDONLY | O_CLOEXEC);
        if (!enter(namespace_) || (far_ = openTun("kvlossy0")) < 0) {
            error_ = "could not make the far TUN device";
            return;
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(options_.webSocketPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
            error_ = std::string("could not listen on the far loopback: ") + std::strerror(errno);
    });
    std::string ipError;
    // lo must be up before the listener can be reached; bind works either way.
    ip({"-n", namespace_, "link", "set", "lo", "up"}, ipError);
    maker.join();
    if (!error_.empty())
        return;
    const std::string& g = options_.gatewayNamespace;
    if (!ip({"-n", g, "addr", "add", "10.78.0.1/24", "dev", "kvlossy1"}, error_)
        || !ip({"-n", g, "link", "set", "kvlossy1", "up"}, error_)
        || !ip({"-n", namespace_, "addr", "add", std::string(kFarAddress) + "/24", "dev", "kvlossy0"}, error_)
        || !ip({"-n", namespace_, "link", "set", "kvlossy0", "up"}, error_)
        || !ip({"-n", namespace_, "route", "add", "10.77.0.0/24", "dev", "kvlossy0"}, error_))
        return;
    // The gateway sends from sockets tied to its veth, so a packet for the far side leaves by
    // the veth as if that side were on its link: the veth's peer answers for it (proxy ARP) and
    // forwards what comes, from the gateway's own address, on to the TUN device.
    for (const char* setting : {"net.ipv4.ip_forward=1", "net.ipv4.conf.all.rp_filter=0", "net.ipv4.conf.kvpeer0.rp_filter=0",
                                "net.ipv4.conf.kvpeer0.accept_local=1", "net.ipv4.conf.kvpeer0.proxy_arp=1"})
        if (!ip({"netns", "exec", g, "sysctl", "-q", "-w", setting}, error_))
            return;
    thread_ = std::thread([this] { run(); });
}

LossyPath::~LossyPath() {
    if (thread_.joinable()) {
        const char byte = 1;
        (void)!::write(wake_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : {near_, far_, listener_, gatewayNs_, wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
    std::string ignored;
    if (!namespace_.empty())
        ip({"netns", "delete", namespace_}, ignored);
}

void LossyPath::run() {
    std::mt19937_64 random(0x5EED);
    std::uniform_real_distribution<double> chance(0, 100);
    std::normal_distribution<double> delay(options_.delayMs, options_.jitterMs);
    // Packets on their way: when each is due, where it goes, what it is.
    std::multimap<std::int64_t, std::pair<int, std::vector<std::uint8_t>>> onTheWay;
    // Forwarded WebSocket connections: far socket, gateway socket.
    std::vector<std::pair<int, int>> streams;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {near_, POLLIN, 0}, {far_, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& [a, b] : streams) {
            fds.push_back({a, POLLIN, 0});
            fds.push_back({b, POLLIN, 0});
        }
        int timeout = 100;
        if (!onTheWay.empty())
            timeout = static_cast<int>(std::max<std::int64_t>(0, (onTheWay.begin()->first - nowNs() + 999'999) / 1'000'000));
        ::poll(fds.data(), fds.size(), timeout);
        if (fds[0].revents)
            break;
        const std::int64_t now = nowNs();
        for (int side : {1, 2}) {
            if (!(fds[side].revents & POLLIN))
                continue;
            const int to = side == 1 ? far_ : near_;
            for (;;) {
                const ssize_t got = ::read(fds[side].fd, buffer.data(), buffer.size());
                if (got <= 0)
                    break;
                if (chance(random) < options_.dropPercent) {
                    ++dropped_;
                    continue;
                }
                const double ms = std::max(0.0, options_.jitterMs > 0 ? delay(random) : options_.delayMs);
                onTheWay.emplace(now + static_cast<std::int64_t>(ms * 1e6),
                                 std::pair(to, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got)));
            }
        }
        for (auto it = onTheWay.begin(); it != onTheWay.end() && it->first <= now; it = onTheWay.erase(it)) {
            (void)!::write(it->second.first, it->second.second.data(), it->second.second.size());
            ++carried_;
        }
        if (fds[3].revents & POLLIN) {
            const int far = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (far >= 0) {
                // A socket made while in the gateway's namespace belongs to it.
                int gateway = -1;
                if (::setns(gatewayNs_, CLONE_NEWNET) == 0) {
                    gateway = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in address{};
                    address.sin_family = AF_INET;
                    address.sin_port = htons(static_cast<std::uint16_t>(options_.webSocketPort));
                    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (::connect(gateway, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                        ::close(gateway);
                        gateway = -1;
                    }
                }
                if (gateway >= 0)
                    streams.emplace_back(far, gateway);
                else
                    ::close(far);
            }
        }
        std::set<std::size_t> closed;
        // Only the connections that were polled: one accepted just now has no entry yet.
        const std::size_t polled = (fds.size() - 4) / 2;
        for (std::size_t i = 0; i < polled; ++i) {
            for (int half = 0; half < 2; ++half) {
                const pollfd& ready = fds[4 + 2 * i + half];
                if (!(ready.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const int to = half == 0 ? streams[i].second : streams[i].first;
                const ssize_t got = ::read(ready.fd, buffer.data(), buffer.size());
                bool ok = got > 0;
                for (ssize_t sent = 0; ok && sent < got;) {
                    const ssize_t wrote = ::write(to, buffer.data() + sent, std::size_t(got - sent));
                    ok = wrote > 0;
                    sent += std::max<ssize_t>(wrote, 0);
                }
                if (!ok)
                    closed.insert(i);
            }
        }
        for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
            ::close(streams[*it].first);
            ::close(streams[*it].second);
            streams.erase(streams.begin() + std::ptrdiff_t(*it));
        }
    }
    for (const auto& [a, b] : streams) {
        ::close(a);
        ::close(b);
    }
}

} // namespace korvessa::test
