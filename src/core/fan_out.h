#pragma once
// Runs `count` independent pieces of work, numbered 0..count-1, on the calling thread and on up
// to `helpers` jobs posted to `pool`, and returns once every piece has run. Each piece runs
// exactly once; which thread runs it, and in which order they finish, is not fixed, so `work`
// writes its result into a slot of its own (by index) and the caller reads them in index order.
//
// Any thread may call it. The caller never waits on a helper that has not started: it takes
// pieces itself until none is left, then waits only for the pieces already being run. A helper
// that starts after every piece is taken returns at once without touching `work`.
#include <cstddef>
#include <functional>

#include "core/executor.h"

namespace qm::core {

void run_indexed(Executor& pool, std::size_t helpers, std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace qm::core
