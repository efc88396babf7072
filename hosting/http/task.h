#pragma once

// The one place outside hosting/http's sources where Asio is visible: the
// coroutine type of handlers and stages. Stages only `co_await` tasks; they
// never need an executor, a socket or a timer of their own (see async.h).
#include <boost/asio/awaitable.hpp>

namespace hosting::http {

template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace hosting::http
