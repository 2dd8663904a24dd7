// Folder listings through FindFirstFileExW/FindNextFileW on the pattern "folder\*".
#include <windows.h>

#include <memory>
#include <utility>

#include "platform/DirListing.hpp"
#include "platform/FileStatus_win32.hpp"
#include "platform/WideText_win32.hpp"

namespace dovrin::platform {

namespace {

// What TDirListing's opaque pointer holds on Windows.
struct TFindState {
  std::string Folder;                  // UTF-8, as opened
  HANDLE Find = INVALID_HANDLE_VALUE;  // none for a folder without items (a drive's root)
  WIN32_FIND_DATAW Data{};
  bool Pending = false;  // Data holds an item that Next has not returned yet
  std::string Name;      // the UTF-8 name that the last TDirItem points into
};

TFindState* AsState(void* ADir) { return static_cast<TFindState*>(ADir); }

std::string ChildPath(const std::string& AFolder, const char* AName) {
  std::string path = AFolder;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path.push_back('\\');
  return path.append(AName);
}

TEntryKind KindOf(DWORD AAttributes) {
  // A link or junction is a reparse point; its target decides what it is.
  if (AAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return TEntryKind::Link;
  if (AAttributes & FILE_ATTRIBUTE_DIRECTORY) return TEntryKind::Folder;
  if (AAttributes & FILE_ATTRIBUTE_DEVICE) return TEntryKind::Other;
  return TEntryKind::File;
}

bool IsDotOrDotDot(const wchar_t* AName) {
  return AName[0] == L'.' && (AName[1] == L'\0' || (AName[1] == L'.' && AName[2] == L'\0'));
}

}  // namespace

TDirListing::TDirListing(TDirListing&& AOther) noexcept
    : FDir(std::exchange(AOther.FDir, nullptr)) {}

TDirListing& TDirListing::operator=(TDirListing&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    FDir = std::exchange(AOther.FDir, nullptr);
  }
  return *this;
}

TDirListing::~TDirListing() { Close(); }

void TDirListing::Close() {
  if (FDir == nullptr) return;
  if (AsState(FDir)->Find != INVALID_HANDLE_VALUE) ::FindClose(AsState(FDir)->Find);
  delete AsState(FDir);
  FDir = nullptr;
}

TDirListing TDirListing::Open(const std::string& APath) {
  if (APath.empty()) return {};
  auto state = std::make_unique<TFindState>();
  state->Folder = APath;
  const std::wstring pattern = WidePathOf(ChildPath(APath, "*"));
  // The basic record skips the short 8.3 name; the large fetch asks for more items per call.
  state->Find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->Data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (state->Find != INVALID_HANDLE_VALUE) {
    state->Pending = true;
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return {};  // missing, not a folder, or access denied
  }
  // ERROR_FILE_NOT_FOUND: the folder is there but has no items at all, not even "." (a root).
  return TDirListing(state.release());
}

TDirListing TDirListing::OpenChild(const char* AName) const {
  if (!Valid()) return {};
  return Open(ChildPath(AsState(FDir)->Folder, AName));
}

bool TDirListing::Next(TDirItem& AItem) {
  if (!Valid()) return false;
  TFindState& state = *AsState(FDir);
  if (state.Find == INVALID_HANDLE_VALUE) return false;
  for (;;) {
    if (!state.Pending && !::FindNextFileW(state.Find, &state.Data)) return false;
    state.Pending = false;
    if (IsDotOrDotDot(state.Data.cFileName)) continue;
    state.Name = Utf8Of(state.Data.cFileName);
    AItem.Name = state.Name;
    AItem.Kind = KindOf(state.Data.dwFileAttributes);
    return true;
  }
}

std::optional<TFileStatus> TDirListing::ChildStatus(const char* AName) const {
  if (!Valid()) return std::nullopt;
  return StatusOf(ChildPath(AsState(FDir)->Folder, AName));
}

std::optional<TFolderId> TDirListing::Identity() const {
  if (!Valid()) return std::nullopt;
  const std::optional<TFileStatus> status = StatusThroughHandle(WidePathOf(AsState(FDir)->Folder));
  if (!status) return std::nullopt;
  return status->Id;
}

}  // namespace dovrin::platform
