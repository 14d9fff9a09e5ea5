#include "ui/forms/FormTree.h"

namespace vexa::forms {

const Property *Object::find(const QByteArray &propertyName) const {
  for (const Property &p : properties)
    if (p.name.compare(propertyName, Qt::CaseInsensitive) == 0)
      return &p;
  return nullptr;
}

} // namespace vexa::forms
