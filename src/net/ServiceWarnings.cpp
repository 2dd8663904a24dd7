// The warning lines of the network services, filled from the captions and printed with a time.
#include "net/ServiceWarnings.hpp"

#include "core/Captions.hpp"

namespace dovrin {

namespace {
using platform::TSocketError;
using platform::TSocketErrorKind;

RawUtf8 PortWarning(std::string_view AInUseCaption, std::string_view ARefusedCaption,
                    uint16_t APort, const TSocketError& AError) {
  if (!AError.Failed()) return {};
  if (AError.Kind == TSocketErrorKind::InUse) return FillPlaceholders(AInUseCaption, {APort});
  return FillPlaceholders(ARefusedCaption, {APort, PortCauseText(AError)});
}

// The filled text is printed as it stands: a "%" in the system's words stays a "%".
void WriteWarning(const RawUtf8& AText) {
  if (!AText.empty()) WriteTimedLine("%", ccLightRed, {AText});
}
}  // namespace

RawUtf8 PortCauseText(const TSocketError& AError) {
  switch (AError.Kind) {
    case TSocketErrorKind::None:
      return {};
    case TSocketErrorKind::InUse:
      return "in use";
    case TSocketErrorKind::NotPermitted:
      return "not permitted";
    case TSocketErrorKind::Other:
      break;
  }
  return AError.SystemText;
}

RawUtf8 TcpPortWarning(uint16_t APort, const TSocketError& AError) {
  return PortWarning(CapTcpPortInUse, CapTcpPortRefused, APort, AError);
}

RawUtf8 UdpPortWarning(uint16_t APort, const TSocketError& AError) {
  return PortWarning(CapUdpPortInUse, CapUdpPortRefused, APort, AError);
}

RawUtf8 NameClashWarning(const RawUtf8& AIP, const RawUtf8& AOwnName) {
  return FillPlaceholders(CapNameClash, {AIP, AOwnName});
}

void ReportPortProblems(const TTcpServerThread& AServer, uint16_t ATcpPort,
                        const TDiscoveryThread& ADiscovery, uint16_t AUdpPort) {
  if (!AServer.Listening()) WriteWarning(TcpPortWarning(ATcpPort, AServer.ListenError()));
  if (!ADiscovery.Bound()) WriteWarning(UdpPortWarning(AUdpPort, ADiscovery.BindError()));
}

void ReportNameClash(const RawUtf8& AIP, const RawUtf8& AOwnName) {
  WriteWarning(NameClashWarning(AIP, AOwnName));
}

}  // namespace dovrin
