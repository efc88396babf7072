#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A loopback HTTP/1.1 server for exporter tests: it records every request
// and answers each with the status and body set beforehand. Requests are
// parsed by Beast, not by anything under test.
class HttpReceiver {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  HttpReceiver();
  ~HttpReceiver();
  HttpReceiver(const HttpReceiver&) = delete;
  HttpReceiver& operator=(const HttpReceiver&) = delete;

  unsigned short port() const;
  void reply_with(int status, std::string body = {}, std::string content_type = {});
  std::vector<Request> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
