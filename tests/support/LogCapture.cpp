/*
 * Captures one logging category by installing a category filter that turns its debug output on and
 * a message handler that stores its messages under a mutex. Both hooks reach the object through
 * the static instance_, and whatever is not theirs goes on to the hooks they replaced.
 */
#include "support/LogCapture.h"

#include <QLoggingCategory>

#include <algorithm>

namespace vexa::test {

LogCapture::LogCapture(const char *category) : category_(category) {
  // Set first: installing the filter calls it at once for every existing category, and the filter
  // reads instance_.
  instance_ = this;
  previousFilter_ = QLoggingCategory::installFilter(&LogCapture::enable);
  previousHandler_ = qInstallMessageHandler(&LogCapture::receive);
}

LogCapture::~LogCapture() {
  qInstallMessageHandler(previousHandler_);
  QLoggingCategory::installFilter(previousFilter_);
  instance_ = nullptr;
}

QStringList LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::saw(const QString &text) const {
  const QStringList all = lines();
  return std::any_of(all.begin(), all.end(), [&](const QString &l) { return l.contains(text); });
}

// Runs under Qt's category lock: it must not create a category itself.
void LogCapture::enable(QLoggingCategory *category) {
  if (instance_->previousFilter_)
    instance_->previousFilter_(category);
  if (instance_->category_ == category->categoryName())
    category->setEnabled(QtDebugMsg, true);
}

void LogCapture::receive(QtMsgType type, const QMessageLogContext &context, const QString &text) {
  // Messages without a category, or from another category, keep their usual destination.
  if (!context.category || instance_->category_ != context.category) {
    if (instance_->previousHandler_)
      instance_->previousHandler_(type, context, text);
    return;
  }
  std::lock_guard lock(instance_->mutex_);
  instance_->lines_.append(text);
}

} // namespace vexa::test
