#pragma once
#include <QString>

namespace vexa {
// MD5 of the text's ANSI bytes as 32 upper-case hexadecimal digits.
QString Md5Hex(const QString &text);
// The same over a file's contents, read in fixed-size chunks; empty when it cannot be read.
QString Md5FileHex(const QString &path);
} // namespace vexa
