#pragma once
// A failure planted by a test in the calling thread's next exchange with the server. It shows
// that the pool and a transaction clean up after an exception of any kind (memory that ran
// out, a thread that could not start), which a live server never throws on demand. The test
// binary wraps libpq's flush, which every exchange calls, at link time.

#include <exception>

namespace pg_test {

// The calling thread's next exchange throws `failure` instead of sending what it has queued.
void plant_failure(std::exception_ptr failure);

// The next exchange of whichever thread comes first throws `failure`: for a thread the test
// cannot reach, such as a background thread of the database layer. The test should make no
// exchange of its own until planted_failure_taken().
void plant_failure_in_any_thread(std::exception_ptr failure);
bool planted_failure_taken();

}  // namespace pg_test
