// Inside of the transfer server: the answers to commands 5 and 6, and sending an opened file.
#pragma once

#include <string>

#include "core/FileList.hpp"
#include "net/Transfer.hpp"
#include "platform/FileIo.hpp"

namespace dovrin {

// Each reads the rest of its request (the command byte has been read), takes the connection out
// of the request-reading token once the request is whole, and answers. False when the request
// is refused or broken off (closed without a reply) or the answer could not be sent whole.
bool ServeListSince(TConnection& AConnection, const TPublishedFileList& AList);
bool ServeFiles(TConnection& AConnection, const std::string& ARootDir);

// Sends the AFile.Size bytes of an opened file (sendfile where the system has it); false when
// the connection fails or the file shrank meanwhile (the peer then sees fewer bytes).
bool SendFileContent(TConnection& AConnection, const platform::TReadableFile& AFile);

}  // namespace dovrin
