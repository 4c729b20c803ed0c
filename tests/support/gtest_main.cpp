// The main of the test binaries without a window: GoogleTest's, with a
// skipped test reported to CTest as a skip (skips.h).
#include "skips.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return support::SkipAware(RUN_ALL_TESTS());
}
