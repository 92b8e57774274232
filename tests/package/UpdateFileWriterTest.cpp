// The update-file writer the tools and tests make their files with: the pieces it hands over add up to
// the file of the size it announces, wherever a cut falls.
#include "package/UpdateFileWriter.h"
#include "package/UpdateFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

namespace {

// The writer hands a file over in pieces; a cut (--truncate) may fall inside any piece, the padding or
// the trailing bytes, and the pieces must add up to the file of the size announced beforehand.
TEST(UpdateFileWriter, PiecesMakeTheFileOfTheAnnouncedSizeWhereverItIsCut) {
    UpdateFileLayout layout;
    layout.PageCount = 300;
    layout.PageRecordSize = 1001;  // records straddle the pieces' borders
    layout.TrailingBytes = 150000; // the trailing bytes span pieces too
    ByteBuffer whole;
    std::size_t largestPiece = 0;
    ASSERT_TRUE(ProduceUpdateData(layout, [&](const std::uint8_t* bytes, std::size_t count) {
        whole.insert(whole.end(), bytes, bytes + count);
        largestPiece = std::max(largestPiece, count);
        return true;
    }));
    ASSERT_EQ(whole.size(), UpdateFileSize(layout));
    EXPECT_EQ(whole.size(), 26 + 2 + 2 + 2 + 300u * 1000 + 150000);
    EXPECT_LE(largestPiece, 128u * 1024) << "the file was held whole";
    EXPECT_EQ(ReadUpdateData(whole.data(), whole.size()).Package.PageMap.at(299).Data.size(), 496u);
    for (const std::size_t cut : {std::size_t{1}, std::size_t{150000}, std::size_t{150001}, whole.size() - 31,
                                  whole.size() - 26, whole.size(), whole.size() + 5}) {
        SCOPED_TRACE(cut);
        UpdateFileLayout truncated = layout;
        truncated.Truncate = cut;
        const ByteBuffer bytes = MakeUpdateData(truncated);
        ASSERT_EQ(bytes.size(), UpdateFileSize(truncated));
        EXPECT_EQ(bytes, ByteBuffer(whole.begin(),
                                    whole.end() - static_cast<std::ptrdiff_t>(std::min(cut, whole.size()))));
    }
    UpdateFileLayout padded;
    padded.PageCount = 0;
    padded.Truncate = 3;
    EXPECT_EQ(MakeUpdateData(padded).size(), 283u - 3); // one hardware entry + 282, less the cut
    std::size_t calls = 0;
    EXPECT_FALSE(
        ProduceUpdateData(layout, [&calls](const std::uint8_t*, std::size_t) { return ++calls > 2; }));
    EXPECT_EQ(calls, 1u) << "the writer went on after its sink refused";
}

} // namespace
