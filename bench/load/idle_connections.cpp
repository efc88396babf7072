// Idle keep-alive load: opens many connections to the service, sends one
// request on each, leaves them all idle for a while, then sends a second
// request on each and counts every connection that did not answer both.
//
// Not a Google Benchmark (so not named *_bench): run it by hand or from
// bench/README.md against a running service. Exit status 0 means every
// connection answered both rounds with 200 and stayed open; 1 means at least
// one failure; 2 means a bad command line or a client-side limit.
//
// Plain sockets and epoll on one thread: the client must stay far cheaper
// than the server it measures, and needs nothing beyond the C library.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/common/open_file_limit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Defaults that parse_options overrides. A server_pid of 0 or less turns off the /proc readings in
// print_server.
struct Options {
  std::string host = "127.0.0.1";
  int port = 28884;
  int connections = 10000;
  double hold_seconds = 5;
  double phase_timeout_seconds = 30;
  int connect_window = 512;  // connects in flight at once
  std::string path = "/tolvaran/clue/add";
  int server_pid = 0;
};

// The same body goes on every request. Its size is written into the Content-Length header when
// Client builds request_.
constexpr std::string_view kBody =
    R"({"cluesSource":"a","clueName":"b","summary":"c","followUpTime":1,"types":2,"user":["x"]})";

// Per-connection lifecycle: unopened, then connecting, then open; each round moves it through
// writing and reading back to open. failed is final, and its descriptor is already closed.
enum class State { unopened, connecting, open, writing, reading, failed };

// written counts the bytes of the shared request already sent, in collects reply bytes across
// reads, and started marks when the round began on this connection, for latency.
struct Conn {
  int fd = -1;
  State state = State::unopened;
  std::size_t written = 0;
  std::string in;
  Clock::time_point started;
};

// Failure counts by kind, in the order they are printed.
struct Failures {
  // std::map keeps kinds in key order, so failures print sorted by their text, and a repeated kind
  // only raises its count.
  std::map<std::string, int> by_kind;
  void add(const std::string& kind) { ++by_kind[kind]; }
  int total() const {
    int n = 0;
    for (const auto& [kind, count] : by_kind) n += count;
    return n;
  }
};

void usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--host H] [--port P] [--connections N] [--hold SECONDS]\n"
               "          [--phase-timeout SECONDS] [--connect-window N] [--path PATH]\n"
               "          [--server-pid PID]\n"
               "defaults: 127.0.0.1:28884, 10000 connections, hold 5 s, 30 s per phase,\n"
               "          512 connects in flight, /tolvaran/clue/add\n",
               program);
}

// Every option takes a value, so a flag given last on the line fails the parse. A non-numeric
// number reads as 0 through atoi, which the final check rejects for port, connections and connect
// window.
bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return false;
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (arg == "--host")
      o.host = v;
    else if (arg == "--port")
      o.port = std::atoi(v);
    else if (arg == "--connections")
      o.connections = std::atoi(v);
    else if (arg == "--hold")
      o.hold_seconds = std::atof(v);
    else if (arg == "--phase-timeout")
      o.phase_timeout_seconds = std::atof(v);
    else if (arg == "--connect-window")
      o.connect_window = std::atoi(v);
    else if (arg == "--path")
      o.path = v;
    else if (arg == "--server-pid")
      o.server_pid = std::atoi(v);
    else
      return false;
  }
  return o.port > 0 && o.connections > 0 && o.connect_window > 0 && o.hold_seconds >= 0 &&
         o.phase_timeout_seconds > 0;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

