/*
 * Goes through GoogleTest's results after a run and turns a success with skips into exit status
 * 77, printing a line for each skipped test. A failed run, or one without skips, keeps its own
 * result and prints nothing here. SkipAware must be called after RUN_ALL_TESTS, since it reads the
 * results that run recorded.
 */
#include "skips.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace support {

namespace {

// A skip's message as the test gave it (a "skipped: " of its own taken
// off), on one line.
std::string Why(const testing::TestResult& result) {
    // A test can record several parts; the first skipped one gives the reason.
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (!part.skipped())
            continue;
        std::string why = part.message();
        const std::string prefix = "skipped: ";
        if (why.compare(0, prefix.size(), prefix) == 0)
            why.erase(0, prefix.size());
        for (char& c : why)
            if (c == '\n')
                c = ' ';
        return why.empty() ? "no reason given" : why;
    }
    return "no reason given";
}

} // namespace

int SkipAware(int runAllTestsResult) {
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    if (runAllTestsResult != 0 || all.skipped_test_count() == 0)
        return runAllTestsResult;
    for (int s = 0; s < all.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *all.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            // Tests left out by a filter have not run and are passed over.
            if (test.should_run() && test.result()->Skipped())
                std::printf("skipped: %s.%s: %s\n", suite.name(), test.name(),
                            Why(*test.result()).c_str());
        }
    }
    // With 2 of 5 tests skipped this prints "(2 of 5 tests skipped, ..."; when all were skipped
    // there are no others to speak of.
    if (all.skipped_test_count() < all.test_to_run_count())
        std::printf("(%d of %d tests skipped, as above; the others passed)\n",
                    all.skipped_test_count(), all.test_to_run_count());
    std::fflush(stdout);
    return 77;
}

} // namespace support
