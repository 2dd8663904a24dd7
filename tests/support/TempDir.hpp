// A real temporary folder for a test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dovrin::test {

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // Path() + "/" + ARelPath.
  std::string operator/(std::string_view ARelPath) const;

  // Writes a file below the folder, creating missing parent folders.
  void WriteFile(std::string_view ARelPath, std::string_view AContent) const;
  std::string ReadFile(std::string_view ARelPath) const;
  void MakeDir(std::string_view ARelPath) const;
  // Sets a file's last-write time (seconds since 1970, UTC).
  void SetModified(std::string_view ARelPath, int64_t AUnixSeconds) const;

 private:
  std::string FPath;
};

// Writes AContent to APath (creating parents) / reads a whole file; "" when unreadable.
void WriteWholeFile(const std::string& APath, std::string_view AContent);
std::string ReadWholeFile(const std::string& APath);

}  // namespace dovrin::test
