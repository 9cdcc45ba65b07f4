// A relay on 127.0.0.1 between X clients and an X server reached over TCP,
// as a remote desktop puts a link between them: it forwards every byte of
// every connection, counts the bytes each way and can hold them back for a
// delay each way. It listens on an X display's port, so DISPLAY can name it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "control/base/unique_fd.h"

namespace tagomat::test {

class ByteRelay {
 public:
  // Forwards to 127.0.0.1 at serverPort, each byte delay after it came.
  explicit ByteRelay(int serverPort, std::chrono::milliseconds delay = {});
  ~ByteRelay();
  ByteRelay(const ByteRelay&) = delete;
  ByteRelay& operator=(const ByteRelay&) = delete;

  // False when no port could be had.
  bool running() const { return m_listener.valid(); }
  // "127.0.0.1:N": the relay's port is 6000 + N.
  const std::string& displayName() const { return m_displayName; }

  // Bytes that come from now on wait this long before they go on.
  void SetDelay(std::chrono::milliseconds delay) { m_delayMs = delay.count(); }

  // Bytes forwarded so far, from the clients to the server and back.
  std::uint64_t toServer() const { return m_toServer.load(); }
  std::uint64_t toClients() const { return m_toClients.load(); }

 private:
  void Run();

  UniqueFd m_listener;
  UniqueFd m_wake;  // an eventfd that ends the relay's wait
  int m_serverPort;
  std::atomic<long> m_delayMs;
  std::string m_displayName;
  std::atomic<std::uint64_t> m_toServer{0};
  std::atomic<std::uint64_t> m_toClients{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace tagomat::test
