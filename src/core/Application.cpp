/*
 * Holds the process-wide command object and centres a window over its owner.
 */
#include "core/Application.h"

namespace vexa {

std::shared_ptr<IuApplication> g_IuApplication;

QPoint CentredOver(const QRect &owner, const QSize &window) {
  return {owner.left() + (owner.width() - window.width()) / 2,
          owner.top() + (owner.height() - window.height()) / 2};
}

} // namespace vexa
