#pragma once

#include <chrono>
#include <optional>

namespace hosting::overload {

// What the shedding stage asks before it lets a request in: the adaptive
// LoadShedder, or the PassThroughShedder where the mode switched shedding
// off.
//
// Thread safety: implementations serve all routes of a server at once.
class Shedder {
 public:
  // The admission of one request; exactly one mark is expected when the
  // inner stages return. It only moves, so it cannot be marked twice.
  class Ticket {
   public:
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) noexcept = default;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    void markSuccess() noexcept {
      if (owner_ != nullptr) owner_->on_success(admitted_);
    }
    void markFailure() noexcept {
      if (owner_ != nullptr) owner_->on_failure();
    }

   private:
    friend class Shedder;
    Ticket(Shedder* owner, std::chrono::nanoseconds admitted)
        : owner_(owner), admitted_(admitted) {}
    Shedder* owner_;  // null: marks do nothing
    std::chrono::nanoseconds admitted_;
  };

  virtual ~Shedder() = default;

  // A ticket, or none when the request is to be refused.
  virtual std::optional<Ticket> admit() = 0;

 protected:
  // A ticket whose marks come back to `owner` (null: to nobody).
  static Ticket ticket(Shedder* owner, std::chrono::nanoseconds admitted) {
    return Ticket(owner, admitted);
  }
  virtual void on_success(std::chrono::nanoseconds admitted) noexcept = 0;
  virtual void on_failure() noexcept = 0;
};

// Admits every request and keeps no state.
class PassThroughShedder final : public Shedder {
 public:
  std::optional<Ticket> admit() override { return ticket(nullptr, {}); }

 private:
  void on_success(std::chrono::nanoseconds) noexcept override {}
  void on_failure() noexcept override {}
};

}  // namespace hosting::overload
