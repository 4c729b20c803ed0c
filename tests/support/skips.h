// A test binary that skipped a test did not show what that test checks:
// CTest must not count it as passed. SkipAware turns the result of
// RUN_ALL_TESTS into the exit status the binaries' CTest entries read: 77
// (their SKIP_RETURN_CODE) when nothing failed but something was skipped,
// after one line per skipped test, "skipped: Suite.Name: why", which the
// test command prints in its summary.
#pragma once

namespace support {

int SkipAware(int runAllTestsResult);

} // namespace support
