#pragma once
// The feedback store: no availability check or submission runs until the feedback work lands.
// Main thread only.
#include <memory>

#include "account/account_store.h"
#include "core/observable.h"
#include "server/server_store.h"

namespace qm::feedback {

class FeedbackStore final : public core::Observable {
 public:
  FeedbackStore(core::Executor& main, std::shared_ptr<server::ServerStore> server,
                std::shared_ptr<account::AccountStore> account)
      : Observable(main), server_(std::move(server)), account_(std::move(account)) {}

 private:
  std::shared_ptr<server::ServerStore> server_;
  std::shared_ptr<account::AccountStore> account_;
};

}  // namespace qm::feedback
