// Folder scanner, content hashing, and lookups in a file list.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/RelPath.hpp"
#include "core/Types.hpp"
#include "fs/IgnoreRules.hpp"
#include "platform/FileStatus.hpp"

namespace dovrin {

// Empties AEntries, then lists every regular file below ARoot in walk order (depth-first, a
// folder's files where the folder was met). Hidden files included; links followed; each real
// folder walked at most once, so link cycles end; unreadable folders and vanished or broken
// entries are skipped silently. Sha256 stays empty. What AIgnore (when given) ignores is left
// out, and an ignored folder is not walked.
void ScanFolder(const std::string& ARoot, TFileEntries& AEntries,
                const TIgnoreRules* AIgnore = nullptr);

// The real folders already walked during one scan; a folder met again (through a link) is not
// walked a second time.
using TWalkedFolders = std::set<platform::TFolderId>;

// Appends the files of AFolder and of every folder below it, with paths relative to ARoot.
// AFolder is ARoot or a folder below it (otherwise nothing is added); either may end in "/".
void ScanDirectory(const std::string& ARoot, const std::string& AFolder, TFileEntries& AEntries,
                   TWalkedFolders& AWalked, const TIgnoreRules* AIgnore = nullptr);

// Last-write time in UTC to the millisecond (finer parts dropped toward zero) as a TDateTime;
// 0.0 when unreadable, for a folder, or within the first second of 1970. Milliseconds, not
// whole seconds, so that peers can tell a rewrite within a second from the last version.
TDateTime GetFileModifiedUtc(const std::string& APath);

// 64 lower-case hex digits of the content's SHA-256, streamed through a fixed buffer; empty when
// the file cannot be opened or is not a regular file (a folder, device, pipe or socket).
RawUtf8 ComputeFileSha256(const std::string& APath);

// The first entry matching by SameRelPath, or nullptr. Valid until the list changes.
TFileEntry* FindEntry(TFileEntries& AEntries, std::string_view ARelPath);
const TFileEntry* FindEntry(const TFileEntries& AEntries, std::string_view ARelPath);

// Removes the last matching entry; false when none matches.
bool DeleteEntry(TFileEntries& AEntries, std::string_view ARelPath);

}  // namespace dovrin
