#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/hosting/configload/file_fixture.h"
#include "tests/hosting/http/raw_client.h"

// The service binary as a child process: started with chosen arguments in a
// chosen directory, its two streams captured to files there, every wait
// bounded, and the process killed when the handle goes away.
namespace tolvaran::e2e {

inline const std::string kBinary = TOLVARAN_BINARY_DIR "/api/tolvaran";
// The same service with test-only routes: POST /test/fail?ms=N throws from
// the handler after N ms; POST /test/slow?ms=N sets "X-Test: slow" and
// answers "done" after N ms, or "cancelled" once the request is cancelled.
inline const std::string kTestServer = TOLVARAN_BINARY_DIR "/tests/e2e/tolvaran_test_server";

// Generous for a sanitizer build on a loaded machine; a healthy run takes a
// small fraction of it.
constexpr std::chrono::milliseconds kBound{10000};

// How many times slower the service runs in this build. ThreadSanitizer
// slows it by several times, so a test whose configured time-outs leave a
// margin of a few milliseconds (a deadline reply written before the write
// time-out at 110 % of the deadline) scales those time-outs by it.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 3;
#else
constexpr int kSlowdown = 1;
#endif

enum class Stream { out, err };

// A listening TCP socket: its local address as text ("127.0.0.1", "::")
// and its port.
struct ListeningSocket {
  std::string address;
  std::uint16_t port = 0;
  bool operator==(const ListeningSocket&) const = default;
};

class TolvaranProcess {
 public:
  // Starts `binary` with `args` in `cwd`; standard output and standard
  // error go to files in `cwd` named after the process.
  TolvaranProcess(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                  const std::string& binary = kBinary);
  // Kills the process (SIGKILL) if it still runs, and reaps it.
  ~TolvaranProcess();
  TolvaranProcess(const TolvaranProcess&) = delete;
  TolvaranProcess& operator=(const TolvaranProcess&) = delete;

  // Waits up to `bound` for the process to end. Returns its exit status, or
  // -1 when a signal ended it; none when it still runs after `bound`.
  std::optional<int> wait(std::chrono::milliseconds bound = kBound);
  // The signal that ended the process once wait() has reaped it; 0 when it
  // exited on its own or still runs.
  int term_signal() const noexcept { return term_signal_; }
  // Sends `sig` to the process.
  void signal(int sig) const;
  pid_t pid() const noexcept { return pid_; }

  // Waits until the process listens on a TCP port and returns that port;
  // 0 when it ends first or `bound` passes. The port is read from the
  // process's own sockets, so any number of servers started with "Port: 0"
  // run side by side without clashes.
  std::uint16_t wait_listening(std::chrono::milliseconds bound = kBound);
  // Waits until the process listens on `port`; false when it ends first or
  // `bound` passes.
  bool wait_listening_on(std::uint16_t port, std::chrono::milliseconds bound = kBound);
  // How a wait for the process to listen on a port ended: it listens, it
  // reported on standard error that another socket holds the port ("...:
  // <port>: bind: " and the text of EADDRINUSE, as an error entry or as the
  // failure it ended with), or neither before it ended or `bound` passed.
  enum class Bind { listening, taken, not_listening };
  Bind wait_bound(std::uint16_t port, std::chrono::milliseconds bound = kBound);
  // Every TCP port the process listens on now.
  std::vector<std::uint16_t> listening_ports() const;
  // Every listening TCP socket of the process now.
  std::vector<ListeningSocket> listening_sockets() const;

  // Everything written to the stream so far.
  std::string text(Stream stream) const;
  // The first complete line of `stream` that contains `needle` (without its
  // newline), polled for up to `bound`; none when it never appears.
  std::optional<std::string> wait_for_line(Stream stream, std::string_view needle,
                                           std::chrono::milliseconds bound = kBound) const;

 private:
  std::filesystem::path capture(Stream stream) const;

  std::filesystem::path dir_;
  std::string binary_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;  // set once the process has been reaped
  int term_signal_ = 0;
};

struct Outcome {
  int status = -2;  // exit status; -1 when killed by a signal or by the bound
  std::string out;
  std::string err;
};

// Runs the binary to its end; a process still running after `bound` is
// killed, so a hang fails the test instead of stalling the suite.
Outcome run(const std::vector<std::string>& args, const std::filesystem::path& cwd,
            std::chrono::milliseconds bound = std::chrono::milliseconds(60000));

// The lines of `text`, each without its newline; a last line without one
// is left out, since its writer may not have finished it.
std::vector<std::string> complete_lines(std::string_view text);

// A test that talks to a running server: `serve` writes a configuration
// made of a loopback host, "Port: 0" and `extra` keys, starts `binary` on
// it and waits until it listens.
class ServedTest : public FileFixture {
 protected:
  void serve(const std::string& extra = "", const std::string& binary = kBinary);
  void TearDown() override;

  std::uint16_t port() const { return port_; }
  TolvaranProcess& process() { return *process_; }
  hosting::testing::RawClient connect() const { return hosting::testing::RawClient(port_); }
  // Sends `request` on a new connection and reads one reply.
  std::optional<hosting::testing::RawResponse> exchange(std::string_view request,
                                                        bool head = false) const;

 private:
  std::optional<TolvaranProcess> process_;
  std::uint16_t port_ = 0;
};

// A loopback port that nothing listens on at the moment of the call. It is
// free only then: another process may bind it before the service does, so
// a configuration that must name ports the service binds gets them from
// start_on_free_ports.
std::uint16_t free_port();

// The arguments that start a process on the given ports (writing its
// configuration on the way).
using Configure = std::function<std::vector<std::string>(const std::vector<std::uint16_t>&)>;

// Starts `binary` in `process` with the arguments `configure` returns for
// `count` distinct free ports, and waits until it listens on all of them.
// When the process reports one of them taken, it is started again on new
// ports, a few times at most. Returns the ports it listens on; none when
// it does not come to listen on them (the process is left for the caller's
// report).
std::vector<std::uint16_t> start_on_free_ports(std::optional<TolvaranProcess>& process,
                                               std::size_t count, const Configure& configure,
                                               const std::filesystem::path& cwd,
                                               const std::string& binary = kBinary);

// An HTTP/1.1 POST with the given extra header lines (each ending in CR LF)
// and a body framed by Content-Length (none when `body` is empty).
std::string post(std::string_view target, std::string_view headers, std::string_view body = {});

}  // namespace tolvaran::e2e