bool iequals(std::string_view a, std::string_view b) {
  // Case-insensitive compare for header names and values. Casting to unsigned char keeps
  // std::tolower defined for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Outcome of looking at the bytes read so far on a connection.
enum class Reply { incomplete, ok, bad_status, not_keep_alive, malformed };

// The service frames every reply with Content-Length, so a reply is complete
// once the head and that many body bytes have arrived.
Reply judge_reply(const std::string& in, int& status_out) {
  // Without the blank line that ends the head, the reply is still incomplete. Past 64 KiB of
  // bytes, it is malformed instead.
  auto head_end = in.find("\r\n\r\n");
  if (head_end == std::string::npos)
    return in.size() > 64 * 1024 ? Reply::malformed : Reply::incomplete;
  std::string_view head(in.data(), head_end);
  // 12 bytes is the length of a minimal status line such as "HTTP/1.1 200".
  if (head.size() < 12 || head.substr(0, 5) != "HTTP/") return Reply::malformed;
  int status = 0;
  auto sp = head.find(' ');
  if (sp == std::string_view::npos) return Reply::malformed;
  // If no digits follow the first space, status stays 0, and the reply later counts as bad_status.
  std::from_chars(head.data() + sp + 1, head.data() + head.size(), status);
  status_out = status;
  long length = -1;
  bool close = false;
  // pos starts at the end of the status line. Each pass takes the header line between pos+2 and
  // the next CRLF, or the end of the head.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos < head.size()) {
    std::size_t next = head.find("\r\n", pos + 2);
    std::string_view line =
        head.substr(pos + 2, (next == std::string_view::npos ? head.size() : next) - pos - 2);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (iequals(name, "Content-Length")) {
        // An unparsable value leaves length at -1, which makes the reply malformed. If the header
        // appears twice, the last one wins.
        std::from_chars(value.data(), value.data() + value.size(), length);
      } else if (iequals(name, "Connection") && iequals(value, "close")) {
        close = true;
      }
    }
    pos = next;
  }
  if (length < 0) return Reply::malformed;
  // Example: head_end 100 and Content-Length 4 mean the reply is complete at exactly 108 bytes.
  // Fewer bytes means keep reading; more means malformed.
  if (in.size() < head_end + 4 + static_cast<std::size_t>(length)) return Reply::incomplete;
  if (in.size() > head_end + 4 + static_cast<std::size_t>(length)) return Reply::malformed;
  // Framing is checked before status, and status before Connection: close. A well-framed 500
  // therefore reports its status, not the close.
  if (status != 200) return Reply::bad_status;
  if (close) return Reply::not_keep_alive;
  return Reply::ok;
}

class Client {
 public:
  // conns_ is sized once and never resized, so a connection's index stays valid as the epoll user
  // data.
  explicit Client(Options o) : o_(std::move(o)), conns_(o_.connections) {
    // One request string is built up front and resent unchanged on every connection in every
    // round.
    request_ = "POST " + o_.path + " HTTP/1.1\r\nHost: " + o_.host + ":" + std::to_string(o_.port) +
               "\r\nContent-Type: application/json\r\nbase_user_id: 1\r\nContent-Length: " +
               std::to_string(kBody.size()) + "\r\n\r\n" + std::string(kBody);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    std::memset(&addr_, 0, sizeof addr_);
    addr_.sin_family = AF_INET;
    addr_.sin_port = htons(static_cast<std::uint16_t>(o_.port));
    // inet_pton takes only a dotted IPv4 literal, so --host cannot be a name.
    inet_pton(AF_INET, o_.host.c_str(), &addr_.sin_addr);
  }

  ~Client() {
    for (auto& c : conns_) {
      if (c.fd >= 0) close(c.fd);
    }
    close(epoll_);
  }

