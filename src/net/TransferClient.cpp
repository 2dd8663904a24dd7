// Client calls of the transfer protocol: one connection and one request each.
#include <memory>

#include "core/RelPath.hpp"
#include "net/Download.hpp"
#include "net/Protocol.hpp"
#include "net/Request.hpp"
#include "net/TransferImpl.hpp"

namespace dovrin {

bool FetchFileList(const RawUtf8& AHost, uint16_t APort, TFileEntries& AList,
                   TCancelToken* ACancel) {
  AList.clear();
  std::unique_ptr<TConnection> connection = ConnectToPeer(AHost, APort, ACancel);
  if (!connection) return false;
  const uint8_t command = tcGetList;
  uint32_t length = 0;
  if (!SendAll(*connection, &command, 1) || !RecvLittleEndian(*connection, length)) return false;
  if (length == 0 || length > MaxFileListBytes) return false;
  std::string encoded(length, '\0');
  if (!RecvExact(*connection, encoded.data(), length)) return false;
  LetServerCloseFirst(*connection);
  AList = DecodeFileList(encoded);
  return true;
}

bool DownloadFile(const RawUtf8& AHost, uint16_t APort, const RawUtf8& ARelPath,
                  const std::string& ALocalPath, const TTransferProgress& AOnProgress,
                  TCancelToken* ACancel, std::optional<int64_t> AStampUnixMs) {
  if (!IsSafeRelPath(ARelPath)) return false;
  const TTargetClaim claim(ALocalPath);
  std::unique_ptr<TConnection> connection = ConnectToPeer(AHost, APort, ACancel);
  if (!connection) return false;
  const std::string request = EncodeRequest({tcGetFile, ARelPath});
  int64_t size = 0;
  if (!SendAll(*connection, request.data(), request.size()) || !RecvLittleEndian(*connection, size))
    return false;  // nothing on disk has been touched yet
  if (size < 0) {  // the peer has no such file
    LetServerCloseFirst(*connection);
    return false;
  }
  platform::TFileReceiver receiver;
  const bool received =
      ReceiveIntoTarget(*connection, receiver, ALocalPath, size, AOnProgress, AStampUnixMs);
  if (received) LetServerCloseFirst(*connection);
  return received;
}

bool SendDeleteNotify(const RawUtf8& AHost, uint16_t APort, const RawUtf8& ARelPath,
                      TCancelToken* ACancel) {
  std::unique_ptr<TConnection> connection = ConnectToPeer(AHost, APort, ACancel);
  if (!connection) return false;
  const std::string request = EncodeRequest({tcDeleteNotify, ARelPath});
  return SendAll(*connection, request.data(), request.size());
}

bool SendChangesNotify(const RawUtf8& AHost, uint16_t APort, TCancelToken* ACancel) {
  std::unique_ptr<TConnection> connection = ConnectToPeer(AHost, APort, ACancel);
  if (!connection) return false;
  const uint8_t command = tcChangesNotify;
  return SendAll(*connection, &command, 1);
}

}  // namespace dovrin
