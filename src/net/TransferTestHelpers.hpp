// Helpers shared by the transfer tests: request bytes, a stand-in peer, a download recorder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "net/Protocol.hpp"
#include "net/TransferImpl.hpp"

namespace dovrin::test {

inline constexpr const char* kLoopback = "127.0.0.1";

inline std::string RandomBytes(size_t ACount, uint32_t ASeed) {
  std::mt19937 random(ASeed);
  std::string bytes(ACount, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

inline std::string Le64(int64_t AValue) {
  uint8_t bytes[8];
  StoreLittleEndian(AValue, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), 8);
}

// Command byte, u16 length, path bytes, exactly as a peer writes them.
inline std::string PathRequest(uint8_t ACommand, std::string_view APath, size_t ALength) {
  uint8_t head[3] = {ACommand, 0, 0};
  StoreLittleEndian(static_cast<uint16_t>(ALength), head + 1);
  return std::string(reinterpret_cast<const char*>(head), 3) + std::string(APath);
}
inline std::string PathRequest(uint8_t ACommand, std::string_view APath) {
  return PathRequest(ACommand, APath, APath.size());
}

// A stand-in peer: serves every accepted connection with AServe on one thread.
class TFakeTransferPeer {
 public:
  explicit TFakeTransferPeer(std::function<void(TConnection&)> AServe) : FServe(std::move(AServe)) {
    EXPECT_TRUE(FListener.Open(0));
    FThread = std::thread([this] { Run(); });
  }
  ~TFakeTransferPeer() {
    FListener.Wake();
    FThread.join();
  }
  uint16_t Port() const { return FListener.Port(); }

 private:
  void Run() {
    platform::TTcpSocket socket;
    while (FListener.Accept(socket) == platform::TTcpListener::TAcceptResult::Accepted) {
      socket.SetTimeouts(10000, 10000);
      std::unique_ptr<TConnection> connection = AdoptConnection(std::move(socket), nullptr);
      FServe(*connection);
    }
  }
  std::function<void(TConnection&)> FServe;
  platform::TTcpListener FListener;
  std::thread FThread;
};

// Reads a command 2 request off a fake peer's connection; false for anything else.
inline bool ReadFileRequest(TConnection& AConnection) {
  uint8_t command = 0;
  uint16_t length = 0;
  std::string path(UINT16_MAX, '\0');
  return RecvExact(AConnection, &command, 1) && command == tcGetFile &&
         RecvLittleEndian(AConnection, length) && RecvExact(AConnection, path.data(), length);
}

inline void SendText(TConnection& AConnection, const std::string& ABytes) {
  SendAll(AConnection, ABytes.data(), ABytes.size());
}

struct TDownload {
  bool Result = false;
  std::vector<std::pair<int64_t, int64_t>> Progress;
};

inline TDownload Download(uint16_t APort, const RawUtf8& ARelPath, const std::string& ALocalPath,
                          TCancelToken* ACancel = nullptr) {
  TDownload download;
  download.Result = DownloadFile(
      kLoopback, APort, ARelPath, ALocalPath,
      [&](int64_t ADone, int64_t ATotal) { download.Progress.emplace_back(ADone, ATotal); },
      ACancel);
  return download;
}

}  // namespace dovrin::test
