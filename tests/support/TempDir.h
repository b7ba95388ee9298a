#pragma once
// A temporary folder for tests that removes itself with everything in it.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// A fresh folder under the system's temporary directory, removed with everything in it.
class TTempDir {
public:
  TTempDir() {
    std::random_device Random;
    for (;;) {
      Root = std::filesystem::temp_directory_path() /
             ("pasmill-test-" + std::to_string(Random()) + std::to_string(Random()));
      if (std::filesystem::create_directory(Root)) break;
    }
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  ~TTempDir() {
    std::error_code Ignored;
    std::filesystem::permissions(Root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, Ignored);
    std::filesystem::remove_all(Root, Ignored);
  }

  std::string Path(const std::string& Name = {}) const {
    return Name.empty() ? Root.string() : (Root / Name).string();
  }
  // Writes Bytes to Name (folders are created as needed) and returns its full path.
  std::string Write(const std::string& Name, const std::string& Bytes) const {
    std::filesystem::path P = Root / Name;
    std::filesystem::create_directories(P.parent_path());
    std::ofstream(P, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
    return P.string();
  }
  std::string Read(const std::string& Name) const {
    std::ifstream In(Root / Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }
  bool Exists(const std::string& Name) const { return std::filesystem::exists(Root / Name); }

  std::filesystem::path Root;
};
