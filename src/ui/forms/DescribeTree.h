#pragma once
// A readable JSON view of a component tree (what `launcher-pack --inspect` prints for a skin).
#include "ui/forms/FormTree.h"

#include <QJsonObject>
#include <QJsonValue>

namespace vexa::forms {

// {"class", "name", "flags"? ["inherited", "childPos", "inline"], "childPos"?, "properties": {...},
// "children": [...]}. Strings and identifiers show as JSON strings, sets and lists as arrays,
// collections as arrays of property objects (with "@index" when an item carries one), binary
// data as {"binary": size, "head": first bytes in hex}, Currency as {"currency": amount}, Date as
// {"date": days}; a property name seen again gets "#2", "#3", … appended.
QJsonObject DescribeTree(const Object &root);
QJsonValue DescribeValue(const Value &value);

} // namespace vexa::forms
