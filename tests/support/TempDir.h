// A temporary folder for one test, removed with everything in it when the test ends, and whole-file
// text helpers for what the tests write into it. The folder's names are UTF-8 on every system, as the
// program holds them: on Windows the user's temporary folder may be named in letters outside the code
// page.
#pragma once

#include "common/FilePath.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

class TempDir {
public:
    // A folder of a name drawn at random, made only if no file of that name is there, open to its owner
    // alone.
    TempDir() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "pagewright-test-%08x", static_cast<unsigned>(random()));
            const std::filesystem::path folder = base / name;
            std::error_code error;
            if (std::filesystem::create_directory(folder, error)) {
                std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
                Path = folder;
                return;
            }
            if (error && error != std::errc::file_exists) {
                throw std::runtime_error("no temporary folder can be made in " + Utf8Of(base) + ": " +
                                         error.message());
            }
        }
        throw std::runtime_error("no free name for a temporary folder in " + Utf8Of(base));
    }
    ~TempDir() {
        std::error_code ignored;
        // A test may have taken its own permissions away to provoke an error.
        std::filesystem::permissions(Path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(Path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of `name` in the folder, in UTF-8 (`name` as it is given).
    std::string File(const std::string& name) const { return Utf8Of(Path / "") + name; }

    std::filesystem::path Path;
};

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
