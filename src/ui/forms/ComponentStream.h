#pragma once
// The binary component stream ("TPF0"): reader and writer over the form tree.
#include "ui/forms/FormTree.h"

#include <QByteArray>

namespace vexa::forms {

// Reads a bare "TPF0" stream or one behind a 16-bit resource header (as binary form files carry).
// Never throws: a truncated or corrupt stream, or one with more than kMaxFormItems items, ends the
// read with `error` set (it names the byte offset). `root` keeps what came before that point:
// every property whose value was read whole, and every object whose class and name were read,
// with the properties and children it had got so far (so the last objects may be partial).
ReadResult ReadComponentStream(const QByteArray &bytes);

// "TPF0" and the root object. Integers take the smallest width; String values write their ANSI
// bytes (vaString up to 255 bytes, vaLString above); WideString values are written as vaWString
// (UTF-16LE). ReadComponentStream gives back an equal tree for everything this writes; it throws
// FormError for what the format cannot carry so: names longer than 255 bytes or holding a lone
// surrogate, empty class or property names, empty set elements, a child position or item index
// outside 32 bits, flags beyond the four bits (or a child position flag without a position), a
// String whose text is not what its bytes decode to, a Single that no 32-bit float holds, more
// than kMaxFormItems items or nesting deeper than kMaxFormDepth.
QByteArray WriteComponentStream(const Object &root);

// True for "TPF0" at the start or right after a 16-bit resource header.
bool LooksLikeBinaryForm(const QByteArray &bytes);

// The stream without its resource header (bytes as they are when there is none, empty when there
// is no "TPF0" signature at all).
QByteArray BareComponentStream(const QByteArray &bytes);

} // namespace vexa::forms
