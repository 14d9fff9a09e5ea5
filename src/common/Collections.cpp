/*
 * Copies an item's name and enabled flag onto another item.
 */
#include "common/Collections.h"

namespace vexa {

void TuCollectionItem::Assign(const TuCollectionItem &source) {
  Name = source.Name;
  Enabled = source.Enabled;
}

} // namespace vexa
