// Ending the service while it serves: with SIGTERM or SIGINT the log files
// keep an entry for every reply a client received, and the process still
// ends as killed by the signal; killed outright, its console output does.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tolvaran_process.h"

namespace tolvaran::e2e {
namespace {

using hosting::testing::RawClient;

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

// Clients keep pipelining requests until the process ends; returns the
// replies they received. `sig` is sent once a few hundred replies have
// arrived, so that the process is in mid-burst: a signal sent after the
// traffic has stopped would not show lost lines.
std::size_t replies_until_signalled(TolvaranProcess& process,
                                    const std::function<RawClient()>& connect, int sig) {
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
  // A few hundred replies are enough for lines to be on their way at every
  // moment; a slow (sanitizer) build on a busy machine may not get further.
  constexpr std::size_t kGoing = 500;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (received.load() < kGoing && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Signalled in any case, so that the clients end and can be joined.
  process.signal(sig);
  for (auto& t : clients) t.join();
  EXPECT_GE(received.load(), kGoing) << "the clients did not get going";
  return received.load();
}

class StopSignal : public ServedTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignal, EveryReceivedReplyHasItsAccessEntryInTheFile) {
  ASSERT_NO_FATAL_FAILURE(serve("Log:\n  Mode: file\n  Path: logs\n"));
  const std::size_t received = replies_until_signalled(
      process(), [this] { return connect(); }, GetParam());

  ASSERT_TRUE(process().wait());
  EXPECT_EQ(process().term_signal(), GetParam());
  const std::size_t entries = count_lines_with(dir_ / "logs" / "access.log", "/tolvaran/clue/add");
  EXPECT_GE(entries, received) << "replies received whose access entry was lost";
}

// On the console, access entries of requests served together go out
// together once their thread has served them, but always before their
// replies: even a process killed outright leaves an entry for every reply
// a client received.
class ConsoleKill : public ServedTest {};

TEST_F(ConsoleKill, EveryReceivedReplyHasItsAccessEntryOnStandardOutput) {
  ASSERT_NO_FATAL_FAILURE(serve());
  const std::size_t received = replies_until_signalled(
      process(), [this] { return connect(); }, SIGKILL);

  ASSERT_TRUE(process().wait());
  EXPECT_EQ(process().term_signal(), SIGKILL);
  std::size_t entries = 0;
  for (const std::string& line : complete_lines(process().text(Stream::out))) {
    if (line.find("/tolvaran/clue/add") != std::string::npos) ++entries;
  }
  EXPECT_GE(entries, received) << "replies received whose access entry was lost";
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, StopSignal, ::testing::Values(SIGTERM, SIGINT));

}  // namespace
}  // namespace tolvaran::e2e
