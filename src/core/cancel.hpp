// A shared cancel flag handed to a running job; copies share the same flag.
#pragma once

#include <atomic>
#include <memory>

namespace marbloft {

class CancelToken {
  public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true); }
    bool cancelled() const { return flag_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace marbloft
