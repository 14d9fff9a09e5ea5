#pragma once
#include <QStringList>

#include <mutex>

class QLoggingCategory;

namespace vexa::test {

// Collects the messages of one logging category, debug level included, from any thread while
// it lives. One at a time.
class LogCapture {
public:
  explicit LogCapture(const char *category);
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  QStringList lines() const;
  // Whether any line so far contains the text.
  bool saw(const QString &text) const;

private:
  static void enable(QLoggingCategory *category);
  static void receive(QtMsgType type, const QMessageLogContext &context, const QString &text);

  static inline LogCapture *instance_ = nullptr;
  QByteArray category_;
  mutable std::mutex mutex_;
  QStringList lines_;
  void (*previousFilter_)(QLoggingCategory *) = nullptr;
  QtMessageHandler previousHandler_ = nullptr;
};

} // namespace vexa::test
