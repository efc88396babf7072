// A connection's time-outs: the deadline of the read or write now pending,
// and the one watchdog timer that enforces the earliest of them.

#include "hosting/http/connection_deadlines.h"

#include "hosting/http/connection_impl.h"

namespace hosting::http::detail {

// Lowers the watchdog's expiry when the I/O just begun ends earlier; a
// later deadline is left to the next firing, which re-checks.
template <class Input>
void Connection<Input>::arm() {
  Clock::time_point t = io_.next();
  if (t >= watchdog_.expiry()) return;
  watchdog_.expires_at(t);  // the wait out, if any, ends as aborted
  watchdog_.async_wait(WatchdogFired{this->shared_from_this()});
}

// A read may begin: false once the read period is over.
template <class Input>
bool Connection<Input>::begin_read() {
  if (io_.read_timed_out || Clock::now() >= io_.read) {
    io_.read_timed_out = true;
    return false;
  }
  io_.reading = true;
  arm();
  return true;
}

// A write may begin: false once the reply is too late.
template <class Input>
bool Connection<Input>::begin_write(Clock::time_point now) {
  if (now >= io_.write) return false;
  io_.writing = true;
  arm();
  return true;
}

// A read past its deadline is cancelled, and its reader sees the time-out;
// a write past its deadline closes the connection.
template <class Input>
void Connection<Input>::on_watchdog(const boost::system::error_code& ec) {
  // Aborted: closed, or replaced by an earlier expiry whose wait is out.
  if (ec == asio::error::operation_aborted || closed_) return;
  Clock::time_point now = Clock::now();
  if (io_.reading && !io_.read_timed_out && now >= io_.read) {
    io_.read_timed_out = true;
    boost::system::error_code ignored;
    socket().cancel(ignored);
  }
  if (io_.writing && now >= io_.write) shut();
  if (closed_) return;
  Clock::time_point next = io_.next();
  watchdog_.expires_at(next);
  if (next != kNever) watchdog_.async_wait(WatchdogFired{this->shared_from_this()});
}

#define TOLVARAN_DEADLINES(Input)                                  \
  template bool Connection<Input>::begin_read();                   \
  template bool Connection<Input>::begin_write(Clock::time_point); \
  template void Connection<Input>::on_watchdog(const boost::system::error_code&);
TOLVARAN_DEADLINES(PlainInput)
TOLVARAN_DEADLINES(TlsInput)
#undef TOLVARAN_DEADLINES

}  // namespace hosting::http::detail
