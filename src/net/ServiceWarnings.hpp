// The console lines about the network services that the user must hear of: a port that could not
// be had, and another computer that uses this copy's name.
#pragma once

#include <cstdint>

#include "core/Types.hpp"
#include "net/Discovery.hpp"
#include "net/Transfer.hpp"
#include "platform/SocketError.hpp"

namespace dovrin {

// Why a port could not be had, as the warnings say it: "in use", "not permitted", or the
// system's own words; empty when nothing failed.
RawUtf8 PortCauseText(const platform::TSocketError& AError);

// The filled warning captions, without the time stamp; empty when AError holds no failure.
RawUtf8 TcpPortWarning(uint16_t APort, const platform::TSocketError& AError);
RawUtf8 UdpPortWarning(uint16_t APort, const platform::TSocketError& AError);
RawUtf8 NameClashWarning(const RawUtf8& AIP, const RawUtf8& AOwnName);

// Prints one time-stamped warning line (light red) for each service that did not get its port,
// nothing for one that did. The controller calls it right after starting both services and
// before the ready line; the ports are the configured ones.
void ReportPortProblems(const TTcpServerThread& AServer, uint16_t ATcpPort,
                        const TDiscoveryThread& ADiscovery, uint16_t AUdpPort);
// Prints the time-stamped warning about another computer (AIP) that uses AOwnName: the body of
// the discovery service's OnNameClash handler.
void ReportNameClash(const RawUtf8& AIP, const RawUtf8& AOwnName);

}  // namespace dovrin
