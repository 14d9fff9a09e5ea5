#pragma once
// Reading a skin onto a form: the root's properties onto the form itself, every child object
// created from the class registry, owned by the form, with its properties applied.
#include "ui/forms/FormTree.h"
#include "ui/skin/SkinCodec.h"

#include <QByteArray>
#include <QStringList>

namespace vexa {

class TuCustomForm;

// A launcher window holds a few dozen controls; a skin asking for more than this many is
// damaged or hostile, and the rest of its objects are skipped.
inline constexpr int kMaxSkinComponents = 2000;
// A browser costs a renderer process and tens of MiB; the window uses one. Beyond this many per
// skin, further browsers are skipped.
inline constexpr int kMaxSkinBrowsers = 3;

// What applying a tree left out: "Object.Property" for a property that was unknown or had a
// value the control refused, "Object: TClass" for an object of an unregistered class.
struct SkinApplyResult {
  QStringList skipped;
};

// Applies a component tree onto `form`, its pictures under one PictureBudget. Never throws for
// what the tree holds.
SkinApplyResult ApplyComponentTree(TuCustomForm &form, const forms::Object &root);

// Deciphers and inflates a stored skin and reads it onto `window`. Throws SkinError when the
// skin cannot be deciphered, inflated or read to its end; the window keeps whatever was
// applied before the error.
SkinApplyResult LoadSkin(TuCustomForm &window, const QByteArray &stored);

} // namespace vexa
