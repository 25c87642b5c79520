#include "boot/run.h"

int main(int argc, char** argv) { return qm::boot::run(argc, argv); }
