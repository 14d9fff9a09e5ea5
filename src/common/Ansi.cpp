/*
 * Converts between Qt strings and the launcher's ANSI code page through iconv. The code page is
 * GBK unless LAUNCHER_ANSI_CODEPAGE is defined at build time. ToAnsi replaces each unconvertible
 * character with "?", and FromAnsi replaces each unconvertible byte with a fixed replacement
 * sequence.
 */
#include "common/Ansi.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

#ifndef LAUNCHER_ANSI_CODEPAGE
#define LAUNCHER_ANSI_CODEPAGE "GBK"
#endif

namespace vexa {
namespace {

// Length of the UTF-8 sequence that starts with this lead byte.
size_t utf8Length(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if ((lead >> 5) == 0x6)
    return 2;
  if ((lead >> 4) == 0xE)
    return 3;
  // Lead bytes from 0xF0, and also stray continuation bytes 0x80 to 0xBF, count as 4. Examples:
  // 0xC3 >> 5 is 0x6, so 2; 0xE4 >> 4 is 0xE, so 3.
  return 4;
}

// Runs iconv over the whole input; a unit it cannot take is replaced and skipped.
QByteArray convert(const char *to, const char *from, const QByteArray &in,
                   const QByteArray &replacement, bool utf8Input) {
  if (in.isEmpty())
    return {};
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
  QByteArray out;
  out.reserve(in.size() * 2);
  char *src = const_cast<char *>(in.constData());
  size_t srcLeft = static_cast<size_t>(in.size());
  char buffer[4096];
  while (srcLeft > 0) {
    char *dst = buffer;
    size_t dstLeft = sizeof buffer;
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, static_cast<qsizetype>(dst - buffer));
    // E2BIG only means the buffer is full and was flushed, so the loop goes on. Any other failure,
    // an invalid or incomplete sequence, takes the replacement path.
    if (rc != static_cast<size_t>(-1) || errno == E2BIG)
      continue;
    out.append(replacement);
    const size_t unit = utf8Input ? utf8Length(static_cast<unsigned char>(*src)) : 1;
    // The min keeps a truncated sequence at the end from stepping past the input.
    const size_t skip = std::min(srcLeft, unit);
    src += skip;
    srcLeft -= skip;
    // Resets the shift state after the skipped unit.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

} // namespace

const char *AnsiCodePageName() {
  return LAUNCHER_ANSI_CODEPAGE;
}

QByteArray ToAnsi(const QString &text) {
  return convert(AnsiCodePageName(), "UTF-8", text.toUtf8(), "?", true);
}

QString FromAnsi(const QByteArray &bytes) {
  return QString::fromUtf8(convert("UTF-8", AnsiCodePageName(), bytes, "\xEF\xBF\xBD", false));
}

} // namespace vexa
