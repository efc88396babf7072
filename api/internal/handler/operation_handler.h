#pragma once

#include <memory>
#include <utility>

#include "api/internal/handler/replies.h"
#include "api/internal/svc/service_context.h"
#include "hosting/http/handler.h"
#include "hosting/request_binding/list_release.h"
#include "hosting/request_binding/request_binder.h"

namespace tolvaran::handler {

template <class Req>
using Operation = void (*)(const svc::ServiceContext&, const Req&);

// The flow shared by every route: a fresh zero-valued record, bound from the
// request; a binding error becomes the error reply, anything else runs the
// operation and gets the success reply. A record bound from a large body
// hands its long lists over to be freed in steps rather than with it.
template <class Req, Operation<Req> Run>
hosting::http::Task<void> serve_operation(const svc::ServiceContext& svc_ctx,
                                          hosting::http::ResponseWriter& w,
                                          hosting::http::Request& r) {
  Req req;
  if (hosting::Status failed = co_await hosting::request_binding::bind_request(r, req)) {
    write_error(w, *failed);
  } else {
    Run(svc_ctx, req);
    ok_json(w);
  }
  if (hosting::request_binding::holds_long_lists(req)) {
    co_await hosting::request_binding::release_long_lists(req);
  }
}

// A request handler that holds `svc_ctx` and serves one operation. Its
// requests use the context without a reference of their own: a reference
// per request is an atomic write to one counter from every worker thread.
// The handler must therefore outlive the requests it serves, as a server's
// routes do (the listener ends every request before the routes go).
template <class Req, Operation<Req> Run>
hosting::http::Handler operation_handler(std::shared_ptr<const svc::ServiceContext> svc_ctx) {
  return
      [svc_ctx = std::move(svc_ctx)](hosting::http::ResponseWriter& w, hosting::http::Request& r) {
        return serve_operation<Req, Run>(*svc_ctx, w, r);
      };
}

}  // namespace tolvaran::handler
