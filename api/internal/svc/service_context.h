#pragma once

#include <memory>

#include "api/internal/config/config.h"

namespace tolvaran::svc {

// The per-process context handed to every handler constructor. Built once
// before the server starts and only read afterwards, so any number of
// requests share it without a lock.
struct ServiceContext {
  config::Config Config;
};

std::shared_ptr<const ServiceContext> NewServiceContext(const config::Config& c);

}  // namespace tolvaran::svc
