// One launch for the single-instance tests. It waits for the start signal (its standard input
// closing, which reaches every launch at once), takes the guard for the socket path in argv[1]
// (with the lock file argv[3] when given) and prints what it became. The instance stays until the
// argv[2] other launches have pinged it, so each of them finds it running.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/single_instance.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  auto [sender, receiver] = qm::core::make_channel<qm::platform::ActivationRequest>();
  auto acquired = qm::platform::acquire(argv[1], std::move(sender), argc == 4 ? argv[3] : "");
  using Outcome = qm::platform::AcquireResult::Outcome;
  if (acquired.outcome == Outcome::AlreadyRunning) {
    std::printf("pinged\n");
    return 0;
  }
  if (acquired.outcome == Outcome::Refused) {
    std::printf("refused: %s\n", acquired.error.c_str());
    return 0;
  }
  std::printf("instance bound\n");
  std::fflush(stdout);
  const int others = std::atoi(argv[2]);
  int activations = 0;
  while (activations < others &&
         receiver.recv_for(std::chrono::seconds(10)).status == qm::core::ReceiveStatus::Message) {
    ++activations;
  }
  std::printf("activations %d\n", activations);
  return 0;
}
