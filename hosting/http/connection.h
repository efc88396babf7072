#pragma once

// Internal to hosting/http: the per-connection serving coroutine. Includes
// Asio; never include it from other folders.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "hosting/http/handler.h"
#include "hosting/http/reply_budget.h"

namespace hosting::http::detail {

// What every connection of one listener shares; read-only while serving.
struct ServeState {
  Handler handler;
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  std::size_t header_limit = 1 << 20;
  std::function<void(std::string_view)> error_log;
  boost::asio::ssl::context* tls = nullptr;  // set: every connection speaks TLS
  // What replies waiting on their readers may hold in total; none: no bound.
  ReplyBudget* reply_budget = nullptr;
};

// Serves `socket` on its executor's thread until the connection ends.
void start_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const ServeState> state);

}  // namespace hosting::http::detail
