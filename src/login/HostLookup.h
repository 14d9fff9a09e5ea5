#pragma once
// Server host names resolved off the UI thread. Only the newest request is answered: a new
// Lookup or a Cancel drops the answer to an earlier one, so a slow name server cannot make
// the launcher probe a server the player has already moved away from.
#include <QObject>
#include <QString>

#include <functional>

class QHostInfo;

namespace vexa {

// True when the text contains a dotted IPv4 address anywhere: such a host is used as it is,
// without a lookup.
bool IsIPAddress(const QString &text);
// The dotted form of the last IPv4 address of the answer; empty when there is none.
QString LastIPv4Address(const QHostInfo &info);

class THostLookup : public QObject {
  Q_OBJECT
public:
  using Done = std::function<void(const QString &address)>;

  explicit THostLookup(QObject *parent = nullptr);
  ~THostLookup() override;

  // done runs later on this object's thread with the address, or an empty text when the
  // name does not resolve, unless another Lookup or Cancel comes first.
  void Lookup(const QString &name, Done done);
  void Cancel();
  bool Pending() const { return lookupId_ >= 0; }

private:
  void finished(const QHostInfo &info);

  int lookupId_ = -1;
  Done done_;
};

} // namespace vexa
