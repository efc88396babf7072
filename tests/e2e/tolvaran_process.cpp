#include "tests/e2e/tolvaran_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tolvaran::e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

std::set<unsigned long> socket_inodes(pid_t pid) {
  std::set<unsigned long> inodes;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(std::stoul(target.substr(8)));
  }
  return inodes;
}

// Whether the child runs `binary` yet. Until it has, it holds copies of the
// test's own descriptors (a listening peer of the test among them), which
// exec closes.
bool runs(pid_t pid, const std::string& binary) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return false;
  auto wanted = std::filesystem::weakly_canonical(binary, ec);
  return !ec && exe == wanted;
}

// The local address of a /proc/net/tcp{,6} line ("0100007F" or 32 hex
// digits): 32-bit words in the kernel's byte order, as text.
std::string address_text(const std::string& hex) {
  unsigned char bytes[16] = {};
  const std::size_t words = hex.size() / 8;
  if (words != 1 && words != 4) return hex;
  for (std::size_t i = 0; i < words; ++i) {
    auto word = static_cast<std::uint32_t>(std::stoul(hex.substr(8 * i, 8), nullptr, 16));
    std::memcpy(bytes + 4 * i, &word, sizeof word);
  }
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(words == 1 ? AF_INET : AF_INET6, bytes, text, sizeof text);
  return text;
}

// The listening TCP sockets that the process holds, once it runs `binary`.
// /proc/<pid>/net/tcp lists the whole network namespace, so a socket
// counts only when its inode is one of the process's own descriptors.
std::vector<ListeningSocket> listening_sockets_of(pid_t pid, const std::string& binary) {
  std::vector<ListeningSocket> sockets;
  if (!runs(pid, binary)) return sockets;
  std::set<unsigned long> inodes = socket_inodes(pid);
  if (inodes.empty()) return sockets;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      constexpr const char* kListen = "0A";
      if (state != kListen || !inodes.contains(inode)) continue;
      const std::size_t colon = local.rfind(':');
      ListeningSocket socket{
          address_text(local.substr(0, colon)),
          static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16))};
      if (std::find(sockets.begin(), sockets.end(), socket) == sockets.end()) {
        sockets.push_back(std::move(socket));
      }
    }
  }
  return sockets;
}

// The local ports of the listening TCP sockets that the process holds.
std::vector<std::uint16_t> listening_ports_of(pid_t pid, const std::string& binary) {
  std::vector<std::uint16_t> ports;
  for (const ListeningSocket& socket : listening_sockets_of(pid, binary)) {
    if (std::find(ports.begin(), ports.end(), socket.port) == ports.end()) {
      ports.push_back(socket.port);
    }
  }
  return ports;
}

// The local port of a listening TCP socket that the process holds, or 0.
std::uint16_t listening_port(pid_t pid, const std::string& binary) {
  std::vector<std::uint16_t> ports = listening_ports_of(pid, binary);
  return ports.empty() ? 0 : ports.front();
}

}  // namespace

TolvaranProcess::TolvaranProcess(const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd, const std::string& binary)
    : dir_(cwd), binary_(binary) {
  std::string out = capture(Stream::out), err = capture(Stream::err);
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in_fd = open("/dev/null", O_RDONLY);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
        dup2(err_fd, 2) < 0 || chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) throw std::runtime_error("pidfd_open failed");
}

TolvaranProcess::~TolvaranProcess() {
  if (!status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(pidfd_);
  // In a ThreadSanitizer build the child is instrumented too, and a report
  // there must fail the test even when the test never looks at the exit
  // status or kills the process itself. Reports are written when the race
  // is seen, so the ones made while the test ran are in the file by now.
  std::string err = text(Stream::err);
  if (err.find("ThreadSanitizer") != std::string::npos) {
    ADD_FAILURE() << binary_ << " reported a ThreadSanitizer finding; standard error:\n" << err;
  }
}

std::optional<int> TolvaranProcess::wait(std::chrono::milliseconds bound) {
  if (status_) return status_;
  pollfd p{pidfd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(bound.count())) <= 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
  return status_;
}

void TolvaranProcess::signal(int sig) const {
  if (!status_) kill(pid_, sig);
}

std::uint16_t TolvaranProcess::wait_listening(std::chrono::milliseconds bound) {
  auto deadline = Clock::now() + bound;
  for (;;) {
    if (std::uint16_t port = listening_port(pid_, binary_)) return port;
    // Wakes early when the process ends, which also ends the wait.
    pollfd p{pidfd_, POLLIN, 0};
    auto step = std::min(left_until(deadline), std::chrono::milliseconds(5));
    if (step.count() == 0 || poll(&p, 1, static_cast<int>(step.count())) != 0) return 0;
  }
}

bool TolvaranProcess::wait_listening_on(std::uint16_t port, std::chrono::milliseconds bound) {
  return wait_bound(port, bound) == Bind::listening;
}

TolvaranProcess::Bind TolvaranProcess::wait_bound(std::uint16_t port,
                                                  std::chrono::milliseconds bound) {
  auto deadline = Clock::now() + bound;
  const std::string taken = ":" + std::to_string(port) + ": bind: " + std::strerror(EADDRINUSE);
  for (;;) {
    std::vector<std::uint16_t> ports = listening_ports_of(pid_, binary_);
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) return Bind::listening;
    // Looked at before reading: an error written before the process ended
    // is in the file by then.
    pollfd p{pidfd_, POLLIN, 0};
    bool ended = poll(&p, 1, 0) > 0;
    if (text(Stream::err).find(taken) != std::string::npos) return Bind::taken;
    auto step = std::min(left_until(deadline), std::chrono::milliseconds(5));
    if (ended || step.count() == 0 || poll(&p, 1, static_cast<int>(step.count())) != 0) {
      return text(Stream::err).find(taken) != std::string::npos ? Bind::taken : Bind::not_listening;
    }
  }
}

