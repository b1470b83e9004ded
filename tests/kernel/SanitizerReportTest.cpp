// The test build's sanitizer reports must name the file and line of a fault: the build's
// optimisation and debug-information levels have to keep the line tables.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
namespace {

constexpr int kSanitizerReportLine = __LINE__ + 4;

[[gnu::noinline]] int SanitizerReportReadAt(const volatile int* p, int index)
{
    return p[index]; // the reported line
}

TEST(SanitizerReportDeathTest, AHeapOverflowIsReportedWithItsFileAndLine)
{
    EXPECT_DEATH(
        {
            int* block = new int[4];
            const int value = SanitizerReportReadAt(block, 4);
            delete[] block;
            std::exit(value == 12345 ? 3 : 4);
        },
        "heap-buffer-overflow.*SanitizerReportTest\\.cpp:" + std::to_string(kSanitizerReportLine));
}

} // namespace
#endif
