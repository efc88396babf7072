// Ending the service with SIGTERM or SIGINT while it serves: the log files
// keep an entry for every reply a client received, and the process still
// ends as killed by the signal.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tolvaran_process.h"

namespace tolvaran::e2e {
namespace {

constexpr std::string_view kIdentity = "base_user_id: 7\r\nContent-Type: application/json\r\n";
constexpr std::string_view kBody =
    R"({"cluesSource":"web","clueName":"n","summary":"s","followUpTime":1,"types":1,"user":["u"]})";

std::size_t count_lines_with(const std::filesystem::path& file, std::string_view needle) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

class StopSignal : public ServedTest, public ::testing::WithParamInterface<int> {};

// The signal arrives while clients keep pipelining requests, so lines are
// queued for the access log at that moment; a signal sent after the traffic
// has stopped would not show lost lines.
TEST_P(StopSignal, EveryReceivedReplyHasItsAccessEntryInTheFile) {
  ASSERT_NO_FATAL_FAILURE(serve("Log:\n  Mode: file\n  Path: logs\n"));
  const std::string request = post("/tolvaran/clue/add", std::string(kIdentity), kBody);
  std::string burst;
  for (int i = 0; i < 16; ++i) burst += request;

  constexpr int kClients = 4;
  std::atomic<std::size_t> received{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      auto client = connect();
      if (!client.connected()) return;
      for (;;) {
        client.send(burst);
        for (int i = 0; i < 16; ++i) {
          auto reply = client.read_response(false, std::chrono::milliseconds(3000));
          if (!reply) return;  // the process has gone
          if (reply->status == 200) received.fetch_add(1);
        }
      }
    });
  }
  // Mid-burst: well after traffic started, while every client is sending.
  // A few hundred replies are enough for lines to be queued at every moment;
  // a slow (sanitizer) build on a busy machine may not get much further.
  constexpr std::size_t kGoing = 500;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (received.load() < kGoing && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Signalled in any case, so that the clients end and can be joined.
  process().signal(GetParam());
  for (auto& t : clients) t.join();
  ASSERT_GE(received.load(), kGoing) << "the clients did not get going";

  ASSERT_TRUE(process().wait());
  EXPECT_EQ(process().term_signal(), GetParam());
  const std::size_t entries = count_lines_with(dir_ / "logs" / "access.log", "/tolvaran/clue/add");
  EXPECT_GE(entries, received.load()) << "replies received whose access entry was lost";
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, StopSignal, ::testing::Values(SIGTERM, SIGINT));

}  // namespace
}  // namespace tolvaran::e2e