  // Opens every connection, at most connect_window in flight at once.
  Failures connect_all(int& opened) {
    Failures f;
    const auto deadline = Clock::now() + phase_timeout();
    int next = 0, in_flight = 0;
    opened = 0;
    // Runs until every connection has been attempted and none is still connecting, or until the
    // phase deadline.
    while ((next < o_.connections || in_flight > 0) && Clock::now() < deadline) {
      // Tops the window back up: a new socket is started only while fewer than connect_window
      // connects are pending.
      while (next < o_.connections && in_flight < o_.connect_window) {
        Conn& c = conns_[next];
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0) {
          f.add(std::string("socket: ") + std::strerror(errno));
          c.state = State::failed;
          ++next;
          continue;
        }
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int rc = connect(c.fd, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
        // A non-blocking connect can finish at once, which is common on loopback. That connection
        // is open without ever joining the epoll set.
        if (rc == 0) {
          c.state = State::open;
          ++opened;
        } else if (errno == EINPROGRESS) {
          c.state = State::connecting;
          // Writability on a connecting socket signals that the handshake finished, for good or
          // ill. SO_ERROR below tells which.
          watch(next, EPOLLOUT, EPOLL_CTL_ADD);
          ++in_flight;
        } else {
          f.add(std::string("connect: ") + std::strerror(errno));
          fail(c);
        }
        ++next;
      }
      epoll_event events[256];
      // The 100 ms timeout makes the loop recheck the deadline and refill the window even when no
      // events arrive.
      int n = epoll_wait(epoll_, events, 256, 100);
      for (int i = 0; i < n; ++i) {
        Conn& c = conns_[events[i].data.u32];
        if (c.state != State::connecting) continue;
        --in_flight;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          f.add(std::string("connect: ") + std::strerror(err));
          fail(c);
          continue;
        }
        // Connected sockets leave the epoll set here, so no event fires for them until round
        // registers them again.
        epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        c.state = State::open;
        ++opened;
      }
    }
    // Anything still connecting or never attempted when the deadline hit is counted as a connect
    // timeout.
    for (auto& c : conns_) {
      if (c.state == State::connecting || c.state == State::unopened) {
        f.add("connect: timed out");
        fail(c);
      }
    }
    return f;
  }

  // One request on every open connection, all at once; waits for every reply.
  Failures round(std::vector<double>& latencies_ms) {
    Failures f;
    const auto deadline = Clock::now() + phase_timeout();
    int pending = 0;
    for (std::size_t i = 0; i < conns_.size(); ++i) {
      Conn& c = conns_[i];
      if (c.state != State::open) continue;
      c.written = 0;
      c.in.clear();
      c.started = Clock::now();
      c.state = State::writing;
      // Drops any earlier registration, for example the idle watch from a previous round, so the
      // ADD below starts clean. It is harmless if the fd was never registered.
      epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
      ++pending;
      // A short request usually goes out in one call. The state is then already reading, and the
      // socket is watched for input instead of output.
      if (!write_some(c, f)) {
        --pending;
        continue;
      }
      watch(i, c.state == State::writing ? EPOLLOUT : EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
    }
    while (pending > 0 && Clock::now() < deadline) {
      epoll_event events[256];
      int n = epoll_wait(epoll_, events, 256, 100);
      for (int e = 0; e < n; ++e) {
        std::uint32_t i = events[e].data.u32;
        Conn& c = conns_[i];
        if (c.state == State::writing) {
          if (!write_some(c, f)) {
            --pending;
          } else if (c.state == State::reading) {
            // The request finished on this event, so the watch switches from output to input.
            watch(i, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
          }
          continue;
        }
        if (c.state != State::reading) continue;
        // read_some returns true with the state still reading while the reply is partial. It
        // returns true with the state open once a good reply is in.
        if (!read_some(c, f, latencies_ms)) {
          --pending;
        } else if (c.state == State::open) {
          --pending;
        }
      }
    }
    // Connections that never finished within the deadline are failed, so the next phase sees only
    // clean open ones.
    for (auto& c : conns_) {
      if (c.state == State::writing || c.state == State::reading) {
        f.add("reply: timed out");
        fail(c);
      }
    }
    // Idle connections are watched for a close by the server.
    for (std::size_t i = 0; i < conns_.size(); ++i) {
      // In the hold phase, any readable or hang-up event on these means the server closed or wrote
      // to an idle connection.
      if (conns_[i].state == State::open) watch(i, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
    }
    return f;
  }

  // Leaves every connection idle; any one the server closes (or writes to)
  // in the meantime counts as a failure.
  Failures hold() {
    Failures f;
    const auto until = Clock::now() + std::chrono::duration<double>(o_.hold_seconds);
    while (Clock::now() < until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      epoll_event events[256];
      // Waits until the hold ends, but always at least 1 ms, so a wait of 0 never becomes a busy
      // loop.
      int n = epoll_wait(epoll_, events, 256, static_cast<int>(std::max<long>(1, left.count())));
      for (int e = 0; e < n; ++e) {
        Conn& c = conns_[events[e].data.u32];
        if (c.state != State::open) continue;
        char byte;
        // MSG_PEEK looks without consuming: 0 means an orderly close, a positive count means
        // unexpected data, and a negative count carries errno. fail closes the fd, so a
        // level-triggered event does not repeat.
        ssize_t r = recv(c.fd, &byte, 1, MSG_PEEK);
        f.add(r == 0  ? "idle: closed by server"
              : r > 0 ? "idle: unexpected bytes"
                      : std::string("idle: ") + std::strerror(errno));
        fail(c);
      }
    }
    return f;
  }

  int open_count() const {
    return static_cast<int>(std::count_if(conns_.begin(), conns_.end(),
                                          [](const Conn& c) { return c.state == State::open; }));
  }

 private:
  std::chrono::duration<double> phase_timeout() const {
    return std::chrono::duration<double>(o_.phase_timeout_seconds);
  }

  // When MOD fails, for example because the fd is not in the set after a DEL or an immediate
  // connect, the same event mask is added instead.
  void watch(std::size_t index, std::uint32_t events, int op) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u32 = static_cast<std::uint32_t>(index);
    if (epoll_ctl(epoll_, op, conns_[index].fd, &ev) != 0 && op == EPOLL_CTL_MOD) {
      epoll_ctl(epoll_, EPOLL_CTL_ADD, conns_[index].fd, &ev);
    }
  }

  void fail(Conn& c) {
    if (c.fd >= 0) close(c.fd);  // also drops it from the epoll set
    c.fd = -1;
    c.state = State::failed;
  }

  // False when the connection failed.
  bool write_some(Conn& c, Failures& f) {
    while (c.written < request_.size()) {
      ssize_t n =
          send(c.fd, request_.data() + c.written, request_.size() - c.written, MSG_NOSIGNAL);
      if (n > 0) {
        c.written += static_cast<std::size_t>(n);
        continue;
      }
      // A full socket buffer is not a failure. The caller keeps EPOLLOUT set and resumes from
      // written.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      f.add(std::string("write: ") + std::strerror(errno));
      fail(c);
      return false;
    }
    c.state = State::reading;
    return true;
  }

  // False when the connection failed; leaves it open once the reply is in.
  bool read_some(Conn& c, Failures& f, std::vector<double>& latencies_ms) {
    char buf[4096];
    for (;;) {
      // Drains the socket until it would block, so one event reads everything available.
      ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      int status = 0;
      // On a close or error, bytes already read that form a complete reply are still judged below.
      // Otherwise the reply counts as cut short.
      bool complete = judge_reply(c.in, status) != Reply::incomplete;
      if (!complete) {
        f.add(n == 0 ? "reply: closed before a full reply"
                     : std::string("reply: ") + std::strerror(errno));
        fail(c);
        return false;
      }
      // A full reply followed by a close: the reply is judged below, and a
      // close the reply did not announce is caught by the idle watch.
      break;
    }
    int status = 0;
    switch (judge_reply(c.in, status)) {
      case Reply::incomplete:
        return true;
      case Reply::ok:
        // Latency runs from the start of this connection's send in the round to the last byte of a
        // good reply.
        latencies_ms.push_back(seconds_since(c.started) * 1e3);
        c.state = State::open;
        return true;
      case Reply::bad_status:
        f.add("reply: status " + std::to_string(status));
        break;
      case Reply::not_keep_alive:
        f.add("reply: Connection: close");
        break;
      case Reply::malformed:
        f.add("reply: malformed");
        break;
    }
    fail(c);
    return false;
  }

  Options o_;
  std::vector<Conn> conns_;
  std::string request_;
  sockaddr_in addr_{};
  int epoll_ = -1;
};

// The vector is taken by value, so sorting leaves the caller's copy alone. The nearest rank is
// used: for 10 samples, p50 gives index 5 (4.5 + 0.5) and p99 gives index 9 (9.41, truncated), the
// maximum.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t k = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

void print_failures(const char* phase, const Failures& f) {
  for (const auto& [kind, count] : f.by_kind)
    std::printf("  %-8s %6d  %s\n", phase, count, kind.c_str());
}

// The ok count is the number of latencies recorded, since only good replies record one.
void print_round(const char* name, const Failures& f, const std::vector<double>& lat, double secs) {
  std::printf("%s: %zu ok, %d failed, %.2f s; latency ms p50 %.2f p99 %.2f max %.2f\n", name,
              lat.size(), f.total(), secs, percentile(lat, 50), percentile(lat, 99),
              lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()));
}