std::vector<std::uint16_t> TolvaranProcess::listening_ports() const {
  return listening_ports_of(pid_, binary_);
}

std::vector<ListeningSocket> TolvaranProcess::listening_sockets() const {
  return listening_sockets_of(pid_, binary_);
}

std::filesystem::path TolvaranProcess::capture(Stream stream) const {
  return dir_ / (stream == Stream::out ? "tolvaran.stdout" : "tolvaran.stderr");
}

std::string TolvaranProcess::text(Stream stream) const {
  std::ifstream in(capture(stream), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> TolvaranProcess::wait_for_line(Stream stream, std::string_view needle,
                                                          std::chrono::milliseconds bound) const {
  auto deadline = Clock::now() + bound;
  for (;;) {
    // Look at the process before reading: a read made after its end has
    // seen everything it wrote, so giving up then misses no line.
    pollfd p{pidfd_, POLLIN, 0};
    bool ended = poll(&p, 1, 0) > 0;
    for (std::string& line : complete_lines(text(stream))) {
      if (line.find(needle) != std::string::npos) return line;
    }
    if (ended || left_until(deadline).count() == 0) return std::nullopt;
    poll(&p, 1,
         static_cast<int>(std::min(left_until(deadline), std::chrono::milliseconds(5)).count()));
  }
}

Outcome run(const std::vector<std::string>& args, const std::filesystem::path& cwd,
            std::chrono::milliseconds bound) {
  TolvaranProcess process(args, cwd);
  Outcome outcome;
  outcome.status = process.wait(bound).value_or(-1);
  outcome.out = process.text(Stream::out);
  outcome.err = process.text(Stream::err);
  return outcome;
}

std::vector<std::string> complete_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t eol; (eol = text.find('\n')) != std::string_view::npos;) {
    lines.emplace_back(text.substr(0, eol));
    text.remove_prefix(eol + 1);
  }
  return lines;
}

void ServedTest::serve(const std::string& extra, const std::string& binary) {
  write("tolvaran.yaml", "Name: e2e\nHost: 127.0.0.1\nPort: 0\n" + extra);
  process_.emplace(std::vector<std::string>{"-f", "tolvaran.yaml"}, dir_, binary);
  port_ = process_->wait_listening();
  ASSERT_NE(port_, 0) << "the server does not listen; standard error:\n"
                      << process_->text(Stream::err);
}

void ServedTest::TearDown() {
  process_.reset();
  FileFixture::TearDown();
}

std::optional<hosting::testing::RawResponse> ServedTest::exchange(std::string_view request,
                                                                  bool head) const {
  hosting::testing::RawClient client(port_);
  if (!client.connected()) return std::nullopt;
  client.send(request);
  return client.read_response(head);
}

std::uint16_t free_port() {
  // Held only for the moment of the call: the port is then free for the
  // process under test to bind.
  hosting::testing::HeldPort held;
  return held.port();
}

std::vector<std::uint16_t> start_on_free_ports(std::optional<TolvaranProcess>& process,
                                               std::size_t count, const Configure& configure,
                                               const std::filesystem::path& cwd,
                                               const std::string& binary) {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    // Held together, so that the ports differ from one another.
    std::vector<std::uint16_t> ports;
    {
      std::deque<hosting::testing::HeldPort> held(count);
      for (const auto& h : held) ports.push_back(h.port());
    }
    process.reset();
    process.emplace(configure(ports), cwd, binary);
    bool lost_one = false;
    for (std::uint16_t port : ports) {
      TolvaranProcess::Bind bind = process->wait_bound(port);
      if (bind == TolvaranProcess::Bind::not_listening) return {};
      if (bind == TolvaranProcess::Bind::taken) {
        lost_one = true;
        break;
      }
    }
    if (!lost_one) return ports;
    if (attempt == kAttempts) return {};
  }
}

std::string post(std::string_view target, std::string_view headers, std::string_view body) {
  std::string request = "POST " + std::string(target) + " HTTP/1.1\r\nHost: e2e\r\n";
  request += headers;
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n";
  request += body;
  return request;
}

}  // namespace tolvaran::e2e
