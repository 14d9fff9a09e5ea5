#include "StaticSite.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace demo {
namespace {

constexpr char kBasePlaceholder[] = "{{base}}";

struct ByteRange {
  std::uintmax_t first;
  std::uintmax_t last; // inclusive
};

enum class RangeVerdict { Whole, Partial, Unsatisfiable };

void sendText(httplib::Response &response, int status, const std::string &text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

std::optional<std::uintmax_t> parseNumber(const std::string &text) {
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(text);
}

std::string trim(const std::string &text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One "bytes=" range set against a body of the given size. A single satisfiable range is
// served as such; several ranges are answered with the whole body, which HTTP allows.
RangeVerdict judgeRange(const std::string &header, std::uintmax_t size, ByteRange &range) {
  static const std::string unit = "bytes=";
  if (header.compare(0, unit.size(), unit) != 0)
    return RangeVerdict::Whole;
  std::vector<ByteRange> satisfiable;
  int parts = 0;
  std::stringstream list(header.substr(unit.size()));
  for (std::string part; std::getline(list, part, ',');) {
    part = trim(part);
    const auto dash = part.find('-');
    if (dash == std::string::npos)
      return RangeVerdict::Whole;
    ++parts;
    const std::string head = part.substr(0, dash), tail = part.substr(dash + 1);
    if (head.empty()) {
      const auto suffix = parseNumber(tail);
      if (!suffix)
        return RangeVerdict::Whole;
      if (*suffix > 0 && size > 0)
        satisfiable.push_back({size - std::min(*suffix, size), size - 1});
      continue;
    }
    const auto first = parseNumber(head);
    const auto last = tail.empty() ? std::optional<std::uintmax_t>(UINTMAX_MAX) : parseNumber(tail);
    if (!first || !last || *last < *first)
      return RangeVerdict::Whole;
    if (*first < size)
      satisfiable.push_back({*first, std::min(*last, size - 1)});
  }
  if (satisfiable.empty())
    return parts > 0 ? RangeVerdict::Unsatisfiable : RangeVerdict::Whole;
  if (parts > 1)
    return RangeVerdict::Whole;
  range = satisfiable.front();
  return RangeVerdict::Partial;
}

std::string readWholeFile(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Files whose "{{base}}" is replaced before they are served.
bool isTemplate(const fs::path &file) {
  const std::string extension = file.extension().string();
  return extension == ".json" || extension == ".html" || extension == ".htm";
}

bool isPlainSegment(const std::string &segment) {
  return segment != ".." && segment.find('\\') == std::string::npos &&
         segment.find('\0') == std::string::npos;
}

} // namespace

std::string ContentTypeFor(const fs::path &file) {
  static const std::map<std::string, std::string> types = {
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".xml", "application/xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".zip", "application/zip"},
      {".rar", "application/vnd.rar"},
      {".exe", "application/vnd.microsoft.portable-executable"}};
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = types.find(extension);
  return it != types.end() ? it->second : "application/octet-stream";
}

StaticSite::StaticSite(SiteOptions options)
    : options_(std::move(options)), canonicalRoot_(fs::canonical(options_.root)) {}

void StaticSite::Serve(const httplib::Request &request, httplib::Response &response) const {
  fs::path file;
  if (!resolve(request.path, file, response))
    return;
  const bool throttled =
      options_.bytesPerSecond > 0 && request.path.rfind(options_.ratePrefix, 0) == 0;
  serveFile(request, file, response, throttled ? Pace::Throttled : Pace::Normal);
}

void StaticSite::ServeShareAnswer(const httplib::Request &request,
                                  httplib::Response &response) const {
  const std::string node = request.get_param_value("nid");
  const std::string shortUrl = request.get_param_value("shorturl");
  fs::path file;
  if (node.empty() || shortUrl.empty()) {
    sendText(response, 404, "not found");
    return;
  }
  if (resolve("/share/downloadfile/" + node + "/" + shortUrl + ".json", file, response))
    serveFile(request, file, response, Pace::Normal);
}

void StaticSite::ServeSlowly(const httplib::Request &request, httplib::Response &response) const {
  fs::path file;
  if (resolve(request.matches.size() > 1 ? request.matches[1].str() : std::string("/"), file,
              response))
    serveFile(request, file, response, Pace::Stalled);
}

bool StaticSite::resolve(const std::string &urlPath, fs::path &file,
                         httplib::Response &response) const {
  fs::path relative;
  std::stringstream segments(urlPath);
  for (std::string segment; std::getline(segments, segment, '/');) {
    if (segment.empty() || segment == ".")
      continue;
    if (!isPlainSegment(segment)) {
      sendText(response, 403, "forbidden");
      return false;
    }
    relative /= segment;
  }
  fs::path candidate = canonicalRoot_ / relative;
  std::error_code error;
  if (fs::is_directory(candidate, error))
    candidate /= "index.html";
  const fs::path real = fs::weakly_canonical(candidate, error);
  if (error) {
    sendText(response, 404, "not found");
    return false;
  }
  const auto [rootEnd, unused] =
      std::mismatch(canonicalRoot_.begin(), canonicalRoot_.end(), real.begin(), real.end());
  if (rootEnd != canonicalRoot_.end()) {
    sendText(response, 403, "forbidden");
    return false;
  }
  if (!fs::is_regular_file(real, error)) {
    sendText(response, 404, "not found");
    return false;
  }
  file = real;
  return true;
}

void StaticSite::serveFile(const httplib::Request &request, const fs::path &file,
                           httplib::Response &response, Pace pace) const {
  // Ranges are answered here; clearing the parsed list keeps the library from slicing the
  // body a second time. The request object is the library's own mutable one.
  const_cast<httplib::Request &>(request).ranges.clear();

  const std::string contentType = ContentTypeFor(file);
  std::shared_ptr<std::string> memoryBody;
  std::uintmax_t size = 0;
  if (isTemplate(file)) {
    memoryBody = std::make_shared<std::string>(readWholeFile(file));
    replaceAll(*memoryBody, kBasePlaceholder, options_.baseUrl);
    size = memoryBody->size();
  } else {
    std::error_code error;
    size = fs::file_size(file, error);
    if (error) {
      sendText(response, 404, "not found");
      return;
    }
  }

  ByteRange range{0, size == 0 ? 0 : size - 1};
  response.status = 200;
  response.set_header("Accept-Ranges", "bytes");
  switch (judgeRange(request.get_header_value("Range"), size, range)) {
  case RangeVerdict::Unsatisfiable:
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    sendText(response, 416, "range not satisfiable");
    return;
  case RangeVerdict::Partial:
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                             std::to_string(range.last) + "/" +
                                             std::to_string(size));
    break;
  case RangeVerdict::Whole:
    break;
  }
  const std::uintmax_t length = size == 0 ? 0 : range.last - range.first + 1;
  if (length == 0) {
    response.set_content("", contentType);
    return;
  }

  // A throttled body goes out in tenths of a second's worth, each followed by its share of time.
  const size_t pieceLimit = pace == Pace::Throttled
                                ? static_cast<size_t>(std::clamp<std::uint64_t>(
                                      options_.bytesPerSecond / 10, 1, 64 * 1024))
                                : 64 * 1024;
  const auto piecePause = [this, pace](size_t bytes) {
    return pace == Pace::Throttled
               ? std::chrono::milliseconds(bytes * 1000 / options_.bytesPerSecond)
               : std::chrono::milliseconds(0);
  };
  auto stream = memoryBody ? nullptr : std::make_shared<std::ifstream>(file, std::ios::binary);
  const std::uintmax_t first = range.first;
  response.set_content_provider(static_cast<size_t>(length), contentType,
                                [this, memoryBody, stream, first, pace, pieceLimit, piecePause](
                                    size_t offset, size_t wanted, httplib::DataSink &sink) {
                                  if (pace == Pace::Stalled && offset == 0 && !waitOutStall(sink))
                                    return false;
                                  const size_t chunk = std::min(wanted, pieceLimit);
                                  if (!waitFor(piecePause(chunk), sink))
                                    return false;
                                  if (memoryBody)
                                    return sink.write(memoryBody->data() + first + offset, chunk);
                                  std::vector<char> buffer(chunk);
                                  stream->seekg(static_cast<std::streamoff>(first + offset));
                                  stream->read(buffer.data(), static_cast<std::streamsize>(chunk));
                                  return stream->gcount() == static_cast<std::streamsize>(chunk) &&
                                         sink.write(buffer.data(), chunk);
                                });
}

// Holds the worker only while the client waits: one that has gone frees it at once.
bool StaticSite::waitOutStall(httplib::DataSink &sink) const {
  return waitFor(options_.stall, sink);
}

bool StaticSite::waitFor(std::chrono::milliseconds pause, httplib::DataSink &sink) const {
  const auto until = std::chrono::steady_clock::now() + pause;
  while (std::chrono::steady_clock::now() < until) {
    if ((options_.stopping && options_.stopping->load()) || !sink.is_writable())
      return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
  }
  return true;
}

} // namespace demo
