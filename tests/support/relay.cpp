/*
 * Passes bytes between X clients and a local server, holding each piece back for a set delay and
 * counting the traffic both ways. The constructor finds a free display port and starts one thread,
 * which owns the connections and does all the socket work in Run. Each pass waits in poll, accepts
 * at most one client, then moves bytes through Take and Give in both directions. The test's side
 * shares only atomics with that loop and wakes it through an eventfd.
 */
#include "tests/support/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

namespace tagomat::test {
namespace {

using Clock = std::chrono::steady_clock;

// The X ports a relay may take: clear of the numbers Xvfb hands out from
// the bottom.
constexpr int kFirstDisplay = 300;
constexpr int kLastDisplay = 900;
// Display N listens on TCP port 6000 + N, so display 345 is port 6345.
constexpr int kXPortBase = 6000;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One read's worth of bytes, kept until due; sent marks how far a partial write got.
struct Chunk {
  Clock::time_point due;
  std::vector<char> bytes;
  std::size_t sent = 0;
};

// One direction of one connection: what came in and waits to go out.
struct Direction {
  // Both descriptors are borrowed from the Connection that holds this direction, which closes
  // them.
  int from;
  int to;
  std::atomic<std::uint64_t>* counter;
  std::deque<Chunk> waiting;
  bool ended = false;  // the sending side closed
};

struct Connection {
  UniqueFd client;
  UniqueFd server;
  Direction up;    // client to server
  Direction down;  // server to client
  bool done = false;
};

// Reads what has come; false when the side closed or failed.
bool Take(Direction& direction, std::chrono::milliseconds delay) {
  char buffer[65536];
  const ssize_t count = read(direction.from, buffer, sizeof buffer);
  // Take runs on every open direction in each pass, whether or not poll reported it, so finding
  // nothing to read is normal.
  if (count < 0)
    return errno == EAGAIN || errno == EINTR;
  if (count == 0)
    return false;
  // Bytes are counted on arrival, before the delay, not on delivery.
  direction.counter->fetch_add(static_cast<std::uint64_t>(count));
  direction.waiting.push_back(
      Chunk{Clock::now() + delay, std::vector<char>(buffer, buffer + count), 0});
  return true;
}

// Writes what is due; false when the receiving side failed.
bool Give(Direction& direction) {
  const auto now = Clock::now();
  // Only the front is examined, so bytes leave in the order they came even if a shorter delay
  // makes a later chunk due sooner.
  while (!direction.waiting.empty() && direction.waiting.front().due <= now) {
    Chunk& chunk = direction.waiting.front();
    const ssize_t count =
        write(direction.to, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent);
    if (count < 0)
      return errno == EAGAIN || errno == EINTR;
    chunk.sent += static_cast<std::size_t>(count);
    // The socket took only part of the chunk; it stays in front and the next pass continues from
    // sent.
    if (chunk.sent < chunk.bytes.size())
      return true;
    direction.waiting.pop_front();
  }
  return true;
}

bool Drained(const Direction& direction) {
  return direction.ended && direction.waiting.empty();
}

}  // namespace

ByteRelay::ByteRelay(int serverPort, std::chrono::milliseconds delay)
    : m_serverPort(serverPort), m_delayMs(static_cast<long>(delay.count())) {
  // Starting at an offset taken from the process id makes test processes running side by side less
  // likely to try the same port first. Process 12345 begins at 300 + 45 = 345. A port already
  // taken moves the search on to the next.
  for (int display = kFirstDisplay + getpid() % 100; display <= kLastDisplay; ++display) {
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid())
      return;
    sockaddr_in address = Loopback(kXPortBase + display);
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 8) != 0)
      continue;
    m_listener = std::move(listener);
    m_displayName = "127.0.0.1:" + std::to_string(display);
    break;
  }
  // With no port found there is no thread, and the destructor has nothing to wake or join.
  if (!m_listener.valid())
    return;
  m_wake = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  m_thread = std::thread([this] { Run(); });
}

ByteRelay::~ByteRelay() {
  // The flag is set before the wake-up, so the thread finds it when poll returns. Without the
  // eventfd an idle poll would sleep with no time-out and the join would hang.
  m_stop = true;
  if (m_wake.valid()) {
    std::uint64_t one = 1;
    if (write(m_wake.get(), &one, sizeof one) < 0)
      std::perror("relay wake");
  }
  if (m_thread.joinable())
    m_thread.join();
}

void ByteRelay::Run() {
  std::vector<std::unique_ptr<Connection>> connections;
  while (!m_stop) {
    std::vector<pollfd> waits{{m_listener.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    auto soonest = Clock::time_point::max();
    for (auto& connection : connections) {
      for (Direction* direction : {&connection->up, &connection->down}) {
        short events = direction->ended ? 0 : POLLIN;
        waits.push_back({direction->from, events, 0});
        if (!direction->waiting.empty()) {
          soonest = std::min(soonest, direction->waiting.front().due);
          // Writability is asked for only once the front chunk is due; a socket with room would
          // otherwise end every poll at once during the delay.
          if (direction->waiting.front().due <= Clock::now())
            waits.push_back({direction->to, POLLOUT, 0});
        }
      }
    }
    int timeout = -1;
    if (soonest != Clock::time_point::max()) {
      // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give 0 and spin until the
      // chunk is due.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now());
      timeout = static_cast<int>(std::max<long>(left.count(), 0));
    }
    poll(waits.data(), waits.size(), timeout);

    if (waits[0].revents & POLLIN) {
      UniqueFd client(accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      UniqueFd server(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address = Loopback(m_serverPort);
      if (client.valid() && server.valid() &&
          connect(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // Set only after connect, which is meant to block here until the server has accepted or
        // refused.
        fcntl(server.get(), F_SETFL, O_NONBLOCK);
        NoDelay(client.get());
        NoDelay(server.get());
        auto connection = std::make_unique<Connection>();
        // The raw descriptor numbers are copied before the owners move into the connection; moving
        // an owner leaves the number itself unchanged.
        connection->up = Direction{client.get(), server.get(), &m_toServer, {}, false};
        connection->down = Direction{server.get(), client.get(), &m_toClients, {}, false};
        connection->client = std::move(client);
        connection->server = std::move(server);
        connections.push_back(std::move(connection));
      }
    }
    for (auto& connection : connections) {
      for (Direction* direction : {&connection->up, &connection->down}) {
        if (!direction->ended && !Take(*direction, std::chrono::milliseconds(m_delayMs.load())))
          direction->ended = true;
        if (!Give(*direction))
          connection->done = true;
      }
      // A side that closed is closed on the other once its bytes are out.
      if (Drained(connection->up) || Drained(connection->down))
        connection->done = true;
    }
    // Removed after the loop so its iteration stays valid; destroying a connection closes both
    // sockets.
    std::erase_if(connections, [](const auto& connection) { return connection->done; });
  }
}

}  // namespace tagomat::test
