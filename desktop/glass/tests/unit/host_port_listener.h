#pragma once
// A listening socket of the test's own on the host port, so the probe and lsof have something
// real to find. -1 when another program holds the port: ctest runs the unit tests in a network
// namespace of their own (tests/private_network.sh), where that cannot happen, so a caller fails
// with PORT_TAKEN rather than skip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host_supervisor.h"

inline int listen_on_host_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(glass::HOST_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline constexpr const char* PORT_TAKEN =
    "port 8840 is taken by another program; run this test through tests/private_network.sh "
    "(as ctest does), where the port is its own";
