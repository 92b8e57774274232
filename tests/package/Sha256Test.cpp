// SHA-256 against the published test vectors, and fed in pieces of every size.
#include "package/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Vector {
    const char* Name;
    std::string Message;
    std::size_t Repeat;
    const char* Digest;
};

const Vector kVectors[] = {
    {"Empty", "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"MillionA", "a", 1'000'000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256Vectors : public testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, GiveThePublishedDigest) {
    const Vector& v = GetParam();
    Sha256 hash;
    for (std::size_t i = 0; i < v.Repeat; ++i) {
        hash.Update(reinterpret_cast<const std::uint8_t*>(v.Message.data()), v.Message.size());
    }
    EXPECT_EQ(DigestHex(hash.Final()), v.Digest);
    // Final starts afresh: the same object gives the same digest again.
    for (std::size_t i = 0; i < v.Repeat; ++i) {
        hash.Update(reinterpret_cast<const std::uint8_t*>(v.Message.data()), v.Message.size());
    }
    EXPECT_EQ(DigestHex(hash.Final()), v.Digest);
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha256Vectors, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& v) { return std::string(v.param.Name); });

// Lengths around the block and padding borders (55, 56, 63, 64, 119, 120 bytes), each fed split at every
// point, give the digest of the whole.
TEST(Sha256, SplitFeedGivesTheDigestOfTheWhole) {
    std::vector<std::uint8_t> message(130);
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    for (const std::size_t length :
         std::vector<std::size_t>{0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 130}) {
        const Sha256::Digest whole = Sha256::Of(message.data(), length);
        for (std::size_t split = 0; split <= length; ++split) {
            Sha256 hash;
            hash.Update(message.data(), split);
            hash.Update(message.data() + split, length - split);
            ASSERT_EQ(hash.Final(), whole) << length << " bytes split at " << split;
        }
    }
}

} // namespace
