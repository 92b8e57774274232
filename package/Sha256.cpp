// SHA-256 (FIPS 180-4): 64-byte blocks, big-endian words, the message length in bits at the end.
#include "package/Sha256.h"

#include <algorithm>
#include <cstring>

namespace {

// Added in round i of Compress, one constant per round, in this order.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The eight state words that Reset restores before each new message; Compress adds into them block
// by block.
constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Rotates right by n; callers pass n only from 2 to 25, so the shift by 32 - n stays below the
// word width.
constexpr std::uint32_t Rotr(std::uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}

// Reads four bytes most significant first: bytes 01 02 03 04 give 0x01020304 whatever the host's
// byte order.
std::uint32_t BigEndianWord(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
           std::uint32_t{at[3]};
}

} // namespace

Sha256::Sha256() {
    Reset();
}

void Sha256::Reset() {
    State = kInitialState;
    PendingSize = 0;
    TotalBytes = 0;
}

void Sha256::Compress(const std::uint8_t* block) {
    // The message schedule: the first 16 words are the block itself, and each of the other 48 is
    // mixed from four earlier words.
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i) {
        w[i] = BigEndianWord(block + 4 * i);
    }
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
    std::uint32_t e = State[4], f = State[5], g = State[6], h = State[7];
    // Each round moves the eight working words down one place and gives only e and a new values;
    // all sums wrap modulo 2^32 through unsigned arithmetic.
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + S1 + choose + kRoundConstants[i] + w[i];
        const std::uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = S0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the state rather than replacing it, so the state after each
    // block depends on every earlier block.
    State[0] += a;
    State[1] += b;
    State[2] += c;
    State[3] += d;
    State[4] += e;
    State[5] += f;
    State[6] += g;
    State[7] += h;
}

void Sha256::Update(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    // Counted before buffering, so Final's length covers every byte, whether already compressed or
    // still pending.
    TotalBytes += size;
    // Tops up a partly filled block first: with 60 bytes pending and 10 arriving, 4 complete and
    // compress the block and the other 6 are kept.
    if (PendingSize != 0) {
        const std::size_t take = std::min(size, Pending.size() - PendingSize);
        std::memcpy(Pending.data() + PendingSize, data, take);
        PendingSize += take;
        data += take;
        size -= take;
        if (PendingSize < Pending.size()) {
            return;
        }
        Compress(Pending.data());
        PendingSize = 0;
    }
    // Whole blocks are compressed straight from the caller's memory without copying; at most 63
    // bytes are left for Pending.
    for (; size >= Pending.size(); data += Pending.size(), size -= Pending.size()) {
        Compress(data);
    }
    if (size != 0) {
        std::memcpy(Pending.data(), data, size);
        PendingSize = size;
    }
}

Sha256::Digest Sha256::Final() {
    // Taken before the padding is fed, since Update adds the tail's own bytes to TotalBytes.
    const std::uint64_t bits = TotalBytes * 8;
    // 0x80, zeros up to 56 bytes into a block, then the length in bits, big-endian.
    std::array<std::uint8_t, 72> tail{};
    tail[0] = 0x80;
    // Makes the padded length a whole number of blocks: with 55 bytes pending there are no zeros
    // and 9 tail bytes fill the block; with 56 there are 63 zeros and 72 tail bytes fill two
    // blocks, the most the array holds.
    const std::size_t zeros = (PendingSize < 56 ? 56 : 120) - PendingSize - 1;
    for (std::size_t i = 0; i < 8; ++i) {
        tail[1 + zeros + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
    // Afterwards PendingSize is 0, so State holds the finished hash.
    Update(tail.data(), 1 + zeros + 8);
    Digest digest{};
    for (std::size_t i = 0; i < State.size(); ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
            // Each state word is written most significant byte first.
            digest[4 * i + k] = static_cast<std::uint8_t>(State[i] >> (24 - 8 * k));
        }
    }
    Reset();
    return digest;
}

Sha256::Digest Sha256::Of(const std::uint8_t* data, std::size_t size) {
    Sha256 hash;
    hash.Update(data, size);
    return hash.Final();
}

std::string DigestHex(const Sha256::Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        // High nibble first, so the byte 0x3c becomes "3c".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}
