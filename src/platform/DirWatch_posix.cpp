// Recursive change listening on Linux: one inotify watch per folder, an eventfd to stop waits.
#include "platform/DirWatch.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/UniqueFd.hpp"

namespace dovrin::platform {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_ATTRIB | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr size_t kReadBufferBytes = 64 * 1024;
// Bounds one ReadChanges under a storm of changes; the rest waits for the next call.
constexpr int kMaxReadsPerCall = 64;

using TPathSet = std::unordered_set<std::string>;

struct TDirCloser {
  void operator()(DIR* ADir) const { ::closedir(ADir); }
};
using TDirStream = std::unique_ptr<DIR, TDirCloser>;

std::string JoinRel(std::string_view ADir, std::string_view AName) {
  std::string result(ADir);
  if (!result.empty()) result += '/';
  result += AName;
  return result;
}

bool IsFolderEntry(DIR* ADir, const dirent& AEntry) {
  if (AEntry.d_type == DT_DIR) return true;
  if (AEntry.d_type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::fstatat(::dirfd(ADir), AEntry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

bool IsFolder(const std::string& APath) {
  struct stat info {};
  return ::stat(APath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

struct TDirWatch::TImpl {
  enum class TAdded { Watched, OverLimit, Failed };

  std::string FRoot;
  TUniqueFd FInotify;
  TUniqueFd FStop;
  bool FValid = false;
  size_t FUnwatched = 0;
  std::unordered_map<int, std::string> FDirOfWatch;
  std::map<std::string, int> FWatchOfDir;  // ordered, so a folder's subtree is one range
  alignas(inotify_event) char FBuffer[kReadBufferBytes];

  explicit TImpl(const std::string& ARoot);
  std::string FullPath(const std::string& ARel) const;
  TAdded AddWatch(const std::string& ARel);
  void Remember(int AWatch, const std::string& ARel);
  void ForgetWatch(int AWatch);
  void DropTree(const std::string& ARel);
  void WalkTree(const std::string& ATopRel, TDirChanges* AReport, TPathSet* AScanned);
  template <typename TOnEntry>
  void ListFolder(const std::string& ARel, TOnEntry AOnEntry) const;
  void HandleEvent(const inotify_event& AEvent, TDirChanges& AOut, TPathSet& AScanned);
  void ResyncWatches();
};

TDirWatch::TImpl::TImpl(const std::string& ARoot) : FRoot(ARoot) {
  while (FRoot.size() > 1 && FRoot.back() == '/') FRoot.pop_back();
  FStop.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  FInotify.Reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!FStop || !FInotify || FRoot.empty() || !IsFolder(FRoot)) return;
  const TAdded root = AddWatch("");
  if (root == TAdded::Failed) return;
  FValid = true;
  if (root == TAdded::OverLimit) ++FUnwatched;
  WalkTree("", nullptr, nullptr);
}

std::string TDirWatch::TImpl::FullPath(const std::string& ARel) const {
  return ARel.empty() ? FRoot : FRoot + "/" + ARel;
}

TDirWatch::TImpl::TAdded TDirWatch::TImpl::AddWatch(const std::string& ARel) {
  // The root may itself be a link to the folder; below it links are not followed, so a link
  // cycle cannot make the walk endless and no folder is watched under two names.
  const uint32_t mask = ARel.empty() ? kWatchMask : (kWatchMask | IN_DONT_FOLLOW);
  const int watch = ::inotify_add_watch(FInotify.Get(), FullPath(ARel).c_str(), mask);
  if (watch >= 0) {
    Remember(watch, ARel);
    return TAdded::Watched;
  }
  return errno == ENOSPC ? TAdded::OverLimit : TAdded::Failed;
}

void TDirWatch::TImpl::Remember(int AWatch, const std::string& ARel) {
  ForgetWatch(AWatch);
  FDirOfWatch[AWatch] = ARel;
  FWatchOfDir[ARel] = AWatch;
}

void TDirWatch::TImpl::ForgetWatch(int AWatch) {
  const auto dir = FDirOfWatch.find(AWatch);
  if (dir == FDirOfWatch.end()) return;
  const auto back = FWatchOfDir.find(dir->second);
  // The path may already name a newer watch (a folder replaced by another of the same name).
  if (back != FWatchOfDir.end() && back->second == AWatch) FWatchOfDir.erase(back);
  FDirOfWatch.erase(dir);
}

void TDirWatch::TImpl::DropTree(const std::string& ARel) {
  const std::string below = ARel + "/";
  auto it = FWatchOfDir.lower_bound(ARel);
  while (it != FWatchOfDir.end() &&
         (it->first == ARel || std::string_view(it->first).starts_with(below))) {
    // The system confirms with IN_IGNORED later; by then the watch is unknown and skipped.
    ::inotify_rm_watch(FInotify.Get(), it->second);
    FDirOfWatch.erase(it->second);
    it = FWatchOfDir.erase(it);
  }
}

template <typename TOnEntry>
void TDirWatch::TImpl::ListFolder(const std::string& ARel, TOnEntry AOnEntry) const {
  TDirStream dir(::opendir(FullPath(ARel).c_str()));
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    AOnEntry(name, IsFolderEntry(dir.get(), *entry));
  }
}

// The watch on a folder is added before the folder is listed, so an entry made in between is
// either listed or reported by the new watch (possibly both; AScanned lets the caller drop the
// second report).
void TDirWatch::TImpl::WalkTree(const std::string& ATopRel, TDirChanges* AReport,
                                TPathSet* AScanned) {
  std::vector<std::string> pending;
  if (ATopRel.empty()) {
    ListFolder("", [&](std::string_view AName, bool AIsDir) {
      if (AIsDir) pending.emplace_back(AName);
    });
  } else {
    pending.push_back(ATopRel);
  }
  while (!pending.empty()) {
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    const TAdded added = AddWatch(rel);
    if (added == TAdded::Failed) continue;  // gone, not a folder any more, or not readable
    if (added == TAdded::OverLimit) ++FUnwatched;
    ListFolder(rel, [&](std::string_view AName, bool AIsDir) {
      std::string child = JoinRel(rel, AName);
      if (AReport != nullptr) {
        AReport->Changes.push_back({TDirAction::Created, child});
        AScanned->insert(child);
      }
      if (AIsDir) pending.push_back(std::move(child));
    });
  }
}

void TDirWatch::TImpl::HandleEvent(const inotify_event& AEvent, TDirChanges& AOut,
                                   TPathSet& AScanned) {
  if ((AEvent.mask & IN_Q_OVERFLOW) != 0) {
    AOut.Overflow = true;
    return;
  }
  const auto dir = FDirOfWatch.find(AEvent.wd);
  if (dir == FDirOfWatch.end()) return;  // a watch already dropped
  if ((AEvent.mask & IN_IGNORED) != 0) {
    ForgetWatch(AEvent.wd);
    return;
  }
  if (AEvent.len == 0) return;  // about the watched folder itself; its parent reports it
  const std::string rel =
      JoinRel(dir->second, std::string_view(AEvent.name, ::strnlen(AEvent.name, AEvent.len)));
  const bool isDir = (AEvent.mask & IN_ISDIR) != 0;
  if ((AEvent.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
    if (AScanned.erase(rel) != 0) return;  // already reported by the walk of a new folder
    AOut.Changes.push_back({TDirAction::Created, rel});
    // A folder moved over an empty one: the replaced folder's watch is dropped by the system.
    if (isDir) WalkTree(rel, &AOut, &AScanned);
  } else if ((AEvent.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
    AScanned.erase(rel);
    AOut.Changes.push_back({TDirAction::Deleted, rel});
    if (isDir) DropTree(rel);
  } else if ((AEvent.mask & IN_MODIFY) != 0 || ((AEvent.mask & IN_ATTRIB) != 0 && !isDir)) {
    // IN_ATTRIB alone is how a new last-write time (touch, a restored time stamp) shows; peers
    // compare by that time, so it counts as a change. chmod comes along, which costs a rescan.
    AOut.Changes.push_back({TDirAction::Modified, rel});
  }
}

// After an overflow, folders created or moved meanwhile are unknown: walk the tree again.
// inotify_add_watch returns the same watch for a folder already watched.
void TDirWatch::TImpl::ResyncWatches() {
  std::unordered_map<int, std::string> before;
  before.swap(FDirOfWatch);
  FWatchOfDir.clear();
  FUnwatched = 0;
  if (AddWatch("") == TAdded::OverLimit) ++FUnwatched;
  WalkTree("", nullptr, nullptr);
  for (const auto& [watch, rel] : before)
    if (FDirOfWatch.find(watch) == FDirOfWatch.end()) ::inotify_rm_watch(FInotify.Get(), watch);
}

TDirWatch::TDirWatch(const std::string& ARoot) : FImpl(std::make_unique<TImpl>(ARoot)) {}

TDirWatch::~TDirWatch() = default;

bool TDirWatch::ListsNewFolders() { return true; }

bool TDirWatch::Valid() const { return FImpl->FValid; }

size_t TDirWatch::UnwatchedFolders() const { return FImpl->FUnwatched; }

size_t TDirWatch::WatchedFolders() const { return FImpl->FDirOfWatch.size(); }

TDirWaitResult TDirWatch::WaitForChanges(int ATimeoutMs) {
  if (!FImpl->FValid) return TDirWaitResult::Failed;
  pollfd fds[2] = {{FImpl->FStop.Get(), POLLIN, 0}, {FImpl->FInotify.Get(), POLLIN, 0}};
  int ready = 0;
  do {
    ready = ::poll(fds, 2, ATimeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return TDirWaitResult::Failed;
  if ((fds[0].revents & POLLIN) != 0) return TDirWaitResult::Stopped;
  if ((fds[1].revents & POLLIN) != 0) return TDirWaitResult::Changes;
  if (ready > 0) return TDirWaitResult::Failed;  // POLLERR/POLLNVAL on either descriptor
  return TDirWaitResult::TimedOut;
}

TDirChanges TDirWatch::ReadChanges() {
  TDirChanges result;
  if (!FImpl->FValid) return result;
  TPathSet scanned;
  for (int reads = 0; reads < kMaxReadsPerCall; ++reads) {
    const ssize_t got = ::read(FImpl->FInotify.Get(), FImpl->FBuffer, sizeof(FImpl->FBuffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EAGAIN: nothing more pending
    for (size_t offset = 0; offset + sizeof(inotify_event) <= static_cast<size_t>(got);) {
      const auto* event = reinterpret_cast<const inotify_event*>(FImpl->FBuffer + offset);
      offset += sizeof(inotify_event) + event->len;
      FImpl->HandleEvent(*event, result, scanned);
    }
  }
  if (result.Overflow) FImpl->ResyncWatches();
  return result;
}

bool TDirWatch::PauseUnlessStopped(uint32_t AMs) {
  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + std::chrono::milliseconds(AMs);
  pollfd stop{FImpl->FStop.Get(), POLLIN, 0};
  for (;;) {
    // Rounded up: poll counts whole milliseconds, and the pause must not end early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0) return true;
    const int ready = ::poll(&stop, 1, static_cast<int>(left.count()));
    if (ready > 0) return false;
    if (ready < 0 && errno != EINTR) return true;
  }
}

void TDirWatch::SignalStop() {
  if (!FImpl->FStop) return;
  const uint64_t one = 1;
  // Never read back, so the descriptor stays readable: every later wait returns at once.
  [[maybe_unused]] const ssize_t written = ::write(FImpl->FStop.Get(), &one, sizeof(one));
}

}  // namespace dovrin::platform
