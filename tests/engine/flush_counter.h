// Counts the flushes (fsync) this test program makes, and the files each thread puts in place
// (rename), so that a test can tell which writes reach the disk before they return and which
// thread writes a file.
#pragma once

namespace tarvel::testing {

// The number of fsync calls this process has made so far.
int flushes_so_far();

// The number of rename calls the calling thread has made so far. Every file the store writes is
// put in place by one.
int renames_by_this_thread();

}  // namespace tarvel::testing
