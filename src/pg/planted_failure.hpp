#pragma once
// A failure planted by a test in the calling thread's next exchange with the server. It shows
// that the pool and a transaction clean up after an exception of any kind (memory that ran
// out, a thread that could not start), which a live server never throws on demand.

#include <exception>

namespace pg {

// The calling thread's next exchange throws `failure` instead of sending anything.
void plant_failure(std::exception_ptr failure);

// Throws the failure planted on the calling thread, once; does nothing when there is none.
void throw_planted_failure();

}  // namespace pg
