// Sha256: the SHA-256 digest of a byte stream, fed piece by piece, so that an update file's record names
// exactly the bytes that were loaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();

    void Update(const std::uint8_t* data, std::size_t size);
    // The digest of everything fed so far; the object then starts afresh.
    Digest Final();

    // The digest of one block of bytes.
    static Digest Of(const std::uint8_t* data, std::size_t size);

private:
    void Reset();
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> State{};
    std::array<std::uint8_t, 64> Pending{};
    std::size_t PendingSize = 0;
    std::uint64_t TotalBytes = 0;
};

// 64 lower-case hexadecimal digits.
std::string DigestHex(const Sha256::Digest& digest);
