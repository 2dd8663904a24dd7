// The warning lines about ports and names: their exact text, and what real services report.
#include "net/ServiceWarnings.hpp"

#include <gtest/gtest.h>

#include "net/DiscoveryTestHelpers.hpp"
#include "platform/TcpSocket.hpp"
#include "platform/UdpSocket.hpp"
#include "support/TempDir.hpp"

namespace dovrin {
namespace {

using platform::TSocketError;
using platform::TSocketErrorKind;

TEST(ServiceWarnings, NameThePortTheCauseAndWhatDoesNotWork) {
  const TSocketError inUse{TSocketErrorKind::InUse, "Address already in use"};
  const TSocketError denied{TSocketErrorKind::NotPermitted, "Permission denied"};
  const TSocketError other{TSocketErrorKind::Other, "Cannot assign requested address"};
  const TSocketError none;
  struct Case {
    RawUtf8 Text;
    RawUtf8 Expected;
  };
  const Case cases[] = {
      {TcpPortWarning(7732, inUse),
       "⚠ TCP port 7732 is in use: peers cannot pull from this computer. Another copy running? "
       "Choose --tcp-port"},
      {TcpPortWarning(80, denied),
       "⚠ TCP port 80 cannot be opened (not permitted): peers cannot pull from this computer. "
       "Choose --tcp-port"},
      {TcpPortWarning(7732, other),
       "⚠ TCP port 7732 cannot be opened (Cannot assign requested address): peers cannot pull "
       "from this computer. Choose --tcp-port"},
      {TcpPortWarning(7732, none), ""},
      {UdpPortWarning(7731, inUse),
       "⚠ UDP port 7731 is in use: this computer cannot find peers or be found. Another copy "
       "running? Choose --udp-port"},
      {UdpPortWarning(53, denied),
       "⚠ UDP port 53 cannot be opened (not permitted): this computer cannot find peers or be "
       "found. Choose --udp-port"},
      {UdpPortWarning(7731, none), ""},
      {NameClashWarning("198.18.0.2", "calm-wren"),
       "⚠ Another computer (198.18.0.2) uses this computer's name calm-wren: the two cannot see "
       "each other. Start one with --name"},
      {PortCauseText(inUse), "in use"},
      {PortCauseText(denied), "not permitted"},
      {PortCauseText(other), "Cannot assign requested address"},
      {PortCauseText(none), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Text, c.Expected);
}

// The services know, once constructed, that their port was taken, and the warnings say so.
TEST(ServiceWarnings, ServicesOnTakenPortsReportInUse) {
  platform::TTcpListener tcpHolder;
  ASSERT_TRUE(tcpHolder.Open(0));
  const uint16_t udpPort = test::FreeUdpPort();
  platform::TUdpSocket udpHolder = platform::TUdpSocket::Open();
  ASSERT_TRUE(udpHolder.Bind({platform::kIp4Any, udpPort}));
  test::TTempDir folder;
  TPublishedFileList list;
  TTcpServerThread server(tcpHolder.Port(), folder.Path(), list, {});
  TDiscoveryThread discovery("self", udpPort, tcpHolder.Port(), {});
  EXPECT_FALSE(server.Listening());
  EXPECT_FALSE(discovery.Bound());
  EXPECT_EQ(TcpPortWarning(tcpHolder.Port(), server.ListenError()),
            TcpPortWarning(tcpHolder.Port(), {TSocketErrorKind::InUse, ""}));
  EXPECT_EQ(UdpPortWarning(udpPort, discovery.BindError()),
            UdpPortWarning(udpPort, {TSocketErrorKind::InUse, ""}));

  // And once the ports are free, nothing is to be said.
  tcpHolder = platform::TTcpListener();
  udpHolder = platform::TUdpSocket();
  TTcpServerThread freeServer(0, folder.Path(), list, {});
  TDiscoveryThread freeDiscovery("self", udpPort, freeServer.Port(), {});
  EXPECT_TRUE(freeServer.Listening());
  EXPECT_TRUE(freeDiscovery.Bound());
  EXPECT_EQ(TcpPortWarning(7732, freeServer.ListenError()), "");
  EXPECT_EQ(UdpPortWarning(7731, freeDiscovery.BindError()), "");
}

}  // namespace
}  // namespace dovrin
