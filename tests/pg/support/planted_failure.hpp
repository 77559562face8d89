#pragma once
// A failure planted by a test in the calling thread's next exchange with the server. It shows
// that the pool and a transaction clean up after an exception of any kind (memory that ran
// out, a thread that could not start), which a live server never throws on demand. The test
// binary wraps libpq's flush, which every exchange calls, at link time.

#include <exception>

namespace pg_test {

// The calling thread's next exchange throws `failure` instead of sending what it has queued.
void plant_failure(std::exception_ptr failure);

}  // namespace pg_test
