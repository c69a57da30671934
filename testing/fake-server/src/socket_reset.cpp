/*
 * Finds and breaks this process's TCP connections by scanning its open descriptors. Each numeric
 * entry under /proc/self/fd is probed with getsockname and getpeername, and only IPv4 sockets on
 * the given local port reach the callback. Finding a socket, waiting for its send queue, resetting
 * it and shutting all down are separate calls.
 */
#include "socket_reset.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace tavra::testing {

namespace {

int port_of(const sockaddr_in& a) { return ntohs(a.sin_port); }

// Calls `fn(fd, peer_port)` for each connected socket whose local port is `local_port`;
// stops when it returns true.
template <class Fn>
void for_each_connection(int local_port, Fn fn) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long fd = std::strtol(name.c_str(), &end, 10);
    // Skips any entry whose name is not entirely digits.
    if (end == name.c_str() || *end != '\0') continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t len = sizeof local;
    // getsockname fails on descriptors that are not sockets, and getpeername on unconnected ones
    // such as the listener, so both act as filters.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    if (local.sin_family != AF_INET || port_of(local) != local_port) continue;
    len = sizeof peer;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (fn(static_cast<int>(fd), port_of(peer))) return;
  }
}

}  // namespace

int find_connection_socket(int local_port, int remote_port) {
  int found = -1;
  for_each_connection(local_port, [&](int fd, int peer_port) {
    if (peer_port != remote_port) return false;
    found = fd;
    return true;
  });
  return found;
}

void shutdown_connections(int local_port) {
  for_each_connection(local_port, [](int fd, int) {
    shutdown(fd, SHUT_RDWR);
    return false;
  });
}

void wait_until_sent(int fd) {
  // 200 rounds of 10 ms bound the wait near two seconds. SIOCOUTQ reports bytes not yet
  // acknowledged, and an ioctl error also ends the wait.
  for (int i = 0; i < 200; ++i) {
    int unacked = 0;
    if (ioctl(fd, SIOCOUTQ, &unacked) != 0 || unacked == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void reset_connection(int fd) {
  // Disconnecting a TCP socket with AF_UNSPEC aborts the connection with a RST.
  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  (void)connect(fd, &unspec, sizeof unspec);
}

}  // namespace tavra::testing
