// Counts the flushes (fsync) this test program makes, so that a test can tell which writes reach
// the disk before they return.
#pragma once

namespace tarvel::testing {

// The number of fsync calls this process has made so far.
int flushes_so_far();

}  // namespace tarvel::testing
