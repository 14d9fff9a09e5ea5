#pragma once
// Shared pieces of the fuzz targets: input conversion, oracle failures, the Qt application.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace vexa::fuzz {

inline QByteArray Bytes(const std::uint8_t *data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// An oracle that does not hold: reported and aborted, so libFuzzer keeps the input.
[[noreturn]] void Finding(const char *what);

// Creates the process's application object once (offscreen); Qt's messages are dropped so that
// refusals do not flood the fuzzer's output.
void StartCoreApplication(int *argc, char ***argv);
void StartGuiApplication(int *argc, char ***argv);

// A private directory for the targets that read files, made once per process.
QString ScratchDirectory();

} // namespace vexa::fuzz
