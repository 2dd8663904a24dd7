// The controller in-process: concurrent stops, and stop signals around its lifetime.
#include "app/App.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "net/Transfer.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

namespace dovrin {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> ArgsFor(const test::TTempDir& AFolder, uint16_t AUdpPort) {
  return {"--folder",   AFolder.Path(),           "--name",     "unit-app",
          "--udp-port", std::to_string(AUdpPort), "--tcp-port", std::to_string(AUdpPort + 1)};
}

uint16_t NextPorts() {
  static std::atomic<uint16_t> next{static_cast<uint16_t>(40000 + (::getpid() % 1000) * 8)};
  return next.fetch_add(2);
}

// Until the transfer server answers, the controller is still starting.
bool ServerAnswers(uint16_t ATcpPort) {
  TFileEntries list;
  return FetchFileList("127.0.0.1", ATcpPort, list);
}

TEST(Controller, StopsOnceWhenTwoThreadsStopItAtOnce) {
  test::TTempDir folder;
  folder.WriteFile("a.txt", "a");
  const uint16_t udp = NextPorts();
  TStopRegistry registry;
  TDovrinApp app(ArgsFor(folder, udp), registry);
  std::thread runner([&] { app.Run(); });
  ASSERT_TRUE(test::WaitUntil([&] { return ServerAnswers(udp + 1); }));

  std::thread first([&] { app.Stop(); });
  std::thread second([&] { app.Stop(); });
  first.join();
  second.join();
  runner.join();  // the main loop has seen the stop
  EXPECT_FALSE(ServerAnswers(udp + 1));
  app.Stop();  // and once more, after everything is released
}

std::atomic<int> GUnregisteredSignal{0};

TEST(Controller, AStopSignalReachesTheRegisteredControllerOnly) {
  test::TTempDir folder;
  const uint16_t udp = NextPorts();
  TStopRegistry registry([](int ASignal) { GUnregisteredSignal = ASignal; });
  {
    TDovrinApp app(ArgsFor(folder, udp), registry);
    std::atomic<bool> ran{false};
    std::thread runner([&] {
      app.Run();
      ran = true;
    });
    // The controller registers once its services run; a signal before that finds none.
    EXPECT_TRUE(test::WaitUntil([&] {
      registry.OnStopSignal(SIGINT);  // as the signal thread would
      return ran.load();
    }));
    runner.join();
  }
  GUnregisteredSignal = 0;
  // Once the controller is released, a stop signal no longer reaches it: the process would end
  // as the signal's default action ends it.
  registry.OnStopSignal(SIGTERM);
  EXPECT_EQ(GUnregisteredSignal, SIGTERM);
}

TEST(Controller, AMissingFolderFailsInTheConstructor) {
  test::TTempDir folder;
  TStopRegistry registry;
  try {
    TDovrinApp app({"--folder", folder / "missing"}, registry);
    FAIL() << "constructed";
  } catch (const TFatalError& AError) {
    EXPECT_EQ(std::string(AError.what()), "Folder does not exist: " + (folder / "missing"));
  }
}

}  // namespace
}  // namespace dovrin
