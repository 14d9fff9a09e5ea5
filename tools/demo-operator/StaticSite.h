#pragma once
// Static files of the demo operator's site folder.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace demo {

struct SiteOptions {
  std::filesystem::path root;
  // Replaces "{{base}}" in served .json and .html files, e.g. "http://127.0.0.1:8080".
  std::string baseUrl;
  // How long a /slow/... request holds back its body.
  std::chrono::milliseconds stall{60000};
  // Files whose URL path starts with ratePrefix are sent at about bytesPerSecond (0: no limit).
  std::uint64_t bytesPerSecond = 0;
  std::string ratePrefix = "/";
  const std::atomic<bool> *stopping = nullptr;
};

// Serves GET (and HEAD) requests for files below the site root: Content-Length, single and
// multiple byte ranges (206, 416 when none is satisfiable), 404 for missing files, 403 for
// paths that try to leave the root.
class StaticSite {
public:
  explicit StaticSite(SiteOptions options);
  void Serve(const httplib::Request &request, httplib::Response &response) const;
  // The cloud disk's share-download answer for ?nid=N&shorturl=S: the file
  // share/downloadfile/N/S.json.
  void ServeShareAnswer(const httplib::Request &request, httplib::Response &response) const;
  // As Serve for the path after "/slow", but the body starts only after the stall.
  void ServeSlowly(const httplib::Request &request, httplib::Response &response) const;

private:
  bool resolve(const std::string &urlPath, std::filesystem::path &file,
               httplib::Response &response) const;
  enum class Pace { Normal, Stalled, Throttled };
  void serveFile(const httplib::Request &request, const std::filesystem::path &file,
                 httplib::Response &response, Pace pace) const;
  bool waitOutStall(httplib::DataSink &sink) const;
  bool waitFor(std::chrono::milliseconds pause, httplib::DataSink &sink) const;

  SiteOptions options_;
  std::filesystem::path canonicalRoot_;
};

std::string ContentTypeFor(const std::filesystem::path &file);

} // namespace demo
