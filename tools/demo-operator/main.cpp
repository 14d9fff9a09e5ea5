// demo-operator: the operator side of the demo on loopback. Serves a site folder (module
// information, server list, packages, update files) over HTTP.
#include "AccountService.h"
#include "Album.h"
#include "StaticSite.h"

#include "common/BuildKeys.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Requests are served by this many worker threads, whatever the machine.
constexpr size_t kWorkerThreads = 8;

struct CommandLine {
  std::string root;
  std::string data; // empty: the root
  int port = 0;
  std::string bind = "127.0.0.1";
  long stallMs = 60000;
  long bytesPerSecond = 0;
  std::string ratePrefix = "/";
  std::vector<std::string> albums;
  std::string log;
};

void printUsage() {
  std::cerr << "usage: demo-operator --root DIR [--data DIR] [--port N] [--bind 127.0.0.1|::1] "
               "[--stall-ms N] [--rate BYTES_PER_SECOND] [--rate-prefix /PATH]\n"
               "       [--album FILE]... [--log FILE]\n"
               "Serves DIR on a loopback address (port 0 picks a free port) and prints\n"
               "\"listening on HOST:PORT\" as its first line. A GET of /slow/PATH serves PATH\n"
               "after holding back the body for --stall-ms (default 60000), or ends when\n"
               "the client leaves first. /share/downloadfile?nid=N&shorturl=S serves\n"
               "share/downloadfile/N/S.json. \"{{base}}\" in .json and .html files becomes\n"
               "the server's own address. POST /user/reg registers an account (the\n"
               "launcher's signed form) and keeps it in accounts.db of the data folder\n"
               "(--data, default the root), which is never served. With --rate, files whose\n"
               "path starts with --rate-prefix (default \"/\") are sent at about that many\n"
               "bytes per second. --album FILE serves FILE as a photo album of 24-bit\n"
               "bitmaps named after it: the page /album/NAME.html, the picture list\n"
               "/picture/detail/NAME and the pictures /album/NAME/part-NNN.bmp. --log FILE\n"
               "appends one line per answered request: METHOD TARGET STATUS [RANGE].\n";
}

std::optional<long> parseInteger(const char *text, long low, long high) {
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
    return std::nullopt;
  return value;
}

bool isLoopback(const std::string &host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  return host == "::1";
}

std::optional<CommandLine> parseCommandLine(int argc, char **argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h")
      return std::nullopt;
    if (i + 1 >= argc) {
      std::cerr << "demo-operator: " << option << " needs a value\n";
      return std::nullopt;
    }
    const char *value = argv[++i];
    if (option == "--root") {
      line.root = value;
    } else if (option == "--data") {
      line.data = value;
    } else if (option == "--port") {
      const auto port = parseInteger(value, 0, 65535);
      if (!port) {
        std::cerr << "demo-operator: bad port " << value << "\n";
        return std::nullopt;
      }
      line.port = static_cast<int>(*port);
    } else if (option == "--bind") {
      line.bind = std::strcmp(value, "localhost") == 0 ? "127.0.0.1" : value;
    } else if (option == "--stall-ms") {
      const auto stall = parseInteger(value, 0, 3600000);
      if (!stall) {
        std::cerr << "demo-operator: bad stall " << value << "\n";
        return std::nullopt;
      }
      line.stallMs = *stall;
    } else if (option == "--rate") {
      const auto rate = parseInteger(value, 1, 1L << 30);
      if (!rate) {
        std::cerr << "demo-operator: bad rate " << value << "\n";
        return std::nullopt;
      }
      line.bytesPerSecond = *rate;
    } else if (option == "--rate-prefix") {
      if (value[0] != '/') {
        std::cerr << "demo-operator: the rate prefix must start with /\n";
        return std::nullopt;
      }
      line.ratePrefix = value;
    } else if (option == "--album") {
      line.albums.emplace_back(value);
    } else if (option == "--log") {
      line.log = value;
    } else {
      std::cerr << "demo-operator: unknown option " << option << "\n";
      return std::nullopt;
    }
  }
  if (line.root.empty()) {
    std::cerr << "demo-operator: --root is required\n";
    return std::nullopt;
  }
  if (!isLoopback(line.bind)) {
    std::cerr << "demo-operator: refusing to listen on " << line.bind
              << "; only loopback addresses are allowed\n";
    return std::nullopt;
  }
  return line;
}

