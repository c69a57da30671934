#pragma once
// Breaking a connection from inside a request handler. cpp-httplib does not hand the socket
// to handlers, so it is found by its two ports among the process's descriptors.

#include <cstdint>

namespace tavra::testing {

// The descriptor of the accepted TCP connection 127.0.0.1:local_port <- peer remote_port, or -1.
int find_connection_socket(int local_port, int remote_port);

// Waits (at most about two seconds) until the peer has acknowledged everything sent, so a
// reset that follows does not throw away bytes the test means the client to see.
void wait_until_sent(int fd);

// Sends a TCP RST at once and leaves the descriptor open but disconnected: the server's own
// later writes fail and it closes the descriptor as usual, so nothing is closed twice.
void reset_connection(int fd);

// Shuts down every accepted connection on the local port, so server threads waiting on an
// idle keep-alive connection end at once when the server stops.
void shutdown_connections(int local_port);

}  // namespace tavra::testing
