#pragma once
// The text form of a component stream (`object Name: TClass … end`), compiled to the form tree.
#include "ui/forms/FormTree.h"

#include <QByteArray>
#include <QString>

namespace vexa::forms {

// Compiles a text form. Throws FormError whose message starts with "line N: " for malformed text.
// Quoted texts become String values (ANSI bytes) when the ANSI code page holds every character,
// WideString values otherwise; floats become Extended unless suffixed s (Single), c (Currency,
// given as amount * 10000) or d (Date); `Null` stays an identifier.
Object CompileTextForm(const QString &text);

// The characters of a text form file: UTF-8 (with or without a byte order mark) when the bytes
// are valid UTF-8, the ANSI code page otherwise.
QString DecodeTextForm(const QByteArray &fileBytes);

} // namespace vexa::forms
