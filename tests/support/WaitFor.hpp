// Polls a condition until it holds or a generous deadline passes; tests never assert on speed.
#pragma once

#include <chrono>
#include <thread>

namespace dovrin::test {

template <typename TPredicate>
bool WaitUntil(TPredicate APredicate,
               std::chrono::milliseconds ATimeout = std::chrono::milliseconds(20000)) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace dovrin::test
