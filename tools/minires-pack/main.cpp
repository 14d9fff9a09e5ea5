// minires-pack: writes the micro-client resource tree and its description from a resource
// folder laid out as the game directory.
#include "ResourcePack.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Exits 0 after printing the summary, 1 when packing throws, and 2 through showHelp when there are
// not exactly two positional arguments.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Builds the micro-client resource tree. Image libraries (.zil, .data) are cut into parts at "
      "image boundaries; each needs NAME.images beside it with the byte offset of every image, one "
      "per line. Every other file is compressed to NAME.z. minires.json describes the result.");
  parser.addHelpOption();
  parser.addPositionalArgument("source", "The resource folder, laid out as the game directory.");
  parser.addPositionalArgument("output", "The folder that receives the tree.");
  parser.addOption({"base-path", "Prefix removed from listed file names, e.g. res\\.", "text"});
  parser.addOption({"part-size", "Bytes of images gathered into one part (default 65536).", "n"});
  // Handles --help and rejects unknown options, exiting the process in both cases.
  parser.process(app);
  const QStringList positional = parser.positionalArguments();
  if (positional.size() != 2)
    parser.showHelp(2);
  vexa::pack::PackOptions options;
  options.source = positional[0];
  options.output = positional[1];
  options.basePath = parser.value("base-path");
  if (parser.isSet("part-size"))
    options.partBytes = parser.value("part-size").toLongLong();
  try {
    const vexa::pack::PackSummary summary = vexa::pack::BuildResourceTree(options);
    std::printf("%d libraries in %d parts, %d files\n", summary.libraries, summary.parts,
                summary.files);
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "minires-pack: %s\n", error.what());
    return 1;
  }
}
