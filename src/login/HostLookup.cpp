#include "login/HostLookup.h"

#include <QHostInfo>
#include <QRegularExpression>

namespace vexa {

bool IsIPAddress(const QString &text) {
  static const QRegularExpression ipv4(QStringLiteral(
      "((?:(?:25[0-5]|2[0-4]\\d|((1\\d{2})|([1-9]?\\d)))\\.){3}(?:25[0-5]|2[0-4]\\d|((1\\d{2})|([1-"
      "9]?\\d))))"));
  return ipv4.match(text).hasMatch();
}

QString LastIPv4Address(const QHostInfo &info) {
  QString last;
  for (const QHostAddress &address : info.addresses())
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
      last = address.toString();
  return last;
}

THostLookup::THostLookup(QObject *parent) : QObject(parent) {}

THostLookup::~THostLookup() {
  Cancel();
}

void THostLookup::Lookup(const QString &name, Done done) {
  Cancel();
  done_ = std::move(done);
  lookupId_ = QHostInfo::lookupHost(name, this, &THostLookup::finished);
}

// A lookup is left to finish rather than aborted: Qt never frees the slot of an aborted one,
// and finished() drops every answer but the current one's.
void THostLookup::Cancel() {
  lookupId_ = -1;
  done_ = nullptr;
}

void THostLookup::finished(const QHostInfo &info) {
  // An aborted lookup may still deliver its answer; only the current one counts.
  if (info.lookupId() != lookupId_ || !done_)
    return;
  lookupId_ = -1;
  Done done = std::move(done_);
  done_ = nullptr;
  done(LastIPv4Address(info));
}

} // namespace vexa