// Descriptor count and resident memory of the server, when its PID is given.
void print_server(int pid, const char* when) {
  if (pid <= 0) return;
  std::string base = "/proc/" + std::to_string(pid);
  int fds = 0;
  // Counts the entries in /proc/PID/fd, skipping "." and "..". If the directory cannot be opened,
  // the count stays 0.
  if (DIR* d = opendir((base + "/fd").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++fds;
    }
    closedir(d);
  }
  std::string rss = "?";
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);) {
    // A line such as "VmRSS:   20480 kB" yields "20480 kB". If the line is absent, the value stays
    // "?".
    if (line.rfind("VmRSS:", 0) == 0) {
      rss = line.substr(6);
      rss.erase(0, rss.find_first_not_of(" \t"));
    }
  }
  std::printf("server %s: %d open descriptors, VmRSS %s\n", when, fds, rss.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    usage(argv[0]);
    return 2;
  }
  rlim_t limit = hosting::raise_open_file_limit();
  std::printf("idle_connections: %d connections to %s:%d, hold %.1f s; client fd limit %llu\n",
              o.connections, o.host.c_str(), o.port, o.hold_seconds,
              static_cast<unsigned long long>(limit));
  // Needs one descriptor per connection plus 16 spare. Otherwise the run stops with status 2
  // before any connection is opened.
  if (limit < static_cast<rlim_t>(o.connections) + 16) {
    std::fprintf(stderr,
                 "client descriptor limit %llu is below %d connections: raise `ulimit -Hn`\n",
                 static_cast<unsigned long long>(limit), o.connections);
    return 2;
  }
  // Flushes so the header line shows before the long phases when stdout is a pipe or file.
  std::fflush(stdout);

  Client client(o);
  print_server(o.server_pid, "before");

  int opened = 0;
  auto t = Clock::now();
  Failures connect_failures = client.connect_all(opened);
  std::printf("connect: %d opened, %d failed, %.2f s\n", opened, connect_failures.total(),
              seconds_since(t));

  std::vector<double> lat1;
  t = Clock::now();
  // Only connections that opened take part. Those that fail here are closed and skipped by every
  // later phase.
  Failures round1 = client.round(lat1);
  print_round("round 1", round1, lat1, seconds_since(t));
  print_server(o.server_pid, "holding");

  t = Clock::now();
  Failures idle = client.hold();
  std::printf("idle: %d still open after %.1f s, %d closed\n", client.open_count(),
              seconds_since(t), idle.total());

  std::vector<double> lat2;
  t = Clock::now();
  // Round 2 runs only on connections that passed connect, round 1 and the hold.
  Failures round2 = client.round(lat2);
  print_round("round 2", round2, lat2, seconds_since(t));
  print_server(o.server_pid, "after");

  int failed = connect_failures.total() + round1.total() + idle.total() + round2.total();
  if (failed > 0) {
    std::printf("failures by kind:\n");
    print_failures("connect", connect_failures);
    print_failures("round 1", round1);
    print_failures("idle", idle);
    print_failures("round 2", round2);
  }
  // Every round-2 success went through all earlier phases, so lat2.size() is the count that
  // answered both requests.
  std::printf("RESULT connections=%d both_rounds_ok=%zu errors=%d\n", o.connections, lat2.size(),
              failed);
  // Exit status 0 requires zero failures in all four phases taken together.
  return failed == 0 ? 0 : 1;
}
