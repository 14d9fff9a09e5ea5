#pragma once
// Building blocks for hand-made picture files: tests craft headers no encoder would write.
#include <QByteArray>

namespace vexa::test {

// One PNG chunk: big-endian length, type, data and the CRC over type and data.
QByteArray PngChunk(const char *type, const QByteArray &data);

} // namespace vexa::test
