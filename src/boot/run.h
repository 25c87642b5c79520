#pragma once

namespace qm::boot {
// The whole life of the process; returns its exit status.
int run(int argc, char** argv);
}
