#pragma once
// Building and inspecting packed launchers: base executable + skin + configuration block +
// trailer.
#include "core/ExeInfo.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <stdexcept>

namespace vexa::pack {

class PackError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The configuration JSON as a record; throws PackError naming the offending member. Texts must
// come back from the ANSI code page unchanged and hold no control characters; sTitle must not be
// empty; the numbers must be 32-bit integers.
TExeInfo RecordFromJson(const QJsonObject &config);
QJsonObject RecordToJson(const TExeInfo &record);

// A skin file as a binary component stream: binary forms are taken as they are once they read
// without an error, text forms are compiled. Throws PackError.
QByteArray SkinComponentStream(const QByteArray &skinFile);

// The bytes of a packed launcher. A base that is itself a packed launcher is cut back to
// its original executable first. skinStream is a component stream (may be empty).
QByteArray PackLauncher(const QByteArray &base, TExeInfo record, const QByteArray &skinStream);

// What a packed file carries, as JSON; throws PackError when it carries no configuration.
QJsonObject Inspect(const QString &path);

} // namespace vexa::pack
