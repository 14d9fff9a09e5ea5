#pragma once
// Builds the micro-client resource tree from an operator's resource folder: image libraries
// cut into parts at image boundaries, other files compressed to ".z", and the description.
#include <QString>

#include <stdexcept>

namespace vexa::pack {

class PackError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct PackOptions {
  QString source;           // the folder laid out as the game directory
  QString output;           // receives the tree and minires.json
  QString basePath;         // e.g. "res\"; stripped from listed file names
  qint64 partBytes = 65536; // a part holds images up to about this many bytes
};

// A library "X.zil" / "X.data" needs "X.zil.images": the byte offset where each image starts,
// one decimal number per line, ascending, the first 0. Throws PackError.
struct PackSummary {
  int libraries = 0;
  int parts = 0;
  int files = 0;
};
PackSummary BuildResourceTree(const PackOptions &options);

} // namespace vexa::pack