std::string hostForUrl(const std::string &host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Every endpoint of the site. Dynamic endpoints go before the catch-all file route.
void registerRoutes(httplib::Server &server, const demo::StaticSite &site,
                    demo::AccountService &accounts, const demo::Albums &albums,
                    const std::string &baseUrl) {
  server.Post("/user/reg",
              [&accounts](const httplib::Request &request, httplib::Response &response) {
                accounts.Register(request, response);
              });
  // However the path is spelled, the account file is never served.
  server.Get(R"(.*accounts\.db.*)",
             [](const httplib::Request &, httplib::Response &response) { response.status = 404; });
  server.Get(R"(/slow(/.*)?)",
             [&site](const httplib::Request &request, httplib::Response &response) {
               site.ServeSlowly(request, response);
             });
  albums.Register(server, baseUrl);
  server.Get("/share/downloadfile",
             [&site](const httplib::Request &request, httplib::Response &response) {
               site.ServeShareAnswer(request, response);
             });
  server.Get(R"(.*)", [&site](const httplib::Request &request, httplib::Response &response) {
    site.Serve(request, response);
  });
}

bool loadAlbums(const std::vector<std::string> &files, demo::Albums &albums) {
  for (const std::string &file : files) {
    std::string error;
    if (!albums.Add(file, error)) {
      std::cerr << "demo-operator: " << error << "\n";
      return false;
    }
  }
  return true;
}

// One line per answered request ("METHOD TARGET STATUS [RANGE]"), so that a test or the demo
// sees what a launcher fetched, and what it did not fetch again.
class RequestLog {
public:
  bool attach(httplib::Server &server, const std::string &path) {
    out_.open(path, std::ios::app);
    if (!out_) {
      std::cerr << "demo-operator: cannot write the request log " << path << "\n";
      return false;
    }
    server.set_logger([this](const httplib::Request &request, const httplib::Response &response) {
      write(request, response);
    });
    return true;
  }

private:
  void write(const httplib::Request &request, const httplib::Response &response) {
    const std::lock_guard lock(lock_);
    out_ << request.method << ' ' << request.target << ' ' << response.status;
    if (request.has_header("Range"))
      out_ << ' ' << request.get_header_value("Range");
    out_ << std::endl;
  }

  std::ofstream out_;
  std::mutex lock_;
};

} // namespace

int main(int argc, char **argv) {
  const std::optional<CommandLine> line = parseCommandLine(argc, argv);
  if (!line) {
    printUsage();
    return 2;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(line->root, error)) {
    std::cerr << "demo-operator: " << line->root << " is not a folder\n";
    return 2;
  }

  // SIGINT and SIGTERM are taken by a thread of their own, so stopping is no signal-handler work.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  const int port = line->port == 0
                       ? server.bind_to_any_port(line->bind)
                       : (server.bind_to_port(line->bind, line->port) ? line->port : -1);
  if (port <= 0) {
    std::cerr << "demo-operator: cannot listen on " << line->bind << ":" << line->port << "\n";
    return 1;
  }

  std::atomic<bool> stopping{false};
  demo::SiteOptions options;
  options.root = line->root;
  options.baseUrl = "http://" + hostForUrl(line->bind) + ":" + std::to_string(port);
  options.stall = std::chrono::milliseconds(line->stallMs);
  options.bytesPerSecond = static_cast<std::uint64_t>(line->bytesPerSecond);
  options.ratePrefix = line->ratePrefix;
  options.stopping = &stopping;
  const demo::StaticSite site(options);
  demo::AccountService accounts(line->data.empty() ? line->root : line->data,
                                vexa::keys::registrationSigningKey);
  demo::Albums albums;
  if (!loadAlbums(line->albums, albums))
    return 2;
  registerRoutes(server, site, accounts, albums, options.baseUrl);
  RequestLog requestLog;
  if (!line->log.empty() && !requestLog.attach(server, line->log))
    return 2;

  std::atomic<bool> finished{false};
  std::thread signalWaiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stopping = true;
    // A signal may arrive before the accept loop runs, when stop() would not reach it yet.
    while (!finished) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::cout << "listening on " << hostForUrl(line->bind) << ":" << port << std::endl;
  const bool clean = server.listen_after_bind();
  finished = true;
  if (!stopping.exchange(true))
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  return clean ? 0 : 1;
}
