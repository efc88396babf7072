// Start-up and idle-footprint probe: starts the service again and again and
// measures, per start, the time from just before fork() until a TCP connect
// to its port succeeds; after the last start it lets the process sit idle
// and reads its resident memory, threads and mapped shared objects from
// /proc. Each process is stopped with SIGTERM (SIGKILL after 5 s) by its
// PID.
//
//   startup_probe --port P [--runs N] [--settle-ms MS] [--dir DIR] -- BIN ARGS...
//
// The service runs with DIR as its working directory (default: the current
// one) and its standard output and error go to DIR/startup_probe.out.
// Prints one line per start and a summary (median, min, max). Exit status
// 0 on success, 1 when a start fails (the process exits or the port never
// accepts within 5 s), 2 on a bad command line.
//
// Not a Google Benchmark (so not named *_bench): bench/startup/startup.sh runs it.
// Polling connect() every 50 µs from a plain loop adds far less than the
// figure it measures; a shell loop would add a fork per poll.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 0;
  int runs = 10;
  int settle_ms = 2000;
  std::string dir = ".";
  std::vector<std::string> command;
};

[[noreturn]] void usage_exit() {
  std::fputs(
      "usage: startup_probe --port P [--runs N] [--settle-ms MS] [--dir DIR] -- BIN ARGS...\n",
      stderr);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) usage_exit();
    if (a == "--port") {
      o.port = std::atoi(argv[++i]);
    } else if (a == "--runs") {
      o.runs = std::atoi(argv[++i]);
    } else if (a == "--settle-ms") {
      o.settle_ms = std::atoi(argv[++i]);
    } else if (a == "--dir") {
      o.dir = argv[++i];
    } else {
      usage_exit();
    }
  }
  for (; i < argc; ++i) o.command.emplace_back(argv[i]);
  if (o.port <= 0 || o.port > 65535 || o.runs < 1 || o.command.empty()) usage_exit();
  return o;
}

bool port_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

pid_t spawn(const Options& o) {
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    if (::chdir(o.dir.c_str()) != 0) _exit(127);
    int out = ::open("startup_probe.out", O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    std::vector<char*> args;
    for (const auto& s : o.command) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Milliseconds from fork until the port accepts; negative when the process
// ended first or 5 s passed.
double time_start(const Options& o, pid_t& pid) {
  const auto t0 = Clock::now();
  pid = spawn(o);
  const auto until = t0 + std::chrono::seconds(5);
  while (Clock::now() < until) {
    if (port_accepts(o.port)) {
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = 0;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return -1;
}

long kb_field(const std::string& text, const std::string& name) {
  auto at = text.find("\n" + name + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + name.size() + 2, nullptr, 10);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return "\n" + ss.str();
}

void report_footprint(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string rollup = read_file(proc + "/smaps_rollup");
  const std::string status = read_file(proc + "/status");
  const long rss = kb_field(rollup, "Rss");
  const long anon = kb_field(rollup, "Anonymous");
  std::set<std::string> objects;
  std::istringstream maps(read_file(proc + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos) objects.insert(path);
  }
  std::printf("idle: rss %.1f MiB (anonymous %.1f, file %.1f), threads %ld, shared objects %zu\n",
              rss / 1024.0, anon / 1024.0, (rss - anon) / 1024.0, kb_field(status, "Threads"),
              objects.size());
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (port_accepts(o.port)) {
    std::fprintf(stderr, "startup_probe: port %d already accepts connections\n", o.port);
    return 1;
  }
  std::vector<double> times;
  for (int run = 0; run < o.runs; ++run) {
    pid_t pid = 0;
    const double ms = time_start(o, pid);
    if (ms < 0) {
      std::fprintf(stderr, "startup_probe: start %d failed (see %s/startup_probe.out)\n", run + 1,
                   o.dir.c_str());
      if (pid > 0) stop(pid);
      return 1;
    }
    times.push_back(ms);
    std::printf("start %2d: %.2f ms\n", run + 1, ms);
    if (run + 1 == o.runs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(o.settle_ms));
      report_footprint(pid);
    }
    stop(pid);
    // The next start must not find the old listener.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (port_accepts(o.port) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  std::printf("start to listening: median %.2f ms, min %.2f, max %.2f (%zu starts)\n", median,
              sorted.front(), sorted.back(), n);
  return 0;
}
