// Folder snapshots for end-to-end comparisons.
#include "TreeSnapshot.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "TempDir.hpp"

namespace dovrin::test {

namespace stdfs = std::filesystem;

TTree Snapshot(const std::string& ARoot) {
  TTree tree;
  std::error_code error;
  for (auto it = stdfs::recursive_directory_iterator(ARoot, error);
       it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    struct stat info {};
    if (!it->is_regular_file(error) || ::stat(it->path().c_str(), &info) != 0) continue;
    // By the text alone: a program at work may remove the file meanwhile (a partial download
    // renamed into place), and the next snapshot sees the tree as it then is.
    tree[it->path().lexically_relative(ARoot).string()] = {ReadWholeFile(it->path()),
                                                           info.st_mtim.tv_sec};
  }
  return tree;
}

std::string Describe(const TTree& ATree) {
  std::string text;
  for (const auto& [path, state] : ATree)
    text += path + " (" + std::to_string(state.Content.size()) + " B, " +
            std::to_string(state.ModifiedSeconds) + ")\n";
  return text;
}

}  // namespace dovrin::test
