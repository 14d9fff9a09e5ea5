#pragma once
// Conversion between program text and the ANSI code page chosen at build time (GBK by default).
#include <QByteArray>
#include <QString>

namespace vexa {
QByteArray ToAnsi(const QString &text);    // unmappable characters become '?'
QString FromAnsi(const QByteArray &bytes); // invalid sequences become U+FFFD
const char *AnsiCodePageName();
} // namespace vexa
