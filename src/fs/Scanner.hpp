// Folder scanner, content hashing, and lookups in a file list.
#pragma once

#include <string>
#include <string_view>

#include "core/RelPath.hpp"
#include "core/Types.hpp"

namespace dovrin {

// Empties AEntries, then lists every regular file below ARoot in walk order (depth-first, a
// folder's files where the folder was met). Hidden files included; links followed; each real
// folder walked at most once, so link cycles end; unreadable folders and vanished or broken
// entries are skipped silently. Sha256 stays empty.
void ScanFolder(const std::string& ARoot, TFileEntries& AEntries);

// True for the program's own file ("dovrin.exe" or "dovrin", any letter case) and for names
// ending in ".dovrintmp" (any letter case).
bool IsExcludedName(std::string_view AName);

// Last-write time in UTC, whole seconds, as a TDateTime; 0.0 when unreadable, for a folder, or
// within the first second of 1970.
TDateTime GetFileModifiedUtc(const std::string& APath);

// 64 lower-case hex digits of the content's SHA-256, streamed through a fixed buffer; empty when
// the file cannot be opened.
RawUtf8 ComputeFileSha256(const std::string& APath);

// The first entry matching by SameRelPath, or nullptr. Valid until the list changes.
TFileEntry* FindEntry(TFileEntries& AEntries, std::string_view ARelPath);
const TFileEntry* FindEntry(const TFileEntries& AEntries, std::string_view ARelPath);

// Removes the last matching entry; false when none matches.
bool DeleteEntry(TFileEntries& AEntries, std::string_view ARelPath);

}  // namespace dovrin
