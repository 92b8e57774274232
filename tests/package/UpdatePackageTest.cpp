// An update package's page lookup: the pages it holds, and a refusal for any other number.
#include "package/UpdatePackage.h"
#include "package/UpdateFile.h"
#include "package/UpdateFileWriter.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(LookupPage, FindsStoredPagesAndRefusesOthers) {
    UpdateFileLayout layout;
    layout.PageCount = 3;
    const ByteBuffer bytes = MakeUpdateData(layout);
    const UpdateFileResult r = ReadUpdateData(bytes.data(), bytes.size());
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(&LookupPage(r.Package, 2), &r.Package.PageMap.at(2));
    EXPECT_THROW(LookupPage(r.Package, 3), std::out_of_range);
    EXPECT_THROW(LookupPage(r.Package, -1), std::out_of_range);
    EXPECT_THROW(LookupPage(UpdatePackage{}, 0), std::out_of_range);
}

} // namespace
