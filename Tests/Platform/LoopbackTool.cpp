// The second process of the loopback server tests: a server under a low descriptor limit.
//   korvessa-loopback-tool <port> <descriptor limit>   prints "ready" once listening, answers
//                                                       every request "ok", ends with its input
#include "Platform/LoopbackHTTP.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: korvessa-loopback-tool <port> <descriptor limit>\n";
        return 2;
    }
    korvessa::LoopbackHTTPServer server("loopback.tool", [](std::string_view received) {
        if (received.find("\r\n\r\n") == std::string_view::npos) return korvessa::LoopbackHTTPServer::Answer {};
        return korvessa::LoopbackHTTPServer::Answer::respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    });
    const auto bound = server.bind(static_cast<std::uint16_t>(std::stoi(argv[1])));
    if (!bound.ready) {
        std::cerr << bound.message << "\n";
        return 1;
    }
    const rlimit limit {std::stoul(argv[2]), std::stoul(argv[2])};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    std::cout << "ready" << std::endl;
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {}
    return 0;
}
